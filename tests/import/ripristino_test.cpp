// Import of one archive and of a chain: what lands where, what is refused,
// the manual steps, the memory, the replacement of root folders, and the
// deletions of a chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "analisi/analisi.h"
#include "import/aiuti_import.h"
#include "archivio/lettore.h"
#include "import/anteprima.h"
#include "import/ripristino.h"
#include "registro/log.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

class Ripristino : public ProvaImport {
 protected:
  Risultato<import::EsitoImport> importa(const fs::path& a, bool memoria = false, bool sostituisci = false,
                                 const std::string& password = "", SessioneArchivio* sessione = nullptr) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string& id) { return id == "Git.Git"; };
    o.sessione = sessione;
    return import::ripristina_archivio(a, password, dest(), {.ripristina_memoria = memoria, .sostituisci = sostituisci},
                                       avanzamento_, o);
  }
  Risultato<import::EsitoImport> importa_catena(const fs::path& a, bool memoria = false, bool sostituisci = false) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    return import::ripristina_catena(a, "pw", dest(), {.ripristina_memoria = memoria, .sostituisci = sostituisci},
                                     avanzamento_, o);
  }
  std::uint64_t modificato(const fs::path& p) {
    auto a = piattaforma::attributi(p);
    return a ? a->modificato : 0;
  }

  std::vector<std::string> fasi_;
  ContestoAvanzamento avanzamento_{[this](const Avanzamento& a) { fasi_.push_back(a.fase); }};
};

TEST_F(Ripristino, EstraeConDateEPassiAMano) {
  ManifestoLetto m = manifesto();
  m.programmi = {"A.B", "Git.Git", "C.D"};
  m.memoria = {{"proj", "C:\\Users\\anna\\.claude\\projects\\proj"}};
  const auto p = archivio("a.age",
                          CostruttoreTar()
                              .manifesto(testo_manifesto(m))
                              .file("dati/app/src/main.rs", "fn main() {}", 1600000000)
                              .file("dati/app/zero.txt", "z", 0)
                              .file("esterni/cfg/x.ini", "[x]", 1500000000)
                              .file("memoria/proj/m.md", "ricordo", 1400000000)
                              .file("altro/x/y", "no"),
                          "pw");
  SessioneArchivio sessione;
  auto r = importa(p, false, false, "pw", &sessione);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 3u);
  EXPECT_EQ(leggi_testo(dest() / "app" / "src" / "main.rs"), "fn main() {}");
  EXPECT_EQ(modificato(dest() / "app" / "src" / "main.rs"), 1600000000u);
  EXPECT_EQ(modificato(dest() / "app" / "zero.txt"), 1u);
  EXPECT_EQ(modificato(dest() / "cfg" / "x.ini"), 1500000000u);
  EXPECT_FALSE(fs::exists(memoria()));
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/src", "app/src/main.rs", "app/zero.txt", "cfg",
                                                         "cfg/x.ini"}));
  EXPECT_EQ(r->da_fare_a_mano,
            (std::vector<std::string>{"login_assistenti", "credenziali_github", "installa_programmi:A.B,C.D"}));
  EXPECT_TRUE(r->memoria_ripristinata.empty());
  EXPECT_EQ(r->radici_ripristinate, std::vector<std::string>{piattaforma::testo_percorso(dest() / "app")});
  // The check pass left its key for the extraction's opening.
  EXPECT_TRUE(sessione.chiave(p, "pw").has_value());
  EXPECT_EQ(fasi_.front(), "controllo");
  EXPECT_EQ(fasi_.back(), "collegamenti");
  EXPECT_NE(std::find(fasi_.begin(), fasi_.end(), "estrazione"), fasi_.end());
  EXPECT_EQ(avanzamento_.bytes_totali, 12u + 1 + 3 + 7 + 2);
  EXPECT_EQ(avanzamento_.file, 3u);

  const std::string j = import::serializza_esito_import_indentato(*r);
  EXPECT_EQ(j.rfind("{\n  \"file_estratti\": 3,\n  \"junction_ricreate\": [],\n  \"junction_fallite\": [],\n"
                    "  \"memoria_ripristinata\": [],\n  \"da_fare_a_mano\": [\n",
                    0),
            0u)
      << j;

  auto con_memoria = importa(p, true, false, "pw");
  ASSERT_TRUE(con_memoria.ok()) << con_memoria.errore();
  EXPECT_EQ(con_memoria->file_estratti, 4u);
  EXPECT_EQ(leggi_testo(memoria() / "proj" / "m.md"), "ricordo");
  EXPECT_EQ(con_memoria->memoria_ripristinata, std::vector<std::string>{"proj"});
}

