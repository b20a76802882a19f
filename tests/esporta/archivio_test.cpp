/*
 * Runs the export against real files in a temporary folder and checks what it leaves behind. A
 * test typically lays out source folders, turns them into analysed roots, fills the shared options
 * and calls crea_archivio; it then inspects the returned result, the destination folder, or the
 * entries read back through the decryption, gzip and tar layers. The fixture fixes the date,
 * language and destination, so archive and guide names can be predicted to the letter. The
 * manifest is the first entry of an archive, which is why tests search voci[0] for manifest text
 * and look for data from index 1 on. Failures are compared as error strings, often together with a
 * check that the disk was left as it was.
 */
#include "esporta/archivio.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "esporta/nome_archivio.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "strati/gzip.h"
#include "strati/tar.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using analisi::Categoria;
using analisi::RadiceAnalizzata;

using test::scrivi;

// Fills in just the path and whether it is a folder; the findings of an analysis stay at their
// defaults unless a test sets them. Because of is_directory, esiste is false for a plain file as
// well as for a missing path.
RadiceAnalizzata radice(const fs::path& p) {
  RadiceAnalizzata r;
  r.radice = pf::testo_percorso(p);
  r.esiste = fs::is_directory(p);
  return r;
}

struct Voce {
  std::string nome;
  // Compared with the value given to imposta_modificato; the manifest carries 0.
  std::uint64_t mtime;
  std::string dati;
};

// Reads an archive back through our own layers.
std::vector<Voce> leggi_archivio(const fs::path& p, const std::string& password = "") {
  std::vector<Voce> out;
  auto f = pf::File::apri(p, pf::File::Modo::lettura);
  // EXPECT is used with an explicit return after it, because the ASSERT macros return void and
  // cannot stand in a function that returns a vector. A failure therefore yields the entries read
  // so far, and callers check the size before indexing.
  EXPECT_TRUE(f.ok());
  if (!f) return out;
  strati::LettoreFile lf(*f);
  // Declared outside the block below because sotto keeps a raw pointer to it: the decryptor has to
  // live as long as the gzip and tar layers that read through it.
  std::unique_ptr<strati::DecifratoreAge> dec;
  strati::Lettore* sotto = &lf;
  // An empty password means a plain archive, so gzip reads straight from the file; otherwise it
  // reads from the decryptor.
  if (!password.empty()) {
    auto d = strati::DecifratoreAge::apri(lf, password);
    EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.errore());
    if (!d) return out;
    dec = std::move(d.valore());
    sotto = dec.get();
  }
  strati::DecompressoreGzip gz(*sotto);
  strati::LettoreTar tar(gz);
  while (true) {
    auto v = tar.prossima();
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.errore());
    // A failed result and an empty optional both end the loop: the first has already been recorded
    // as a test failure, the second is the regular end of the archive.
    if (!v || !*v) break;
    std::string dati;
    std::uint8_t buf[65536];
    while (true) {
      // One call gives at most 64 KiB, so a longer entry is collected over several rounds until a
      // read returns 0.
      auto n = tar.leggi_dati(buf);
      EXPECT_TRUE(n.ok());
      if (!n || *n == 0) break;
      dati.append(reinterpret_cast<const char*>(buf), *n);
    }
    out.push_back({(*v)->nome, (*v)->modificato, std::move(dati)});
  }
  return out;
}

// A file an export's clean-up may find in the destination, by name, and
// whether the clean-up is to remove it.
struct Resto {
  std::string nome;
  bool tolto;
};

class Archivio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work factor is set through a free function, so it outlives the fixture object; TearDown
    // has to clear it, or later tests in the same process would run with it too.
    strati::imposta_fattore_lavoro_per_test(10);
    // The folder is only named here, not created. Tests that expect a refusal rely on this when
    // they check that dest_ still does not exist.
    dest_ = t_.percorso() / "uscita";
    o_.destinazione = dest_;
    o_.data_ora = "2026-03-05_09-07";
    o_.lingua = "it";
  }
  void TearDown() override { strati::imposta_fattore_lavoro_per_test(std::nullopt); }
  test::CartellaTemporanea t_;
  fs::path dest_;
  // Its base, avanzamento and chiave_in_anticipo are raw pointers to locals of the test, which
  // must still be alive when crea_archivio runs. GoogleTest builds a new fixture for each test,
  // but inside a loop the options keep what the previous round set.
  OpzioniEsporta o_;
};

