#pragma once
// Progress of long jobs and the process-wide stop flag.
//
// A caller builds a ContestoAvanzamento around a callback and hands it to one
// job. The job fills the counters and sends records: a phase record at once
// whenever it enters a phase, per-item records at most once every 120 ms
// (the caller-side throttle `e_ora_di_segnalare`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "comune/json.h"

namespace parvex {

struct Avanzamento {
  std::string fase;
  std::uint64_t file = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytes_totali = 0;
  std::string corrente;
  std::uint64_t file_totali = 0;
  std::uint64_t bytes_file = 0;
  std::uint64_t bytes_file_totali = 0;
  // The job the record belongs to: the command interface fills it as the
  // record leaves as an event; the jobs themselves leave it empty.
  std::string lavoro;
};
PARVEX_JSON_RECORD(Avanzamento, fase, file, bytes, bytes_totali, corrente, file_totali, bytes_file, bytes_file_totali,
                   lavoro)

Json json_avanzamento(const Avanzamento& a);

using OrologioAvanzamento = std::function<std::chrono::steady_clock::time_point()>;

struct ContestoAvanzamento {
  explicit ContestoAvanzamento(std::function<void(const Avanzamento&)> callback,
                               OrologioAvanzamento orologio = {});

  std::function<void(const Avanzamento&)> callback;
  std::uint64_t bytes_totali = 0;
  std::uint64_t file_totali = 0;
  std::uint64_t file = 0;
  std::uint64_t saltati_per_flag = 0;
  std::uint64_t cambiati_durante = 0;
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::time_point ultima_emissione;

  // The clock used for the throttle; steady_clock unless a test injects one.
  std::chrono::steady_clock::time_point adesso() const;
  // True when 120 ms have passed since the last record.
  bool e_ora_di_segnalare() const;

 private:
  OrologioAvanzamento orologio_;
};

inline constexpr std::chrono::milliseconds INTERVALLO_AVANZAMENTO{120};
// Files from this size on get a per-file bar.
inline constexpr std::uint64_t SOGLIA_BYTES_FILE = 8388608;

// Builds a record from the reporter's counters and hands it to the callback;
// no throttle of its own.
void segnala_avanzamento(ContestoAvanzamento& ctx, const std::string& fase, const std::string& corrente,
                         std::uint64_t bytes_file, std::uint64_t bytes_file_totali);
// A phase record: sent at once, empty `corrente`, per-file values 0.
void segnala_fase(ContestoAvanzamento& ctx, const std::string& fase);
// A per-item record, sent only when the throttle allows.
void segnala_se_e_ora(ContestoAvanzamento& ctx, const std::string& fase, const std::string& corrente,
                      std::uint64_t bytes_file = 0, std::uint64_t bytes_file_totali = 0);
// The per-file total as records carry it: the size from 8 MiB on, else 0.
inline std::uint64_t bytes_file_totali_per(std::uint64_t dimensione) {
  return dimensione >= SOGLIA_BYTES_FILE ? dimensione : 0;
}

// A reporter whose callback does nothing (the command line's).
ContestoAvanzamento avanzamento_muto();

// The job stop flag: set by the user's Stop, cleared by the commands that
// start a stoppable job, tested by the analysis and the mirror.
extern std::atomic<bool> stop_lavoro;
inline bool fermato_richiesto() { return stop_lavoro.load(std::memory_order_relaxed); }
inline void imposta_stop(bool valore) { stop_lavoro.store(valore, std::memory_order_relaxed); }
// The user's Stop: logs the request, then sets the flag.
void ferma_lavoro();

}  // namespace parvex
