// A user's files named like the program's temporary files are files like
// any other: the mirror copies them, the decryption decrypts them, an
// import keeps them. Only a file the program made and no live run holds is
// ever passed over or removed.

#include <functional>

#include "import/ripristino.h"
#include "specchio/banco_specchio.h"
#include "strati/age.h"
#include "supporto/costruttore_archivi.h"

namespace parvex::specchio::test {
namespace {

namespace pf = piattaforma;

// The mirror's form, ".parvex-" 12 hex digits "-" a counter ".tmp", and the
// import writers' form, ".parvex-" 16 hex digits ".tmp".
const std::string NOME_SPECCHIO = ".parvex-0123456789ab-1.tmp";
const std::string NOME_IMPORT = ".parvex-0123456789abcdef.tmp";

class NomiProvvisori : public Specchio {
 public:
  using Specchio::percorso;
  using Specchio::testo;

 protected:
  void SetUp() override {
    Specchio::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    Specchio::TearDown();
  }
};

struct Caso {
  std::string nome;
  // Puts the user's files where the operation reads them.
  std::function<void(NomiProvvisori&)> prepara;
  // One run of the operation; its failures, "" when none.
  std::function<std::string(NomiProvvisori&)> esegui;
  // Files (relative to the test folder) and the content each must hold
  // after every run.
  std::vector<std::pair<std::string, std::string>> attesi;
};

std::string esito(const Risultato<EsitoSpecchio>& e) {
  if (!e) return e.errore();
  std::string t;
  for (const auto& f : e->falliti) t += f + "\n";
  return t;
}

std::string corri_specchio(NomiProvvisori& t, const std::string& password) {
  auto ctx = avanzamento_muto();
  return esito(esegui_specchio({t.percorso("r")}, t.testo("dest"), false, true, password, ctx));
}

const std::vector<Caso>& casi() {
  static const std::vector<Caso> c = {
      {"specchio in chiaro",
       [](NomiProvvisori& t) {
         scrivi(t.percorso("r/" + NOME_SPECCHIO), "dell'utente");
         scrivi(t.percorso("r/sub/" + NOME_SPECCHIO), "anche questo");
         scrivi(t.percorso("r/a"), "a");
       },
       [](NomiProvvisori& t) { return corri_specchio(t, ""); },
       {{"dest/r/" + NOME_SPECCHIO, "dell'utente"}, {"dest/r/sub/" + NOME_SPECCHIO, "anche questo"}, {"dest/r/a", "a"}}},
      {"specchio cifrato",
       [](NomiProvvisori& t) {
         scrivi(t.percorso("r/" + NOME_SPECCHIO), "dell'utente");
         scrivi(t.percorso("r/a"), "a");
       },
       [](NomiProvvisori& t) {
         auto e = corri_specchio(t, "segreta");
         if (!e.empty()) return e;
         auto ctx = avanzamento_muto();
         return esito(decifra_specchio(t.testo("dest"), t.testo("chiaro"), "segreta", ctx));
       },
       {{"chiaro/r/" + NOME_SPECCHIO, "dell'utente"}, {"chiaro/r/a", "a"}}},
      {"decifratura di file age con quel nome",
       [](NomiProvvisori& t) {
         // Valid age files named as temporary files, with and without ".age".
         scrivi(t.percorso("r/x"), "primo");
         scrivi(t.percorso("r/y"), "secondo");
         ASSERT_EQ(corri_specchio(t, "segreta"), "");
         fs::rename(t.percorso("dest/r/x.age"), t.percorso("cifrati/" + NOME_SPECCHIO));
         fs::rename(t.percorso("dest/r/y.age"), t.percorso("cifrati/" + NOME_IMPORT + ".age"));
       },
       [](NomiProvvisori& t) {
         auto ctx = avanzamento_muto();
         return esito(decifra_specchio(t.testo("cifrati"), t.testo("chiaro"), "segreta", ctx));
       },
       {{"chiaro/" + NOME_SPECCHIO, "primo"}, {"chiaro/" + NOME_IMPORT, "secondo"}}},
      {"importazione",
       [](NomiProvvisori& t) {
         ManifestoLetto m = parvex::test::manifesto_di_prova();
         m.radici = {RadiceLetta{"app", "C:\\dev\\app", std::nullopt, {}}};
         m.indice = {{"dati/app/" + NOME_IMPORT, 11, 0}, {"dati/app/" + NOME_SPECCHIO, 8, 0}};
         const auto tar = parvex::test::CostruttoreTar()
                              .manifesto(parvex::test::testo_manifesto(m))
                              .file("dati/app/" + NOME_IMPORT, "dell'utente")
                              .file("dati/app/" + NOME_SPECCHIO, "anche io")
                              .file("dati/app/a.txt", "a")
                              .tar();
         fs::create_directories(t.percorso("archivi"));
         parvex::test::scrivi_archivio(t.percorso("archivi/a.tar.gz"), tar, "");
         // Already at the destination, not in the archive.
         scrivi(t.percorso("dest/app/.parvex-fedcba987654-0.tmp"), "mio");
       },
       [](NomiProvvisori& t) -> std::string {
         auto ctx = avanzamento_muto();
         auto r = import::ripristina_archivio(t.percorso("archivi/a.tar.gz"), "", t.percorso("dest"), {}, ctx,
                                              import::OpzioniImport{[](const std::string&) { return true; }});
         return r ? "" : r.errore();
       },
       {{"dest/app/" + NOME_IMPORT, "dell'utente"},
        {"dest/app/" + NOME_SPECCHIO, "anche io"},
        {"dest/app/.parvex-fedcba987654-0.tmp", "mio"},
        {"dest/app/a.txt", "a"}}},
  };
  return c;
}

TEST_F(NomiProvvisori, FileDellUtenteTrattatiComeGliAltri) {
  for (const auto& c : casi()) {
    SCOPED_TRACE(c.nome);
    for (const auto& cartella : {"r", "dest", "chiaro", "cifrati", "archivi"}) fs::remove_all(percorso(cartella));
    fs::create_directories(percorso("cifrati"));
    c.prepara(*this);
    for (int corsa = 1; corsa <= 2; ++corsa) {
      EXPECT_EQ(c.esegui(*this), "") << "run " << corsa;
      for (const auto& [file, dati] : c.attesi) EXPECT_EQ(leggi(percorso(file)), dati) << file << ", run " << corsa;
    }
  }
}

// A file of that name that a live run holds locked is a copy in progress:
// the mirror neither copies it from a root nor removes it from the copy.
TEST_F(NomiProvvisori, UnaCopiaInCorsoNonSiTocca) {
  scrivi(percorso("r/a"), "a");
  scrivi(percorso("r/" + NOME_SPECCHIO), "mezza copia di un'altra corsa");
  scrivi(percorso("dest/r/.parvex-fedcba987654-3.tmp"), "in corso");
  auto nella_radice = pf::File::apri(percorso("r/" + NOME_SPECCHIO), pf::File::Modo::aggiunta, {.bloccato = true});
  auto nella_copia =
      pf::File::apri(percorso("dest/r/.parvex-fedcba987654-3.tmp"), pf::File::Modo::aggiunta, {.bloccato = true});
  ASSERT_TRUE(nella_radice.ok() && nella_copia.ok());
  EXPECT_EQ(corri_specchio(*this, ""), "");
  EXPECT_EQ(file_sotto(percorso("dest")), (std::vector<std::string>{"r/.parvex-fedcba987654-3.tmp", "r/a"}));
}

}  // namespace
}  // namespace parvex::specchio::test
