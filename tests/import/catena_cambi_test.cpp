// Chains made by the export from trees that change shape between their
// links (a folder becomes a file, a link becomes a folder, a link is
// pointed elsewhere, a root or the caches are left out of a middle link),
// restored whole: into an empty folder and over an earlier restore, with
// and without replacement, the destination holds the tree as it stood at
// the last link, entry by entry (kind, bytes, link target).

#include <gtest/gtest.h>

#include "archivio/lettore.h"
#include "esporta/archivio.h"
#include "esporta/esporta.h"
#include "import/aiuti_import.h"
#include "import/ripristino.h"

namespace parvex::test {
namespace {

namespace pf = piattaforma;

class CatenaCambi : public ProvaImport {
 protected:
  fs::path progetti() const { return radice() / "progetti"; }
  fs::path app() const { return progetti() / "app"; }
  fs::path web() const { return progetti() / "web"; }

  // A file of the tree, its time the link's (so that each link sees it
  // changed).
  void file(const fs::path& p, const std::string& testo) {
    scrivi_testo(p, testo);
    ASSERT_TRUE(pf::imposta_modificato(p, tempo_).ok());
  }
  // Under wine no link can be made: the cases with links are then passed
  // over.
  void collegamento(const fs::path& p, const fs::path& target) {
    fs::create_directories(p.parent_path());
    if (!pf::crea_collegamento_cartella(p, target).ok()) senza_collegamenti_ = true;
  }
  static void togli(const fs::path& p) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) fs::remove(p, ec);
    else fs::remove_all(p, ec);
  }

  struct Anello {
    std::vector<fs::path> radici;
    bool con_cache = false;
    std::function<void()> prima;  // what changes before the link is made
  };

  // Every link made in `cartella`, the full archive first; answers the
  // archives' paths.
  Risultato<std::vector<fs::path>> esporta(const std::vector<Anello>& anelli, const fs::path& cartella,
                                           const std::string& nome = "c") {
    std::vector<fs::path> fatti;
    for (std::size_t i = 0; i < anelli.size(); ++i) {
      const Anello& a = anelli[i];
      tempo_ = 1700000000 + 1000 * i;
      if (a.prima) a.prima();
      const auto radici = radici_presenti(a.radici);
      std::optional<BaseCatena> b;
      if (!fatti.empty()) {
        auto d = base_dopo(fatti.back());
        if (!d) return d.errore_da_passare();
        b = std::move(*d);
      }
      OpzioniEsporta o;
      o.destinazione = cartella;
      o.data_ora = "2026-03-05_09-0" + std::to_string(i);
      o.nome = nome;
      o.lingua = "it";
      o.modo = !b ? ModoEsporta::completo : ModoEsporta::incrementale;
      o.con_cache = a.con_cache;
      o.base = b ? &*b : nullptr;
      auto e = crea_archivio(radici, {}, o);
      if (!e) return e.errore_da_passare();
      fatti.push_back(pf::percorso_da_testo(e->archivio));
    }
    return fatti;
  }

  Risultato<import::EsitoImport> ripristina(const fs::path& archivio, bool sostituisci) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_catena(archivio, "", dest(), {.sostituisci = sostituisci}, muto, o);
  }

  // The tree below `cartella` with the targets of its links inside it
  // written relative to it ("@app/lib"), so that the source and the
  // destination compare.
  static std::map<std::string, std::string> albero(const fs::path& cartella) {
    std::map<std::string, std::string> out;
    const std::string base = pf::testo_percorso(fs::weakly_canonical(cartella));
    for (auto [p, cosa] : istantanea(cartella)) {
      if (cosa.rfind("l:", 0) == 0) {
        std::string t = pf::testo_percorso(fs::weakly_canonical(fs::path(cosa.substr(2))));
        if (t.rfind(base + "/", 0) == 0 || t.rfind(base + "\\", 0) == 0) cosa = "l:@" + fs::path(t.substr(base.size() + 1)).generic_string();
      }
      out.emplace(p, std::move(cosa));
    }
    return out;
  }

  std::uint64_t tempo_ = 0;
  bool senza_collegamenti_ = false;
};

