// The ".age" association: written, tested, removed.
#include <gtest/gtest.h>

#include "installazione/ambiente_prova.h"
#include "installazione/associazione.h"
#include "installazione/eseguibile.h"
#include "piattaforma/programma.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using test::AmbienteInstallazione;

using Associazione = AmbienteInstallazione;

// Takes the data out of the text of a reg query: it starts 10 characters after the beginning of
// "REG_SZ" with its four blanks, and stops at the carriage return. A non-zero exit code and an
// output without REG_SZ both give <assente>, so a missing key shows up as readable text in a
// failed comparison.
std::string predefinito(Associazione& a, const std::string& chiave) {
  const auto r = a.reg({"query", chiave, "/ve"});
  const auto p = r.uscita.find("REG_SZ    ");
  if (r.codice != 0 || p == std::string::npos) return "<assente>";
  // In the line "    (Default)    REG_SZ    Backup Parvex" the type stands at 17 and the carriage
  // return at 40, so 40 - 17 - 10 = 13 characters are kept.
  return r.uscita.substr(p + 10, r.uscita.find('\r', p) - p - 10);
}

TEST_F(Associazione, QuattroChiaviConIlPercorsoIntero) {
  const std::string exe = "C:\\Program Files\\Parvex ZN\\parvex.exe";
  ASSERT_TRUE(scrivi_associazione(exe).ok());
  std::vector<std::string> chiavi;
  for (const auto& c : chiamate()) chiavi.push_back(c.at(1));
  // The extension must be written last: until then .age does not point at a ProgID whose open
  // command is still missing.
  EXPECT_EQ(chiavi, (std::vector<std::string>{CHIAVE_PROGID, std::string(CHIAVE_PROGID) + "\\DefaultIcon",
                                              CHIAVE_COMANDO_APRI, CHIAVE_ESTENSIONE}));
  EXPECT_EQ(predefinito(*this, CHIAVE_PROGID), "Backup Parvex");
  EXPECT_EQ(predefinito(*this, std::string(CHIAVE_PROGID) + "\\DefaultIcon"), exe + ",0");
  // Both parts are quoted because the program path and the opened file's path may hold blanks;
  // unquoted, each could split into several arguments.
  EXPECT_EQ(predefinito(*this, CHIAVE_COMANDO_APRI), "\"" + exe + "\" \"%1\"");
  EXPECT_EQ(predefinito(*this, CHIAVE_ESTENSIONE), "ParvexZN.Archivio");
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{"[info] associazione: .age -> " + exe}));
}

TEST_F(Associazione, AssociaFileUsaIlProgrammaInUso) {
  ASSERT_TRUE(associa_file().ok());
  EXPECT_EQ(predefinito(*this, CHIAVE_COMANDO_APRI), "\"" + pf::testo_percorso(origine_) + "\" \"%1\"");
  EXPECT_TRUE(associazione_attiva());
}

TEST_F(Associazione, AttivaSeNominaIlProgrammaOLaCopiaInstallata) {
  const std::string installata = pf::testo_percorso(cartella_installazione_predefinita() / "parvex.exe");
  // Taken before the running program is replaced below, so it names a program that no longer
  // counts.
  const std::string in_uso = pf::testo_percorso(origine_);
  // Letters changed in case, ASCII and not: the test ignores case fully.
  imposta_eseguibile_per_prova(t_.percorso() / pf::percorso_da_testo("Ärger") / "Parvex.exe");
  const std::string in_uso_accentato = pf::testo_percorso(t_.percorso() / pf::percorso_da_testo("ärGER") / "PARVEX.EXE");
  struct Caso {
    std::optional<std::string> comando;
    bool attesa;
  };
  const Caso casi[] = {
      {"\"" + installata + "\" \"%1\"", true},
      {pf::minuscole(installata) + " %1", true},
      {"\"" + in_uso_accentato + "\" \"%1\"", true},
      {"\"" + in_uso + "\" \"%1\"", false},  // the program set above runs now, not this one
      {"\"C:\\Altro\\age.exe\" \"%1\"", false},
      {std::nullopt, false},
  };
  // Each round deletes the ProgID key before planting its own command; the result of the delete is
  // dropped, since on the first round there may be nothing to delete.
  for (const auto& c : casi) {
    (void)reg({"delete", CHIAVE_PROGID, "/f"});
    if (c.comando) {
      ASSERT_EQ(reg({"add", CHIAVE_COMANDO_APRI, "/ve", "/d", *c.comando, "/f"}).codice, 0);
    }
    EXPECT_EQ(associazione_attiva(), c.attesa) << c.comando.value_or("<nessuno>");
  }
}

