// The command line as a user meets it: the real executable, its output and
// its exit codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "analisi/git_supporto.h"
#include "archivio/lettore.h"
#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "riga_comando/esegui_parvex.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

TEST_F(RigaDiComando, UsoEModalitaNonRiconosciute) {
  const char* uso_liste = "Uso: parvex --scan|--esterni|--dipendenze <cartella> [altra cartella ...]\n";
  const struct {
    std::vector<std::string> argomenti;
    int codice;
    std::string errori;  // exact, or "" for "anything"
  } casi[] = {
      {{"--scan"}, 2, uso_liste},
      {{"--specchio", "M"}, 2, "Uso: parvex --specchio <dest> --radici <cartella> [...]\n"},
      {{"--specchio", "M", "--radici"}, 2, "Uso: parvex --specchio <dest> --radici <cartella> [...]\n"},
      {{"--esterni"}, 2, uso_liste},
      {{"--dipendenze"}, 2, uso_liste},
      {{"--esegui-dipendenza", "npm"}, 2, "Uso: parvex --esegui-dipendenza npm|cargo|pip|pyproject <cartella>\n"},
      // Not recognised: the window starts, and with no desktop it cannot.
      {{"--SCAN", "x"}, 101, ""},
      {{"--sconosciuta"}, 101, ""},
  };
  for (const auto& c : casi) {
    const Uscita u = esegui(c.argomenti);
    EXPECT_EQ(u.codice, c.codice) << c.argomenti[0];
    if (!c.errori.empty()) {
      EXPECT_EQ(u.err, c.errori);
    }
    EXPECT_EQ(u.out, "") << c.argomenti[0];
  }
}

TEST_F(RigaDiComando, ScanStampaIRapportiInOrdine) {
  fs::create_directories(t_.percorso() / "A");
  const Uscita u = esegui({"--scan", "A", "B"});
  ASSERT_EQ(u.codice, 0) << u.err;
  const Json j = Json::parse(u.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["radice"], "A");
  EXPECT_EQ(j[0]["esiste"], true);
  EXPECT_EQ(j[1]["radice"], "B");
  EXPECT_EQ(j[1]["esiste"], false);
  EXPECT_EQ(j[1]["avvisi"][0]["codice"], "cartella_inesistente");
  // Indented by two blanks, one line feed at the end.
  EXPECT_EQ(u.out.substr(0, 8), "[\n  {\n  ");
  EXPECT_EQ(u.out.back(), '\n');
  EXPECT_NE(u.out.find("\"junction\": []"), std::string::npos);
}

// The step really runs through the console launcher: the launcher's log line
// reaches standard output before the outcome line.
TEST_F(RigaDiComando, EseguiDipendenzaLanciaEAttende) {
  const fs::path strumenti = t_.percorso() / "strumenti";
  fs::create_directories(strumenti);
  ASSERT_TRUE(pf::scrivi_file_atomico(strumenti / "npm",
                                      "#!/bin/sh\n/bin/mkdir -p node_modules/left-pad && "
                                      "echo '{}' > node_modules/left-pad/package.json\n").ok());
  fs::permissions(strumenti / "npm", fs::perms::owner_all);
  const fs::path app = t_.percorso() / "app";
  fs::create_directories(app);
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "package.json", R"({"dependencies": {"left-pad": "1"}})").ok());
  ambiente_.push_back({"PATH", pf::testo_percorso(strumenti) + ":/usr/bin:/bin"});
  const Uscita u = esegui({"--esegui-dipendenza", "npm", "app"});
  EXPECT_EQ(u.codice, 0) << u.err;
  const auto lancio = u.out.find("[info] dipendenza: lancio npm in ");
  // The wait ends as soon as the work is seen done, which may be before the
  // console has written npm's exit code: both outcomes are right.
  auto esito = u.out.find("soddisfatto=true codice=Some(0)\n");
  if (esito == std::string::npos) esito = u.out.find("soddisfatto=true codice=None\n");
  EXPECT_NE(lancio, std::string::npos) << u.out;
  EXPECT_NE(esito, std::string::npos) << u.out;
  EXPECT_LT(lancio, esito);
  EXPECT_TRUE(fs::exists(app / "node_modules/left-pad/package.json"));
}