TEST_F(CatenaCambi, SiRipristinaLAlberoDellUltimoAnello) {
  const struct Caso {
    const char* nome;
    std::vector<Anello> anelli;
    // Put in the destination before the first restore: the user's.
    std::map<std::string, std::string> gia_in_destinazione = {};
  } casi[] = {
      {"da cartella a file",
       {{{app()}, false, [&] { file(app() / "x" / "f.txt", "f0"); file(app() / "a.txt", "a0"); }},
        {{app()}, false, [&] { togli(app() / "x"); file(app() / "x", "ora un file"); }}}},
      {"da file a cartella",
       {{{app()}, false, [&] { file(app() / "x", "un file"); }},
        {{app()}, false, [&] { togli(app() / "x"); file(app() / "x" / "f.txt", "f1"); }}}},
      {"da collegamento a cartella",
       {{{app()}, false,
         [&] {
           file(app() / ".pnpm" / "n@7" / "index.js", "pnpm");
           collegamento(app() / "moduli" / "n", app() / ".pnpm" / "n@7");
         }},
        {{app()}, false, [&] { togli(app() / "moduli" / "n"); file(app() / "moduli" / "n" / "index.js", "npm"); }}}},
      {"da collegamento a file",
       {{{app()}, false, [&] { file(app() / "lib" / "f.txt", "l"); collegamento(app() / "x", app() / "lib"); }},
        {{app()}, false, [&] { togli(app() / "x"); file(app() / "x", "ora un file"); }}}},
      {"da file a collegamento",
       {{{app()}, false, [&] { file(app() / "lib" / "f.txt", "l"); file(app() / "x", "un file"); }},
        {{app()}, false, [&] { togli(app() / "x"); collegamento(app() / "x", app() / "lib"); }}}},
      {"da cartella a collegamento",
       {{{app()}, false, [&] { file(app() / "lib" / "f.txt", "l"); file(app() / "x" / "g.txt", "g"); }},
        {{app()}, false, [&] { togli(app() / "x"); collegamento(app() / "x", app() / "lib"); }}}},
      {"collegamento ripuntato",
       {{{app()}, false,
         [&] {
           file(app() / "v8" / "f.txt", "8");
           file(app() / "v9" / "f.txt", "9");
           collegamento(app() / "bin", app() / "v8");
         }},
        {{app()}, false, [&] { togli(app() / "bin"); collegamento(app() / "bin", app() / "v9"); }}}},
      {"collegamento tolto",
       {{{app()}, false, [&] { file(app() / "lib" / "f.txt", "l"); collegamento(app() / "x", app() / "lib"); }},
        {{app()}, false, [&] { togli(app() / "x"); }}}},
      {"una radice lasciata fuori nel mezzo",
       {{{app(), web()}, false, [&] { file(app() / "a.txt", "a0"); file(web() / "w.txt", "w"); file(web() / "v.txt", "v"); }},
        {{app()}, false, [&] { file(app() / "a.txt", "a1"); togli(web() / "w.txt"); }},
        {{app(), web()}, false, [&] { file(app() / "a.txt", "a2"); }}}},
      {"la cache lasciata fuori nel mezzo",
       {{{app()}, true,
         [&] {
           file(app() / "a.txt", "a0");
           file(app() / "node_modules" / "m" / "i.js", "i");
           file(app() / "node_modules" / "m" / "j.js", "j");
         }},
        {{app()}, false, [&] { file(app() / "a.txt", "a1"); togli(app() / "node_modules" / "m" / "j.js"); }},
        {{app()}, true, [&] { file(app() / "a.txt", "a2"); }}}},
      {"una radice aggiunta",
       {{{app()}, false, [&] { file(app() / "a.txt", "a0"); }},
        {{app(), web()}, false, [&] { file(web() / "w.txt", "w"); }}},
       {{"web/vecchio.txt", "f:di prima"}}},
  };
  for (const auto& c : casi) {
    for (const bool sopra : {false, true}) {
      for (const bool sostituisci : {false, true}) {
        SCOPED_TRACE(std::string(c.nome) + (sopra ? ", sopra un ripristino" : ", in una cartella vuota") +
                     (sostituisci ? ", con sostituzione" : ""));
        togli(progetti());
        togli(archivi());
        togli(dest());
        fs::create_directories(archivi());
        fs::create_directories(progetti());
        for (const auto& [p, cosa] : c.gia_in_destinazione) scrivi_testo(dest() / p, cosa.substr(2));
        senza_collegamenti_ = false;
        auto archivi_fatti = esporta(c.anelli, archivi());
        ASSERT_TRUE(archivi_fatti.ok()) << archivi_fatti.errore();
        if (senza_collegamenti_) continue;
        // The chain up to the link before the last, restored first. A case
        // that fails goes on to the next one.
        if (sopra) {
          auto r = ripristina((*archivi_fatti)[archivi_fatti->size() - 2], sostituisci);
          if (!r.ok()) {
            ADD_FAILURE() << r.errore();
            continue;
          }
        }
        auto r = ripristina(archivi_fatti->back(), sostituisci);
        if (!r.ok()) {
          ADD_FAILURE() << r.errore();
          continue;
        }
        EXPECT_EQ(r->voci_rifiutate, 0u) << ::testing::PrintToString(r->rifiutate);
        auto atteso = albero(progetti());
        // Without replacement what the user had there stays beside it.
        if (!sostituisci)
          for (const auto& [p, cosa] : c.gia_in_destinazione) atteso[p] = cosa;
        EXPECT_EQ(albero(dest()), atteso);
        EXPECT_TRUE(r->junction_fallite.empty()) << ::testing::PrintToString(r->junction_fallite);
      }
    }
  }
}

