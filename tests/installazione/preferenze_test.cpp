// Preferences under the program's key and the first-run state.
#include <gtest/gtest.h>

#include "installazione/preferenze.h"
#include "installazione/ambiente_prova.h"

namespace parvex {
namespace {

using test::AmbienteInstallazione;
namespace fs = std::filesystem;
namespace pf = piattaforma;

// The reader does not split the output into columns: it takes the first line that contains the
// name and keeps its last word. A name that is only part of a longer one therefore matches too, as
// Lingua does in LinguaVecchia.
TEST(ValoreDaUscitaReg, UltimaParolaDellaPrimaRigaCheNominaIlValore) {
  const std::string tipica = "\r\nHKEY_CURRENT_USER\\Software\\ParvexZN\r\n    Lingua    REG_SZ    it\r\n\r\n";
  struct Caso {
    std::string uscita, nome;
    std::optional<std::string> atteso;
  };
  const Caso casi[] = {
      {tipica, "Lingua", "it"},
      {tipica, "lingua", std::nullopt},  // names compare with their case
      {tipica, "Scelto", std::nullopt},
      {"\nHKEY_CURRENT_USER\\Software\\ParvexZN\n    Cartella    REG_SZ    C:\\Users\\Ada Rossi\\x\n", "Cartella",
       "Rossi\\x"},  // data with blanks: only the part after the last blank
      {"    LinguaVecchia    REG_SZ    de\r\n    Lingua    REG_SZ    it\r\n", "Lingua", "de"},  // first line wins
      {"    Lingua    REG_SZ    es", "Lingua", "es"},  // no final line feed
      {"    Lingua    REG_SZ    en   \t\r\n", "Lingua", "en"},
      {"", "Lingua", std::nullopt},
  };
  for (const auto& c : casi) EXPECT_EQ(valore_da_uscita_reg(c.uscita, c.nome), c.atteso) << c.uscita;
}

// A stored Scelto ends the first run whatever its value, even an empty one; Installato counts only
// as exactly si, so Si and sì leave it false. A language passes only in lower case and if the
// program knows it: it, es and en pass here, IT and de do not.
TEST_F(AmbienteInstallazione, StatoAvvioDaiValoriSalvati) {
  struct Caso {
    std::vector<std::pair<std::string, std::string>> valori;
    bool primo_avvio, installato;
    std::optional<std::string> lingua;
  };
  const Caso casi[] = {
      {{}, true, false, std::nullopt},
      {{{"Lingua", "it"}}, true, false, "it"},
      {{{"Lingua", "IT"}}, true, false, std::nullopt},
      {{{"Lingua", "de"}}, true, false, std::nullopt},
      {{{"Lingua", "de es"}}, true, false, "es"},  // cut to its last word, which alone is checked
      {{{"Scelto", "no"}}, false, false, std::nullopt},
      {{{"Scelto", ""}}, false, false, std::nullopt},
      {{{"Scelto", "si"}, {"Installato", "Si"}}, false, false, std::nullopt},
      {{{"Scelto", "si"}, {"Installato", "sì"}}, false, false, std::nullopt},
      {{{"Scelto", "si"}, {"Installato", "si"}, {"Lingua", "en"}}, false, true, "en"},
  };
  // The settings key is deleted before each case so that no value planted earlier is read again.
  for (const auto& c : casi) {
    (void)reg({"delete", CHIAVE_IMPOSTAZIONI, "/f"});
    for (const auto& [n, v] : c.valori) pianta(CHIAVE_IMPOSTAZIONI, n, v);
    const StatoAvvio s = stato_avvio();
    EXPECT_EQ(s.primo_avvio, c.primo_avvio) << testing::PrintToString(c.valori);
    EXPECT_EQ(s.installato, c.installato) << testing::PrintToString(c.valori);
    EXPECT_EQ(s.lingua, c.lingua) << testing::PrintToString(c.valori);
    // No case plants Cartella, so the default folder is expected throughout.
    EXPECT_EQ(s.cartella, pf::testo_percorso(locale_ / "Programs" / "Parvex ZN"));
  }
}

TEST_F(AmbienteInstallazione, StatoAvvioInJsonConLinguaNulla) {
  StatoAvvio s = stato_avvio();
  // The path goes through the same JSON writer, so backslashes in it are escaped alike on both
  // sides.
  const std::string cartella = json_compatto(Json(s.cartella));
  // Comparing the text fixes the field order as well, and asks for an explicit null when there is
  // no language.
  EXPECT_EQ(json_compatto(json_stato_avvio(s)),
            "{\"primo_avvio\":true,\"installato\":false,\"lingua\":null,\"cartella\":" + cartella + "}");
  s.lingua = "es";
  s.primo_avvio = false;
  EXPECT_EQ(json_compatto(json_stato_avvio(s)),
            "{\"primo_avvio\":false,\"installato\":false,\"lingua\":\"es\",\"cartella\":" + cartella + "}");
}

TEST_F(AmbienteInstallazione, ScegliPortableScriveInOrdineEConservaLaLingua) {
  ASSERT_TRUE(scegli_portable("de").ok());
  // Scelto goes last: it is what ends the first run, so a write that fails before it leaves the
  // first run in force.
  EXPECT_EQ(valori_scritti(CHIAVE_IMPOSTAZIONI), (std::vector<std::string>{"Lingua", "Installato", "Scelto"}));
  EXPECT_EQ(dato(CHIAVE_IMPOSTAZIONI, "Lingua"), "de");
  const StatoAvvio s = stato_avvio();
  EXPECT_FALSE(s.primo_avvio);
  EXPECT_FALSE(s.installato);
  // The registry keeps de as given, but reading drops a language the program does not know.
  EXPECT_EQ(s.lingua, std::nullopt);
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{"[info] scelta: resta portable (lingua de)"}));
}

