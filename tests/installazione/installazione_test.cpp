// Installation into a private folder and uninstallation, with the safe forms
// of the shortcut script and the delayed removal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installazione/aggiornamenti.h"
#include "installazione/ambiente_prova.h"
#include "installazione/associazione.h"
#include "installazione/eseguibile.h"
#include "installazione/installazione.h"
#include "piattaforma/programma.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using test::AmbienteInstallazione;

// Builds the expected paths from locale_ by hand instead of asking
// cartella_installazione_predefinita(), so a change of the default folder makes these tests fail.
class Installazione : public AmbienteInstallazione {
 protected:
  fs::path cartella() const { return locale_ / "Programs" / "Parvex ZN"; }
  fs::path copia() const { return cartella() / "parvex.exe"; }
};

// Looks every 100 ms and returns at the first look that finds the path gone; the limit is reached
// only when it stays. An exists() that fails also returns false, so ec must be clear before
// absence counts. steady_clock keeps the limit right if the system time is changed.
bool sparisce_entro(const fs::path& p, std::chrono::seconds limite) {
  const auto fine = std::chrono::steady_clock::now() + limite;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < fine) {
    if (!fs::exists(p, ec) && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(Installazione, InstallaEDisinstalla) {
  auto r = installa_qui("it", true);
  ASSERT_TRUE(r.ok()) << r.errore();
  const std::string testo_cartella = pf::testo_percorso(cartella());
  const std::string testo_copia = pf::testo_percorso(copia());
  EXPECT_EQ(*r, testo_cartella) << "the command answers the install folder";
  EXPECT_EQ(*pf::leggi_file(copia()), "programma di prova");

  // Names and order are both compared. VoceDiDisinstallazioneRifiutata depends on this order: it
  // refuses Publisher and expects a value before it to be there and the next one not.
  EXPECT_EQ(valori_scritti(CHIAVE_DISINSTALLAZIONE),
            (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation",
                                      "UninstallString", "NoModify"}));
  EXPECT_EQ(dato(CHIAVE_DISINSTALLAZIONE, "DisplayVersion"), "1.1.1");
  EXPECT_EQ(dato(CHIAVE_DISINSTALLAZIONE, "NoModify"), "1");
  // The raw output is searched because the data holds blanks: valore_da_uscita_reg() would keep
  // only its last word, --disinstalla.
  const auto disinstalla_con = reg({"query", CHIAVE_DISINSTALLAZIONE, "/v", "UninstallString"});
  EXPECT_NE(disinstalla_con.uscita.find("\"" + testo_copia + "\" --disinstalla"), std::string::npos);
  EXPECT_EQ(valori_scritti(CHIAVE_IMPOSTAZIONI), (std::vector<std::string>{"Lingua", "Installato", "Scelto", "Cartella"}));
  EXPECT_NE(reg({"query", CHIAVE_IMPOSTAZIONI, "/v", "Cartella"}).uscita.find(testo_cartella), std::string::npos);

  const StatoAvvio s = stato_avvio();
  EXPECT_FALSE(s.primo_avvio);
  EXPECT_TRUE(s.installato);
  EXPECT_EQ(s.lingua, "it");
  EXPECT_TRUE(associazione_attiva()) << "associated with the installed copy";
  EXPECT_NE(reg({"query", CHIAVE_COMANDO_APRI, "/ve"}).uscita.find("\"" + testo_copia + "\" \"%1\""), std::string::npos);
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{
                                "[info] installato in " + testo_cartella,
                                "[info] associazione: .age -> " + testo_copia,
                                "[info] associazione .age scritta durante l'installazione",
                            }));

  const auto menu = percorso_collegamento();
  ASSERT_TRUE(menu.has_value());
  // percorso_collegamento() answers the folder that holds the shortcut, so the file name is added
  // here.
  const fs::path collegamento = *menu / pf::nome_collegamento("Parvex ZN");
  if (!pf::sistema_windows()) {  // PowerShell makes the Windows one
    auto voce = pf::leggi_file(collegamento);
    ASSERT_TRUE(voce.ok()) << voce.errore();
    EXPECT_NE(voce->find("Exec=\"" + testo_copia + "\"\n"), std::string::npos) << *voce;
  }

  disinstalla();
  EXPECT_FALSE(fs::exists(collegamento));
  EXPECT_FALSE(chiave_esiste(CHIAVE_DISINSTALLAZIONE));
  EXPECT_FALSE(chiave_esiste(CHIAVE_IMPOSTAZIONI));
  EXPECT_TRUE(stato_avvio().primo_avvio);
  EXPECT_TRUE(chiave_esiste(CHIAVE_COMANDO_APRI)) << "the association is left alone";
  EXPECT_TRUE(fs::exists(copia())) << "removed only after a wait";
  // The folder goes after disinstalla() has returned, so the check above must come first and this
  // one has to poll; 15 seconds is the upper bound, not a fixed wait.
  EXPECT_TRUE(sparisce_entro(cartella(), std::chrono::seconds(15)));
}

