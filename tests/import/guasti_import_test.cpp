// The import under file faults: a full disk or a failing rename on an
// extracted file, an archive that cannot be read, shrinks or disappears
// while it is extracted. The import ends with its error; every file at the
// destination holds either what it held before or the archive's whole
// content, never a part; no temporary file stays; the next import works.

#include <gtest/gtest.h>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "import/scrittura_parallela.h"
#include "strati/age.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;

class GuastiImport : public ProvaImportGuasti {
 protected:

  // The archive's files, by their path below the destination.
  const std::vector<std::pair<std::string, std::string>> nuovi_{
      {"app/sub/grande.bin", dati_casuali(3 << 20, 777)}, {"app/a.txt", "nuovo a"}, {"app/b.txt", "nuovo b"}};
  // What the destination held before.
  const std::vector<std::pair<std::string, std::string>> vecchi_{
      {"app/sub/grande.bin", "vecchio grande"}, {"app/a.txt", "vecchio a"}, {"app/solo_qui.txt", "mio"}};

  fs::path prepara(const std::string& password) {
    ManifestoLetto m = manifesto();
    CostruttoreTar tar;
    for (const auto& [p, d] : nuovi_) m.indice.push_back({"dati/" + p, d.size(), 1700000000});
    tar.manifesto(testo_manifesto(m));
    for (const auto& [p, d] : nuovi_) tar.file("dati/" + p, d, 1700000000);
    fs::remove_all(dest());
    for (const auto& [p, d] : vecchi_) scrivi_testo(dest() / p, d);
    return archivio(password.empty() ? "a.tar.gz" : "a.age", tar, password);
  }

  // Every file holds its old content or the archive's, and nothing else is there.
  void solo_vecchi_o_nuovi(const std::string& guasto) {
    std::vector<std::string> attesi;
    for (const auto& [p, d] : vecchi_) attesi.push_back(p);
    for (const auto& [p, d] : nuovi_) attesi.push_back(p);
    attesi.push_back("app");
    attesi.push_back("app/sub");
    std::sort(attesi.begin(), attesi.end());
    attesi.erase(std::unique(attesi.begin(), attesi.end()), attesi.end());
    std::vector<std::string> presenti = contenuto(dest());
    for (const auto& p : presenti) EXPECT_TRUE(std::binary_search(attesi.begin(), attesi.end(), p)) << p;
    for (const auto& [p, d] : vecchi_) EXPECT_TRUE(fs::exists(dest() / p)) << p << " was lost";
    for (const auto& p : presenti) {
      if (fs::is_directory(dest() / p)) continue;
      const std::string c = leggi_testo(dest() / p);
      bool noto = false;
      for (const auto* l : {&vecchi_, &nuovi_})
        for (const auto& [q, d] : *l) noto = noto || (q == p && d == c);
      EXPECT_TRUE(noto) << p << " holds neither its old nor its new content (" << c.size() << " bytes)";
    }
    EXPECT_EQ(leggi_testo(dest() / "app" / "solo_qui.txt"), "mio");
    if (!guasto.empty()) {
      EXPECT_EQ(leggi_testo(dest() / guasto), "vecchio grande") << "the file whose writing failed stays as it was";
    }
  }
};

TEST_F(GuastiImport, GuastoSuUnFileEstratto) {
  const fs::path sub = dest() / "app" / "sub";
  const std::string bersaglio = piattaforma::testo_percorso(sub / "grande.bin");
  const struct {
    const char* nome;
    std::function<void(Guasti&)> guasto;
    std::string errore;
  } casi[] = {
      {"disco pieno", [&](Guasti& g) { g.disco_pieno(Guasti::in_cartella(sub, ".parvex-", ".tmp"), 1 << 20); },
       "estrazione_fallita: " + bersaglio + ": scrittura_fallita: No space left on device"},
      {"file non creabile",
       [&](Guasti& g) {
         g.fallisce(Op::apri, Guasti::in_cartella(sub, ".parvex-", ".tmp"), "file_non_apribile: Permission denied");
       },
       "estrazione_fallita: " + bersaglio + ": file_non_apribile: Permission denied"},
      {"rinomina fallita",
       [&](Guasti& g) {
         g.fallisce(Op::rinomina, Guasti::percorso(sub / "grande.bin"), "rinomina_fallita: Permission denied");
       },
       "estrazione_fallita: " + bersaglio + ": rinomina_fallita: Permission denied"},
  };
  for (const std::string password : {"", "pw"}) {
    for (const auto& c : casi) {
      SCOPED_TRACE(std::string(c.nome) + (password.empty() ? "" : ", cifrato"));
      const fs::path a = prepara(password);
      {
        Guasti g;
        c.guasto(g);
        g.attiva();
        auto r = importa(a, password);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.errore(), c.errore);
      }
      solo_vecchi_o_nuovi("app/sub/grande.bin");

      auto r = importa(a, password);
      ASSERT_TRUE(r.ok()) << r.errore();
      for (const auto& [p, d] : nuovi_) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
      EXPECT_EQ(leggi_testo(dest() / "app" / "solo_qui.txt"), "mio");
      nulla_fuori();
    }
  }
}

