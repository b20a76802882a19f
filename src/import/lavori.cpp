/*
 * Drives the archive jobs: each takes an argument struct, turns its texts into paths and makes one
 * call to the operation that does the work. Paths are checked first, so a refused one reaches no
 * operation. The reading jobs then share a pattern: a session local to the job carries the
 * manifest bound and must be limited before it is passed on. The inspection and both imports do
 * this inside a lambda, so a refusal and a failed operation leave by the same way and are logged
 * in one place.
 */
#include "import/lavori.h"

#include <chrono>

#include "archivio/lettore.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::import {

namespace {
namespace pf = piattaforma;
using Cronometro = std::chrono::steady_clock;

// With no value the session is left as constructed, so the reader's own bound applies.
void limita(SessioneArchivio& sessione, const std::optional<std::size_t>& manifesto_massimo) {
  if (manifesto_massimo) sessione.limita_manifesto(*manifesto_massimo);
}

// The options hold only a pointer to the session: it must outlive every use of them, so callers
// keep both in the same scope.
OpzioniImport opzioni(SessioneArchivio& sessione) {
  OpzioniImport o;
  o.sessione = &sessione;
  return o;
}

// An archive or a destination whose path ends a name in a dot or a blank
// (nomi_file.h) is refused before anything is read or made.
std::optional<Errore> percorsi_non_tenibili(const std::string& archivio, const std::string* destinazione) {
  // The archive is tested first: when both paths are bad, the error returned is the archive's. A
  // null destination means the job writes nowhere.
  if (auto e = pf::percorso_dato_non_tenibile(pf::percorso_da_testo(archivio))) return e;
  if (destinazione) return pf::percorso_dato_non_tenibile(pf::percorso_da_testo(*destinazione));
  return std::nullopt;
}
}  // namespace

Risultato<AnteprimaArchivio> ispeziona_archivio(const ArgomentiIspezione& a) {
  if (a.registra)
    scrivi_log("info", "ispeziona: " + a.archivio + " -> " + a.destinazione.value_or("(solo lettura)"));
  std::optional<std::filesystem::path> dest;
  if (a.destinazione) dest = pf::percorso_da_testo(*a.destinazione);
  const auto archivio = pf::percorso_da_testo(a.archivio);
  auto esito = [&]() -> Risultato<AnteprimaArchivio> {
    if (auto e = percorsi_non_tenibili(a.archivio, a.destinazione ? &*a.destinazione : nullptr)) return *e;
    // Without a bound no session is made here, and the operation is called without that argument.
    if (!a.manifesto_massimo) return esamina_archivio(archivio, a.password, dest);
    SessioneArchivio sessione;
    sessione.limita_manifesto(*a.manifesto_massimo);
    return esamina_archivio(archivio, a.password, dest, &sessione);
  }();
  if (!esito && a.registra) scrivi_log("errore", "ispeziona: FALLITO: " + esito.errore());
  return esito;
}

Risultato<std::string> testo_ispezione(const AnteprimaArchivio& anteprima, std::size_t massimo, bool registra) {
  std::string testo;
  bool troppo = false;
  scrivi_anteprima_archivio(anteprima, false, [&](std::string_view t) {
    // The callback cannot stop the writer, so pieces keep coming after the refusal. Without this
    // test a short one would fit the emptied text and be appended.
    if (troppo) return;
    // The text never grows past the bound, so this subtraction cannot wrap, while adding the two
    // sizes could. With a bound of 10 and 7 bytes held, a piece of 3 still fits and one of 4 is
    // refused.
    if (t.size() > massimo - testo.size()) {
      troppo = true;
      // Swapping with a temporary gives the buffer back at once; clear() would usually keep its
      // capacity while the writer runs on.
      std::string().swap(testo);
      return;
    }
    testo.append(t);
  });
  if (!troppo) return testo;
  auto e = errore("manifesto_non_valido",
                  "manifest too large to answer: more than " + std::to_string(massimo) + " bytes of JSON");
  if (registra) scrivi_log("errore", "ispeziona: FALLITO: " + e.testo);
  return e;
}

