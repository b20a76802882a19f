// Links on Linux: a directory symlink stands in for a junction.
#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::piattaforma {
namespace {

// Runs folder and file links through a real temporary folder. A link is made, inspected, read
// back, refused for listing and for removal of its target, then removed with the target's file
// left in place. The other cases check that an open told not to follow links refuses one, and that
// the user's temporary folder is refused when a link already holds its name. TMPDIR is shared by
// the whole process, so the last case puts it back.
TEST(Collegamenti, CreaLeggiRimuoviSenzaSeguire) {
  test::CartellaTemporanea t;
  const auto dest = t.percorso() / "destinazione";
  std::filesystem::create_directory(dest);
  ASSERT_TRUE(scrivi_file_atomico(dest / "dentro.txt", "x").ok());
  const auto link = t.percorso() / "collegamento";
  ASSERT_TRUE(crea_collegamento_cartella(link, dest).ok());
  auto a = attributi(link);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->collegamento);
  EXPECT_FALSE(a->cartella);
  EXPECT_EQ(a->tag_reparse, TAG_MOUNT_POINT);
  auto l = leggi_collegamento(link);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(*l, dest);
  EXPECT_FALSE(elenca_cartella(link).ok()) << "a listing never goes through a link";
  EXPECT_FALSE(rimuovi_collegamento(dest).ok()) << "not a link";
  ASSERT_TRUE(rimuovi_collegamento(link).ok());
  EXPECT_TRUE(std::filesystem::exists(dest / "dentro.txt"));
}

TEST(Collegamenti, FileConLinkNonSeguito) {
  test::CartellaTemporanea t;
  ASSERT_TRUE(scrivi_file_atomico(t.percorso() / "vero", "dati").ok());
  std::filesystem::create_symlink(t.percorso() / "vero", t.percorso() / "finto");
  EXPECT_FALSE(File::apri(t.percorso() / "finto", File::Modo::aggiunta, {.senza_seguire_collegamenti = true}).ok());
  EXPECT_EQ(*leggi_file(t.percorso() / "vero"), "dati");
  auto a = attributi(t.percorso() / "finto");
  ASSERT_TRUE(a.ok());
  // The attributes are those of the link itself, so a file link shows the symlink tag where the
  // folder link above shows the mount point tag.
  EXPECT_EQ(a->tag_reparse, TAG_SYMLINK);
}

TEST(Collegamenti, TemporaneaDellUtenteRifiutaUnLink) {
  test::CartellaTemporanea a, b;
  const auto vecchia = variabile("TMPDIR");
  imposta_variabile("TMPDIR", testo_percorso(a.percorso()));
  auto buona = cartella_temporanea_utente();
  ASSERT_TRUE(buona.ok()) << buona.errore();
  // The same name planted as a link in another temporary folder.
  std::filesystem::create_directory(b.percorso() / "altrove");
  // The link bears the name the first call chose, so the second call, under the new TMPDIR, meets
  // it. It leads to a real folder, which leaves the link itself as the reason to refuse.
  std::filesystem::create_directory_symlink(b.percorso() / "altrove", b.percorso() / buona->filename());
  imposta_variabile("TMPDIR", testo_percorso(b.percorso()));
  auto piantata = cartella_temporanea_utente();
  imposta_variabile("TMPDIR", vecchia);
  EXPECT_FALSE(piantata.ok());
}

}  // namespace
}  // namespace parvex::piattaforma