// Thousands of files in hundreds of folders are placed on several threads:
// a target written twice, its two entries far apart with other folders'
// files between them, holds the later one's content, and every file is
// under its name with nothing temporary left.
TEST_F(Ripristino, MoltiFileInMolteCartelleLUltimaVoceVince) {
  CostruttoreTar tar;
  tar.manifesto(testo_manifesto(manifesto()));
  constexpr int CARTELLE = 300, PER_CARTELLA = 30;
  tar.file("dati/app/d0/doppio", "prima");
  tar.file("dati/app/d7/doppio", "prima");
  for (int c = 0; c < CARTELLE; ++c)
    for (int f = 0; f < PER_CARTELLA; ++f)
      tar.file("dati/app/d" + std::to_string(c) + "/f" + std::to_string(f), std::to_string(c * 1000 + f));
  tar.file("dati/app/d0/doppio", "dopo");
  tar.file("dati/app/d7/doppio", "dopo");
  auto r = importa(archivio("molti.age", tar, "pw"), false, false, "pw");
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, CARTELLE * PER_CARTELLA + 4u);
  EXPECT_EQ(leggi_testo(dest() / "app" / "d0" / "doppio"), "dopo");
  EXPECT_EQ(leggi_testo(dest() / "app" / "d7" / "doppio"), "dopo");
  EXPECT_EQ(leggi_testo(dest() / "app" / "d299" / "f29"), "299029");
  EXPECT_EQ(leggi_testo(dest() / "app" / "d123" / "f4"), "123004");
  const auto tutto = contenuto(dest());
  EXPECT_EQ(tutto.size(), 1u + CARTELLE + CARTELLE * PER_CARTELLA + 2u);
  EXPECT_TRUE(std::none_of(tutto.begin(), tutto.end(),
                           [](const std::string& n) { return n.find(".parvex-") != std::string::npos; }));
}

// Archives written before regular files took the typeflag "0" carry NUL
// there, also under a long name whose first 100 bytes end in "/": they
// import as they always did.
TEST_F(Ripristino, FileNellaFormaVecchiaDelTipo) {
  const std::string lungo = "dati/app/" + std::string(90, 'c') + "/f.txt";
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(manifesto()))
                                          .nome_lungo(lungo)
                                          .voce(lungo.substr(0, 100), '\0', "lungo", 1600000000)
                                          .voce("dati/app/dopo.txt", '\0', "dopo", 1600000000));
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 2u);
  EXPECT_EQ(leggi_testo(dest() / "app" / std::string(90, 'c') / "f.txt"), "lungo");
  EXPECT_EQ(leggi_testo(dest() / "app" / "dopo.txt"), "dopo");
}

TEST_F(Ripristino, AvanzamentoPerFileConIlNomeDellaVoce) {
  // The totals are what the index declares of the branches written: the
  // memory's row counts only when the memory is restored.
  ManifestoLetto m = manifesto();
  m.indice = {{"dati/app/a.txt", 3, 1}, {"dati/app/b.txt", 2, 1}, {"memoria/proj/m.md", 7, 1}};
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/a.txt", "aaa")
                                          .file("dati\\app\\b.txt", "bb"));
  // A clock that moves 200 ms at every reading: each file gets its record.
  auto adesso = std::chrono::steady_clock::now();
  std::vector<Avanzamento> record;
  ContestoAvanzamento ctx([&](const Avanzamento& a) { record.push_back(a); },
                          [&] { return adesso += std::chrono::milliseconds(200); });
  ctx.file_totali = 7;
  import::OpzioniImport o;
  o.programma_installato = [](const std::string&) { return true; };
  auto r = import::ripristina_archivio(p, "", dest(), {}, ctx, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  std::vector<std::string> visti;
  for (const auto& a : record) visti.push_back(a.fase + " " + a.corrente);
  EXPECT_EQ(visti, (std::vector<std::string>{"controllo ", "estrazione ", "archiviazione dati/app/a.txt",
                                             "archiviazione dati/app/b.txt", "collegamenti "}));
  EXPECT_EQ(record[3].file, 2u);
  EXPECT_EQ(record[3].bytes, 5u);
  EXPECT_EQ(record[3].bytes_totali, 5u);
  // Set by the import before its pass, whatever the caller left there.
  EXPECT_EQ(record[1].file_totali, 2u);
  EXPECT_EQ(record[3].file_totali, 2u);
}

TEST_F(Ripristino, UnFileGrandeAvanzaMentreSiScrive) {
  const std::string grande(9u << 20, 'g');
  for (const bool anello : {false, true}) {
    SCOPED_TRACE(anello ? "a link of a chain" : "a full archive");
    ManifestoLetto m = manifesto();
    m.indice = {{"dati/app/grande.bin", grande.size(), 1}, {"dati/app/b.txt", 2, 1}};
    if (anello) m.catena = CatenaLetta{"differenziale", "p.age", "t0", 1};
    const auto p = archivio("g.tar.gz", CostruttoreTar()
                                            .manifesto(testo_manifesto(m))
                                            .file("dati/app/grande.bin", grande)
                                            .file("dati/app/b.txt", "bb"));
    auto adesso = std::chrono::steady_clock::now();
    std::vector<Avanzamento> record;
    ContestoAvanzamento ctx([&](const Avanzamento& a) { record.push_back(a); },
                            [&] { return adesso += std::chrono::milliseconds(200); });
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    auto r = import::ripristina_archivio(p, "", dest(), {}, ctx, o);
    ASSERT_TRUE(r.ok()) << r.errore();
    // While the large file is written: its name, how much of it is done,
    // its size, and the bytes of the job moving with it.
    std::vector<std::uint64_t> dentro;
    for (const auto& a : record) {
      if (a.bytes_file_totali == 0) continue;
      EXPECT_EQ(a.fase, "archiviazione");
      EXPECT_EQ(a.corrente, "dati/app/grande.bin");
      EXPECT_EQ(a.bytes_file_totali, grande.size());
      EXPECT_EQ(a.file, 0u);
      EXPECT_EQ(a.bytes, a.bytes_file);
      EXPECT_EQ(a.bytes_totali, grande.size() + 2);
      // A link also lists the files unchanged since its base: no count of
      // files is promised for it.
      EXPECT_EQ(a.file_totali, anello ? 0u : 2u);
      dentro.push_back(a.bytes_file);
    }
    ASSERT_GE(dentro.size(), 2u);
    EXPECT_TRUE(std::is_sorted(dentro.begin(), dentro.end()) &&
                std::adjacent_find(dentro.begin(), dentro.end()) == dentro.end());
    EXPECT_GT(dentro.front(), 0u);
    EXPECT_LT(dentro.back(), grande.size());
    EXPECT_EQ(ctx.bytes, grande.size() + 2);
    EXPECT_EQ(ctx.file, 2u);
    fs::remove_all(dest());
  }
}

