/*
 * Checks what a mirror preview predicts against small trees laid out by hand: files counted as
 * new, updated or unchanged, bytes to write, destination files to delete, and names refused.
 * Several tests then run the real mirror on the same roots and require the same outcome, so
 * preview and run must change together. The preview's third argument lets cache folders in and its
 * fourth picks the encrypted comparison. That position means something else in esegui_specchio,
 * where runs passing true still leave plain copies.
 */
#include "specchio/banco_specchio.h"
#include "strati/age.h"

namespace parvex::specchio::test {
namespace {

using AnteprimaSpecchio = Specchio;

TEST_F(AnteprimaSpecchio, DestinazioneMancanteTuttoNuovoENienteCreato) {
  scrivi(percorso("r/a"), "123");
  scrivi(percorso("r/d/b"), "45");
  auto ctx = avanzamento_muto();
  const auto a = anteprima_specchio({percorso("r")}, testo("dest"), false, false, ctx);
  EXPECT_EQ(a.nuovi, 2u);
  // Three bytes of r/a plus two of r/d/b; the folder r/d adds nothing to the count of two new
  // files.
  EXPECT_EQ(a.bytes_da_scrivere, 5u);
  EXPECT_TRUE(a.da_eliminare.empty());
  EXPECT_FALSE(a.fermata);
  EXPECT_FALSE(fs::exists(percorso("dest")));
}

// A name that can be held as it is but not with ".age" after it: the
// encrypted preview names it as the run will fail it, and the run fails
// nothing else; a plain preview of the same root refuses nothing.
TEST_F(AnteprimaSpecchio, NomeCheNonPrendeAgeNellAnteprima) {
  // 252 characters fit the usual limit of 255 for one name, but ".age" makes 256.
  const std::string lungo(252, 'n');
  scrivi(percorso("r/" + lungo), "abc", ORA);
  scrivi(percorso("r/corto.txt"), "abc", ORA);
  auto ctx = avanzamento_muto();
  const auto c = anteprima_specchio({percorso("r")}, testo("dest"), false, true, ctx);
  // The refusal carries the source path followed by a reason code, and the same text must come
  // back from the run in falliti.
  const std::vector<std::string> attesi = {testo("r") + static_cast<char>(fs::path::preferred_separator) + lungo +
                                           ": nome_troppo_lungo"};
  EXPECT_EQ(c.rifiutati, attesi);
  EXPECT_EQ(c.nuovi, 1u);
  EXPECT_EQ(c.bytes_da_scrivere, 3u);
  // A low work factor keeps the key derivation quick. The override outlives this call, so it is
  // cleared right after the run and before the ASSERT, which would otherwise leave it set for
  // later tests when it fails.
  strati::imposta_fattore_lavoro_per_test(10);
  auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "segreta", ctx);
  strati::imposta_fattore_lavoro_per_test(std::nullopt);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->falliti, attesi) << "the preview names what the run fails";
  EXPECT_EQ(e->copiati, 1u);

  // A destination the run above never wrote to, so both files count as new.
  const auto p = anteprima_specchio({percorso("r")}, testo("dest2"), false, false, ctx);
  EXPECT_TRUE(p.rifiutati.empty());
  EXPECT_EQ(p.nuovi, 2u);
}

TEST_F(AnteprimaSpecchio, ConfrontoInChiaroPerSecondoEDimensione) {
  scrivi(percorso("r/uguale"), "abc", ORA);
  scrivi(percorso("r/dimensione"), "abc", ORA);
  scrivi(percorso("r/secondo"), "abc", ORA);
  scrivi(percorso("r/nuovo"), "abcd", ORA);
  // Different content with the same size and second: it must count as unchanged, since the preview
  // compares no content.
  scrivi(percorso("dest/r/uguale"), "xyz", ORA);
  scrivi(percorso("dest/r/dimensione"), "ab", ORA);
  // The copy is one second newer than its source and still counts as updated: a difference in
  // either direction matters, not only a newer source.
  scrivi(percorso("dest/r/secondo"), "abc", ORA + 1);
  scrivi(percorso("dest/r/sparito"), "x", ORA);
  auto ctx = avanzamento_muto();
  const auto a = anteprima_specchio({percorso("r")}, testo("dest"), false, false, ctx);
  EXPECT_EQ(a.nuovi, 1u);
  EXPECT_EQ(a.aggiornati, 2u);
  EXPECT_EQ(a.invariati, 1u);
  // Four bytes for nuovo, three for dimensione and three for secondo; sizes come from the source,
  // so the two bytes of the old copy don't enter.
  EXPECT_EQ(a.bytes_da_scrivere, 10u);
  EXPECT_EQ(a.da_eliminare, (std::vector<std::string>{testo("dest/r/sparito")}));
}