TEST_F(RigaDiComando, EsterniEDipendenzeStampanoListe) {
  fs::create_directories(t_.percorso() / "app");
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "app/package.json", R"({"dependencies": {"x": "1"}})").ok());
  const Uscita d = esegui({"--dipendenze", "app"});
  ASSERT_EQ(d.codice, 0) << d.err;
  const Json passi = Json::parse(d.out);
  ASSERT_EQ(passi.size(), 1u);
  EXPECT_EQ(passi[0]["genere"], "npm");
  const Uscita e = esegui({"--esterni", "app"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_TRUE(Json::parse(e.out).is_array());
}

TEST_F(RigaDiComando, SpecchioCifratoAndataERitorno) {
  fs::create_directories(t_.percorso() / "app/sub");
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "app/sub/a.txt", "contenuto").ok());
  // The preview of an encrypted mirror writes nothing.
  const Uscita p = esegui({"--specchio", "M", "--anteprima", "--password", "--radici", "app"});
  ASSERT_EQ(p.codice, 0) << p.err;
  EXPECT_EQ(Json::parse(p.out)["nuovi"], 1);
  EXPECT_FALSE(fs::exists(t_.percorso() / "M"));
  const Uscita s = esegui({"--specchio", "M", "--password", "pw", "--radici", "app"});
  ASSERT_EQ(s.codice, 0) << s.err;
  EXPECT_TRUE(fs::exists(t_.percorso() / "M/app/sub/a.txt.age"));
  const Uscita d = esegui({"--decifra-specchio", "M/app", "--in", "D", "--password", "pw"});
  ASSERT_EQ(d.codice, 0) << d.err;
  EXPECT_EQ(*pf::leggi_file(t_.percorso() / "D/sub/a.txt"), "contenuto");
  const Uscita sbagliata = esegui({"--decifra-specchio", "M/app", "--in", "E", "--password", "no"});
  EXPECT_EQ(sbagliata.codice, 1) << "per-file failures are listed, and the exit code tells of them";
  EXPECT_EQ(Json::parse(sbagliata.out)["falliti"].size(), 1u);
  const Uscita manca = esegui({"--decifra-specchio", "non-c-e", "--in", "E", "--password", "pw"});
  EXPECT_EQ(manca.codice, 1);
  EXPECT_EQ(manca.err, "errore: origine_non_trovata\n");
}

TEST_F(RigaDiComando, SpecchioAnteprimaRifiutaComeLaCorsa) {
  for (const char* f : {"a/app/x", "b/app/y"}) {
    fs::create_directories((t_.percorso() / f).parent_path());
    ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / f, "x").ok());
  }
  for (const bool anteprima : {true, false}) {
    std::vector<std::string> argomenti = {"--specchio", "M", "--radici", "a/app", "b/app"};
    if (anteprima) argomenti.insert(argomenti.begin() + 2, "--anteprima");
    const Uscita u = esegui(argomenti);
    EXPECT_EQ(u.codice, 1) << anteprima;
    EXPECT_EQ(u.err, "errore: radici_stesso_nome: app\n") << anteprima;
    EXPECT_TRUE(u.out.empty()) << u.out;
  }
}