// The assistant finds a project's memory by the key of the project's
// folder: each memory folder goes back under the key of the folder its
// project is restored to, the one whose origin (or a folder above it) gave
// the recorded key; one that no root claims keeps its key. The inspection
// looks where the import will write, and the result says which key each took.
TEST_F(Ripristino, MemoriaSottoLaChiaveDelProgettoRipristinato) {
  ManifestoLetto m = manifesto();
  m.radici.push_back(RadiceLetta{"lib", "C:\\work\\lib", std::nullopt, {}});
  m.radici.push_back(RadiceLetta{"x", "/home/dev/x", std::nullopt, {}});
  m.memoria = {{"C--work", "C:\\Users\\a\\.claude\\projects\\C--work"},
               {"C--dev-app", "C:\\Users\\a\\.claude\\projects\\C--dev-app"},
               {"-home-dev-x", "/home/dev/.claude/projects/-home-dev-x"},
               {"altrove", "C:\\Users\\a\\.claude\\projects\\altrove"}};
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("memoria/C--work/b.md", "lib")
                                          .file("memoria/C--dev-app/a.md", "app")
                                          .voce("memoria/C--dev-app/vuota", '5')
                                          .file("memoria/-home-dev-x/c.md", "x")
                                          .file("memoria/altrove/d.md", "altrove"));
  const std::string app = analisi::chiave_memoria(dest() / "app"), lib = analisi::chiave_memoria(dest() / "lib"),
                    x = analisi::chiave_memoria(dest() / "x");
  fs::create_directories(memoria() / app);
  fs::create_directories(memoria() / "C--dev-app");
  auto a = import::esamina_archivio(p, "", dest());
  ASSERT_TRUE(a.ok()) << a.errore();
  EXPECT_EQ(a->sovrascriverebbe_memoria, std::vector<std::string>{piattaforma::testo_percorso(memoria() / app)});

  auto r = importa(p, true);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(leggi_testo(memoria() / app / "a.md"), "app");
  EXPECT_TRUE(fs::is_directory(memoria() / app / "vuota"));
  EXPECT_EQ(leggi_testo(memoria() / lib / "b.md"), "lib");
  EXPECT_EQ(leggi_testo(memoria() / x / "c.md"), "x");
  EXPECT_EQ(leggi_testo(memoria() / "altrove" / "d.md"), "altrove");
  EXPECT_TRUE(contenuto(memoria() / "C--dev-app").empty());
  EXPECT_EQ(r->memoria_ripristinata,
            (std::vector<std::string>{"C--work \u2192 " + lib, "C--dev-app \u2192 " + app, "-home-dev-x \u2192 " + x,
                                      "altrove"}));
}

TEST_F(Ripristino, SenzaProfiloNienteMemoriaNellaCartellaDiLavoro) {
  ManifestoLetto m = manifesto();
  m.memoria = {{"proj", "C:\\x"}};
  const auto p = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(m)).file("memoria/proj/m.md", "r"));
  piattaforma::imposta_variabile("USERPROFILE", std::nullopt);
  piattaforma::imposta_variabile("HOME", std::nullopt);
  const fs::path lavoro = radice() / "archivi" / "lavoro";
  fs::create_directories(lavoro);
  const fs::path prima = fs::current_path();
  fs::current_path(lavoro);
  auto r = importa(p, true);
  fs::current_path(prima);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 0u);
  EXPECT_TRUE(contenuto(lavoro).empty());
  EXPECT_TRUE(r->memoria_ripristinata.empty());
  EXPECT_EQ(r->da_fare_a_mano.back(), import::MEMORIA_SENZA_PROFILO);
}

