// Names the archive cannot carry as they are: a backslash in a Linux name
// would become a separator ("a\b" an entry beside the real "a/b", and
// "z\..\..\escaped" one that leaves its folder). Each is left out of the
// archive, counted, and named in the result and in the log.

#include <gtest/gtest.h>

#include <algorithm>

#include "esporta/archivio.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "strati/age.h"
#include "supporto/albero_linux.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

TEST(NomiAltroSistemaEsporta, UnaBarraRovesciataNelNomeLoLasciaFuori) {
  test::AlberoLinux albero;
  if (!albero.disponibile()) GTEST_SKIP() << "no Linux shell to make the tree with";
  albero.scrivi("a\\b", "finto", 1700000000);
  albero.scrivi("a/b", "vero", 1700000000);
  albero.scrivi("z\\..\\..\\escaped", "esce", 1700000000);
  albero.scrivi("d\\e/f.txt", "sotto", 1700000000);
  albero.scrivi("ok.txt", "ok", 1700000000);
  test::CartellaTemporanea t;
  OpzioniEsporta o;
  o.destinazione = t.percorso() / "uscita";
  o.data_ora = "2026-03-05_09-07";
  o.lingua = "it";
  o.modo = ModoEsporta::completo;
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(albero.percorso());
  r.esiste = true;
  const auto locale = pf::variabile("LOCALAPPDATA");
  pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(t.percorso() / "locale"));
  auto e = crea_archivio({r}, {}, o);
  ASSERT_TRUE(e.ok()) << e.errore();
  const std::string slug = pf::testo_percorso(albero.percorso().filename());
  const std::string prefisso = "dati/" + slug + "/";
  auto nomi = test::nomi_delle_voci(pf::percorso_da_testo(e->archivio), "", true);
  std::sort(nomi.begin(), nomi.end());
  EXPECT_EQ(nomi, (std::vector<std::string>{prefisso + "a/b", prefisso + "ok.txt", "manifesto.json"}));
  EXPECT_EQ(e->file_archiviati, 2u);
  // Named apart from the files that could not be read whole (a later
  // export carries those, never these), each with its reason.
  EXPECT_TRUE(e->non_archiviati.empty()) << e->non_archiviati[0];
  std::vector<std::string> fuori = e->per_nome;
  std::sort(fuori.begin(), fuori.end());
  const std::string motivo = ": barra_rovesciata_nel_nome";
  EXPECT_EQ(fuori, (std::vector<std::string>{prefisso + "a\\b" + motivo, prefisso + "d\\e" + motivo,
                                             prefisso + "z\\..\\..\\escaped" + motivo}));
  EXPECT_EQ(e->lasciati_per_nome, 3u);
  EXPECT_EQ(e->cambiati_durante, 3u);
  bool nel_log = false;
  for (const auto& v : leggi_log())
    nel_log = nel_log || (v.livello == "avviso" && v.messaggio.find(prefisso + "z\\\\..\\\\..\\\\escaped") != std::string::npos);
  pf::imposta_variabile("LOCALAPPDATA", locale);
  EXPECT_TRUE(nel_log);
}

}  // namespace
}  // namespace parvex