TEST_F(RigaDiComando, SpecchioSuCartelleIlleggibiliNonEliminaNulla) {
  // Run as a user who cannot read a subfolder of one root and the whole of
  // another: every copy stays, and the run says why.
  const auto setpriv = pf::trova_in_path("setpriv");
  const auto chown = pf::trova_in_path("chown");
  if (!setpriv || !chown) GTEST_SKIP() << "setpriv or chown missing";
  const fs::path t = t_.percorso();
  for (const char* f : {"app/a.txt", "app/sub/b.txt", "app/sub/c.txt", "solo/x.txt"}) {
    fs::create_directories((t / f).parent_path());
    ASSERT_TRUE(pf::scrivi_file_atomico(t / f, f).ok());
  }
  ASSERT_EQ(esegui({"--specchio", "M", "--radici", "app", "solo"}).codice, 0);
  auto c = pf::esegui_processo(*chown, {"-R", "65534:65534", pf::testo_percorso(t)});
  ASSERT_TRUE(c.ok() && c->codice == 0);
  fs::permissions(t / "app/sub", fs::perms::none);
  fs::permissions(t / "solo", fs::perms::none);
  auto da_utente = [&](std::vector<std::string> argomenti) {
    argomenti.insert(argomenti.begin(),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", PARVEX_ESEGUIBILE});
    pf::OpzioniProcesso o;
    o.cartella = t;
    o.ambiente = ambiente_;
    auto r = pf::esegui_processo(*setpriv, argomenti, o);
    EXPECT_TRUE(r.ok());
    return r ? Uscita{r->codice, r->uscita, r->errori} : Uscita{-1, "", ""};
  };
  // A root that cannot be read at all fails the run, preview included,
  // before anything is touched.
  const std::string negato = std::strerror(EACCES);
  for (bool anteprima : {true, false}) {
    std::vector<std::string> argomenti = {"--specchio", "M", "--radici", "app", "solo"};
    if (anteprima) argomenti.insert(argomenti.begin() + 2, "--anteprima");
    const Uscita r = da_utente(argomenti);
    EXPECT_EQ(r.codice, 1) << anteprima << r.out;
    EXPECT_EQ(r.err, "errore: radice_illeggibile: solo: " + negato + "\n") << anteprima;
  }

  const Uscita p = da_utente({"--specchio", "M", "--anteprima", "--radici", "app"});
  ASSERT_EQ(p.codice, 0) << p.err;
  const Json anteprima = Json::parse(p.out);
  EXPECT_TRUE(anteprima["da_eliminare"].empty()) << p.out;
  EXPECT_EQ(anteprima["illeggibili"].size(), 1u) << p.out;

  const Uscita u = da_utente({"--specchio", "M", "--radici", "app"});
  EXPECT_EQ(u.codice, 1) << "folders left unread are a failure: " << u.out << u.err;
  const Json esito = Json::parse(u.out);
  EXPECT_EQ(esito["eliminati"], 0);
  ASSERT_EQ(esito["falliti"].size(), 1u) << u.out;
  EXPECT_EQ(esito["falliti"][0], pf::testo_percorso(fs::path("app") / "sub") + ": cartella_illeggibile: " + negato);
  for (const char* f : {"M/app/a.txt", "M/app/sub/b.txt", "M/app/sub/c.txt", "M/solo/x.txt"})
    EXPECT_TRUE(fs::exists(t / f)) << f;
  fs::permissions(t / "app/sub", fs::perms::owner_all);
  fs::permissions(t / "solo", fs::perms::owner_all);
}

// An archive in the clear of a root whose secrets git does not have: the
// command line says what the page says, on standard error, and still writes
// it (the user asked for it); with a password nothing is said.
TEST_F(RigaDiComando, CompletoInChiaroConSegretiAvvisa) {
  const auto git = pf::trova_in_path("git");
  if (!git) GTEST_SKIP() << "git missing";
  const fs::path app = t_.percorso() / "app";
  fs::create_directories(app);
  ASSERT_TRUE(pf::scrivi_file_atomico(app / ".gitignore", ".env\n").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(app / ".env", "TOKEN=segreto\n").ok());
  pf::OpzioniProcesso og;
  og.cartella = app;
  ASSERT_TRUE(pf::esegui_processo(*git, {"init", "-q"}, og).ok());
  // The root is named as the export judges it, an absolute path.
  const std::string avviso = "avviso: " + pf::testo_percorso(t_.percorso() / "app") +
                             ": Fra i file che git non ha ci sono credenziali o dati personali: l'archivio va cifrato.\n";
  const Uscita u = esegui({"--completo", "--esporta", "D", "--radici", "app"});
  ASSERT_EQ(u.codice, 0) << u.err;
  EXPECT_NE(u.err.find(avviso), std::string::npos) << u.err;
  const Uscita cifrato = esegui({"--completo", "--esporta", "D", "--password", "pw", "--radici", "app"});
  ASSERT_EQ(cifrato.codice, 0) << cifrato.err;
  EXPECT_EQ(cifrato.err.find("avviso:"), std::string::npos) << cifrato.err;
}

// The same for a secret that only a submodule ignores, two levels down.
TEST_F(RigaDiComando, SegretiDeiSottomoduliAvvisano) {
  analisi::test_git::isola_git();
  using analisi::test_git::git;
  const fs::path fonti = t_.percorso() / "fonti", app = t_.percorso() / "app";
  for (const fs::path& p : {fonti / "b", fonti / "a", app}) {
    analisi::test_git::nuovo_repo(p);
    ASSERT_TRUE(pf::scrivi_file_atomico(p / ".gitignore", ".env\n").ok());
    analisi::test_git::commit_tutto(p, "primo");
  }
  git(fonti / "a",
      {"-c", "protocol.file.allow=always", "submodule", "add", "-q", pf::testo_percorso(fonti / "b"), "b"});
  analisi::test_git::commit_tutto(fonti / "a", "b");
  git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", pf::testo_percorso(fonti / "a"), "sub/a"});
  analisi::test_git::commit_tutto(app, "a");
  git(app, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  ASSERT_TRUE(pf::scrivi_file_atomico(app / "sub" / "a" / "b" / ".env", "API_KEY=segreto\n").ok());

  const Uscita scan = esegui({"--scan", "app"});
  ASSERT_EQ(scan.codice, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"percorso\": \"sub/a/b/.env\""), std::string::npos) << scan.out;
  const Uscita u = esegui({"--completo", "--esporta", "D", "--radici", "app"});
  ASSERT_EQ(u.codice, 0) << u.err;
  // The root is named as the export judges it, an absolute path.
  EXPECT_NE(u.err.find("avviso: " + pf::testo_percorso(app) + ": Fra i file che git non ha ci sono credenziali"),
            std::string::npos)
      << u.err;
}

std::vector<fs::path> file_in(const fs::path& cartella) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cartella, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RigaDiComando, EsportaOpzioniDopoRadiciSonoRadici) {
  for (const char* cartella : {"A", "--nome", "N"}) fs::create_directories(t_.percorso() / cartella);
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "A/x.txt", "x").ok());
  const Uscita u = esegui({"--completo", "--esporta", "D", "--radici", "A", "--nome", "N"});
  ASSERT_EQ(u.codice, 0) << u.err;
  const Json esito = Json::parse(u.out);
  const fs::path archivio = pf::percorso_da_testo(esito["archivio"].get<std::string>());
  EXPECT_EQ(pf::testo_percorso(archivio.filename()).rfind("N_", 0), 0u);
  EXPECT_EQ(archivio.extension(), ".gz");
  auto m = leggi_manifesto(t_.percorso() / archivio, "");
  ASSERT_TRUE(m.ok()) << m.errore();
  ASSERT_EQ(m->radici.size(), 3u);
  EXPECT_EQ(m->radici[1].percorso_origine, pf::testo_percorso(t_.percorso() / "--nome"));
  EXPECT_EQ(m->modo, "completo");
  EXPECT_EQ(esito["file_archiviati"], 1);
  // The guide is written in Italian while no language is saved.
  EXPECT_EQ(pf::testo_percorso(pf::percorso_da_testo(esito["guida"].get<std::string>()).filename()).rfind("GUIDA_N_", 0),
            0u);
}