TEST_F(Ripristino, VociOstiliNonEsconoDallaDestinazione) {
  ManifestoLetto m = manifesto();
  std::string lungo = "dati/app/";
  for (int i = 0; i < 40; ++i) lungo += "a/";
  for (int i = 0; i < 50; ++i) lungo += "../";
  lungo += "lungo.txt";
  CostruttoreTar t;
  t.manifesto(testo_manifesto(m));
  // Refused: they would leave their folder.
  const std::vector<std::string> rifiutate = {
      "dati/app/../../su.txt", "dati/../fuori/y.txt", "dati/C:/y.txt", "dati/app/C:\\y.txt",
      "dati/app//y.txt",        "dati/app/a/",         "dati\\..\\..\\z\\w.txt",
      "esterni/e/../../../w.txt", "memoria/../../../q.txt", "memoria/p/../../../../q.txt",
      "dati/app/. ./y.txt",     "dati/app/.../y.txt",  "dati/.../y.txt", "dati/app/..",  lungo};
  for (const auto& n : rifiutate) t.file(n, "male");
  // Folders are made under the same rules.
  const std::vector<std::string> cartelle_rifiutate = {"dati/app/../../fuori/", "dati/app/C:/x", "memoria/../q"};
  for (const auto& n : cartelle_rifiutate) t.voce(n, '5');
  // Passed over: too few pieces, other branches, other types.
  t.file("dati/app", "x").file("dati//x", "x").file("dati/app/", "x").file("altro/a/b", "x").file("su.txt", "x");
  t.file("/dati/x/y", "x");
  t.voce("dati/app/cartella/", '5');
  t.intestazione("dati/app/lnk", 0, '2', [&](auto& h) {
    const std::string dove = piattaforma::testo_percorso(radice());
    std::copy(dove.begin(), dove.end(), h.begin() + 157);
  });
  t.voce("dati/app/duro", '1');
  // A file under the name of the link entry just passed over stays inside.
  t.file("dati/app/lnk/sotto.txt", "dentro");
  t.file("dati/app/ok.txt", "ok");
  const auto p = archivio("ostile.tar.gz", t);
  // The warning's log file goes beside the archives, not into the profile.
  const auto locale = piattaforma::variabile("LOCALAPPDATA");
  piattaforma::imposta_variabile("LOCALAPPDATA", piattaforma::testo_percorso(archivi() / "locale"));
  auto r = importa(p, true);
  piattaforma::imposta_variabile("LOCALAPPDATA", locale);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 2u);
  const std::size_t quante = rifiutate.size() + cartelle_rifiutate.size();
  EXPECT_EQ(r->voci_rifiutate, quante);
  // The user hears of them: a manual step the page can translate, and a
  // warning that names the first of them.
  EXPECT_EQ(r->da_fare_a_mano.back(), "voci_rifiutate:" + std::to_string(quante));
  EXPECT_EQ(import::json_esito_import(*r).size(), 9u) << "the JSON keeps its keys";
  EXPECT_EQ(import::json_esito_import(*r)["rifiutate"].size(), std::min(quante, import::NOMI_RIFIUTATI_MOSTRATI));
  bool avviso = false;
  for (const auto& v : leggi_log())
    avviso = avviso || (v.livello == "avviso" && v.messaggio.find("18 voci rifiutate") != std::string::npos &&
                        v.messaggio.find("\"dati/app/../../su.txt: fuori_dalla_cartella\"") != std::string::npos);
  EXPECT_TRUE(avviso);
  EXPECT_EQ(contenuto(dest()),
            (std::vector<std::string>{"app", "app/cartella", "app/lnk", "app/lnk/sotto.txt", "app/ok.txt"}));
  EXPECT_TRUE(contenuto(profilo()).empty());
  nulla_fuori();
}

TEST_F(Ripristino, SostituisciSvuotaSoloLeRadiciDellArchivio) {
  ManifestoLetto m = manifesto();
  m.radici.push_back(RadiceLetta{"..", "C:\\", std::nullopt, {}});
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/nuovo.txt", "n")
                                          .voce("dati/app/vuota/dentro", '5'));
  scrivi_testo(dest() / "app" / "vecchio.txt", "v");
  scrivi_testo(dest() / "app" / "sola" / "lettura.txt", "r");
  fs::permissions(dest() / "app" / "sola" / "lettura.txt", fs::perms::owner_read);
  scrivi_testo(dest() / "altra" / "resta.txt", "r");

  auto senza = importa(p, false, false);
  ASSERT_TRUE(senza.ok()) << senza.errore();
  EXPECT_TRUE(fs::exists(dest() / "app" / "vecchio.txt"));

  auto con = importa(p, false, true);
  ASSERT_TRUE(con.ok()) << con.errore();
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"altra", "altra/resta.txt", "app", "app/nuovo.txt",
                                                         "app/vuota", "app/vuota/dentro"}));
  nulla_fuori();

  // A root whose folder at the destination is a file cannot be emptied.
  fs::remove_all(dest() / "app");
  scrivi_testo(dest() / "app", "file");
  auto file = importa(p, false, true);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.errore().rfind("non_cancellabile: ", 0), 0u) << file.errore();
}

TEST_F(Ripristino, ErroriDiScritturaNonLascianoFileMonchi) {
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(manifesto()))
                                          .file("dati/app/prima.txt", "1")
                                          .file("dati/app/d/x.txt", "contenuto"));
  // A file where a folder must be: the user's, which stays; the entry is
  // refused and named, the others written.
  scrivi_testo(dest() / "app" / "d", "file");
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->rifiutate, std::vector<std::string>{"dati/app/d/x.txt: non_cartella"});
  EXPECT_EQ(leggi_testo(dest() / "app" / "prima.txt"), "1");
  EXPECT_EQ(leggi_testo(dest() / "app" / "d"), "file");

  // A folder where the file must be: never written into, nor renamed in.
  fs::remove(dest() / "app" / "d");
  fs::create_directories(dest() / "app" / "d" / "x.txt" / "pieno");
  auto w = importa(p);
  ASSERT_TRUE(w.ok()) << w.errore();
  EXPECT_EQ(w->rifiutate, std::vector<std::string>{"dati/app/d/x.txt: esiste_gia"});
  EXPECT_EQ(contenuto(dest() / "app" / "d"), (std::vector<std::string>{"x.txt", "x.txt/pieno"}));
}