TEST_F(Archivio, ControlliPrimaDiToccareIlDisco) {
  BaseCatena diff;
  // A base with a progressivo of 0 is accepted as a full one further down; 2 marks a link later in
  // the chain, which a differential export refuses to build on.
  diff.progressivo = 2;
  const struct {
    ModoEsporta modo;
    const char* password;
    const BaseCatena* base;
    const char* errore;
  } casi[] = {
      {ModoEsporta::intelligente, "", nullptr, "password_obbligatoria"},
      {ModoEsporta::intelligente, "  \t ", nullptr, "password_obbligatoria"},
      {ModoEsporta::differenziale, "pw", nullptr, "riferimento_mancante"},
      {ModoEsporta::incrementale, "", nullptr, "riferimento_mancante"},
      {ModoEsporta::differenziale, "", &diff, "base_non_e_un_pieno"},
  };
  // The smart mode refuses a password made only of spaces and tabs just like an empty one. The
  // incremental row has an empty password too, yet fails for its missing base, so a blank password
  // is no error in that mode.
  for (const auto& c : casi) {
    o_.modo = c.modo;
    o_.password = c.password;
    o_.base = c.base;
    auto r = crea_archivio({}, {}, o_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), c.errore);
    // The refusal has to come before the destination is created, so even an empty folder here
    // would be a failure.
    EXPECT_FALSE(fs::exists(dest_)) << c.errore;
  }
}

TEST_F(Archivio, CompletoInChiaroManifestoPrimaEGuida) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "src/main.rs", "fn main() {}");
  // Left out even in the full mode, and counted once as a folder in saltati_per_flag.
  scrivi(app / "node_modules/x.js", "x");
  ASSERT_TRUE(pf::imposta_modificato(app / "src/main.rs", 1700000000).ok());
  o_.modo = ModoEsporta::completo;
  o_.password = "   ";  // blank: no encryption in this mode
  // Spaces and dots are stripped from both ends and the colon becomes a dash, which gives "Il mio-
  // progetto" in both the archive and the guide names.
  o_.nome = "  ..Il mio: progetto..  ";
  // A root without files adds no entry to the archive, but the manifest must still list it under
  // its slug.
  fs::create_directories(t_.percorso() / "vuota");
  auto r = crea_archivio({radice(app), radice(t_.percorso() / "vuota")}, {}, o_);
  ASSERT_TRUE(r.ok()) << r.errore();
  const fs::path atteso = dest_ / "Il mio- progetto_2026-03-05_09-07.tar.gz";
  EXPECT_EQ(r->archivio, pf::testo_percorso(atteso));
  EXPECT_EQ(r->guida, pf::testo_percorso(dest_ / "GUIDA_Il mio- progetto_2026-03-05_09-07.md"));
  EXPECT_EQ(r->file_archiviati, 1u);
  EXPECT_EQ(r->saltati_per_flag, 1u) << "node_modules";
  // The count is of the bytes in the finished, compressed file, not of the data read.
  EXPECT_EQ(r->bytes_scritti, fs::file_size(atteso));
  auto testa = pf::leggi_file(atteso);
  ASSERT_TRUE(testa.ok());
  // The length is given explicitly because the gzip header holds zero bytes, at which a plain C
  // string would end. The zeros in the time field keep the header the same whenever the export
  // runs.
  EXPECT_EQ(testa->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  const auto voci = leggi_archivio(atteso);
  ASSERT_EQ(voci.size(), 2u);
  EXPECT_EQ(voci[0].nome, "manifesto.json");
  EXPECT_EQ(voci[0].mtime, 0u);
  EXPECT_EQ(voci[1].nome, "dati/app/src/main.rs");
  EXPECT_EQ(voci[1].mtime, 1700000000u);
  EXPECT_EQ(voci[1].dati, "fn main() {}");
  EXPECT_NE(voci[0].dati.find("\"slug\": \"vuota\""), std::string::npos);
  EXPECT_NE(voci[0].dati.find("\"catena\": null"), std::string::npos);
  // The path is copied first because += changes its left side in place.
  EXPECT_FALSE(fs::exists(fs::path(atteso) += ".parziale"));
  auto guida = pf::leggi_file(dest_ / "GUIDA_Il mio- progetto_2026-03-05_09-07.md");
  ASSERT_TRUE(guida.ok());
  EXPECT_EQ(guida->find("cifrato"), std::string::npos);
}