TEST_F(RigaDiComando, EsportaCasiDiConfine) {
  fs::create_directories(t_.percorso() / "A");
  // The password is needed by the smart export alone.
  const std::string uso =
      "Uso: parvex --esporta <dest> (--password <pw> | (--completo|--differenziale|--incrementale) [--password <pw>])"
      " --radici <cartella> [...]\n";
  const struct {
    std::vector<std::string> argomenti;
    int codice;
    std::string errori;
  } casi[] = {
      {{"--esporta", "D", "--radici", "A"}, 1, "errore: password_obbligatoria\n"},
      {{"--differenziale", "--completo", "--esporta", "D", "--radici", "A"}, 1, "errore: riferimento_mancante\n"},
      {{"--esporta", "D"}, 2, uso},
      {{"--esporta", "", "--radici", "A"}, 2, uso},
  };
  for (const auto& c : casi) {
    const Uscita u = esegui(c.argomenti);
    EXPECT_EQ(u.codice, c.codice) << c.errori;
    EXPECT_EQ(u.err, c.errori);
    EXPECT_EQ(u.out, "");
  }
  const Uscita b = esegui({"--base", "manca.age", "--esporta", "D", "--radici", "A"});
  EXPECT_EQ(b.codice, 1);
  EXPECT_EQ(b.err.rfind("errore: base illeggibile: archivio_non_apribile: ", 0), 0u) << b.err;
  // "--esporta --radici A": "--radici" is the destination and the roots are [A].
  const Uscita r = esegui({"--completo", "--esporta", "--radici", "A"});
  ASSERT_EQ(r.codice, 0) << r.err;
  EXPECT_EQ(file_in(t_.percorso() / "--radici").size(), 2u) << "archive and guide";
}