// The archive fails while it is extracted: the openings of a run without
// faults tell which one extracts (the one read of the archive).
TEST_F(GuastiImport, GuastoSullArchivio) {
  for (const std::string password : {"", "pw"}) {
    const fs::path a = prepara(password);
    unsigned aperture = 0;
    {
      Guasti conta;
      conta.attiva();
      ASSERT_TRUE(importa(a, password).ok());
      aperture = conta.aperture(a);
    }
    ASSERT_GE(aperture, 1u);
    const struct {
      const char* nome;
      std::function<void(Guasti&)> guasto;
      std::string errore;
    } casi[] = {
        {"lettura fallita al controllo",
         [&](Guasti& g) { g.letture(Guasti::percorso(a), 1, 3, "lettura_fallita: Input/output error"); },
         "voce_illeggibile: lettura_fallita: Input/output error"},
        {"lettura fallita",
         [&](Guasti& g) { g.letture(Guasti::percorso(a), aperture, 3, "lettura_fallita: Input/output error"); },
         "voce_illeggibile: lettura_fallita: Input/output error"},
        {"archivio accorciato", [&](Guasti& g) { g.letture(Guasti::percorso(a), aperture, 3); },
         "voce_illeggibile: "},
        {"archivio sparito",
         [&](Guasti& g) {
           g.fallisce(Op::apri, Guasti::percorso(a), "file_non_apribile: No such file or directory", aperture);
         },
         "archivio_non_apribile: No such file or directory"},
    };
    for (const auto& c : casi) {
      SCOPED_TRACE(std::string(c.nome) + (password.empty() ? "" : ", cifrato"));
      prepara(password);
      {
        Guasti g;
        c.guasto(g);
        g.attiva();
        auto r = importa(a, password);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.errore().rfind(c.errore, 0), 0u) << r.errore();
      }
      solo_vecchi_o_nuovi("");

      auto r = importa(a, password);
      ASSERT_TRUE(r.ok()) << r.errore();
      for (const auto& [p, d] : nuovi_) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
    }
  }
}

// A replacing import, of one archive or of a chain, that fails anywhere
// before every new root is whole (while writing, while moving an old root
// aside, while putting a new one in its place, at a later link of the
// chain) leaves the destination exactly as it was: the old roots with the
// files that only they held, no temporary, no folder of a new root.
class SostituzioneInterrotta : public ProvaImport {
 protected:
  void TearDown() override {
    piattaforma::imposta_guasti_per_prova({});
    ProvaImport::TearDown();
  }
  Risultato<import::EsitoImport> importa(const fs::path& a, bool catena) {
    import::OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return catena ? import::ripristina_catena(a, "", dest(), {.sostituisci = true}, muto, o)
                  : import::ripristina_archivio(a, "", dest(), {.sostituisci = true}, muto, o);
  }
  // Two roots, app and web; a full archive and a differential against it.
  fs::path prepara() {
    ManifestoLetto m0 = manifesto("t0");
    m0.radici.push_back(RadiceLetta{"web", "C:\\dev\\web", std::nullopt, {}});
    const std::string grande = dati_casuali(3 << 20, 99);
    m0.indice = {{"dati/app/sub/grande.bin", grande.size(), 1700000000}, {"dati/app/a.txt", 7, 1700000000},
                 {"dati/web/w.txt", 5, 1700000000}};
    archivio("p.tar.gz", CostruttoreTar()
                             .manifesto(testo_manifesto(m0))
                             .file("dati/app/sub/grande.bin", grande, 1700000000)
                             .file("dati/app/a.txt", "nuovo a", 1700000000)
                             .file("dati/web/w.txt", "web 1", 1700000000));
    ManifestoLetto m1 = m0;
    m1.creato = "t1";
    m1.modo = "differenziale";
    m1.catena = CatenaLetta{"differenziale", "p.tar.gz", "t0", 1};
    m1.indice = {{"dati/app/sub/grande.bin", grande.size(), 1700000000},
                 {"dati/app/b.txt", b_.size(), 1700000100},
                 {"dati/web/w.txt", 5, 1700000100}};
    m1.eliminati = {"dati/app/a.txt"};
    const fs::path d = archivio("d.tar.gz", CostruttoreTar()
                                                .manifesto(testo_manifesto(m1))
                                                .file("dati/app/b.txt", b_, 1700000100)
                                                .file("dati/web/w.txt", "web 2", 1700000100));
    fs::remove_all(dest());
    scrivi_testo(dest() / "app" / "solo_qui.txt", "mio");
    scrivi_testo(dest() / "app" / "sub" / "grande.bin", "vecchio grande");
    scrivi_testo(dest() / "web" / "solo_qui.txt", "mio anche qui");
    scrivi_testo(dest() / "altro" / "x.txt", "fuori dalle radici");
    return d;
  }
  // Larger than what the fault lets through; the other files of a new
  // root's folder are smaller.
  const std::string b_ = dati_casuali(2 << 20, 5);
  bool nuova_cartella(const fs::path& p) const {
    return p.parent_path() == dest() && import::nome_temporaneo_degli_scrittori(piattaforma::testo_percorso(p.filename()));
  }
  bool vecchia(const fs::path& p, const std::string& slug) const {
    return p.parent_path() == dest() &&
           piattaforma::testo_percorso(p.filename()).rfind(slug + ".parvex-vecchia-", 0) == 0;
  }
};