// The files the program needs beside it (the Linux build's window module)
// go along with it, and stay out when this build has none.
TEST_F(Installazione, ICompagniDelProgrammaVannoConLui) {
  const auto nomi = pf::file_accanto_eseguibile();
  EXPECT_EQ(nomi.empty(), pf::sistema_windows());
  for (const auto& n : nomi)
    ASSERT_TRUE(pf::scrivi_file_atomico(t_.percorso() / "origine" / n, "modulo " + n).ok());
  auto r = installa_qui("en", true);
  ASSERT_TRUE(r.ok()) << r.errore();
  for (const auto& n : nomi) EXPECT_EQ(*pf::leggi_file(cartella() / n), "modulo " + n);
}

TEST_F(Installazione, DisinstallareSenzaNullaInstallato) {
  disinstalla();
  EXPECT_FALSE(chiave_esiste(CHIAVE_IMPOSTAZIONI));
  EXPECT_TRUE(stato_avvio().primo_avvio);
}

TEST_F(Installazione, DallaCopiaInstallataNonCopiaNulla) {
  fs::create_directories(cartella());
  ASSERT_TRUE(pf::scrivi_file_atomico(copia(), "copia installata").ok());
  // Equal content alone would not prove that the file was left alone, since a rewrite could give
  // the same bytes; the identity taken here is compared after the installation.
  const auto prima = pf::identita_file(copia());
  // The same file by another name: a hard link elsewhere is what the system
  // reports as the running program.
  const fs::path altro_nome = t_.percorso() / "origine" / "PARVEX.EXE";
  std::error_code ec;
  fs::create_hard_link(copia(), altro_nome, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The running program now has a path that differs from the installed copy's in folder and case,
  // so only the file's identity can tell that source and target are one file.
  imposta_eseguibile_per_prova(altro_nome);

  auto r = installa_nella_cartella("en");
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(pf::identita_file(copia()), prima) << "the file was not replaced";
  EXPECT_EQ(*pf::leggi_file(copia()), "copia installata");
  EXPECT_EQ(*r, pf::testo_percorso(copia())) << "the installation proper answers the program's path";
  // The copy is skipped, the uninstall entry is not: all seven values are written as in a first
  // installation.
  EXPECT_EQ(valori_scritti(CHIAVE_DISINSTALLAZIONE).size(), 7u);
  EXPECT_TRUE(stato_avvio().installato);
}

TEST_F(Installazione, CopiaImpossibileNonScriveAltro) {
  // Something that cannot be replaced stands at the target.
  fs::create_directories(copia() / "occupato");
  // The target is a folder with something in it, so a finished copy cannot take its place. The
  // copy comes before the registry, which is why no reg call may have been made.
  auto r = installa_qui("it", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("copia_fallita: ", 0), 0u) << r.errore();
  EXPECT_TRUE(chiamate().empty()) << "no registry write";
  EXPECT_FALSE(fs::exists(cartella() / "parvex.exe.parvex-copia")) << "no half copy left";
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{"[errore] installazione FALLITA: " + r.errore()}));
}

TEST_F(Installazione, CartellaNonCreabile) {
  ASSERT_TRUE(pf::scrivi_file_atomico(locale_ / "Programs", "un file al posto della cartella").ok());
  auto r = installa_nella_cartella("it");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("cartella_non_creabile: ", 0), 0u) << r.errore();
}

TEST_F(Installazione, VoceDiDisinstallazioneRifiutata) {
  // Publisher is the third of seven values: DisplayName and DisplayVersion are already written,
  // DisplayIcon is next and must stay absent. The settings come after the uninstall entry, so the
  // program still counts as never set up.
  rifiuta(rifiuta_se_contiene("Publisher"));
  auto r = installa_qui("it", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "registro_non_scrivibile: ERROR: Access is denied.");
  EXPECT_TRUE(fs::exists(copia())) << "what was done before stays";
  EXPECT_EQ(dato(CHIAVE_DISINSTALLAZIONE, "DisplayVersion"), "1.1.1");
  EXPECT_EQ(dato(CHIAVE_DISINSTALLAZIONE, "DisplayIcon"), std::nullopt);
  EXPECT_TRUE(stato_avvio().primo_avvio) << "settings not written";
  EXPECT_FALSE(chiave_esiste(CHIAVE_PROGID)) << "no association after a failed installation";
}