TEST_F(AnteprimaSpecchio, CifrataConfrontaSoloIlSecondo) {
  scrivi(percorso("r/a.txt"), "abc", ORA);
  scrivi(percorso("r/b.txt"), "abc", ORA);
  scrivi(percorso("r/x.age"), "abc", ORA);
  // Encryption changes the length, so 200 bytes against the source's 3 must still be unchanged
  // when the second matches.
  scrivi(percorso("dest/r/a.txt.age"), std::string(200, 'z'), ORA);  // any size
  scrivi(percorso("dest/r/b.txt"), "abc", ORA);                       // a plain copy
  // The suffix is added even to a source already ending in .age, so the counterpart of x.age is
  // x.age.age.
  scrivi(percorso("dest/r/x.age.age"), "zz", ORA + 5);
  scrivi(percorso("dest/r/via.txt.age"), "zz", ORA);
  auto ctx = avanzamento_muto();
  const auto c = anteprima_specchio({percorso("r")}, testo("dest"), false, true, ctx);
  EXPECT_EQ(c.invariati, 1u);
  EXPECT_EQ(c.aggiornati, 1u) << "x.age against x.age.age";
  EXPECT_EQ(c.nuovi, 1u) << "b.txt has no .age counterpart";
  EXPECT_EQ(c.da_eliminare, (std::vector<std::string>{testo("dest/r/via.txt.age")}))
      << "the plain copy still stands for a source file";

  // Plain preview over the same folder: every .age copy is gone unless the
  // source holds that very name.
  const auto p = anteprima_specchio({percorso("r")}, testo("dest"), false, false, ctx);
  EXPECT_EQ(p.da_eliminare, (std::vector<std::string>{testo("dest/r/a.txt.age"), testo("dest/r/via.txt.age"),
                                                      testo("dest/r/x.age.age")}));
}

TEST_F(AnteprimaSpecchio, CacheEsclusaFraEliminarePiuRadiciInOrdine) {
  scrivi(percorso("uno/app/node_modules/m.js"), "x");
  scrivi(percorso("uno/a"), "x");
  scrivi(percorso("dest/uno/app/node_modules/m.js"), "x");
  scrivi(percorso("dest/uno/a"), "x");
  scrivi(percorso("due/z"), "x");
  scrivi(percorso("dest/due/b"), "x");
  scrivi(percorso("dest/due/a"), "x");
  auto ctx = avanzamento_muto();
  // Deletions follow the order of the roots given, due before uno, and are sorted by path within a
  // root, although dest/due/b was written before dest/due/a.
  const auto a = anteprima_specchio({percorso("due"), percorso("uno")}, testo("dest"), false, false, ctx);
  EXPECT_EQ(a.da_eliminare, (std::vector<std::string>{testo("dest/due/a"), testo("dest/due/b"),
                                                      testo_chiave("dest/uno", "app/node_modules/m.js")}));
  // Only due/z is new: the node_modules file is left out of the source, which is also why its
  // existing copy is listed for deletion.
  EXPECT_EQ(a.nuovi, 1u);
  EXPECT_EQ(a.invariati, 1u);
  const auto con = anteprima_specchio({percorso("uno")}, testo("dest"), true, false, ctx);
  EXPECT_TRUE(con.da_eliminare.empty());
  EXPECT_EQ(con.invariati, 2u);
}

TEST_F(AnteprimaSpecchio, NessunaRadice) {
  auto ctx = avanzamento_muto();
  // With no roots this call gives an all-zero result, whereas anteprima_verificata answers
  // nessuna_radice. The exact text fixes the key order and keeps empty lists as [].
  const auto a = anteprima_specchio({}, testo("dest"), false, false, ctx);
  EXPECT_EQ(json_compatto(json_anteprima_specchio(a)),
            R"({"nuovi":0,"aggiornati":0,"invariati":0,"da_eliminare":[],"bytes_da_scrivere":0,"fermata":false,)"
            R"("illeggibili":[],"rifiutati":[]})");
}

TEST_F(AnteprimaSpecchio, StopGiaAttivo) {
  scrivi(percorso("r/a"), "x");
  // The stop flag lives outside the progress context, and nothing here clears it before the last
  // call, which must still report fermata as false.
  imposta_stop(true);
  Registratore reg;
  const auto a = anteprima_specchio({percorso("r")}, testo("dest"), false, false, reg.ctx);
  EXPECT_TRUE(a.fermata);
  EXPECT_EQ(a.nuovi, 0u);
  ASSERT_EQ(reg.ricevuti.size(), 1u);
  EXPECT_EQ(reg.ricevuti[0].fase, "analisi");
  // No root exists: nothing to stop.
  EXPECT_FALSE(anteprima_specchio({percorso("manca")}, testo("dest"), false, false, reg.ctx).fermata);
}