Risultato<std::vector<AnelloCatena>> catena_archivio(const ArgomentiCatena& a) {
  // This refusal returns before the shared outcome lines below, so it logs its own.
  if (auto e = percorsi_non_tenibili(a.archivio, nullptr)) {
    if (a.registra) scrivi_log("errore", "catena: " + a.archivio + " -> " + e->testo);
    return *e;
  }
  SessioneArchivio sessione;
  limita(sessione, a.manifesto_massimo);
  auto esito = risolvi_catena(pf::percorso_da_testo(a.archivio), PasswordCatena{a.password, a.password_base}, &sessione);
  if (!a.registra) return esito;
  if (esito)
    scrivi_log("info", "catena: " + a.archivio + " -> " + std::to_string(esito->size()) + " anelli");
  else
    scrivi_log("errore", "catena: " + a.archivio + " -> " + esito.errore());
  return esito;
}

Risultato<EsitoImport> importa_archivio(const ArgomentiImport& a) {
  // Taken before the path check, so the logged duration covers the whole job; a steady clock is
  // not moved by changes to the system time.
  const auto inizio = Cronometro::now();
  // Nothing in the import tests the stop flag, yet this command clears it
  // as it begins, as every command that starts a long job does: a Stop left
  // pending is dropped here (the chain import leaves it as it is).
  imposta_stop(false);
  if (a.registra)
    scrivi_log("info", "importa: " + a.archivio + " -> " + a.destinazione +
                           " (memoria=" + testo_vero_falso(a.ripristina_memoria) +
                           " sostituisci=" + testo_vero_falso(a.sostituisci) + ")");
  // The session and the progress context end with the lambda, before the outcome line is written.
  Risultato<EsitoImport> esito = [&]() -> Risultato<EsitoImport> {
    if (auto e = percorsi_non_tenibili(a.archivio, &a.destinazione)) return *e;
    ContestoAvanzamento avanzamento(a.avanzamento);
    SessioneArchivio sessione;
    limita(sessione, a.manifesto_massimo);
    // `password_base` is not passed on: for a single archive it has no effect.
    return ripristina_archivio(pf::percorso_da_testo(a.archivio), a.password, pf::percorso_da_testo(a.destinazione),
                               {.ripristina_memoria = a.ripristina_memoria, .sostituisci = a.sostituisci}, avanzamento,
                               opzioni(sessione));
  }();
  if (!a.registra) return esito;
  if (esito) scrivi_log("info", "importa: FATTO in " + testo_durata_da(inizio));
  else
    scrivi_log("errore", "importa: FALLITO dopo " + testo_durata_da(inizio) + ": " + esito.errore());
  return esito;
}

Risultato<EsitoImport> importa_catena(const ArgomentiImport& a) {
  const auto inizio = Cronometro::now();
  if (a.registra) scrivi_log("info", "importa catena: " + a.archivio + " -> " + a.destinazione);
  Risultato<EsitoImport> esito = [&]() -> Risultato<EsitoImport> {
    if (auto e = percorsi_non_tenibili(a.archivio, &a.destinazione)) return *e;
    ContestoAvanzamento avanzamento(a.avanzamento);
    SessioneArchivio sessione;
    limita(sessione, a.manifesto_massimo);
    OpzioniImport o = opzioni(sessione);
    // The base password travels in the options, while the main one is an argument of its own.
    o.password_base = a.password_base;
    return ripristina_catena(pf::percorso_da_testo(a.archivio), a.password, pf::percorso_da_testo(a.destinazione),
                             {.ripristina_memoria = a.ripristina_memoria, .sostituisci = a.sostituisci}, avanzamento,
                             o);
  }();
  if (!a.registra) return esito;
  // Success logs the duration and the count of extracted files; failure, unlike the single
  // import's, gives only the error.
  if (esito)
    scrivi_log("info", "importa catena: FATTO in " + testo_durata_da(inizio) + ", " +
                           std::to_string(esito->file_estratti) + " file");
  else
    scrivi_log("errore", "importa catena: FALLITO: " + esito.errore());
  return esito;
}

}  // namespace parvex::import
