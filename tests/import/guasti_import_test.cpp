// The import under file faults: a full disk or a failing rename on an
// extracted file, an archive that cannot be read, shrinks or disappears
// while it is extracted. The import ends with its error; every file at the
// destination holds either what it held before or the archive's whole
// content, never a part; no temporary file stays; the next import works.

#include <gtest/gtest.h>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "strati/age.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;

class GuastiImport : public ProvaImport {
 protected:
  void SetUp() override {
    ProvaImport::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    piattaforma::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    ProvaImport::TearDown();
  }
  Risultato<EsitoImport> importa(const fs::path& a, const std::string& password) {
    OpzioniImport o;
    o.programma_installato = [](const std::string&) { return true; };
    ContestoAvanzamento muto = avanzamento_muto();
    return ripristina_archivio(a, password, dest(), false, false, muto, o);
  }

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

}  // namespace
}  // namespace parvex::test