TEST_F(AmbienteInstallazione, ScritturaRifiutataPortaIlMessaggioDiReg) {
  // Installato is the second of the three writes: Lingua is already stored, Scelto is not reached.
  rifiuta(rifiuta_se_contiene("Installato"));
  const Esito e = scegli_portable("it");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore(), "registro_non_scrivibile: ERROR: Access is denied.");
  EXPECT_EQ(dato(CHIAVE_IMPOSTAZIONI, "Lingua"), "it") << "written before the failure, stays";
  EXPECT_EQ(dato(CHIAVE_IMPOSTAZIONI, "Scelto"), std::nullopt) << "not written after it";
}

TEST_F(AmbienteInstallazione, RegNonAvviabile) {
  imposta_reg_per_prova([](const std::vector<std::string>&) -> Risultato<pf::EsitoProcesso> {
    return errore("processo_non_avviabile", "reg mancante");
  });
  const Esito e = scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Lingua", "it");
  ASSERT_FALSE(e.ok());
  // The code processo_non_avviabile gives way to registro_non_scrivibile and only its message is
  // kept.
  EXPECT_EQ(e.errore(), "registro_non_scrivibile: reg mancante");
  // Reading has no error to give: with reg unable to start, the values count as absent, which is
  // the state of a first run.
  const StatoAvvio s = stato_avvio();
  EXPECT_TRUE(s.primo_avvio);
  EXPECT_FALSE(s.installato);
  EXPECT_EQ(s.lingua, std::nullopt);
}

TEST(CartellaInstallazione, DaiDatiLocaliOppureDallaTemporanea) {
  test::CartellaTemporanea t;
  test::VariabiliProvvisorie var;
  var.imposta("LOCALAPPDATA", pf::testo_percorso(t.percorso()));
  EXPECT_EQ(cartella_installazione_predefinita(), t.percorso() / "Programs" / "Parvex ZN");

  // No data folder at all (on POSIX also none of its stand-ins): the user's
  // temporary folder; a relative value counts as none.
  var.imposta("XDG_DATA_HOME", std::nullopt);
  var.imposta("HOME", std::nullopt);
  auto tmp = pf::cartella_temporanea_utente();
  // The user's own temporary folder comes first, the general one only if that cannot be had.
  const fs::path attesa = (tmp ? *tmp : pf::cartella_temporanea()) / "Programs" / "Parvex ZN";
  // An absent variable and a relative one must give the same folder; taking relativa as it is
  // would put the installation under the current folder.
  for (std::optional<std::string> valore : {std::optional<std::string>(), std::optional<std::string>("relativa")}) {
    var.imposta("LOCALAPPDATA", valore);
    const fs::path c = cartella_installazione_predefinita();
    EXPECT_EQ(c, attesa);
    EXPECT_TRUE(c.is_absolute());
    EXPECT_EQ(stato_avvio().cartella, pf::testo_percorso(attesa));
  }
}

}  // namespace
}  // namespace parvex