// What the chain did not put there is never taken away to make room: the
// entry that needs its place is refused and named, the rest restored.
TEST_F(CatenaCambi, CioCheNonEDellaCatenaResta) {
  collegamento(radice() / "prova", radice());
  if (senza_collegamenti_) GTEST_SKIP() << "no link can be made here";
  tempo_ = 1700000000;
  auto archivi_fatti = esporta({{{app()}, false, [&] { file(app() / "x" / "f.txt", "f0"); file(app() / "l" / "g", "g"); collegamento(app() / "k", app() / "l"); }},
                                {{app()}, false,
                                 [&] {
                                   togli(app() / "x");
                                   file(app() / "x", "ora un file");
                                   togli(app() / "k");
                                   file(app() / "k", "ora un file");
                                 }}},
                               archivi());
  ASSERT_TRUE(archivi_fatti.ok()) << archivi_fatti.errore();
  // The user's own file in the folder, the user's own link at the other place.
  scrivi_testo(dest() / "app" / "x" / "mio.txt", "mio");
  fs::create_directories(dest() / "altrove");
  ASSERT_TRUE(pf::crea_collegamento_cartella(dest() / "app" / "k", dest() / "altrove").ok());
  auto r = ripristina(archivi_fatti->back(), false);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(leggi_testo(dest() / "app" / "x" / "mio.txt"), "mio");
  EXPECT_TRUE(fs::is_symlink(dest() / "app" / "k"));
  EXPECT_EQ(r->voci_rifiutate, 2u) << ::testing::PrintToString(r->rifiutate);
  EXPECT_EQ(leggi_testo(dest() / "app" / "l" / "g"), "g");
}

// A newer full archive imported alone over an older restored copy: a place
// whose kind changed holds the user's copy, which stays; the entry is
// refused and named, never a failure of the whole import. With replacement
// the root is the new archive's.
TEST_F(CatenaCambi, UnPienoSopraUnaCopiaDiPrima) {
  auto vecchio = esporta({{{app()}, false, [&] { file(app() / "x" / "f.txt", "f0"); }}}, archivi() / "1");
  ASSERT_TRUE(vecchio.ok()) << vecchio.errore();
  auto nuovo = esporta({{{app()}, false, [&] { togli(app() / "x"); file(app() / "x", "ora un file"); file(app() / "y", "y"); }}},
                       archivi() / "2");
  ASSERT_TRUE(nuovo.ok()) << nuovo.errore();
  import::OpzioniImport o;
  o.programma_installato = [](const std::string&) { return true; };
  ContestoAvanzamento muto = avanzamento_muto();
  ASSERT_TRUE(import::ripristina_archivio(vecchio->back(), "", dest(), {}, muto, o).ok());
  auto r = import::ripristina_archivio(nuovo->back(), "", dest(), {}, muto, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->voci_rifiutate, 1u);
  EXPECT_EQ(leggi_testo(dest() / "app" / "x" / "f.txt"), "f0");
  EXPECT_EQ(leggi_testo(dest() / "app" / "y"), "y");
  r = import::ripristina_archivio(nuovo->back(), "", dest(), {.sostituisci = true}, muto, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest()), albero(progetti()));
}

// Another chain's full archive of the same name and minute (one script
// backing up two projects into two folders) where this chain's base is
// looked for: the export's check of the base beside a new link refuses it,
// and the resolution refuses it before anything is written.
TEST_F(CatenaCambi, UnaBaseEstraneaDelloStessoNomeNonEDellaCatena) {
  auto estranea = esporta({{{web()}, false, [&] { file(web() / "segreto.txt", "dell'altro progetto"); }}},
                          archivi() / "altro", "c");
  ASSERT_TRUE(estranea.ok()) << estranea.errore();
  auto catena = esporta({{{app()}, false, [&] { file(app() / "a.txt", "a0"); }},
                         {{app()}, false, [&] { file(app() / "a.txt", "a1"); }}},
                        archivi() / "questo", "c");
  ASSERT_TRUE(catena.ok()) << catena.errore();
  const fs::path base = (*catena)[0];
  ASSERT_EQ(estranea->front().filename(), base.filename()) << "the same name";

  ArgomentiEsporta a;
  a.radici = {pf::testo_percorso(app())};
  a.destinazione = pf::testo_percorso(radice() / "nuova");
  a.nome = "n";
  a.modo = ModoEsporta::incrementale;
  a.lingua = "it";
  a.registra = false;
  a.base = pf::testo_percorso(base);
  fs::create_directories(radice() / "nuova");
  fs::copy_file(estranea->front(), radice() / "nuova" / base.filename());
  auto e = parvex::esporta(a);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore(), "base_in_altra_cartella: " + pf::testo_percorso(base.filename()));
  // The chain's own base beside it is taken.
  fs::remove(radice() / "nuova" / base.filename());
  fs::copy_file(base, radice() / "nuova" / base.filename());
  e = parvex::esporta(a);
  EXPECT_TRUE(e.ok()) << e.errore();

  fs::remove(base);
  fs::copy_file(estranea->front(), base);
  auto r = ripristina(catena->back(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "anello_sbagliato: " + pf::testo_percorso(base.filename()));
  EXPECT_FALSE(fs::exists(dest()));
}

}  // namespace
}  // namespace parvex::test
