#pragma once
// The program's log: every entry goes to the log file, to standard output and
// to the in-memory list that the log viewer reads (the newest 2000 entries).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "comune/json.h"

namespace parvex {

struct VoceLog {
  std::string istante;  // local time, "%Y-%m-%d %H:%M:%S.mmm"
  std::string livello;  // "info", "avviso" or "errore"
  std::string messaggio;
};
PARVEX_JSON_RECORD(VoceLog, istante, livello, messaggio)

Json json_voce_log(const VoceLog& voce);

inline constexpr std::size_t VOCI_LOG_IN_MEMORIA = 2000;
// The most one entry's message keeps, in memory, in the file and on the
// echo: a longer one keeps its first 4 KiB and its last 2 KiB (where the
// outcome and the counts stand), with the mark " [… N byte tagliati …] "
// in between.
inline constexpr std::size_t MESSAGGIO_LOG_MASSIMO = 8192;

// Records one entry; never fails (a file that cannot be written is passed over).
void scrivi_log(const std::string& livello, std::string messaggio);

// Where each entry's line is echoed: standard output (the window, and the
// dependency step's command line, whose launch line comes before its
// outcome line), or standard error in the command-line modes that print
// JSON, so that their standard output carries the result alone.
enum class EcoLog { uscita, errori };
void imposta_eco_log(EcoLog eco);
// A copy of the in-memory entries, oldest first.
std::vector<VoceLog> leggi_log();
// Empties the in-memory list and deletes the log file.
void svuota_log();
// The same at the user's request, then writes the entry that starts the new
// log.
void svuota_log_utente();

// LOCALAPPDATA\Parvex\parvex.log; under the user's temporary folder when
// there is no local application data folder. Worked out anew at every call.
std::filesystem::path percorso_file_log();
std::string percorso_log();

// The local date and time as "%Y-%m-%d_%H-%M", for archive names.
std::string data_ora_per_nome();
// An elapsed time in the largest unit that fits: "1.5s", "250.5µs", "0ns".
std::string testo_durata(std::chrono::nanoseconds durata);
// The time since `inizio`, as testo_durata writes it (the jobs' closing
// log lines).
std::string testo_durata_da(std::chrono::steady_clock::time_point inizio);
// "true" or "false", as the jobs' opening log lines write a switch.
inline const char* testo_vero_falso(bool b) { return b ? "true" : "false"; }

// A text as log lines quote it: in double quotes, with backslash, quote and
// control characters escaped.
std::string testo_per_log(const std::string& testo);
// A list of texts as log lines write it: ["a", "b\\c"].
std::string lista_per_log(const std::vector<std::string>& testi);

}  // namespace parvex