TEST_F(Associazione, SenzaComandoNonEAttivaQualunqueCosaDicaAge) {
  ASSERT_EQ(reg({"add", CHIAVE_ESTENSIONE, "/ve", "/d", "ParvexZN.Archivio", "/f"}).codice, 0);
  EXPECT_FALSE(associazione_attiva());
}

TEST_F(Associazione, TerzaScritturaRifiutata) {
  // Matches on the key whatever the verb; the size check keeps a[1] from being read in a shorter
  // call.
  rifiuta([](const std::vector<std::string>& a) { return a.size() > 1 && a[1] == CHIAVE_COMANDO_APRI; });
  const Esito e = scrivi_associazione(pf::testo_percorso(origine_));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore(), "registro_non_scrivibile: ERROR: Access is denied.");
  // Nothing is rolled back: the two keys written before the refusal stay, while .age, due after
  // it, is not touched.
  EXPECT_EQ(predefinito(*this, CHIAVE_PROGID), "Backup Parvex");
  EXPECT_TRUE(chiave_esiste(std::string(CHIAVE_PROGID) + "\\DefaultIcon"));
  EXPECT_FALSE(chiave_esiste(CHIAVE_ESTENSIONE));
  EXPECT_FALSE(associazione_attiva());
  EXPECT_TRUE(messaggi_log().empty());
}

TEST_F(Associazione, DisassociaTogliLeChiaviNostre) {
  ASSERT_TRUE(associa_file().ok());
  ASSERT_TRUE(disassocia_file().ok());
  EXPECT_FALSE(chiave_esiste(CHIAVE_PROGID));
  EXPECT_FALSE(chiave_esiste(CHIAVE_ESTENSIONE));
  EXPECT_FALSE(associazione_attiva());
  EXPECT_EQ(messaggi_log().back(), "[info] associazione: rimossa");
}

TEST_F(Associazione, DisassociaLasciaAgeDiUnAltroProgramma) {
  ASSERT_TRUE(associa_file().ok());
  // Another program took ".age" over since.
  ASSERT_EQ(reg({"add", CHIAVE_ESTENSIONE, "/ve", "/d", "AltroProgramma.File", "/f"}).codice, 0);
  // The extension key may go only while it still names our ProgID; the ProgID key is ours and goes
  // in either case.
  ASSERT_TRUE(disassocia_file().ok());
  EXPECT_FALSE(chiave_esiste(CHIAVE_PROGID));
  EXPECT_EQ(predefinito(*this, CHIAVE_ESTENSIONE), "AltroProgramma.File");
}

TEST_F(Associazione, DisassociaSenzaAssociazioneRiesceERegistra) {
  ASSERT_TRUE(disassocia_file().ok());
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{"[info] associazione: rimossa"}));
  // And with reg missing altogether.
  imposta_reg_per_prova([](const std::vector<std::string>&) -> Risultato<pf::EsitoProcesso> {
    // An error here means that reg could not start at all, unlike a non-zero exit code; the
    // removal must succeed in both cases.
    return errore("processo_non_avviabile", "reg mancante");
  });
  EXPECT_TRUE(disassocia_file().ok());
  EXPECT_FALSE(associazione_attiva());
}

}  // namespace
}  // namespace parvex