TEST_F(Archivio, IntelligenteCifratoConEsclusioniMemoriaEsterni) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  scrivi(app / ".env", "SEGRETO=1");
  scrivi(app / "dist/out.js", "build");
  scrivi(app / "target/cache", "c");
  const fs::path mem = t_.percorso() / "memoria";
  scrivi(mem / "m.md", "ricordo");
  const fs::path ext = t_.percorso() / "altro" / "app";  // same last name as the root
  scrivi(ext / "cfg.toml", "x=1");
  RadiceAnalizzata r = radice(app);
  // Two different reasons to stay out: .env is marked to be carried but falls to includi_segreti
  // being off, while dist is marked as not to be carried. The target folder is not listed here at
  // all and is left out by the walk itself.
  r.da_portare = {{".env", 9, Categoria::Segreti, true}, {"dist", 5, Categoria::OutputBuild, false}};
  r.memoria = analisi::MemoriaAssistente{pf::testo_percorso(mem), "C--app", "", 1, 7};
  r.programmi_richiesti = {"Rustlang.Rustup"};
  // Recorded with a backslash; the manifest must give it with a forward slash, as "web/lib".
  r.junction = {{"web\\lib", "C:\\lib", false}};
  RadiceAnalizzata r2 = r;  // same memory key: one pair
  // The copy points to an empty folder, so it brings no files of its own, only the same memory,
  // program and junction as the first root.
  r2.radice = pf::testo_percorso(t_.percorso() / "vuota");
  fs::create_directories(t_.percorso() / "vuota");
  o_.modo = ModoEsporta::intelligente;
  // The outer spaces belong to the password: the archive is read back below with this same string,
  // unchanged.
  o_.password = " pw con spazi ";
  o_.includi_segreti = false;
  auto esito = crea_archivio({r, r2}, {ext}, o_);
  ASSERT_TRUE(esito.ok()) << esito.errore();
  // The length is tested first because size() - 4 on a shorter string would wrap to a huge
  // position and make substr throw.
  ASSERT_TRUE(esito->archivio.size() > 4 && esito->archivio.substr(esito->archivio.size() - 4) == ".age");
  const auto voci = leggi_archivio(pf::percorso_da_testo(esito->archivio), " pw con spazi ");
  std::vector<std::string> nomi;
  for (const auto& v : voci) nomi.push_back(v.nome);
  // The order is fixed: manifest, data of the roots, memory, external folders. The external folder
  // is also called app, so it becomes app-2 although it sits under a different prefix.
  EXPECT_EQ(nomi, (std::vector<std::string>{"manifesto.json", "dati/app/a.txt", "memoria/C--app/m.md",
                                            "esterni/app-2/cfg.toml"}));
  const std::string& man = voci[0].dati;
  EXPECT_NE(man.find("\"percorso\": \"web/lib\""), std::string::npos);
  // The closing bracket is part of the text searched for, so a second copy of the program, which
  // both roots ask for, would make this fail.
  EXPECT_NE(man.find("\"programmi\": [\n    \"Rustlang.Rustup\"\n  ]"), std::string::npos);
  std::size_t coppie = 0;
  // The quotes are part of the search, so entry paths such as memoria/C--app/m.md are not counted.
  for (auto p = man.find("\"C--app\""); p != std::string::npos; p = man.find("\"C--app\"", p + 1)) ++coppie;
  EXPECT_EQ(coppie, 1u) << "one memory pair for two roots with the same key";
  EXPECT_EQ(esito->saltati_per_flag, 3u) << ".env, dist, target";
}

// A key derived ahead serves the export with its own password only; with
// another one the export derives its own, and either archive opens with the
// export's password alone.
TEST_F(Archivio, ChiaveInAnticipoSoloPerLaSuaPassword) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  o_.modo = ModoEsporta::completo;
  o_.password = "giusta";
  // The same password, a different one and a blank one. In the last two the key prepared ahead
  // does not fit, and the archive must still open with "giusta".
  for (const char* anticipata : {"giusta", "altra", "   "}) {
    ChiaveInAnticipo chiave(anticipata);
    o_.chiave_in_anticipo = &chiave;
    // Gives each round an archive name of its own. The blank case needs a written-out name, since
    // trailing spaces would be trimmed from it.
    o_.nome = std::string("k") + (anticipata[0] == ' ' ? "vuota" : anticipata);
    auto esito = crea_archivio({radice(app)}, {}, o_);
    ASSERT_TRUE(esito.ok()) << esito.errore();
    const auto voci = leggi_archivio(pf::percorso_da_testo(esito->archivio), "giusta");
    ASSERT_EQ(voci.size(), 2u) << anticipata;
    EXPECT_EQ(voci[1].dati, "a");
    auto f = pf::File::apri(pf::percorso_da_testo(esito->archivio), pf::File::Modo::lettura);
    ASSERT_TRUE(f.ok());
    strati::LettoreFile lf(*f);
    EXPECT_FALSE(strati::DecifratoreAge::apri(lf, "altra").ok()) << anticipata;
    // A key is handed out once, and to its own password only.
    EXPECT_FALSE(chiave.prendi("giusta").has_value());
  }
  // The last key went out of scope with the loop, so the pointer would otherwise dangle.
  o_.chiave_in_anticipo = nullptr;
}