// In folders the import makes itself, a file whose name the same archive
// has already given to a folder there is refused as in a folder that was
// there before; the files around it are written.
TEST_F(Ripristino, CartellaDellArchivioAlPostoDiUnFileInCartellaNuova) {
  struct Caso {
    const char* nome;
    CostruttoreTar tar;
    std::string rifiutata;
    std::vector<std::string> attese;  // the root's content
  };
  std::vector<Caso> casi;
  // A folder entry, then a file of the same name.
  casi.push_back({"voce_cartella",
                  CostruttoreTar()
                      .manifesto(testo_manifesto(manifesto()))
                      .file("dati/app/n/a.txt", "a")
                      .voce("dati/app/n/x.txt/", '5')
                      .file("dati/app/n/x.txt", "file")
                      .file("dati/app/n/z.txt", "z"),
                  "dati/app/n/x.txt: esiste_gia",
                  {"n", "n/a.txt", "n/x.txt", "n/z.txt"}});
  // A folder made for a file inside it, then a file of its name beside it.
  casi.push_back({"cartella_sotto",
                  CostruttoreTar()
                      .manifesto(testo_manifesto(manifesto()))
                      .file("dati/app/m/a.txt", "a")
                      .file("dati/app/m/s/b.txt", "b")
                      .file("dati/app/m/s", "file")
                      .file("dati/app/m/z.txt", "z"),
                  "dati/app/m/s: esiste_gia",
                  {"m", "m/a.txt", "m/s", "m/s/b.txt", "m/z.txt"}});
  for (auto& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(dest());
    const auto p = archivio(std::string(c.nome) + ".tar.gz", c.tar);
    auto r = importa(p);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->rifiutate, std::vector<std::string>{c.rifiutata});
    EXPECT_EQ(contenuto(dest() / "app"), c.attese);
    for (const auto& e : c.attese) {
      if (e.ends_with(".txt") && !fs::is_directory(dest() / "app" / e)) {
        EXPECT_EQ(leggi_testo(dest() / "app" / e), std::string(1, e[e.size() - 5])) << e;
      }
    }
    EXPECT_TRUE(fs::is_directory(dest() / "app" / c.attese[2])) << "the archive's folder stays a folder";
  }
}

// Enough files for the placement to go on several threads: a folder of
// more files than one thread places alone, many small folders, one of them
// come back to after others; a name given twice in one folder, at once or
// after others, ends with the later entry's data.
TEST_F(Ripristino, MoltiFilePostiConLUltimaVoceDiOgniNome) {
  CostruttoreTar tar;
  tar.manifesto(testo_manifesto(manifesto()));
  std::map<std::string, std::string> attesi;  // below the root
  auto aggiungi = [&](const std::string& nome, const std::string& dati) {
    tar.file("dati/app/" + nome, dati);
    attesi[nome] = dati;
  };
  // Every twentieth name there is the one just before it again.
  for (int i = 0; i < 4200; ++i) aggiungi("grande/f" + std::to_string(i % 20 == 19 ? i - 1 : i), "g" + std::to_string(i));
  for (int c = 0; c < 200; ++c)
    for (int k = 0; k < 20; ++k) aggiungi("p" + std::to_string(c) + "/f" + std::to_string(k), std::to_string(c * 100 + k));
  for (int k = 0; k < 20; k += 3) aggiungi("p0/f" + std::to_string(k), "di nuovo " + std::to_string(k));
  aggiungi("grande/f7", "ultimo");
  const auto p = archivio("molti.tar.gz", tar);
  auto r = importa(p);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->rifiutate.empty());
  std::size_t file = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest() / "app")) {
    if (!e.is_regular_file()) continue;
    ++file;
    const std::string nome = e.path().lexically_relative(dest() / "app").generic_string();
    auto it = attesi.find(nome);
    ASSERT_NE(it, attesi.end()) << nome;
    EXPECT_EQ(leggi_testo(e.path()), it->second) << nome;
  }
  EXPECT_EQ(file, attesi.size());
}

TEST_F(Ripristino, ErroriDelControlloPassanoIntatti) {
  scrivi_file(archivi() / "rotto.age", byte_di("nient'altro"));
  auto r = importa(archivi() / "rotto.age");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "archivio_non_valido: firma sconosciuta");
  EXPECT_FALSE(fs::exists(dest()));
}

// ------------------------------------------------------------------ chains

class CatenaImport : public Ripristino {
 protected:
  fs::path anello(const std::string& nome, ManifestoLetto m, CostruttoreTar t) {
    CostruttoreTar completo;
    completo.manifesto(testo_manifesto(m));
    const Byte corpo = t.senza_fine().tar();
    completo.grezzi(corpo);
    return archivio(nome, completo, "pw");
  }
};