// The modes run the drivers of the window's commands without the commands'
// log lines: a clean run of each leaves standard error (where the modes that
// print JSON echo the log) empty and writes no log file.
TEST_F(RigaDiComando, NessunModoScriveRigheDiLogProprie) {
  fs::create_directories(t_.percorso() / "A/web");
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "A/x.txt", "x").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "A/web/package.json", "{}").ok());
  const Uscita e = esegui({"--completo", "--password", "pw", "--esporta", "D", "--radici", "A"});
  ASSERT_EQ(e.codice, 0) << e.err;
  const std::string archivio = Json::parse(e.out)["archivio"];
  const std::vector<std::string> casi[] = {
      {"--scan", "A"},
      {"--esterni", "A"},
      {"--dipendenze", "A"},
      {"--ispeziona", archivio, "--password", "pw", "--in", "R"},
      {"--importa", archivio, "--password", "pw", "--in", "R"},
      {"--catena", "--importa", archivio, "--password", "pw", "--in", "R2"},
      {"--specchio", "M", "--anteprima", "--password", "--radici", "A"},
      {"--specchio", "M", "--password", "pw", "--radici", "A"},
      {"--decifra-specchio", "M", "--in", "C", "--password", "pw"},
  };
  for (const auto& c : casi) {
    const Uscita u = esegui(c);
    EXPECT_EQ(u.codice, 0) << c[0] << ": " << u.err;
    EXPECT_EQ(u.err, "") << c[0];
    EXPECT_FALSE(Json::parse(u.out, nullptr, false).is_discarded()) << c[0];
  }
  EXPECT_EQ(e.err, "");
  EXPECT_FALSE(fs::exists(t_.percorso() / "locale/Parvex/parvex.log"));
  EXPECT_TRUE(fs::exists(t_.percorso() / "C/A/x.txt")) << "the decryption ran";
}

// A write that fails part-way (here the file-size limit) ends with an error
// and leaves nothing that looks like a complete archive.
TEST_F(RigaDiComando, EsportaInterrottaNonLasciaArchivi) {
  fs::create_directories(t_.percorso() / "A");
  std::vector<std::uint8_t> caso(4 << 20);
  ASSERT_TRUE(pf::byte_casuali(caso).ok());  // incompressible: the archive outgrows the limit
  const std::string grande(caso.begin(), caso.end());
  ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "A/dati.bin", grande).ok());
  auto sh = pf::trova_in_path("sh");
  ASSERT_TRUE(sh);
  pf::OpzioniProcesso o;
  o.cartella = t_.percorso();
  o.ambiente = ambiente_;
  auto r = pf::esegui_processo(*sh, {"-c", "trap '' XFSZ; ulimit -f 512; exec \"$0\" \"$@\"", PARVEX_ESEGUIBILE,
                                     "--completo", "--esporta", "D", "--radici", "A"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->codice, 1) << r->uscita;
  EXPECT_EQ(r->errori.rfind("errore: ", 0), 0u) << r->errori;
  EXPECT_TRUE(file_in(t_.percorso() / "D").empty()) << "no archive, no partial file, no guide";
}