TEST_F(Archivio, BaseSenzaCambiamentiSoloManifesto) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  ASSERT_TRUE(pf::imposta_modificato(app / "a.txt", 1600000000).ok());
  // The entry for a.txt matches the disk in size (1) and time, so the file counts as unchanged.
  // The one for via.txt has no file behind it, so it must be reported as deleted.
  BaseCatena base{"app_2026-03-01_10-00.tar.gz", "2026-03-01_10-00",
                  {{"dati/app/a.txt", {1, 1600000000}}, {"dati/app/via.txt", {3, 5}}}, 0, {}, {}};
  o_.modo = ModoEsporta::differenziale;
  o_.base = &base;
  auto r = crea_archivio({radice(app)}, {}, o_);
  ASSERT_TRUE(r.ok()) << r.errore();
  const auto voci = leggi_archivio(pf::percorso_da_testo(r->archivio));
  // Just the manifest: the unchanged file is not stored again, though the index inside the
  // manifest still names it. The progressivo goes from the base's 0 to 1.
  ASSERT_EQ(voci.size(), 1u);
  EXPECT_NE(voci[0].dati.find("\"progressivo\": 1"), std::string::npos);
  EXPECT_NE(voci[0].dati.find("\"eliminati\": [\n    \"dati/app/via.txt\"\n  ]"), std::string::npos);
  EXPECT_NE(voci[0].dati.find("\"percorso\": \"dati/app/a.txt\""), std::string::npos);
}

// The data pass opens with the files it writes and their bytes as its
// totals: the memory's and the external folders' too, not those unchanged
// since the base.
TEST_F(Archivio, LaPassataDeiDatiAnnunciaQuelloCheScrive) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  scrivi(app / "b.txt", "bbb");
  ASSERT_TRUE(pf::imposta_modificato(app / "a.txt", 1600000000).ok());
  const fs::path mem = t_.percorso() / "memoria";
  scrivi(mem / "m.md", "ricordo");
  const fs::path ext = t_.percorso() / "cfg";
  scrivi(ext / "x.ini", "x=1");
  RadiceAnalizzata r = radice(app);
  r.memoria = analisi::MemoriaAssistente{pf::testo_percorso(mem), "C--app", "", 1, 7};
  // Covers a.txt alone, with its true size and time. That leaves b.txt (3 bytes), m.md (7) and
  // x.ini (3), so the announced totals are 3 files and 13 bytes.
  BaseCatena base{"app_2026-03-01_10-00.age", "2026-03-01_10-00", {{"dati/app/a.txt", {1, 1600000000}}}, 0};
  std::vector<Avanzamento> record;
  ContestoAvanzamento av([&](const Avanzamento& a) { record.push_back(a); });
  o_.modo = ModoEsporta::intelligente;
  o_.password = "pw";
  o_.base = &base;
  o_.avanzamento = &av;
  auto esito = crea_archivio({r}, {ext}, o_);
  ASSERT_TRUE(esito.ok()) << esito.errore();
  // Records of other phases may come earlier, so the first one of the archiving phase is looked
  // up; its totals must already be complete.
  auto inizio = std::find_if(record.begin(), record.end(), [](const Avanzamento& a) { return a.fase == "archiviazione"; });
  ASSERT_NE(inizio, record.end());
  EXPECT_EQ(inizio->file_totali, 3u) << "b.txt, m.md, x.ini";
  EXPECT_EQ(inizio->bytes_totali, 3u + 7 + 3);
  // At the end the running counters must have reached exactly the totals announced at the start.
  EXPECT_EQ(av.file, 3u);
  EXPECT_EQ(av.bytes, inizio->bytes_totali);
}

TEST_F(Archivio, NomiOccupatiFinoA998) {
  fs::create_directories(dest_);
  o_.modo = ModoEsporta::completo;
  // An empty file with no partial file beside it counts as a name in use, not as the leftover of
  // an interrupted export, so the first export moves on to _2.
  ASSERT_TRUE(pf::scrivi_file_atomico(dest_ / "parvex_2026-03-05_09-07.tar.gz", "").ok());
  auto r = crea_archivio({}, {}, o_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pf::percorso_da_testo(r->archivio).filename(), "parvex_2026-03-05_09-07_2.tar.gz");
  // With the bare name and _2 already taken, filling 3 to 998 uses up the last counter the export
  // will try.
  for (int n = 3; n <= 998; ++n)
    ASSERT_TRUE(pf::File::apri(dest_ / ("parvex_2026-03-05_09-07_" + std::to_string(n) + ".tar.gz"),
                               pf::File::Modo::crea_esclusivo).ok());
  const auto prima = std::distance(fs::directory_iterator(dest_), fs::directory_iterator());
  auto pieno = crea_archivio({}, {}, o_);
  ASSERT_FALSE(pieno.ok());
  EXPECT_EQ(pieno.errore(), "troppi_archivi_stesso_nome");
  // An unchanged number of entries shows that the refused export left neither a partial file nor a
  // guide.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest_), fs::directory_iterator()), prima);
}