TEST_F(CatenaImport, PienoPiuDueIncrementaliConEliminatiEMemoria) {
  ManifestoLetto m0 = manifesto("t0");
  m0.memoria = {{"p", "C:\\m"}};
  anello("p.age", m0,
         CostruttoreTar()
             .file("dati/app/a.txt", "a0")
             .file("dati/app/vecchio.txt", "v")
             .file("esterni/e/z.txt", "z")
             .file("memoria/p/m1.md", "uno")
             .file("memoria/p/m2.md", "due0"));
  ManifestoLetto m1 = manifesto("t1");
  m1.memoria = m0.memoria;
  // The external folder it lists as gone is one it covers (its own, in the
  // smart mode that carries them).
  m1.modo = "intelligente";
  m1.percorsi_esterni = {{"e", "C:\\e"}};
  m1.catena = CatenaLetta{"incrementale", "p.age", "t0", 1};
  m1.eliminati = {"dati/app/vecchio.txt", "esterni/e/z.txt", "dati/", "dati/app/../../fuori.txt",
                  "memoria/p/m1.md"};
  anello("i1.age", m1,
         CostruttoreTar().file("dati/app/a.txt", "a1").file("dati/app/nuovo.txt", "n").file("memoria/p/m2.md", "due1"));
  ManifestoLetto m2 = manifesto("t2");
  m2.memoria = m0.memoria;
  m2.programmi = {"X.Y"};
  m2.catena = CatenaLetta{"incrementale", "i1.age", "t1", 2};
  m2.eliminati = {"dati/app/nuovo.txt"};
  const auto ultimo = anello("i2.age", m2, CostruttoreTar().file("dati/app/b.txt", "b"));
  scrivi_testo(radice() / "fuori.txt", "resta");
  scrivi_testo(dest() / "app" / "stantio.txt", "s");

  auto r = importa_catena(ultimo, true, true);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/a.txt", "app/b.txt", "e"}));
  EXPECT_EQ(leggi_testo(dest() / "app" / "a.txt"), "a1");
  EXPECT_EQ(leggi_testo(radice() / "fuori.txt"), "resta");
  // The memory of every link, m2 from the first incremental one; m1, which
  // that link lists as deleted, does not come back from the full archive.
  EXPECT_FALSE(fs::exists(memoria() / "p" / "m1.md"));
  EXPECT_EQ(leggi_testo(memoria() / "p" / "m2.md"), "due1");
  EXPECT_EQ(r->memoria_ripristinata, std::vector<std::string>{"p"});
  EXPECT_EQ(r->file_estratti, 5u + 3 + 1);
  EXPECT_EQ(r->da_fare_a_mano, (std::vector<std::string>{"login_assistenti", "credenziali_github"}));
  fs::remove(radice() / "fuori.txt");
  nulla_fuori();
}

// A link whose password differs from its base's: restored with the base's
// password given too; without it the error names the base.
TEST_F(CatenaImport, DuePassword) {
  ManifestoLetto m0 = manifesto("t0");
  CostruttoreTar p;
  p.manifesto(testo_manifesto(m0)).file("dati/app/a.txt", "a0").file("dati/app/b.txt", "b0");
  archivio("p.age", p, "della base");
  ManifestoLetto m1 = manifesto("t1");
  m1.catena = CatenaLetta{"differenziale", "p.age", "t0", 1};
  m1.eliminati = {"dati/app/b.txt"};
  CostruttoreTar d;
  d.manifesto(testo_manifesto(m1)).file("dati/app/a.txt", "a1");
  const auto ultimo = archivio("d.age", d, "pw");
  auto senza = importa_catena(ultimo);
  ASSERT_FALSE(senza.ok());
  EXPECT_EQ(senza.errore(), "password_errata_anello: p.age");
  EXPECT_FALSE(fs::exists(dest()));

  import::OpzioniImport o;
  o.programma_installato = [](const std::string&) { return true; };
  o.password_base = "della base";
  auto r = import::ripristina_catena(ultimo, "pw", dest(), {}, avanzamento_, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/a.txt"}));
  EXPECT_EQ(leggi_testo(dest() / "app" / "a.txt"), "a1");
  ASSERT_EQ(r->anelli.size(), 2u);
  EXPECT_EQ(r->anelli[0].file, "p.age");
  EXPECT_EQ(r->anelli[0].radici, std::vector<std::string>{"app"});
}

// A deletion of a memory file, recorded by a later archive, is applied
// where the memory went back: under the key of the restored project.
TEST_F(CatenaImport, EliminatiDellaMemoriaSottoLaNuovaChiave) {
  ManifestoLetto m0 = manifesto("t0");
  m0.memoria = {{"C--dev-app", "C:\\m"}};
  anello("p.age", m0, CostruttoreTar().file("memoria/C--dev-app/m1.md", "uno").file("memoria/C--dev-app/m2.md", "due"));
  ManifestoLetto m1 = manifesto("t1");
  m1.memoria = m0.memoria;
  m1.catena = CatenaLetta{"incrementale", "p.age", "t0", 1};
  m1.eliminati = {"memoria/C--dev-app/m1.md"};
  const auto ultimo = anello("i1.age", m1, CostruttoreTar());
  auto r = importa_catena(ultimo, true);
  ASSERT_TRUE(r.ok()) << r.errore();
  const std::string chiave = analisi::chiave_memoria(dest() / "app");
  EXPECT_EQ(contenuto(memoria()), (std::vector<std::string>{chiave, chiave + "/m2.md"}));
  EXPECT_EQ(r->memoria_ripristinata, std::vector<std::string>{"C--dev-app \u2192 " + chiave});
}

TEST_F(CatenaImport, UnAnelloCheFallisceLasciaIPrecedenti) {
  anello("p.age", manifesto("t0"), CostruttoreTar().file("dati/app/d/x.txt", "x"));
  ManifestoLetto m1 = manifesto("t1");
  m1.catena = CatenaLetta{"differenziale", "p.age", "t0", 1};
  // An entry that differs from its row of the index.
  m1.indice = {{"dati/app/d.txt", 99, 0}};
  const auto d = anello("d.age", m1, CostruttoreTar().file("dati/app/d.txt", "file"));
  auto r = importa_catena(d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("voce_illeggibile: ", 0), 0u) << r.errore();
  EXPECT_EQ(leggi_testo(dest() / "app" / "d" / "x.txt"), "x");

  // A failure of an earlier link names it.
  ManifestoLetto mi = manifesto("t3");
  mi.catena = CatenaLetta{"incrementale", "d.age", "t1", 2};
  fs::remove_all(dest());
  auto dopo = importa_catena(anello("i.age", mi, CostruttoreTar().file("dati/app/i.txt", "i")));
  ASSERT_FALSE(dopo.ok());
  EXPECT_EQ(dopo.errore().rfind("anello_fallito: d.age: voce_illeggibile: ", 0), 0u) << dopo.errore();

  ManifestoLetto m2 = manifesto("t2");
  m2.catena = CatenaLetta{"differenziale", "manca.age", "t0", 1};
  const auto senza_base = anello("s.age", m2, CostruttoreTar().file("dati/app/nuovo.txt", "n"));
  fs::remove_all(dest());
  auto s = importa_catena(senza_base);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.errore(), "anello_mancante: manca.age");
  EXPECT_FALSE(fs::exists(dest()));

  // A base named by a path that climbs out of the chain's folder is never
  // opened, even when a matching archive is there.
  fs::create_directories(radice() / "fuori");
  scrivi_archivio(radice() / "fuori" / "base.age",
                  CostruttoreTar().manifesto(testo_manifesto(manifesto("t0"))).file("dati/app/x.txt", "x").tar(), "pw");
  ManifestoLetto m3 = manifesto("t3");
  m3.catena = CatenaLetta{"differenziale", "../fuori/base.age", "t0", 1};
  auto sale = importa_catena(anello("sale.age", m3, CostruttoreTar()));
  ASSERT_FALSE(sale.ok());
  EXPECT_EQ(sale.errore(), "anello_mancante: ../fuori/base.age");
  EXPECT_FALSE(fs::exists(dest()));
}

}  // namespace
}  // namespace parvex::test

