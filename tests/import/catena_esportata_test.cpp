// Chains as the export makes them, restored whole by the chain import: a
// link deletes only what it covers (a root it leaves out, the caches it
// does not carry stay as the earlier link left them), and a file its data
// pass could not write whole is carried by the next link, so the restore
// brings back the files as they are at the last link.

#include <gtest/gtest.h>

#include <mutex>

#include "archivio/lettore.h"
#include "esporta/archivio.h"
#include "esporta/esporta.h"
#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;
namespace pf = piattaforma;

class CatenaEsportata : public ProvaImport {
 protected:
  void TearDown() override {
    pf::imposta_guasti_per_prova({});
    ProvaImport::TearDown();
  }
  fs::path app() const { return radice() / "progetti" / "app"; }
  fs::path web() const { return radice() / "progetti" / "web"; }
  void file(const fs::path& p, const std::string& testo, std::uint64_t mtime) {
    scrivi_testo(p, testo);
    ASSERT_TRUE(pf::imposta_modificato(p, mtime).ok());
  }

  // One link: the roots, with the caches or not, against the link before.
  struct Anello {
    std::vector<fs::path> radici;
    bool con_cache = false;
    // What changes on disk before the link is made.
    std::function<void()> prima;
    // A fault while the link is written; the disk is set right after it.
    std::function<void(Guasti&)> guasto;
    std::function<void()> dopo;
  };

  // The chain made, then restored from its last link; answers the restore.
  Risultato<import::EsitoImport> catena(const std::vector<Anello>& anelli) {
    std::optional<fs::path> base;
    for (std::size_t i = 0; i < anelli.size(); ++i) {
      const Anello& a = anelli[i];
      if (a.prima) a.prima();
      const auto radici = radici_presenti(a.radici);
      std::optional<BaseCatena> b;
      if (base) {
        auto d = base_dopo(*base);
        if (!d) return d.errore_da_passare();
        b = std::move(*d);
      }
      OpzioniEsporta o;
      o.destinazione = archivi();
      o.data_ora = "2026-03-05_09-0" + std::to_string(i);
      o.nome = "c";
      o.lingua = "it";
      o.modo = !b ? ModoEsporta::completo : i == 1 ? ModoEsporta::differenziale : ModoEsporta::incrementale;
      o.con_cache = a.con_cache;
      o.base = b ? &*b : nullptr;
      Risultato<EsitoEsporta> e = errore("non_eseguito");
      {
        Guasti g;
        if (a.guasto) {
          g.attiva();
          a.guasto(g);
        }
        e = crea_archivio(radici, {}, o);
      }
      if (a.dopo) a.dopo();
      if (!e) return e.errore_da_passare();
      base = pf::percorso_da_testo(e->archivio);
    }
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return import::ripristina_catena(*base, "", dest(), {}, muto, o);
  }
};

