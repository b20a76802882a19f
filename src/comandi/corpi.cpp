/*
 * Runs the archive, mirror and analysis operations for the commands, turning text arguments into
 * paths where the operation wants them. The import and mirror runs share one shape: take the start
 * time, set the stop flag to false, log the start, work inside a lambda called on the spot, then
 * log the outcome. Bodies that read archives make a session of their own and bound its manifest
 * before using it. Passwords go to the operations, while their text stays out of the log lines
 * written here.
 */
#include "comandi/corpi.h"

#include <chrono>

#include "analisi/analisi.h"
#include "comandi/eventi.h"
#include "import/lettore_archivio.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::comandi {

namespace {
namespace pf = piattaforma;
using Cronometro = std::chrono::steady_clock;

const char* vf(bool b) { return b ? "true" : "false"; }

// The steady clock keeps a change of the system's time out of the measured duration.
std::string trascorso(Cronometro::time_point inizio) {
  return testo_durata(std::chrono::duration_cast<std::chrono::nanoseconds>(Cronometro::now() - inizio));
}
}  // namespace

std::vector<PercorsoEsterno> percorsi_esterni(const std::vector<std::string>& radici) {
  auto trovati = trova_percorsi_esterni(analisi::percorsi_da_testi(radici));
  scrivi_log("info", "percorsi_esterni: " + std::to_string(trovati.size()) + " trovati");
  for (const auto& p : trovati)
    scrivi_log("info", "percorsi_esterni: " + p.percorso + ", riconoscitore=" + p.riconoscitore +
                           " in_uso=" + vf(p.in_uso) + " gia_coperto=" + vf(p.gia_coperto) +
                           " esiste=" + vf(p.esiste));
  return trovati;
}

std::vector<PassoDipendenza> dipendenze_progetto(const std::vector<std::string>& radici) {
  auto passi = rileva_dipendenze(analisi::percorsi_da_testi(radici));
  std::size_t da_fare = 0;
  // Counts the steps still open: five steps of which three are satisfied are logged as "5 passi, 2
  // da fare".
  for (const auto& p : passi) da_fare += p.soddisfatto ? 0 : 1;
  scrivi_log("info", "dipendenze: " + std::to_string(passi.size()) + " passi, " + std::to_string(da_fare) +
                         " da fare");
  return passi;
}

void svuota_log_utente() {
  svuota_log();
  scrivi_log("info", "registro svuotato dall'utente");
}

Risultato<AnteprimaArchivio> ispeziona_archivio(const std::string& archivio, const std::string& password,
                                                const std::optional<std::string>& destinazione) {
  scrivi_log("info", "ispeziona: " + archivio + " -> " + destinazione.value_or("(solo lettura)"));
  std::optional<std::filesystem::path> dest;
  // Without a destination `dest` stays empty, and the log line above shows "(solo lettura)" in its
  // place.
  if (destinazione) dest = pf::percorso_da_testo(*destinazione);
  SessioneArchivio sessione;
  // Set before the session is handed over, so that the bound is in force when the manifest is
  // read.
  sessione.limita_manifesto(MANIFESTO_MASSIMO_COMANDI);
  auto esito = esamina_archivio(pf::percorso_da_testo(archivio), password, dest, &sessione);
  if (!esito) scrivi_log("errore", "ispeziona: FALLITO: " + esito.errore());
  return esito;
}

Risultato<std::string> testo_anteprima(const AnteprimaArchivio& anteprima) {
  std::string testo;
  bool troppo = false;
  // The callback returns nothing and so cannot tell the writer to stop: once the bound is passed,
  // `troppo` makes it ignore the remaining pieces.
  scrivi_anteprima_archivio(anteprima, false, [&](std::string_view t) {
    if (troppo) return;
    // Compared by subtraction, which cannot wrap because `testo` never grows past the bound. The
    // bound is 134217728 bytes: with 134217720 held, a piece of 8 still fits and one of 9 sets
    // `troppo`.
    if (t.size() > RISPOSTA_MASSIMA_ISPEZIONE - testo.size()) {
      troppo = true;
      // Swapping with an empty string gives the memory back at once, where `clear` would usually
      // keep the capacity.
      std::string().swap(testo);
      return;
    }
    testo.append(t);
  });
  if (!troppo) return testo;
  // The inspection's failure, logged as the body logs its own.
  auto e = errore("manifesto_non_valido", "manifest too large to answer: more than " +
                                              std::to_string(RISPOSTA_MASSIMA_ISPEZIONE) + " bytes of JSON");
  scrivi_log("errore", "ispeziona: FALLITO: " + e.testo);
  return e;
}