namespace parvex {
namespace {

using namespace test;

class RestiImport : public ProvaImport {};

// A killed import leaves its temporary file beside the entry it was writing;
// the next import into that folder removes it, unless a live import holds
// it locked.
TEST_F(RestiImport, TemporaneiAbbandonatiTolti) {
  scrivi_testo(dest() / "app" / ".parvex-00112233aabbccdd.tmp", "mezzo");
  scrivi_testo(dest() / "app" / ".parvex-vivo.tmp", "in corso");
  scrivi_testo(dest() / "app" / "mio.tmp", "dell'utente");
  auto vivo = piattaforma::File::apri(dest() / "app" / ".parvex-vivo.tmp", piattaforma::File::Modo::aggiunta,
                                      {.bloccato = true});
  ASSERT_TRUE(vivo.ok()) << vivo.errore();
  const auto p = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(manifesto())).file("dati/app/a.txt", "a"));
  ContestoAvanzamento muto = avanzamento_muto();
  auto r = import::ripristina_archivio(p, "", dest(), {}, muto,
                                       import::OpzioniImport{[](const std::string&) { return true; }});
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/.parvex-vivo.tmp", "app/a.txt", "app/mio.tmp"}));
}

// Two imports of one archive into one folder, both replacing. The first is
// held after writing every file (at its program check); the second then
// starts and must wait for it rather than remove what it wrote. Each then
// succeeds and the folder holds every file.
thread_local bool nella_seconda = false;

TEST_F(RestiImport, DueImportazioniNellaStessaCartellaSiAttendono) {
  ManifestoLetto m = manifesto();
  m.programmi = {"Prova.Programma"};
  CostruttoreTar tar;
  tar.manifesto(testo_manifesto(m));
  for (int i = 0; i < 40; ++i) tar.file("dati/app/d" + std::to_string(i % 4) + "/f" + std::to_string(i), "dato " + std::to_string(i));
  const auto p = archivio("a.tar.gz", tar);

  std::mutex mx;
  std::condition_variable cv;
  bool seconda_in_attesa = false, seconda_finita = false;
  piattaforma::imposta_guasti_per_prova([&](piattaforma::OperazioneFile op, const fs::path&) {
    if (op == piattaforma::OperazioneFile::blocca && nella_seconda) {
      std::lock_guard<std::mutex> g(mx);
      seconda_in_attesa = true;
      cv.notify_all();
    }
    return std::optional<piattaforma::Guasto>{};
  });
  struct Sgancia {
    ~Sgancia() { piattaforma::imposta_guasti_per_prova({}); }
  } sgancia;

  std::optional<Risultato<import::EsitoImport>> seconda;
  std::thread filo;
  bool finita_durante_la_prima = false;
  import::OpzioniImport prima;
  prima.programma_installato = [&](const std::string&) {
    if (filo.joinable()) return true;
    filo = std::thread([&] {
      nella_seconda = true;
      ContestoAvanzamento muto = avanzamento_muto();
      import::OpzioniImport o{[](const std::string&) { return true; }};
      auto r = import::ripristina_archivio(p, "", dest(), {.sostituisci = true}, muto, o);
      std::lock_guard<std::mutex> g(mx);
      seconda = std::move(r);
      seconda_finita = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mx);
    cv.wait(lk, [&] { return seconda_in_attesa || seconda_finita; });
    finita_durante_la_prima = seconda_finita;
    return true;
  };
  ContestoAvanzamento muto = avanzamento_muto();
  auto r = import::ripristina_archivio(p, "", dest(), {.sostituisci = true}, muto, prima);
  ASSERT_TRUE(filo.joinable());
  filo.join();
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_TRUE(seconda && seconda->ok()) << (seconda ? seconda->errore() : "");
  EXPECT_FALSE(finita_durante_la_prima) << "the second import ran while the first was writing";
  EXPECT_EQ(r->file_estratti, 40u);
  EXPECT_EQ((*seconda)->file_estratti, 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(leggi_testo(dest() / "app" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i))),
              "dato " + std::to_string(i));
}