TEST_F(CatenaEsportata, SiRipristinaComeAllUltimoAnello) {
  const std::uint64_t t0 = 1700000000, t1 = 1700000500;
  // The web root's files, many of them (as a root moved away mid-pass has).
  const int N = 40;
  auto web_a = [&](std::uint64_t t, const std::string& v) {
    for (int k = 0; k < N; ++k) file(web() / ("f" + std::to_string(k) + ".txt"), v + std::to_string(k), t);
  };
  // The web folder moved away as the data pass first opens one of its files.
  auto sposta_web = [&](Guasti&) {
    auto fatto = std::make_shared<std::once_flag>();
    auto aperture = std::make_shared<std::map<fs::path, int>>();
    auto m = std::make_shared<std::mutex>();
    pf::imposta_guasti_per_prova([=, w = web()](Op op, const fs::path& p) -> std::optional<pf::Guasto> {
      if (op != Op::apri || p.parent_path() != w) return std::nullopt;
      std::lock_guard<std::mutex> l(*m);
      if (++(*aperture)[p] == 2) std::call_once(*fatto, [&] { fs::rename(w, fs::path(w) += ".via"); });
      return std::nullopt;
    });
  };
  const struct {
    const char* nome;
    std::vector<Anello> anelli;
    std::map<std::string, std::string> attesi;  // below the destination
  } casi[] = {
      {"una radice lasciata fuori",
       {{{app(), web()}, false, [&] { file(app() / "a.txt", "a0", t0); file(web() / "w.txt", "w0", t0); }, {}, {}},
        {{app()}, false, [&] { file(app() / "a.txt", "a1", t1); }, {}, {}}},
       {{"app/a.txt", "a1"}, {"web/w.txt", "w0"}}},
      {"la cache e poi senza",
       {{{app()}, true,
         [&] {
           file(app() / "a.txt", "a0", t0);
           file(app() / "node_modules" / "x" / "i.js", "cache", t0);
         },
         {}, {}},
        {{app()}, false, [&] { file(app() / "a.txt", "a1", t1); }, {}, {}}},
       {{"app/a.txt", "a1"}, {"app/node_modules/x/i.js", "cache"}}},
      {"un file illeggibile al passaggio dei dati",
       {{{app()}, false, [&] { file(app() / "a.txt", "a0", t0); file(app() / "b.txt", "b0", t0); }, {}, {}},
        {{app()}, false, [&] { file(app() / "a.txt", "a1", t1); },
         [&](Guasti& g) {
           g.fallisce(Op::apri, Guasti::percorso(app() / "a.txt"), "file_non_apribile: Permission denied", 2);
         },
         {}},
        {{app()}, false, {}, {}, {}}},
       {{"app/a.txt", "a1"}, {"app/b.txt", "b0"}}},
      {"un file illeggibile al passaggio dei dati, poi cancellato",
       {{{app()}, false, [&] { file(app() / "a.txt", "a0", t0); file(app() / "b.txt", "b0", t0); }, {}, {}},
        {{app()}, false, [&] { file(app() / "a.txt", "a1", t1); },
         [&](Guasti& g) {
           g.fallisce(Op::apri, Guasti::percorso(app() / "a.txt"), "file_non_apribile: Permission denied", 2);
         },
         {}},
        {{app()}, false, [&] { fs::remove(app() / "a.txt"); }, {}, {}}},
       {{"app/b.txt", "b0"}}},
      {"un file completato con zeri",
       {{{app()}, false, [&] { file(app() / "a.txt", "a0", t0); }, {}, {}},
        {{app()}, false, [&] { file(app() / "a.txt", "a1", t1); },
         [&](Guasti& g) { g.letture(Guasti::percorso(app() / "a.txt"), 2, 0, "lettura_fallita: Input/output error"); },
         {}},
        {{app()}, false, {}, {}, {}}},
       {{"app/a.txt", "a1"}}},
      {"una radice spostata durante il passaggio dei dati",
       {{{app(), web()}, false, [&] { file(app() / "a.txt", "a0", t0); web_a(t0, "vecchio "); }, {}, {}},
        {{app(), web()}, false, [&] { web_a(t1, "nuovo "); }, sposta_web,
         [&] { fs::rename(fs::path(web()) += ".via", web()); }},
        {{app(), web()}, false, {}, {}, {}}},
       [&] {
         std::map<std::string, std::string> a{{"app/a.txt", "a0"}};
         for (int k = 0; k < N; ++k) a["web/f" + std::to_string(k) + ".txt"] = "nuovo " + std::to_string(k);
         return a;
       }()},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(radice() / "progetti");
    fs::remove_all(archivi());
    fs::remove_all(dest());
    fs::create_directories(archivi());
    auto r = catena(c.anelli);
    ASSERT_TRUE(r.ok()) << r.errore();
    std::map<std::string, std::string> trovati;
    for (const auto& [p, cosa] : istantanea(dest()))
      if (cosa != "d") trovati[p] = cosa.substr(2);
    EXPECT_EQ(trovati, c.attesi);
    // The result names the roots each link covers.
    ASSERT_EQ(r->anelli.size(), c.anelli.size());
    for (std::size_t i = 0; i < c.anelli.size(); ++i) {
      std::vector<std::string> radici;
      for (const auto& p : c.anelli[i].radici) radici.push_back(pf::testo_percorso(p.filename()));
      EXPECT_EQ(r->anelli[i].radici, radici) << i;
    }
  }
}

}  // namespace
}  // namespace parvex::test