// The inspection of an archive whose index has two million rows: the whole
// JSON comes out, and the peak memory stays at a few hundred megabytes (the
// manifest's text included), not the gigabytes that full JSON values of the
// rows would cost.
TEST_F(RigaDiComando, IspezioneDiDueMilioniDiRigheInMemoriaLimitata) {
  const std::size_t righe = 2000000;
  std::string testo = R"({"modo":"completo","versione":1,"creato":"c","utente_origine":"u","radici":[],"memoria":[],)"
                      R"("percorsi_esterni":[],"programmi":[],"opzioni":[false,false,false,false],"indice":[)";
  char riga[96];
  for (std::size_t i = 0; i < righe; ++i) {
    std::snprintf(riga, sizeof riga, R"(%s{"percorso":"dati/f%07zu","bytes":%zu,"modificato":1700000000})",
                  i ? "," : "", i, i);
    testo += riga;
  }
  testo += R"(],"eliminati":[]})";
  const fs::path archivio = t_.percorso() / "grande.tar.gz";
  test::scrivi_archivio(archivio, test::CostruttoreTar().manifesto(testo).tar());
  testo.clear();
  testo.shrink_to_fit();

  ASSERT_TRUE(fs::exists("/usr/bin/time")) << "the package time is needed";
  auto r = pf::esegui_processo("/usr/bin/time", {"-f", "picco_kb=%M", PARVEX_ESEGUIBILE, "--ispeziona",
                                                 pf::testo_percorso(archivio)},
                               {std::nullopt, ambiente_});
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->codice, 0) << r->errori.substr(0, 500);
  EXPECT_NE(r->uscita.find(R"("percorso": "dati/f1999999",)"), std::string::npos);
  EXPECT_EQ(r->uscita.substr(r->uscita.size() - 2), "}\n");
  const auto p = r->errori.rfind("picco_kb=");
  ASSERT_NE(p, std::string::npos) << r->errori;
  const std::uint64_t picco_mb = std::stoull(r->errori.substr(p + 9)) / 1024;
  EXPECT_LT(picco_mb, 450u) << "peak resident memory of the inspection, MB";
}

// Project files are read whole, so one made huge (a sparse gigabyte, which a
// repository holds in a few megabytes) is passed over with a warning that
// names it, and the dependency list and the external folders stay within a
// small memory whatever the project holds.
TEST_F(RigaDiComando, FileDiProgettoEnormiSonoSaltatiConUnAvviso) {
  ASSERT_TRUE(fs::exists("/usr/bin/time")) << "the package time is needed";
  const fs::path a = t_.percorso() / "A";
  fs::create_directories(a / "brands" / "x");
  const char* enormi[] = {"package.json",       "requirements.txt",  "pyproject.toml",      "corvin_config.json",
                          "brands_config.json", "agent_config.json", "brands/x/config.json"};
  for (const char* nome : enormi) {
    const fs::path f = a / nome;
    ASSERT_TRUE(pf::scrivi_file_atomico(f, "{\"dependencies\": {\"x\": \"1\"}, \"a\": \"").ok());
    fs::resize_file(f, std::uintmax_t{1} << 30);  // sparse: nothing is written
  }
  for (const char* modo : {"--dipendenze", "--esterni"}) {
    pf::OpzioniProcesso o;
    o.cartella = t_.percorso();
    o.ambiente = ambiente_;
    auto r = pf::esegui_processo("/usr/bin/time", {"-f", "picco_kb=%M", PARVEX_ESEGUIBILE, modo, "A"}, o);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->codice, 0) << modo << ": " << r->errori.substr(0, 500);
    const auto p = r->errori.rfind("picco_kb=");
    ASSERT_NE(p, std::string::npos) << r->errori;
    EXPECT_LT(std::stoull(r->errori.substr(p + 9)) / 1024, 256u) << modo << ": peak resident memory, MiB";
    const std::vector<std::string> letti =
        std::string(modo) == "--dipendenze"
            ? std::vector<std::string>{"package.json", "requirements.txt"}
            : std::vector<std::string>{"corvin_config.json", "brands_config.json", "agent_config.json"};
    for (const auto& nome : letti)
      EXPECT_NE(r->errori.find("MiB, non letto: A/" + nome), std::string::npos) << modo << ": " << nome << "\n"
                                                                                << r->errori.substr(0, 2000);
  }
}

}  // namespace
}  // namespace parvex
