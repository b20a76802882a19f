#include "installazione/installazione.h"

#include "import/percorsi_sicuri.h"
#include "installazione/aggiornamenti.h"
#include "installazione/associazione.h"
#include "installazione/eseguibile.h"
#include "installazione/preferenze.h"
#include "piattaforma/finestra.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/programma.h"
#include "registro/log.h"

namespace parvex {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

// Copies the running program onto `destinazione` through a temporary name in
// the same folder, so that a copy cut short never looks like a whole program.
Esito copia_programma(const fs::path& origine, const fs::path& destinazione) {
  fs::path temporaneo = destinazione;
  temporaneo += ".parvex-copia";
  std::error_code ec;
  fs::remove(temporaneo, ec);
  if (!fs::copy_file(origine, temporaneo, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temporaneo, ec);
    return errore("copia_fallita", ec ? ec.message() : "copia non riuscita");
  }
  if (auto r = pf::rinomina(temporaneo, destinazione); !r) {
    fs::remove(temporaneo, ec);
    return errore("copia_fallita", r.dettaglio_errore());
  }
  return {};
}

}  // namespace

std::optional<fs::path> percorso_collegamento() { return pf::cartella_collegamenti(); }

Risultato<std::string> installa_nella_cartella(const std::string& lingua) {
  auto exe = eseguibile_in_uso();
  if (!exe) return exe.errore_da_passare();

  const fs::path cartella = cartella_installazione_predefinita();
  std::error_code ec;
  fs::create_directories(cartella, ec);
  if (ec) return errore("cartella_non_creabile", ec.message());
  if (!fs::is_directory(cartella, ec)) return errore("cartella_non_creabile", "non è una cartella");

  // The same file may be reached by another spelling of its path (letter
  // case, short names, links): only the file's identity tells that the
  // program already runs from the target.
  const fs::path destinazione = cartella / NOME_ESEGUIBILE;
  if (!pf::stesso_file(*exe, destinazione)) PARVEX_PROPAGA(copia_programma(*exe, destinazione));
  // What the program needs beside it goes along, where this build has it.
  for (const auto& nome : pf::file_accanto_eseguibile()) {
    const fs::path da = exe->parent_path() / pf::percorso_da_testo(nome);
    const fs::path a = cartella / pf::percorso_da_testo(nome);
    if (!pf::attributi(da) || pf::stesso_file(da, a)) continue;
    PARVEX_PROPAGA(copia_programma(da, a));
  }

  const std::string testo_destinazione = pf::testo_percorso(destinazione);
  const std::string testo_cartella = pf::testo_percorso(cartella);

  // A shortcut that cannot be made does not stop the installation.
  if (auto menu = percorso_collegamento())
    (void)pf::crea_collegamento(*menu / pf::nome_collegamento(NOME_PRODOTTO), destinazione, cartella,
                                "Backup di workflow");

  const std::pair<const char*, std::string> voce[] = {
      {"DisplayName", NOME_PRODOTTO},
      {"DisplayVersion", versione()},
      {"Publisher", "Meldrinova"},
      {"DisplayIcon", testo_destinazione},
      {"InstallLocation", testo_cartella},
      {"UninstallString", "\"" + testo_destinazione + "\" --disinstalla"},
      {"NoModify", "1"},
  };
  for (const auto& [nome, valore] : voce) PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_DISINSTALLAZIONE, nome, valore));

  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Lingua", lingua));
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Installato", "si"));
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Scelto", "si"));
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Cartella", testo_cartella));
  return testo_destinazione;
}

Risultato<std::string> installa_qui(const std::string& lingua, bool associa) {
  auto installato = installa_nella_cartella(lingua);
  if (!installato) {
    scrivi_log("errore", "installazione FALLITA: " + installato.errore());
    return installato.errore_da_passare();
  }
  // The command answers the install folder, and the log names it.
  const std::string cartella = pf::testo_percorso(cartella_installazione_predefinita());
  scrivi_log("info", "installato in " + cartella);
  if (associa) {
    const auto copia = pf::testo_percorso(cartella_installazione_predefinita() / NOME_ESEGUIBILE);
    if (auto a = scrivi_associazione(copia))
      scrivi_log("info", "associazione .age scritta durante l'installazione");
    else
      scrivi_log("errore", "associazione .age NON riuscita: " + a.errore());
  }
  return cartella;
}

void disinstalla() {
  if (auto menu = percorso_collegamento()) {
    std::error_code ec;
    fs::remove(*menu / pf::nome_collegamento(NOME_PRODOTTO), ec);
  }
  (void)esegui_reg({"delete", CHIAVE_DISINSTALLAZIONE, "/f"});
  (void)esegui_reg({"delete", CHIAVE_IMPOSTAZIONI, "/f"});
  (void)pf::rimuovi_cartella_dopo_uscita(cartella_installazione_predefinita());
  // The window's browser profiles, without following a link inside them:
  // removed now; one that a browser still running holds is removed again
  // once this program has ended, and named in the log in case that browser
  // outlives the removal.
  for (const auto& profilo : pf::cartelle_profilo_finestra()) {
    std::error_code ec;
    if (!fs::exists(pf::percorso_esteso(profilo), ec)) continue;
    const auto rimosso = import::rimuovi_albero(profilo);
    if (rimosso) continue;
    scrivi_log("errore", "disinstallazione: profilo del browser non rimosso (in uso?): " + rimosso.errore());
    (void)pf::rimuovi_cartella_dopo_uscita(profilo);
  }
}

}  // namespace parvex