// A plain and an encrypted archive of one name in one minute: each keeps a
// guide of its own, the second taking the next counter in both names.
TEST_F(Archivio, ArchiviInChiaroECifratoHannoGuideDistinte) {
  o_.modo = ModoEsporta::completo;
  o_.password = "";
  auto chiaro = crea_archivio({}, {}, o_);
  ASSERT_TRUE(chiaro.ok()) << chiaro.errore();
  o_.password = "pw";
  auto cifrato = crea_archivio({}, {}, o_);
  ASSERT_TRUE(cifrato.ok()) << cifrato.errore();
  EXPECT_EQ(pf::percorso_da_testo(chiaro->archivio).filename(), "parvex_2026-03-05_09-07.tar.gz");
  // The bare name is free with the .age ending, yet the counter still moves to 2, because the
  // plain archive of that minute holds the same stem and the two would otherwise share a guide.
  EXPECT_EQ(pf::percorso_da_testo(cifrato->archivio).filename(), "parvex_2026-03-05_09-07_2.age");
  EXPECT_EQ(pf::percorso_da_testo(cifrato->guida).filename(), "GUIDA_parvex_2026-03-05_09-07_2.md");
  auto prima = pf::leggi_file(pf::percorso_da_testo(chiaro->guida));
  ASSERT_TRUE(prima.ok()) << prima.errore();
  EXPECT_NE(prima->find("parvex_2026-03-05_09-07.tar.gz"), std::string::npos);
  // The first guide must still speak of its own archive; had the second export overwritten it, the
  // _2.age name would be found here.
  EXPECT_EQ(prima->find("_2.age"), std::string::npos);
  // And the other way round, in another minute.
  o_.data_ora = "2026-03-05_09-08";
  ASSERT_TRUE(crea_archivio({}, {}, o_).ok());
  o_.password = "";
  auto poi = crea_archivio({}, {}, o_);
  ASSERT_TRUE(poi.ok()) << poi.errore();
  EXPECT_EQ(pf::percorso_da_testo(poi->archivio).filename(), "parvex_2026-03-05_09-08_2.tar.gz");
}

// Checks the name cleaning alone, without an export. Dots and spaces are stripped from the ends in
// any mixture, a name with nothing left falls back to "parvex", and the 70-character name is cut
// to its first 60.
TEST_F(Archivio, NomeDellArchivio) {
  const struct {
    const char* dentro;
    std::string fuori;
  } casi[] = {{"  . parola . ", "parola"}, {"...", "parvex"}, {"", "parvex"}, {"a:b", "a-b"},
              {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr",
               "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh"}};
  for (const auto& c : casi) EXPECT_EQ(nome_archivio(c.dentro), c.fuori) << c.dentro;
}

TEST_F(Archivio, GuidaNonScrivibileArchivioCompleto) {
  // A folder that is not empty stands where the guide should go, so no file can take its place.
  fs::create_directories(dest_ / "GUIDA_parvex_2026-03-05_09-07.md" / "occupato");
  o_.modo = ModoEsporta::completo;
  auto r = crea_archivio({}, {}, o_);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix, since the text after it depends on the system.
  EXPECT_EQ(r.errore().rfind("guida_non_scrivibile: ", 0), 0u) << r.errore();
  // The archive is complete and readable under its final name although the call failed: a guide
  // that cannot be written does not undo it.
  EXPECT_EQ(leggi_archivio(dest_ / "parvex_2026-03-05_09-07.tar.gz").size(), 1u);
}

TEST_F(Archivio, RadiciConLoStessoNomeHannoPrefissiDiversi) {
  scrivi(t_.percorso() / "uno/app/a.txt", "1");
  scrivi(t_.percorso() / "due/app/a.txt", "2");
  o_.modo = ModoEsporta::completo;
  // The order of the roots decides the prefixes: the first keeps app, the second gets app-2.
  // Reading "2" back from the second entry shows that content and prefix were not swapped.
  auto r = crea_archivio({radice(t_.percorso() / "uno/app"), radice(t_.percorso() / "due/app")}, {}, o_);
  ASSERT_TRUE(r.ok());
  const auto voci = leggi_archivio(pf::percorso_da_testo(r->archivio));
  ASSERT_EQ(voci.size(), 3u);
  EXPECT_EQ(voci[1].nome, "dati/app/a.txt");
  EXPECT_EQ(voci[2].nome, "dati/app-2/a.txt");
  EXPECT_EQ(voci[2].dati, "2");
  EXPECT_NE(voci[0].dati.find("\"slug\": \"app-2\""), std::string::npos);
}

