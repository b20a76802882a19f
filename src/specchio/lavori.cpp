/*
 * Runs a preview, a mirror run or a decryption from start to finish around one call that does the
 * real work. Each driver first lowers the stop flag, then makes a progress context that lives only
 * for that call, and hands the result back untouched once any log line is written. The flag takes
 * no job as argument, so one job must end before the next driver is called.
 */
#include "specchio/lavori.h"

#include <chrono>

#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::specchio {

namespace {
namespace pf = piattaforma;
using Cronometro = std::chrono::steady_clock;
}  // namespace

Risultato<AnteprimaSpecchio> specchio_anteprima(const ArgomentiAnteprimaSpecchio& a) {
  // A stop left raised by an earlier job would end the listings early and silently, giving counts
  // that are too low.
  imposta_stop(false);
  const auto percorsi = pf::percorsi_da_testi(a.radici);
  Risultato<AnteprimaSpecchio> r = [&] {
    ContestoAvanzamento avanzamento(a.avanzamento);
    return anteprima_verificata(percorsi, a.destinazione, a.con_cache, a.cifra, avanzamento);
  }();
  // A refusal leaves here without a log line, even with `registra` set; the other two drivers log
  // theirs.
  if (!r || !a.registra) return r;
  const auto& p = *r;
  scrivi_log("info", "specchio anteprima: -> " + a.destinazione + " | " + std::to_string(p.nuovi) + " nuovi, " +
                         std::to_string(p.aggiornati) + " aggiornati, " + std::to_string(p.invariati) +
                         " invariati, " + std::to_string(p.da_eliminare.size()) + " da eliminare");
  return r;
}

Risultato<EsitoSpecchio> specchio_esegui(const ArgomentiSpecchio& a) {
  const auto inizio = Cronometro::now();
  imposta_stop(false);
  // Of the password, the line tells only whether one was given.
  if (a.registra)
    scrivi_log("info", "specchio: avvio, radici=" + lista_per_log(a.radici) + " -> " + a.destinazione +
                           " (cache=" + testo_vero_falso(a.con_cache) + " elimina=" + testo_vero_falso(a.elimina) +
                           " cifrata=" + testo_vero_falso(!a.password.empty()) + ")");
  Risultato<EsitoSpecchio> esito = [&] {
    const auto percorsi = pf::percorsi_da_testi(a.radici);
    ContestoAvanzamento avanzamento(a.avanzamento);
    return esegui_specchio(percorsi, a.destinazione, a.con_cache, a.elimina, a.password, avanzamento);
  }();
  if (!a.registra) return esito;
  // Success here means the run was not refused: with 5 files copied and 2 failed it still logs
  // FATTO, with "2 falliti".
  if (esito)
    scrivi_log("info", "specchio: FATTO in " + testo_durata_da(inizio) + ", " + std::to_string(esito->copiati) +
                           " copiati, " + std::to_string(esito->eliminati) + " eliminati, " +
                           std::to_string(esito->bytes_scritti) + " byte, " + std::to_string(esito->falliti.size()) +
                           " falliti");
  else
    scrivi_log("errore", "specchio: FALLITO dopo " + testo_durata_da(inizio) + ": " + esito.errore());
  return esito;
}

Risultato<EsitoSpecchio> specchio_decifra(const ArgomentiDecifraSpecchio& a) {
  const auto inizio = Cronometro::now();
  imposta_stop(false);
  if (a.registra) scrivi_log("info", "specchio decifra: " + a.origine + " -> " + a.destinazione);
  Risultato<EsitoSpecchio> esito = [&] {
    ContestoAvanzamento avanzamento(a.avanzamento);
    // An empty password is passed on as it is, with no check here.
    return decifra_specchio(a.origine, a.destinazione, a.password, avanzamento);
  }();
  if (!a.registra) return esito;
  if (esito)
    scrivi_log("info", "specchio decifra: FATTO in " + testo_durata_da(inizio) + ", " + std::to_string(esito->copiati) +
                           " file, " + std::to_string(esito->falliti.size()) + " falliti");
  else
    scrivi_log("errore", "specchio decifra: FALLITO: " + esito.errore());
  return esito;
}

}  // namespace parvex::specchio