TEST_F(Installazione, AssociazioneFallitaNonCambiaLaRisposta) {
  rifiuta([](const std::vector<std::string>& a) { return a.size() > 1 && a[1] == CHIAVE_COMANDO_APRI; });
  auto r = installa_qui("es", true);
  ASSERT_TRUE(r.ok()) << r.errore();
  // The answer is the same folder as after a full success; the failed association shows only in
  // the log.
  EXPECT_EQ(*r, pf::testo_percorso(cartella()));
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{
                                "[info] installato in " + pf::testo_percorso(cartella()),
                                "[errore] associazione .age NON riuscita: registro_non_scrivibile: ERROR: Access is denied.",
                            }));
}

TEST_F(Installazione, SenzaAssociazioneNonLaTocca) {
  ASSERT_TRUE(installa_qui("it", false).ok());
  EXPECT_FALSE(chiave_esiste(CHIAVE_PROGID));
  EXPECT_FALSE(chiave_esiste(CHIAVE_ESTENSIONE));
  EXPECT_EQ(messaggi_log(), (std::vector<std::string>{"[info] installato in " + pf::testo_percorso(cartella())}));
}

TEST_F(Installazione, SenzaCartellaDeiCollegamentiNienteNellaCartellaCorrente) {
  // The variable behind the shortcut folder unset: no shortcut at all, and
  // nothing written relative to the current folder.
  test::CartellaTemporanea corrente;
  std::error_code ec;
  const fs::path prima = fs::current_path(ec);
  fs::current_path(corrente.percorso(), ec);
  ASSERT_FALSE(ec);
  if (pf::sistema_windows()) {
    var_.imposta("APPDATA", std::nullopt);
  } else {
    // These three also lead to the install folder on POSIX; with none of them set it falls back to
    // a temporary folder, so the installation still succeeds outside the current folder.
    var_.imposta("XDG_DATA_HOME", std::nullopt);
    var_.imposta("HOME", std::nullopt);
    var_.imposta("LOCALAPPDATA", std::nullopt);
  }
  EXPECT_EQ(percorso_collegamento(), std::nullopt);
  auto r = installa_qui("it", false);
  disinstalla();
  // The current folder belongs to the whole process, so it is put back before the ASSERT on r can
  // leave the test.
  fs::current_path(prima, ec);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(fs::is_empty(corrente.percorso())) << "something was written in the current folder";
}

// PowerShell takes the typographic marks U+2018 to U+201B for single quotes as well, so each of
// them is doubled like the plain one. Two plain quotes become four, plus the enclosing pair: six.
TEST(TestiDiSistema, StringaPowershellRaddoppiaOgniApice) {
  struct Caso {
    std::string testo, atteso;
  };
  const Caso casi[] = {
      {"C:\\Users\\Ada\\Parvex ZN", "'C:\\Users\\Ada\\Parvex ZN'"},
      {"C:\\Users\\O'Brien", "'C:\\Users\\O''Brien'"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"''", "''''''"},
      {"$(Get-Date) \"x\" `n", "'$(Get-Date) \"x\" `n'"},  // nothing expands inside single quotes
      {"\u201C\u2026", "'\u201C\u2026'"},                      // double quotes and other marks stay single
      {"", "''"},
  };
  for (const auto& c : casi) EXPECT_EQ(pf::stringa_powershell(c.testo), c.atteso) << c.testo;
}

TEST(TestiDiSistema, ScriptDelCollegamento) {
  const std::string s = pf::script_collegamento_powershell(
      "C:\\Users\\O'Brien\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Parvex ZN.lnk",
      "C:\\Users\\O'Brien\\AppData\\Local\\Programs\\Parvex ZN\\parvex.exe",
      "C:\\Users\\O'Brien\\AppData\\Local\\Programs\\Parvex ZN", "Backup di workflow");
  // The whole text is compared, on one line with semicolons between the statements. Each path
  // passes through the quoting tested above, so O'Brien appears as O''Brien in all three.
  EXPECT_EQ(s,
            "$s = (New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\O''Brien\\AppData\\Roaming\\Microsoft"
            "\\Windows\\Start Menu\\Programs\\Parvex ZN.lnk'); $s.TargetPath = 'C:\\Users\\O''Brien\\AppData\\Local\\"
            "Programs\\Parvex ZN\\parvex.exe'; $s.WorkingDirectory = 'C:\\Users\\O''Brien\\AppData\\Local\\Programs\\"
            "Parvex ZN'; $s.Description = 'Backup di workflow'; $s.Save()");
}