// An export into a folder it reads (a root, an external or a memory folder
// of the smart mode, or one inside them) is refused before anything is
// written: each archive would carry the ones before it. A folder beside a
// root whose name begins with the root's is no such folder.
TEST_F(Archivio, DestinazioneDentroUnaCartellaLettaRifiutata) {
  const fs::path app = t_.percorso() / "app", ext = t_.percorso() / "ext", mem = t_.percorso() / "mem";
  scrivi(app / "a.txt", "a");
  scrivi(ext / "e.txt", "e");
  scrivi(mem / "m.md", "m");
  // Where the system can make folder links (not under wine).
  std::error_code ec;
  // The overload with an error code does not throw, so a system that cannot make the link only
  // skips the row that needs it.
  fs::create_directory_symlink(app, t_.percorso() / "via", ec);
  const bool con_collegamento = !ec;
  RadiceAnalizzata r = radice(app);
  r.memoria = analisi::MemoriaAssistente{pf::testo_percorso(mem), "k", "", 1, 1};
  const struct {
    const char* nome;
    ModoEsporta modo;
    fs::path destinazione;
    fs::path rifiutata;  // empty: accepted
  } casi[] = {
      {"dentro la radice", ModoEsporta::completo, app / "archivi", app},
      {"la radice stessa", ModoEsporta::completo, app, app},
      {"dentro la radice per un collegamento", ModoEsporta::completo, t_.percorso() / "via" / "archivi", app},
      {"dentro una cartella esterna", ModoEsporta::intelligente, ext / "archivi", ext},
      {"dentro la memoria", ModoEsporta::intelligente, mem / "archivi", mem},
      {"accanto, con un nome che comincia come la radice", ModoEsporta::completo, t_.percorso() / "app-archivi", {}},
  };
  // The accepted row has to stay last: its export writes under the temporary folder, and the exact
  // listing expected by a refused row after it would no longer match.
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    if (!con_collegamento && c.destinazione.parent_path() == t_.percorso() / "via") continue;
    o_.modo = c.modo;
    o_.password = "pw";
    o_.destinazione = c.destinazione;
    auto esito = crea_archivio({r}, {ext}, o_);
    if (c.rifiutata.empty()) {
      ASSERT_TRUE(esito.ok()) << esito.errore();
      continue;
    }
    ASSERT_FALSE(esito.ok());
    // The error names the folder being read, not the destination. Through the link it still names
    // app, so the comparison must work on resolved paths.
    EXPECT_EQ(esito.errore(), "destinazione_dentro_radice: " + pf::testo_percorso(c.rifiutata));
    std::vector<fs::path> tutti, attesi{app, app / "a.txt", ext, ext / "e.txt", mem, mem / "m.md"};
    // Appending keeps the list sorted, since via comes after mem. The recursive iterator does not
    // follow folder links by default, so the link adds one entry and not the contents of app
    // again.
    if (con_collegamento) attesi.push_back(t_.percorso() / "via");
    for (const auto& e : fs::recursive_directory_iterator(t_.percorso())) tutti.push_back(e.path());
    std::sort(tutti.begin(), tutti.end());
    EXPECT_EQ(tutti, attesi) << "nothing written";
  }
}

// A root that is not there fails the export with its name, before anything
// is written, also among roots that are there.
TEST_F(Archivio, RadiceCheNonCeRifiutata) {
  const fs::path app = t_.percorso() / "app", manca = t_.percorso() / "manca";
  scrivi(app / "a.txt", "a");
  scrivi(t_.percorso() / "file", "non una cartella");
  o_.modo = ModoEsporta::completo;
  // A missing path and a plain file are refused alike, even with a valid root ahead of them.
  for (const fs::path& assente : {manca, t_.percorso() / "file"}) {
    auto esito = crea_archivio({radice(app), radice(assente)}, {}, o_);
    ASSERT_FALSE(esito.ok());
    EXPECT_EQ(esito.errore(), "radice_inesistente: " + pf::testo_percorso(assente));
    EXPECT_FALSE(fs::exists(dest_));
  }
}

// A root whose analysis could not ask git what it ignores (git refused the
// repository for its owner, or a query was ended) has no smart export
// with a switch off: what the switch leaves out would travel unknown.
// With every switch on, and in the full mode, nothing is left out by them.
TEST_F(Archivio, GitSenzaRispostaNessunaEsportazioneIntelligenteConFiltri) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  scrivi(app / ".env", "TOKEN=segreto");
  o_.password = "pw";
  for (const char* codice : {"repo_git_rifiutato", "git_scaduto", "git_interrotto"}) {
    SCOPED_TRACE(codice);
    RadiceAnalizzata r = radice(app);
    r.avvisi.push_back({codice, {{"percorso", r.radice}}});
    // Each round turns off exactly one switch: 0 the secrets, 1 the media, 2 the mirror copies.
    // One is enough for the refusal.
    for (int spento = 0; spento < 3; ++spento) {
      o_.modo = ModoEsporta::intelligente;
      o_.includi_segreti = spento != 0;
      o_.includi_media = spento != 1;
      o_.includi_copie_specchio = spento != 2;
      auto esito = crea_archivio({r}, {}, o_);
      ASSERT_FALSE(esito.ok()) << spento;
      EXPECT_EQ(esito.errore(), "git_non_interrogabile: " + r.radice);
      EXPECT_FALSE(fs::exists(dest_));
    }
    o_.includi_segreti = o_.includi_media = o_.includi_copie_specchio = true;
    auto tutti = crea_archivio({r}, {}, o_);
    ASSERT_TRUE(tutti.ok()) << tutti.errore();
    o_.modo = ModoEsporta::completo;
    o_.includi_segreti = false;
    auto completo = crea_archivio({r}, {}, o_);
    ASSERT_TRUE(completo.ok()) << completo.errore();
    o_.includi_segreti = true;
    // The two exports just made created the destination, and the next code's refusals check that
    // it does not exist.
    fs::remove_all(dest_);
  }
}

