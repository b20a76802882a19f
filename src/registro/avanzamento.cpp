/*
 * Carries progress from a running job to whoever watches it, together with the flag that asks the
 * job to stop. The job updates the counters in its ContestoAvanzamento; phase and per-item records
 * both pass through segnala_avanzamento, which copies the counters, calls the callback on the
 * job's own thread and restarts the throttle interval.
 */
#include "registro/avanzamento.h"

#include "registro/log.h"

namespace parvex {

std::atomic<bool> stop_lavoro{false};

void ferma_lavoro() {
  scrivi_log("info", "ferma: richiesto dall'utente");
  imposta_stop(true);
}

Json json_avanzamento(const Avanzamento& a) {
  return a;
}

ContestoAvanzamento::ContestoAvanzamento(std::function<void(const Avanzamento&)> cb, OrologioAvanzamento orologio)
    : callback(std::move(cb)), orologio_(std::move(orologio)) {
  // Set in the body because orologio_ is declared after ultima_emissione and would not yet be
  // constructed in the initializer list. The first throttled record thus waits a full interval
  // from here.
  ultima_emissione = adesso();
}

std::chrono::steady_clock::time_point ContestoAvanzamento::adesso() const {
  return orologio_ ? orologio_() : std::chrono::steady_clock::now();
}

bool ContestoAvanzamento::e_ora_di_segnalare() const {
  return adesso() - ultima_emissione >= INTERVALLO_AVANZAMENTO;
}

void segnala_avanzamento(ContestoAvanzamento& ctx, const std::string& fase, const std::string& corrente,
                         std::uint64_t bytes_file, std::uint64_t bytes_file_totali) {
  Avanzamento a;
  a.fase = fase;
  a.file = ctx.file;
  a.bytes = ctx.bytes;
  a.bytes_totali = ctx.bytes_totali;
  a.corrente = corrente;
  a.file_totali = ctx.file_totali;
  a.bytes_file = bytes_file;
  a.bytes_file_totali = bytes_file_totali;
  if (ctx.callback) ctx.callback(a);
  // Read after the callback returns, so a slow callback's own time does not use up the interval.
  ctx.ultima_emissione = ctx.adesso();
}

void segnala_fase(ContestoAvanzamento& ctx, const std::string& fase) {
  segnala_avanzamento(ctx, fase, std::string(), 0, 0);
}

void segnala_se_e_ora(ContestoAvanzamento& ctx, const std::string& fase, const std::string& corrente,
                      std::uint64_t bytes_file, std::uint64_t bytes_file_totali) {
  if (ctx.e_ora_di_segnalare()) segnala_avanzamento(ctx, fase, corrente, bytes_file, bytes_file_totali);
}

ContestoAvanzamento avanzamento_muto() {
  return ContestoAvanzamento([](const Avanzamento&) {});
}

}  // namespace parvex
