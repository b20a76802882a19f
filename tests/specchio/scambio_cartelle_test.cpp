// A folder that the mirror run (plain or encrypted) or the decryption has
// made, swapped for a link (or for another folder) while it writes below
// it: the files go where the folder went, never where the name now leads.

#include "specchio/banco_specchio.h"
#include "strati/age.h"
#include "supporto/scambio.h"

namespace parvex::specchio::test {
namespace {

using parvex::test::Sostituto;
using Op = piattaforma::OperazioneFile;

class ScambioSpecchio : public Specchio {
 protected:
  void SetUp() override {
    Specchio::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    piattaforma::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    Specchio::TearDown();
  }
};

enum class Lavoro { copia, copia_cifrata, decifra };

TEST_F(ScambioSpecchio, UnaCartellaScambiataNonDeviaLeScritture) {
  const bool collegamenti = parvex::test::collegamenti_possibili(percorso("prova_collegamenti"));
  const bool rinomina_spostata = parvex::test::rinomina_in_cartella_spostata(percorso("prova_rinomina"));
  const std::vector<std::string> file = {"altra/c", "sub/a", "sub/b", "sub/d", "sub/giu/e"};
  int n = 0;
  for (const Lavoro lavoro : {Lavoro::copia, Lavoro::copia_cifrata, Lavoro::decifra}) {
    for (const Sostituto s : {Sostituto::collegamento, Sostituto::cartella}) {
      const std::string c = "c" + std::to_string(n++);
      SCOPED_TRACE(c + " " + parvex::test::nome_sostituto(s));
      if (s == Sostituto::collegamento && !collegamenti) continue;  // no folder links here (wine)
      for (const auto& f : file) scrivi(percorso(c + "/r/" + f), "dati di " + f);
      const bool cifra = lavoro != Lavoro::copia;
      const std::string age = cifra ? ".age" : "";
      // The decryption reads an encrypted mirror made beforehand.
      if (lavoro == Lavoro::decifra) {
        auto ctx = avanzamento_muto();
        ASSERT_TRUE(esegui_specchio({percorso(c + "/r")}, testo(c + "/cifrato"), false, false, "segreta", ctx).ok());
      }
      const std::string uscita = lavoro == Lavoro::decifra ? "chiaro" : "dest";
      const std::string suffisso = lavoro == Lavoro::decifra ? "" : age;
      const fs::path sub = percorso(c + "/" + uscita + "/r/sub");
      const fs::path altrove = percorso(c + "/altrove");
      scrivi(altrove / "f.txt", "da non toccare");
      Risultato<EsitoSpecchio> r = errore("non_eseguito");
      {
        // At the first file made in r/sub, which the run has just made.
        parvex::test::ScambioAlMomento scambio(sub, altrove, s, [&](Op op, const fs::path& p) {
          return op == Op::apri && p.parent_path() == sub;
        });
        auto ctx = avanzamento_muto();
        r = lavoro == Lavoro::decifra
                ? decifra_specchio(testo(c + "/cifrato"), testo(c + "/chiaro"), "segreta", ctx)
                : esegui_specchio({percorso(c + "/r")}, testo(c + "/dest"), false, false, cifra ? "segreta" : "", ctx);
        ASSERT_TRUE(scambio.fatto());
      }
      ASSERT_TRUE(r.ok()) << r.errore();
      const fs::path via = parvex::test::accanto(sub);
      const fs::path ora_li = s == Sostituto::collegamento ? altrove : sub;
      EXPECT_EQ(file_sotto(ora_li), std::vector<std::string>{"f.txt"}) << "written where the name now leads";
      EXPECT_EQ(leggi(ora_li / "f.txt"), "da non toccare");
      if (s == Sostituto::collegamento || rinomina_spostata) {
        EXPECT_TRUE(r->falliti.empty()) << r->falliti.front();
        EXPECT_EQ(r->copiati, file.size());
        EXPECT_EQ(file_sotto(via), (std::vector<std::string>{"a" + suffisso, "b" + suffisso, "d" + suffisso,
                                                              "giu/e" + suffisso}));
        if (lavoro != Lavoro::copia_cifrata) {
          EXPECT_EQ(leggi(via / "giu" / "e"), "dati di sub/giu/e");
        }
      } else {
        // Wine: the files are made in the moved folder, their renames fail.
        EXPECT_FALSE(r->falliti.empty());
      }
    }
  }
}

}  // namespace
}  // namespace parvex::specchio::test