// Roots given as "." and ".." are named by the folders they are.
TEST_F(Archivio, RadiciPuntoEPuntoPuntoColNomeDellaCartella) {
  const fs::path progetto = t_.percorso() / "progetto";
  scrivi(progetto / "p.txt", "p");
  scrivi(progetto / "sotto" / "s.txt", "s");
  const fs::path prima = fs::current_path();
  fs::current_path(progetto / "sotto");
  o_.modo = ModoEsporta::completo;
  auto esito = crea_archivio({radice("."), radice("..")}, {}, o_);
  // The current folder belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early and strand later tests in a folder about to be deleted.
  fs::current_path(prima);
  ASSERT_TRUE(esito.ok()) << esito.errore();
  std::vector<std::string> nomi;
  for (const auto& v : leggi_archivio(pf::percorso_da_testo(esito->archivio))) nomi.push_back(v.nome);
  // "." becomes sotto and ".." becomes progetto. The second root contains the first, so s.txt is
  // stored twice, once under each.
  EXPECT_EQ(nomi, (std::vector<std::string>{"manifesto.json", "dati/sotto/s.txt", "dati/progetto/p.txt",
                                            "dati/progetto/sotto/s.txt"}));
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// A killed export leaves an empty file under the final name and a partial
// one beside it, neither locked: the next export removes both and takes the
// name. A pair whose partial file a live export holds locked stays, and the
// export's own partial file is locked while it writes.
TEST_F(Archivio, RestiDiUnEsportazioneInterrotta) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  const fs::path finale = dest_ / "parvex_2026-03-05_09-07.tar.gz";
  scrivi(finale, "");
  // The 70000 bytes show that a partial file is removed whatever it already holds.
  scrivi(fs::path(finale) += ".parziale", std::string(70000, 'p'));
  const fs::path viva = dest_ / "vivo_2026-03-05_09-07.tar.gz";
  scrivi(viva, "");
  scrivi(fs::path(viva) += ".parziale", "in corso");
  // Holding this handle until the end of the test plays the part of the live export, so the pair
  // must survive the clean-up.
  auto blocco = pf::File::apri(fs::path(viva) += ".parziale", pf::File::Modo::aggiunta, {.bloccato = true});
  ASSERT_TRUE(blocco.ok()) << blocco.errore();

  bool bloccata_durante = false;
  ContestoAvanzamento av([&](const Avanzamento& a) {
    if (a.fase != "archiviazione") return;
    const fs::path mia = fs::path(finale) += ".parziale";
    // Tries to remove the export's own partial file while it is being written. The first exists
    // shows that there is a file to try on, the last that it survived. If the archiving phase were
    // never reported, the flag would stay false and the test would fail.
    bloccata_durante = fs::exists(mia) && !pf::rimuovi_se_abbandonato(mia) && fs::exists(mia);
  });
  o_.modo = ModoEsporta::completo;
  o_.avanzamento = &av;
  auto r = crea_archivio({radice(app)}, {}, o_);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->archivio, pf::testo_percorso(finale)) << "the name the killed export had reserved";
  EXPECT_FALSE(fs::exists(fs::path(finale) += ".parziale"));
  EXPECT_TRUE(bloccata_durante) << "a live export's partial file is not taken for a leftover";
  EXPECT_TRUE(fs::exists(viva));
  EXPECT_TRUE(fs::exists(fs::path(viva) += ".parziale"));
}