// Logs the outcome alone, as one line with either the number of links or the error; nothing marks
// the start.
Risultato<std::vector<AnelloCatena>> catena_archivio(const std::string& archivio, const std::string& password) {
  SessioneArchivio sessione;
  sessione.limita_manifesto(MANIFESTO_MASSIMO_COMANDI);
  auto esito = risolvi_catena(pf::percorso_da_testo(archivio), password, &sessione);
  if (esito)
    scrivi_log("info", "catena: " + archivio + " -> " + std::to_string(esito->size()) + " anelli");
  else
    scrivi_log("errore", "catena: " + archivio + " -> " + esito.errore());
  return esito;
}

Risultato<EsitoImport> importa_archivio(const Applicazione& app, const std::string& archivio,
                                        const std::string& password, const std::string& destinazione,
                                        bool ripristina_memoria, bool sostituisci) {
  const auto inizio = Cronometro::now();
  // Set before the work begins, so that a stop asked of an earlier job does not carry over into
  // this one.
  imposta_stop(false);
  scrivi_log("info", "importa: " + archivio + " -> " + destinazione + " (memoria=" + vf(ripristina_memoria) +
                         " sostituisci=" + vf(sostituisci) + ")");
  // The lambda bounds the life of the reporter and the session: both are destroyed before the
  // outcome is logged. The session is passed by pointer, so it must live until
  // `ripristina_archivio` has returned.
  Risultato<EsitoImport> esito = [&] {
    ContestoAvanzamento avanzamento(avanzamento_import(app));
    SessioneArchivio sessione;
    sessione.limita_manifesto(MANIFESTO_MASSIMO_COMANDI);
    return ripristina_archivio(pf::percorso_da_testo(archivio), password, pf::percorso_da_testo(destinazione),
                               ripristina_memoria, sostituisci, avanzamento, OpzioniImport{.sessione = &sessione});
  }();
  if (esito)
    scrivi_log("info", "importa: FATTO in " + trascorso(inizio));
  else
    scrivi_log("errore", "importa: FALLITO dopo " + trascorso(inizio) + ": " + esito.errore());
  return esito;
}

// Follows the steps of `importa_archivio` but hands the work to `ripristina_catena`. Its log lines
// leave out the two options and, on failure, the elapsed time; on success they add the number of
// extracted files.
Risultato<EsitoImport> importa_catena(const Applicazione& app, const std::string& archivio,
                                      const std::string& password, const std::string& destinazione,
                                      bool ripristina_memoria, bool sostituisci) {
  const auto inizio = Cronometro::now();
  scrivi_log("info", "importa catena: " + archivio + " -> " + destinazione);
  Risultato<EsitoImport> esito = [&] {
    ContestoAvanzamento avanzamento(avanzamento_import(app));
    SessioneArchivio sessione;
    sessione.limita_manifesto(MANIFESTO_MASSIMO_COMANDI);
    return ripristina_catena(pf::percorso_da_testo(archivio), password, pf::percorso_da_testo(destinazione),
                             ripristina_memoria, sostituisci, avanzamento, OpzioniImport{.sessione = &sessione});
  }();
  if (esito)
    scrivi_log("info", "importa catena: FATTO in " + trascorso(inizio) + ", " +
                           std::to_string(esito->file_estratti) + " file");
  else
    scrivi_log("errore", "importa catena: FALLITO: " + esito.errore());
  return esito;
}