// A folder that cannot be locked fails the import before anything is
// removed or written.
TEST_F(RestiImport, DestinazioneNonBloccabile) {
  scrivi_testo(dest() / "app" / "mio.txt", "mio");
  const auto p = archivio("a.tar.gz", CostruttoreTar().manifesto(testo_manifesto(manifesto())).file("dati/app/a.txt", "a"));
  Guasti g;
  g.fallisce(Guasti::Op::blocca, Guasti::percorso(dest()), "cartella_non_bloccabile: prova").attiva();
  ContestoAvanzamento muto = avanzamento_muto();
  auto r = import::ripristina_archivio(p, "", dest(), {.sostituisci = true}, muto,
                                       import::OpzioniImport{[](const std::string&) { return true; }});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "cartella_non_bloccabile: prova");
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/mio.txt"}));
}

// The memory files that a later link lists as deleted go only when the
// memory is restored; otherwise the profile is not touched.
TEST_F(RestiImport, EliminatiDellaMemoriaSoloSeRipristinata) {
  ManifestoLetto m0 = manifesto("t0");
  m0.memoria = {{"p", "C:\\m"}};
  scrivi_archivio(archivi() / "p.tar.gz",
                  CostruttoreTar().manifesto(testo_manifesto(m0)).file("memoria/p/m1.md", "uno").tar());
  ManifestoLetto m1 = manifesto("t1");
  m1.memoria = m0.memoria;
  m1.catena = CatenaLetta{"differenziale", "p.tar.gz", "t0", 1};
  m1.eliminati = {"memoria/p/m1.md"};
  scrivi_archivio(archivi() / "d.tar.gz", CostruttoreTar().manifesto(testo_manifesto(m1)).tar());
  scrivi_testo(memoria() / "p" / "m1.md", "mio");
  ContestoAvanzamento muto = avanzamento_muto();
  const import::OpzioniImport o{[](const std::string&) { return true; }};
  ASSERT_TRUE(import::ripristina_catena(archivi() / "d.tar.gz", "", dest(), {}, muto, o).ok());
  EXPECT_EQ(leggi_testo(memoria() / "p" / "m1.md"), "mio");
  ASSERT_TRUE(
      import::ripristina_catena(archivi() / "d.tar.gz", "", dest(), {.ripristina_memoria = true}, muto, o).ok());
  EXPECT_FALSE(fs::exists(memoria() / "p" / "m1.md"));
}

}  // namespace
}  // namespace parvex
namespace parvex::test {
namespace {

class LimitiEstrazione : public ProvaImport {
 protected:
  void TearDown() override {
    piattaforma::imposta_guasti_per_prova({});
    ProvaImport::TearDown();
  }
  Risultato<import::EsitoImport> importa(const fs::path& a, bool sostituisci) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_archivio(a, "", dest(), {.sostituisci = sostituisci}, muto, o);
  }
};

// An archive that inflates beyond the free space at the destination is
// refused before anything is removed or written; one whose entry differs in
// size from its row of the index is refused at the check, so nothing of it
// is written either.
TEST_F(LimitiEstrazione, SpazioLiberoEDimensioniDellIndice) {
  ManifestoLetto m = manifesto();
  m.indice = {{"dati/app/grande.bin", 70000, 1}, {"dati/app/b.txt", 2, 1}};
  const fs::path grande = archivio("grande.tar.gz", CostruttoreTar()
                                                        .manifesto(testo_manifesto(m))
                                                        .file("dati/app/grande.bin", std::string(70000, 'x'), 1)
                                                        .file("dati/app/b.txt", "bb", 1));
  m.indice = {{"dati/app/a.txt", 4, 1}, {"dati/app/b.txt", 2, 1}};
  const fs::path bugiardo = archivio("bugiardo.tar.gz", CostruttoreTar()
                                                            .manifesto(testo_manifesto(m))
                                                            .file("dati/app/a.txt", "aaaa", 1)
                                                            .file("dati/app/b.txt", "bbbbbbbbbb", 1));
  scrivi_testo(dest() / "app" / "vecchio.txt", "resta");

  piattaforma::imposta_guasti_per_prova([](piattaforma::OperazioneFile op, const fs::path&) {
    if (op != piattaforma::OperazioneFile::spazio_libero) return std::optional<piattaforma::Guasto>{};
    return std::optional<piattaforma::Guasto>(piattaforma::Guasto{"", 65536});
  });
  auto r = importa(grande, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "spazio_insufficiente: " + piattaforma::testo_percorso(dest()) +
                            ": 70002 byte da scrivere, 65536 liberi");
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/vecchio.txt"})) << "nothing removed";

  auto b = importa(bugiardo, true);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.errore(), "voce_illeggibile: dati/app/b.txt: 10 byte, l'indice ne dichiara 2");
  EXPECT_EQ(contenuto(dest()), (std::vector<std::string>{"app", "app/vecchio.txt"}));

  piattaforma::imposta_guasti_per_prova({});
  auto ok = importa(grande, false);
  ASSERT_TRUE(ok.ok()) << ok.errore();
  EXPECT_EQ(ok->file_estratti, 2u);
}

}  // namespace
}  // namespace parvex::test