TEST_F(AnteprimaSpecchio, StopDuranteLUltimaRadice) {
  scrivi(percorso("uno/a"), "x");
  scrivi(percorso("due/sotto/b"), "x");
  scrivi(percorso("dest/due/vecchio"), "x");
  Registratore reg;
  const std::string seconda = testo("due/sotto");
  // Raises the stop from inside the progress callback, once the scan of the last root has reached
  // its subfolder.
  reg.poi = [&](const Avanzamento& a) {
    if (a.corrente == seconda) imposta_stop(true);
  };
  const auto a = anteprima_specchio({percorso("uno"), percorso("due")}, testo("dest"), false, false, reg.ctx);
  EXPECT_TRUE(a.fermata);
  EXPECT_EQ(a.nuovi, 1u) << "only the first root is counted";
  // dest/due/vecchio has no source and a full preview would list it, but a root scanned only in
  // part must offer no deletions: files not yet seen would look gone.
  EXPECT_TRUE(a.da_eliminare.empty());
}

TEST_F(AnteprimaSpecchio, RifiutaComeLaCorsa) {
  scrivi(percorso("r/a"), "x");
  scrivi(percorso("altro/r/b"), "x");
  scrivi(percorso("file"), "x");
  // In the last case both roots are also named r, so the expected error shows that a missing root
  // is reported before a name clash.
  const struct {
    std::vector<fs::path> radici;
    std::string dest;
    std::string errore;
  } casi[] = {
      {{percorso("r"), percorso("altro/r")}, testo("dest"), "radici_stesso_nome: r"},
      {{percorso("r")}, "", "destinazione_vuota"},
      {{percorso("r")}, testo("file/dest"), "destinazione_non_scrivibile: "},
      {{percorso("r")}, testo("r/dest"), "destinazione_dentro_radice: " + testo("r")},
      {{}, testo("dest"), "nessuna_radice"},
      {{percorso("manca/r"), percorso("r")}, testo("dest"), "radice_inesistente: " + testo("manca/r")},
  };
  for (const auto& c : casi) {
    auto ctx = avanzamento_muto();
    const auto a = anteprima_verificata(c.radici, c.dest, false, false, ctx);
    ASSERT_FALSE(a.ok()) << c.errore;
    // Only the start is compared, because the unwritable destination's message goes on after the
    // colon; the full texts are matched between preview and run below.
    EXPECT_EQ(a.errore().substr(0, c.errore.size()), c.errore);
    const auto corsa = esegui_specchio(c.radici, c.dest, false, true, "", ctx);
    ASSERT_FALSE(corsa.ok()) << c.errore;
    EXPECT_EQ(corsa.errore(), a.errore()) << "the preview refuses as the run does";
    // Without an error to show, a refused run would do nothing.
    const auto vuota = anteprima_specchio(c.radici, c.dest, false, false, ctx);
    EXPECT_EQ(vuota.nuovi, 0u) << c.errore;
    EXPECT_TRUE(vuota.da_eliminare.empty());
  }
  // Neither the refused previews nor the refused runs may have created the destination.
  EXPECT_FALSE(fs::exists(percorso("dest")));
}

TEST_F(AnteprimaSpecchio, NomeCambiatoSoloNelleMaiuscoleNonVaTraIDaEliminare) {
  if (!piattaforma::sistema_windows()) GTEST_SKIP() << "names differ by letter case only where case is ignored";
  scrivi(percorso("r/README.md"), "vecchio", ORA);
  auto ctx = avanzamento_muto();
  ASSERT_TRUE(esegui_specchio({percorso("r")}, testo("dest"), false, true, "", ctx).ok());
  fs::remove(percorso("r/README.md"));
  // Same content and time as before, so only the letter case differs.
  scrivi(percorso("r/Readme.md"), "vecchio", ORA);
  // The second pass previews the state left by the run in the first, so a rename that kept coming
  // back as a change would show.
  for (int volta = 0; volta < 2; ++volta) {
    const auto a = anteprima_specchio({percorso("r")}, testo("dest"), false, false, ctx);
    EXPECT_TRUE(a.da_eliminare.empty()) << "rerun " << volta;
    EXPECT_EQ(a.invariati, 1u) << "the old spelling is the same file";
    auto e = esegui_specchio({percorso("r")}, testo("dest"), false, true, "", ctx);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->copiati, 0u);
    // Where case is ignored both spellings reach one file, so deleting the old name would remove
    // the only copy.
    EXPECT_EQ(e->eliminati, 0u);
  }
  EXPECT_EQ(leggi(percorso("dest/r/Readme.md")), "vecchio");
}

}  // namespace
}  // namespace parvex::specchio::test