Risultato<specchio::AnteprimaSpecchio> specchio_anteprima(const Applicazione& app,
                                                          const std::vector<std::string>& radici,
                                                          const std::string& destinazione, bool con_cache,
                                                          bool cifra) {
  imposta_stop(false);
  const auto percorsi = analisi::percorsi_da_testi(radici);
  // What the run would refuse, the preview answers with the same error.
  Risultato<specchio::AnteprimaSpecchio> r = [&] {
    ContestoAvanzamento avanzamento(avanzamento_export(app));
    return specchio::anteprima_verificata(percorsi, destinazione, con_cache, cifra, avanzamento);
  }();
  // A refusal goes back without a log line of its own; past this point `r` holds a preview, so `a`
  // can refer into it.
  if (!r) return r;
  const auto& a = *r;
  scrivi_log("info", "specchio anteprima: -> " + destinazione + " | " + std::to_string(a.nuovi) + " nuovi, " +
                         std::to_string(a.aggiornati) + " aggiornati, " + std::to_string(a.invariati) +
                         " invariati, " + std::to_string(a.da_eliminare.size()) + " da eliminare");
  return r;
}

Risultato<specchio::EsitoSpecchio> specchio_esegui(const Applicazione& app, const std::vector<std::string>& radici,
                                                   const std::string& destinazione, bool con_cache, bool elimina,
                                                   const std::string& password) {
  const auto inizio = Cronometro::now();
  imposta_stop(false);
  // The password enters the log only as whether there is one: an empty password is written as
  // `cifrata=false`.
  scrivi_log("info", "specchio: avvio, radici=" + lista_per_log(radici) + " -> " + destinazione + " (cache=" +
                         vf(con_cache) + " elimina=" + vf(elimina) + " cifrata=" + vf(!password.empty()) + ")");
  Risultato<specchio::EsitoSpecchio> esito = [&] {
    const auto percorsi = analisi::percorsi_da_testi(radici);
    ContestoAvanzamento avanzamento(avanzamento_export(app));
    return specchio::esegui_specchio(percorsi, destinazione, con_cache, elimina, password, avanzamento);
  }();
  // Success means that the run came to its end, not that every file was copied: the same line
  // counts the files in `falliti`.
  if (esito)
    scrivi_log("info", "specchio: FATTO in " + trascorso(inizio) + ", " + std::to_string(esito->copiati) +
                           " copiati, " + std::to_string(esito->eliminati) + " eliminati, " +
                           std::to_string(esito->bytes_scritti) + " byte, " + std::to_string(esito->falliti.size()) +
                           " falliti");
  else
    scrivi_log("errore", "specchio: FALLITO dopo " + trascorso(inizio) + ": " + esito.errore());
  return esito;
}

// Reports through `avanzamento_export`, as the mirror run does. Both paths are handed on as text,
// with no conversion here.
Risultato<specchio::EsitoSpecchio> specchio_decifra(const Applicazione& app, const std::string& origine,
                                                    const std::string& destinazione, const std::string& password) {
  const auto inizio = Cronometro::now();
  imposta_stop(false);
  scrivi_log("info", "specchio decifra: " + origine + " -> " + destinazione);
  Risultato<specchio::EsitoSpecchio> esito = [&] {
    ContestoAvanzamento avanzamento(avanzamento_export(app));
    return specchio::decifra_specchio(origine, destinazione, password, avanzamento);
  }();
  if (esito)
    scrivi_log("info", "specchio decifra: FATTO in " + trascorso(inizio) + ", " + std::to_string(esito->copiati) +
                           " file, " + std::to_string(esito->falliti.size()) + " falliti");
  else
    scrivi_log("errore", "specchio decifra: FALLITO: " + esito.errore());
  return esito;
}

// Hands the roots on as text and has no error to return, since the result is a plain list. The
// reporter lives until the analysis has returned.
std::vector<analisi::RadiceAnalizzata> scansiona(const Applicazione& app, const std::vector<std::string>& radici) {
  ContestoAvanzamento avanzamento(avanzamento_export(app));
  return analisi::scansiona(radici, avanzamento);
}

}  // namespace parvex::comandi