// The clean-up removes only what an export makes, in its exact form: the
// user's files that merely end in the partial suffix, or sit beside one,
// stay whatever their size.
TEST_F(Archivio, RestiSoloNellaFormaDellEsportazione) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  // The refused names each break one rule: a real date with two-digit fields, a counter from 2 to
  // 998 without leading zeros, a known ending, and a name the cleaning could have produced. A
  // space before the date is accepted only in the last row, where 59 letters and a space make up
  // the 60 characters at which a name is cut.
  const std::vector<Resto> casi = {
      {"tesi.parziale", false},
      {"Documento importante.parziale", false},
      {"X.parziale", false},
      {".parziale", false},
      {"foto_2026-03-05_09-07.zip.parziale", false},
      {"foto_2026-03-05_09-07.tar.gz.bak.parziale", false},
      {"foto_2026-13-05_09-07.tar.gz.parziale", false},
      {"foto_2026-03-05_9-07.tar.gz.parziale", false},
      {"foto_2026-03-05_09-07_1.tar.gz.parziale", false},
      {"foto_2026-03-05_09-07_02.tar.gz.parziale", false},
      {"foto_2026-03-05_09-07_999.tar.gz.parziale", false},
      {" foto_2026-03-05_09-07.tar.gz.parziale", false},
      {"foto _2026-03-05_09-07.tar.gz.parziale", false},
      {".foto_2026-03-05_09-07.age.parziale", false},
      {"_2026-03-05_09-07.age.parziale", false},
      {"foto_2026-03-05_09-07.age.parziale", true},
      {"Il mio progetto_2025-12-31_23-59_998.tar.gz.parziale", true},
      {"a_b_2024-01-01_00-00_2.age.parziale", true},
      {std::string(59, 'n') + " _2024-01-01_00-00.age.parziale", true},  // cut at 60 characters
  };
  for (const auto& c : casi) {
    const fs::path parziale = dest_ / pf::percorso_da_testo(c.nome);
    fs::path finale = parziale;
    // Drops the last extension, leaving the final name. For the row ".parziale" the leading dot
    // starts no extension, so both paths are the same file and the second write replaces the
    // first.
    finale.replace_extension();
    scrivi(finale, "");  // the empty placeholder, or the user's empty file
    scrivi(parziale, "dati dell'utente");
  }
  o_.modo = ModoEsporta::completo;
  auto r = crea_archivio({radice(app)}, {}, o_);
  ASSERT_TRUE(r.ok()) << r.errore();
  for (const auto& c : casi) {
    const fs::path parziale = dest_ / pf::percorso_da_testo(c.nome);
    fs::path finale = parziale;
    finale.replace_extension();
    EXPECT_EQ(fs::exists(parziale), !c.tolto) << c.nome;
    // The pair shares one fate: a placeholder goes only with its partial file, and an empty file
    // beside a refused name stays.
    EXPECT_EQ(fs::exists(finale), !c.tolto) << pf::testo_percorso(finale.filename());
  }
}

// A killed export may leave its guide's temporary file beside the archive:
// the next export into that folder removes it, in any language of the
// guide, while a user's file of a like name, and one that a live export
// holds locked, stay.
TEST_F(Archivio, GuidaProvvisoriaDiUnEsportazioneInterrotta) {
  const fs::path app = t_.percorso() / "app";
  scrivi(app / "a.txt", "a");
  // To be removed, a name needs one of the guide prefixes, the date part and the .md.parvex-tmp
  // ending. The refused rows lack the date, the prefix, the .md or the temporary suffix in turn.
  const std::vector<Resto> casi = {
      {"GUIDA_parvex_2026-03-05_09-07.md.parvex-tmp", true},
      {"GUIDE_app_2026-03-05_09-07_2.md.parvex-tmp", true},
      {"GUIA_app_2026-03-05_09-07.md.parvex-tmp", true},
      {"GUIDA_note.md.parvex-tmp", false},
      {"appunti_2026-03-05_09-07.md.parvex-tmp", false},
      {"GUIDA_parvex_2026-03-05_09-07.txt.parvex-tmp", false},
      {"GUIDA_parvex_2026-03-05_09-07.md", false},
  };
  for (const auto& c : casi) scrivi(dest_ / pf::percorso_da_testo(c.nome), "testo");
  // Has the exact form of a leftover, so the lock taken below is all that keeps it from being
  // removed.
  const fs::path viva = dest_ / "GUIDA_vivo_2026-03-05_09-07.md.parvex-tmp";
  scrivi(viva, "in corso");
  auto blocco = pf::File::apri(viva, pf::File::Modo::aggiunta, {.bloccato = true});
  ASSERT_TRUE(blocco.ok()) << blocco.errore();
  o_.modo = ModoEsporta::completo;
  auto r = crea_archivio({radice(app)}, {}, o_);
  ASSERT_TRUE(r.ok()) << r.errore();
  for (const auto& c : casi) EXPECT_EQ(fs::exists(dest_ / pf::percorso_da_testo(c.nome)), !c.tolto) << c.nome;
  EXPECT_TRUE(fs::exists(viva)) << "a live export's guide stays";
  EXPECT_TRUE(fs::exists(pf::percorso_da_testo(r->guida)));
  EXPECT_FALSE(fs::exists(fs::path(pf::percorso_da_testo(r->guida)) += ".parvex-tmp"));
}

}  // namespace
}  // namespace parvex
