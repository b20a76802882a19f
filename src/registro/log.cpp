/*
 * Sends each log message to a file, to standard output or standard error, and to a bounded list in
 * memory, and formats the durations and quoted texts that go into messages. scrivi_log shortens
 * the message, stamps it with local time and then serves the three destinations in turn; a failure
 * on the file does not keep the line from the other two. The list is shared between threads under
 * blocco_memoria, while the file is opened and closed anew for each line.
 */
#include "registro/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "piattaforma/piattaforma.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

std::atomic<EcoLog> eco_log{EcoLog::uscita};

// Guards the vector behind memoria(): take it before calling memoria() and hold it for as long as
// the reference is used.
std::mutex blocco_memoria;
std::vector<VoceLog>& memoria() {
  // Never destroyed: a task still running while the process ends may log.
  static std::vector<VoceLog>& voci = *new std::vector<VoceLog>;
  return voci;
}

std::string istante_adesso() {
  const pf::DataOra t = pf::ora_locale();
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.anno, t.mese, t.giorno, t.ora,
                t.minuto, t.secondo, t.millisecondo);
  return b;
}

// Where the file goes, and whether the folder is the shared temporary one
// (then the file must not be reached through a planted link).
struct DoveLog {
  fs::path file;
  bool in_temporanea;
};

DoveLog dove_log() {
  if (auto locale = pf::cartella_dati_locali()) return {*locale / "Parvex" / "parvex.log", false};
  auto tmp = pf::cartella_temporanea_utente();
  const fs::path base = tmp ? *tmp : pf::cartella_temporanea();
  return {base / "Parvex" / "parvex.log", true};
}

// Trailing zeros off a fraction of `cifre` digits.
std::string frazione(std::uint64_t resto, int cifre) {
  if (resto == 0) return "";
  std::string s = std::to_string(resto);
  s.insert(0, static_cast<std::size_t>(cifre) - s.size(), '0');
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

// A cut that does not split a UTF-8 sequence: `i` moves back over
// continuation bytes (at most three, so that text that is not UTF-8 still
// ends its search at once).
std::size_t confine_carattere(std::string_view t, std::size_t i) {
  for (int n = 0; n < 3 && i > 0 && i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80; ++n) --i;
  return i;
}

constexpr std::size_t TESTA_MESSAGGIO = 4096, CODA_MESSAGGIO = 2048;

// Keeps the head and the tail and states how many bytes went between them. An ASCII message of
// 10000 bytes, when over the limit, keeps bytes 0 to 4095 and 7952 to the end, and the mark says
// 3856. Both cuts move only backwards, so the tail may grow by up to three bytes.
void limita_messaggio(std::string& m) {
  if (m.size() <= MESSAGGIO_LOG_MASSIMO) return;
  const std::size_t testa = confine_carattere(m, TESTA_MESSAGGIO);
  const std::size_t coda = confine_carattere(m, m.size() - CODA_MESSAGGIO);
  const std::string segno = " [\xE2\x80\xA6 " + std::to_string(coda - testa) + " byte tagliati \xE2\x80\xA6] ";
  m = m.substr(0, testa) + segno + m.substr(coda);
}

}  // namespace

Json json_voce_log(const VoceLog& v) {
  return v;
}

fs::path percorso_file_log() { return dove_log().file; }

std::string percorso_log() { return pf::testo_percorso(percorso_file_log()); }

void scrivi_log(const std::string& livello, std::string messaggio) {
  limita_messaggio(messaggio);
  VoceLog voce{istante_adesso(), livello, std::move(messaggio)};
  // Built before `voce` is moved into the list below, which would leave its strings unspecified.
  const std::string riga = voce.istante + " [" + voce.livello + "] " + voce.messaggio + "\n";

  const DoveLog dove = dove_log();
  if (dove.in_temporanea && !pf::cartella_temporanea_utente()) {
    // No folder of our own under the temporary folder: no file.
  } else {
    // The error is dropped on purpose: if the folder cannot be made, opening the file fails too
    // and the line still reaches the stream and the list.
    std::error_code ec;
    fs::create_directories(dove.file.parent_path(), ec);
    pf::File::Opzioni opz;
    opz.senza_seguire_collegamenti = dove.in_temporanea;
    opz.solo_proprietario = dove.in_temporanea;
    if (auto f = pf::File::apri(dove.file, pf::File::Modo::aggiunta, opz)) {
      (void)f->scrivi(riga.data(), riga.size());  // one write per line
      (void)f->chiudi();
    }
  }

  if (eco_log.load() == EcoLog::errori) pf::scrivi_stderr(riga);
  else pf::scrivi_stdout(riga);

  std::lock_guard<std::mutex> g(blocco_memoria);
  auto& voci = memoria();
  voci.push_back(std::move(voce));
  // Drops the oldest entries from the front, so the list never stays above VOCI_LOG_IN_MEMORIA.
  if (voci.size() > VOCI_LOG_IN_MEMORIA)
    voci.erase(voci.begin(), voci.begin() + static_cast<std::ptrdiff_t>(voci.size() - VOCI_LOG_IN_MEMORIA));
}

void imposta_eco_log(EcoLog eco) { eco_log.store(eco); }

std::vector<VoceLog> leggi_log() {
  std::lock_guard<std::mutex> g(blocco_memoria);
  // Returns a copy, made while the lock is still held, so the caller can read it freely as other
  // threads log.
  return memoria();
}

void svuota_log() {
  {
    std::lock_guard<std::mutex> g(blocco_memoria);
    memoria().clear();
  }
  std::error_code ec;
  fs::remove(percorso_file_log(), ec);
}

void svuota_log_utente() {
  // Clearing comes first, or the note would be erased with the rest.
  svuota_log();
  scrivi_log("info", "registro svuotato dall'utente");
}

std::string data_ora_per_nome() {
  const pf::DataOra t = pf::ora_locale();
  char b[32];
  // Uses hyphens in the time because Windows file names cannot hold colons. Two calls within the
  // same minute give the same text.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d_%02d-%02d", t.anno, t.mese, t.giorno, t.ora, t.minuto);
  return b;
}

// Picks the largest unit that gives a whole part of at least 1: 1050000 ns gives "1.05ms", 999 ns
// stays "999ns". A negative duration counts as zero.
std::string testo_durata(std::chrono::nanoseconds durata) {
  const std::uint64_t ns = durata.count() < 0 ? 0 : static_cast<std::uint64_t>(durata.count());
  const std::uint64_t s = ns / 1000000000ull, resto = ns % 1000000000ull;
  if (s > 0) return std::to_string(s) + frazione(resto, 9) + "s";
  if (ns >= 1000000ull) return std::to_string(ns / 1000000ull) + frazione(ns % 1000000ull, 6) + "ms";
  if (ns >= 1000ull) return std::to_string(ns / 1000ull) + frazione(ns % 1000ull, 3) + "\xC2\xB5s";
  return std::to_string(ns) + "ns";
}

std::string testo_durata_da(std::chrono::steady_clock::time_point inizio) {
  return testo_durata(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - inizio));
}

std::string testo_per_log(const std::string& t) {
  std::string out = "\"";
  for (const char ch : t) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string lista_per_log(const std::vector<std::string>& testi) {
  std::string out = "[";
  for (std::size_t i = 0; i < testi.size(); ++i) {
    if (i) out += ", ";
    out += testo_per_log(testi[i]);
  }
  return out + "]";
}

}  // namespace parvex