TEST_F(SostituzioneInterrotta, LaDestinazioneRestaComEra) {
  // The first rename to a name fails, the one that puts the old root back
  // goes through.
  auto una_volta = [](Guasti::Filtro f) {
    return [f, fatto = std::make_shared<bool>(false)](const fs::path& p) {
      if (*fatto || !f(p)) return false;
      return *fatto = true;
    };
  };
  const struct {
    const char* nome;
    bool catena;
    std::function<void(Guasti&)> guasto;
    std::string errore;  // the beginning of it
  } casi[] = {
      {"disco pieno scrivendo", false,
       [&](Guasti& g) {
         g.disco_pieno([&](const fs::path& p) { return p.parent_path().filename() == "sub"; }, 1 << 20);
       },
       "estrazione_fallita: "},
      {"nome che il file system non tiene", false,
       [&](Guasti& g) {
         g.fallisce(Op::apri, [&](const fs::path& p) { return nuova_cartella(p.parent_path()); },
                    "file_non_apribile: File name too long");
       },
       "estrazione_fallita: "},
      {"vecchia radice non spostabile", false,
       [&](Guasti& g) {
         g.fallisce(Op::rinomina, [&](const fs::path& p) { return vecchia(p, "app"); },
                    "rinomina_fallita: Permission denied");
       },
       "non_cancellabile: " + piattaforma::testo_percorso(dest() / "app") + ": rinomina_fallita: Permission denied"},
      {"nuova radice non posabile", false,
       [&](Guasti& g) {
         g.fallisce(Op::rinomina, una_volta(Guasti::percorso(dest() / "app")), "rinomina_fallita: Permission denied");
       },
       "estrazione_fallita: " + piattaforma::testo_percorso(dest() / "app") + ": rinomina_fallita: Permission denied"},
      {"seconda radice non posabile, la prima torna", false,
       [&](Guasti& g) {
         g.fallisce(Op::rinomina, una_volta(Guasti::percorso(dest() / "web")), "rinomina_fallita: Permission denied");
       },
       "estrazione_fallita: " + piattaforma::testo_percorso(dest() / "web") + ": rinomina_fallita: Permission denied"},
      {"catena: disco pieno all'ultimo anello", true,
       [&](Guasti& g) {
         g.disco_pieno([&](const fs::path& p) { return nuova_cartella(p.parent_path()); }, 1 << 20);
       },
       "estrazione_fallita: "},
      {"catena: la nuova radice non si posa", true,
       [&](Guasti& g) {
         g.fallisce(Op::rinomina, una_volta(Guasti::percorso(dest() / "web")), "rinomina_fallita: Permission denied");
       },
       "estrazione_fallita: " + piattaforma::testo_percorso(dest() / "web") + ": rinomina_fallita: Permission denied"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path d = prepara();
    const fs::path a = c.catena ? d : archivi() / "p.tar.gz";
    const auto prima = istantanea(dest());
    {
      Guasti g;
      c.guasto(g);
      g.attiva();
      auto r = importa(a, c.catena);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.errore().rfind(c.errore, 0), 0u) << r.errore();
    }
    EXPECT_EQ(istantanea(dest()), prima) << "the destination changed";

    // Without the fault the roots are replaced whole; what was outside
    // them stays.
    auto r = importa(a, c.catena);
    ASSERT_TRUE(r.ok()) << r.errore();
    if (c.catena) {
      EXPECT_EQ(contenuto(dest() / "app"), (std::vector<std::string>{"b.txt", "sub", "sub/grande.bin"}));
      EXPECT_EQ(leggi_testo(dest() / "web" / "w.txt"), "web 2");
    } else {
      EXPECT_EQ(contenuto(dest() / "app"), (std::vector<std::string>{"a.txt", "sub", "sub/grande.bin"}));
      EXPECT_EQ(leggi_testo(dest() / "web" / "w.txt"), "web 1");
    }
    EXPECT_EQ(contenuto(dest() / "web"), std::vector<std::string>{"w.txt"});
    EXPECT_EQ(leggi_testo(dest() / "altro" / "x.txt"), "fuori dalle radici");
    EXPECT_EQ(contenuto(dest()).size(), contenuto(dest() / "app").size() + contenuto(dest() / "web").size() + 4)
        << "nothing but the two roots and the other folder";
    nulla_fuori();
  }
}

}  // namespace
}  // namespace parvex::test