TEST(TestiDiSistema, VoceDesktop) {
  const auto v = pf::voce_desktop("Parvex ZN", "/home/a b/$x/\"q\"/100%/parvex.exe", "/home/a b/c\\d", "Backup di workflow");
  ASSERT_TRUE(v.has_value());
  // Exec is escaped twice: the quoting rule puts a backslash before the dollar sign and the quote,
  // then the string rule doubles that backslash, so $x is stored as two backslashes and $x. A
  // percent sign would start a field code and is doubled. Path gets the string rule alone, so one
  // backslash becomes two.
  EXPECT_NE(v->find("\nExec=\"/home/a b/\\\\$x/\\\\\"q\\\\\"/100%%/parvex.exe\"\n"), std::string::npos) << *v;
  EXPECT_NE(v->find("\nPath=/home/a b/c\\\\d\n"), std::string::npos) << *v;
  // A line feed in the path would end the Exec line and start another key, so no entry is made at
  // all.
  EXPECT_EQ(pf::voce_desktop("Parvex ZN", "/home/a\nExec=rm/parvex.exe", "/home", "x"), std::nullopt);
}

TEST(TestiDiSistema, ComandoDiRimozioneSoloPerPercorsiSicuri) {
  const std::string timeout = "C:\\Windows\\system32\\timeout.exe";
  // Inside double quotes cmd takes the ampersand, blanks and parentheses as plain text, so a path
  // with them is accepted unchanged; the ampersand outside the quotes is what joins the wait to
  // rmdir.
  EXPECT_EQ(pf::comando_rimozione_cmd(timeout, "/t 2 /nobreak", "C:\\Users\\Ada & Bo (x)\\AppData\\Local\\Programs\\Parvex ZN"),
            "\"C:\\Windows\\system32\\timeout.exe\" /t 2 /nobreak >nul & rmdir /s /q "
            "\"C:\\Users\\Ada & Bo (x)\\AppData\\Local\\Programs\\Parvex ZN\"");
  EXPECT_TRUE(pf::comando_rimozione_cmd(timeout, "", "\\\\server\\share\\Parvex ZN").has_value());
  EXPECT_TRUE(pf::comando_rimozione_cmd(timeout, "", "C:\\Users\\Bo!^\\Parvex ZN").has_value());
  // The path ends up in a recursive delete, so doubt means no command: percent signs expand even
  // inside quotes, a line feed would cut the command, relative and drive-relative paths depend on
  // the current folder, and a drive or share root would take everything below it.
  const std::string rifiutati[] = {
      "C:\\Users\\x\" & del /q C:\\*",  // a quote would end the quoted text
      "C:\\Users\\%USERNAME%\\Parvex ZN",
      "C:\\Users\\a\nb",
      "Programs\\Parvex ZN",
      "\\Programs\\Parvex ZN",
      "C:\\",
      "C:Parvex",
      "\\\\server\\share",
      "\\\\?\\C:\\Parvex ZN",
      "C:\\Users\\\xEF\xBF\xBD\\Parvex ZN",
      "",
  };
  for (const auto& p : rifiutati) EXPECT_EQ(pf::comando_rimozione_cmd(timeout, "", p), std::nullopt) << p;
  // The waiting tool needs a full path too; a bare name would be looked up at run time.
  EXPECT_EQ(pf::comando_rimozione_cmd("timeout", "", "C:\\Users\\a\\Parvex ZN"), std::nullopt);
}

TEST(TestiDiSistema, RimozioneRitardataRifiutaUnPercorsoRelativo) {
  auto r = pf::rimuovi_cartella_dopo_uscita("Parvex ZN");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("percorso_non_sicuro", 0), 0u);
}

// Both files hold the same byte, so content cannot decide, and the extra dot makes two paths of
// one file differ as text. A missing file has no identity, so it is not even the same as itself.
TEST(TestiDiSistema, StessoFilePerIdentitaNonPerTesto) {
  test::CartellaTemporanea t;
  ASSERT_TRUE(pf::scrivi_file_atomico(t.percorso() / "a", "x").ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(t.percorso() / "b", "x").ok());
  EXPECT_TRUE(pf::stesso_file(t.percorso() / "a", t.percorso() / "." / "a"));
  EXPECT_FALSE(pf::stesso_file(t.percorso() / "a", t.percorso() / "b"));
  EXPECT_FALSE(pf::stesso_file(t.percorso() / "a", t.percorso() / "manca"));
  EXPECT_FALSE(pf::stesso_file(t.percorso() / "manca", t.percorso() / "manca"));
}

TEST(TestiDiSistema, EseguibileInUsoDalSistema) {
  auto p = pf::percorso_eseguibile();
  ASSERT_TRUE(p.ok()) << p.errore();
  EXPECT_TRUE(p->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*p));
}

// associazione_attiva() has to match paths whose non-ASCII letters differ in case, so lowering
// must reach beyond ASCII; separators, blanks and the colon stay as they are.
TEST(TestiDiSistema, Minuscole) {
  EXPECT_EQ(pf::minuscole("C:\\USERS\\ÄÖÜ ÉÈ Σ Ж\\Parvex.EXE"), "c:\\users\\äöü éè σ ж\\parvex.exe");
}

}  // namespace
}  // namespace parvex
