/*
 * Opens a console for a dependency step or a program install, then follows it until its outcome is
 * known. esegui_dipendenza and installa_programma check the request, launch through
 * apri_finestra_powershell and hand the returned FinestraPowerShell to a waiter thread. The waiter
 * loops in attendi_console over the exit code, the re-check of the work and the process id, then
 * logs the outcome and sends an event. Success comes from the re-check, never from the exit code,
 * which is only reported beside it. The two temporary files are removed before the launch and
 * again when the wait ends, so a handle serves one wait.
 */
#include "dipendenze/console.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>

#include "comune/utf8.h"
#include "dipendenze/dipendenze.h"
#include "dipendenze/programmi.h"
#include "comune/eccezioni.h"
#include "piattaforma/console.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "riconoscitori/testo_progetto.h"

namespace parvex {

namespace fs = std::filesystem;

namespace {

// Numbers the launches of this process: with the process id it gives every
// launch its own pair of files.
std::atomic<std::uint64_t> contatore_lanci{0};

const char* const CHIUSURA = "Chiudi pure questa finestra quando hai finito di leggere.";

// A text between double quotes with quotes, backslashes and control
// characters escaped, as the refusal log lines show outside input.
std::string tra_virgolette(std::string_view t) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while a line feed cannot
  // split the log line in two.
  std::string out = "\"";
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\0') {
      out += "\\0";
    } else if (b < 0x20 || b == 0x7F) {
      static const char esadecimali[] = "0123456789abcdef";
      out += "\\u{";
      if (b >= 0x10) out += esadecimali[b >> 4];
      out += esadecimali[b & 15];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The POSIX form of a command as a log line shows it.
std::string testo_parole(const std::vector<std::string>& parole) {
  std::string out;
  for (const auto& p : parole) {
    if (!out.empty()) out += ' ';
    // An empty word counts as not simple: without its quotes it would vanish from the line.
    const bool semplice = !p.empty() && p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                            "0123456789+-._/=:@") == std::string::npos;
    out += semplice ? p : apici_posix(p);
  }
  return out;
}

// Picks the form that the console of this platform is given, so the log shows the command that is
// really run.
std::string testo_comando(const ComandoConsole& c) {
  return piattaforma::console_powershell() ? c.powershell : testo_parole(c.parole);
}

// These kinds must stay the same as those comando_console_passo accepts: avvia_passo joins the
// result to a path without testing it for null, relying on that earlier check.
const char* marcatore(std::string_view genere) {
  if (genere == "npm") return "package.json";
  if (genere == "cargo") return "Cargo.toml";
  if (genere == "pip") return "requirements.txt";
  if (genere == "pyproject") return "pyproject.toml";
  return nullptr;
}

// A decimal integer: an optional sign ("-" only when allowed), then digits.
std::optional<std::int64_t> intero(std::string_view t, bool con_meno) {
  bool negativo = false;
  // When a minus is not allowed it is left in place, and the digit loop below then rejects the
  // text.
  if (!t.empty() && (t[0] == '+' || (con_meno && t[0] == '-'))) {
    negativo = t[0] == '-';
    t.remove_prefix(1);
  }
  // Catches both an empty text and a sign with nothing after it.
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing inside the loop also keeps v from overflowing, however many digits follow: v is at
    // most 2^33 before each multiplication by ten. The callers narrow the result to their own
    // 32-bit range.
    if (v > (1ull << 33)) return std::nullopt;  // beyond every 32-bit value
  }
  return negativo ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// A file that cannot be read is simply no text: during a wait that is the normal state until the
// console has written it.
std::optional<std::string> testo_file(const fs::path& file) {
  auto t = piattaforma::leggi_file(file);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// A failure is ignored on purpose: the file is often not there, and no caller could do anything
// about it.
void rimuovi(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}


// Runs corpo on a detached thread, or through the caller's own starter when the options hold one.
// Nobody joins the thread, so corpo must own everything it uses. A thread that cannot be created
// comes back as an error, not as an exception.
Esito avvia_thread(const OpzioniConsole& opzioni, std::function<void()> corpo) {
  if (opzioni.avvia_thread) return opzioni.avvia_thread(std::move(corpo));
  try {
    // What the wait meets (memory exhausted, say) never ends the process.
    std::thread([corpo = std::move(corpo)] {
      std::exception_ptr e;
      trattieni_eccezioni(e, corpo);
    }).detach();
  } catch (const std::exception& e) {
    return errore("attesa_non_avviabile", e.what());
  }
  return {};
}

}  // namespace

Json json_esito_passo(const EsitoPassoDipendenza& e) {
  return e;
}

Json json_esito_installazione(const EsitoInstallazione& e) {
  return e;
}

std::string testo_codice(const std::optional<std::int32_t>& codice) {
  return codice ? "Some(" + std::to_string(*codice) + ")" : "None";
}

// The format is fixed text that is printed for the caller, for example "soddisfatto=false
// codice=None" when the wait ran out.
std::string riga_esito_passo(const EsitoAttesa& esito) {
  return std::string("soddisfatto=") + (esito.soddisfatto ? "true" : "false") + " codice=" + testo_codice(esito.codice);
}

Risultato<FinestraPowerShell> apri_finestra_powershell(const ComandoConsole& comando,
                                                       const std::optional<fs::path>& cartella,
                                                       const std::string& messaggio_errore,
                                                       const std::string& messaggio_chiusura,
                                                       const OpzioniConsole& opzioni) {
  // The atomic increment gives two launches made at the same moment different numbers, and so
  // different files.
  const std::uint64_t n = contatore_lanci.fetch_add(1);
  const std::uint32_t p = piattaforma::id_processo();
  auto temporanea = piattaforma::cartella_temporanea_utente();
  if (!temporanea) return errore("powershell_non_avviabile", temporanea.errore());
  const std::string suffisso = std::to_string(p) + "_" + std::to_string(n) + ".txt";
  FinestraPowerShell f;
  f.file_esito = *temporanea / ("parvex_esito_" + suffisso);
  f.file_pid = *temporanea / ("parvex_pid_" + suffisso);
  // An earlier process may have had the same id and left files with these names. An old exit code
  // would end the new wait at its first look, so both files go before the console starts.
  rimuovi(f.file_esito);
  rimuovi(f.file_pid);

  ParametriScript ps;
  ps.file_pid = piattaforma::testo_percorso(f.file_pid);
  ps.file_esito = piattaforma::testo_percorso(f.file_esito);
  ps.messaggio_errore = messaggio_errore;
  ps.messaggio_chiusura = messaggio_chiusura;
  ps.pausa_errore_secondi = opzioni.pausa_errore_secondi;
  std::optional<std::string> testo_cartella;
  // The console starts in the temporary folder: a relative folder is made
  // absolute against the program's own working folder first.
  if (cartella) {
    // If the path cannot be made absolute it is passed on as it was given, and the launch still
    // goes ahead.
    std::error_code ec;
    const fs::path assoluta = fs::absolute(*cartella, ec);
    testo_cartella = piattaforma::testo_percorso(ec ? *cartella : assoluta);
  }
  // A null pointer tells the script builders that no folder was asked for. It points into
  // testo_cartella, which therefore has to outlive both calls below.
  const std::string* c = testo_cartella ? &*testo_cartella : nullptr;
  const std::string script = piattaforma::console_powershell() ? script_powershell(comando.powershell, c, ps)
                                                               : script_posix(comando.parole, c, ps);

  // Where the console's output stays for the user to read when it has no
  // window of its own (POSIX without a terminal emulator); it outlives the wait.
  auto avviato = piattaforma::apri_console(script, *temporanea, *temporanea / ("parvex_console_" + suffisso));
  if (!avviato) {
    // The layer's own code gives way to ours; another error is the detail whole.
    return errore("powershell_non_avviabile", avviato.codice_errore() == "console_non_avviabile"
                                                  ? avviato.dettaglio_errore()
                                                  : avviato.errore());
  }
  // The start is read from the same clock that processo_terminato uses, because the grace period
  // is the difference between the two readings.
  f.avvio = opzioni.attesa.adesso();
  return f;
}

// Nothing is returned for a file that is absent, still empty or not a number, and the wait then
// looks again on its next pass. White space around the number is dropped, so "0\r\n" reads as 0,
// while 4000000000 is out of range and gives nothing.
std::optional<std::int32_t> leggi_esito(const fs::path& file) {
  const auto t = testo_file(file);
  if (!t || !utf8_valido(*t)) return std::nullopt;
  const auto v = intero(taglia_spazi(*t), true);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Once a process id can be read, it alone decides and the grace period no longer counts. Until
// then the console is taken to be running, so that a slow start is not mistaken for an end.
bool processo_terminato(const FinestraPowerShell& finestra, const ParametriAttesa& parametri) {
  std::optional<std::uint32_t> pid;
  if (const auto t = testo_file(finestra.file_pid); t && utf8_valido(*t)) {
    const auto v = intero(taglia_spazi(*t), false);
    if (v && *v <= static_cast<std::int64_t>(UINT32_MAX)) pid = static_cast<std::uint32_t>(*v);
  }
  if (!pid) return parametri.adesso() - finestra.avvio > parametri.grazia;
  return !piattaforma::processo_attivo(*pid);
}

// Each pass looks at the exit code, then the work, then the process, and only then at the time, so
// even a limit of zero gets one full pass. Every way out of the loop goes through the removal of
// the two files.
EsitoAttesa attendi_console(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                            const std::function<bool()>& controllo, const ParametriAttesa& parametri) {
  const auto scadenza = parametri.adesso() + limite;
  EsitoAttesa esito;
  while (true) {
    if (const auto codice = leggi_esito(finestra.file_esito)) {
      // A written code ends the wait but does not settle the outcome: code 0 with the work still
      // missing gives soddisfatto=false and codice=Some(0).
      esito = {controllo(), codice};
      break;
    }
    // The console goes on while a pass looks at the work and at its process,
    // so it may write its code after the look above: the code is read again
    // once the pass has decided to stop, and an outcome carries every code
    // written before that decision. Work that is already done ends the
    // wait, even with the console open (and then, as a rule, no code yet).
    if (controllo()) {
      esito = {true, leggi_esito(finestra.file_esito)};
      break;
    }
    if (processo_terminato(finestra, parametri)) {
      // The process has ended: its code, if it wrote one, is there now.
      const auto codice = leggi_esito(finestra.file_esito);
      // The work is checked once more, since it may have been completed between the check above
      // and the end of the process.
      esito = {controllo(), codice};
      break;
    }
    if (parametri.adesso() < scadenza) {
      // The sleep is not shortened to fit the deadline, so a wait can overrun it by up to one
      // interval: with a limit of 5 s and passes every 2 s, the last pass comes at about 6 s.
      parametri.dormi(parametri.intervallo);
      continue;
    }
    // Time is up: the console is not closed, the wait merely stops following it and reports no
    // code.
    esito = {false, std::nullopt};
    break;
  }
  rimuovi(finestra.file_esito);
  rimuovi(finestra.file_pid);
  return esito;
}

EsitoAttesa attendi_installazione(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                                  const std::string& id, const ParametriAttesa& parametri) {
  // The lambda may capture by reference because attendi_console calls it only before returning.
  return attendi_console(finestra, limite, [&] { return programma_installato(id); }, parametri);
}

EsitoAttesa attendi_passo(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                          const std::string& genere, const fs::path& cartella, const ParametriAttesa& parametri) {
  return attendi_console(finestra, limite, [&] { return ricontrolla_passo(genere, cartella); }, parametri);
}

Risultato<FinestraPowerShell> avvia_passo(const std::string& genere, const fs::path& cartella,
                                          const OpzioniConsole& opzioni) {
  // The kind is checked before anything else, as marcatore below has a file name only for the
  // known kinds. For pyproject the command also depends on the folder, so a folder without
  // pyproject.toml is refused here already.
  const auto comando = comando_console_passo(genere, cartella);
  if (!comando) {
    scrivi_log("errore", "dipendenza: RIFIUTATO genere sconosciuto: " + tra_virgolette(genere));
    return errore("passo_non_valido");
  }
  const std::string testo_cartella = piattaforma::testo_percorso(cartella);
  const char* file = marcatore(genere);
  std::error_code ec;
  // The NUL test comes first so that such a path never reaches the file system call.
  if (piattaforma::percorso_con_nul(cartella) || !fs::is_regular_file(cartella / file, ec)) {
    scrivi_log("errore", "dipendenza: " + testo_cartella + " non contiene " + file);
    return errore("cartella_non_valida");
  }
  scrivi_log("info", "dipendenza: lancio " + genere + " in " + testo_cartella + " (" + testo_comando(*comando) + ")");
  return apri_finestra_powershell(*comando, cartella, "NON RIUSCITO. Il messaggio di errore e qui sopra.", CHIUSURA,
                                  opzioni);
}

// The arguments are taken by value because this runs on a thread that outlives the call that
// started it.
void segui_passo(FinestraPowerShell finestra, std::string genere, fs::path cartella,
                 std::shared_ptr<DestinazioneEventi> eventi, OpzioniConsole opzioni) {
  const EsitoAttesa esito = attendi_passo(finestra, opzioni.limite_passo, genere, cartella, opzioni.attesa);
  const std::string testo_cartella = piattaforma::testo_percorso(cartella);
  if (esito.soddisfatto)
    scrivi_log("info", "dipendenza: " + genere + " FATTO in " + testo_cartella);
  else
    scrivi_log("errore", "dipendenza: " + genere + " NON riuscito in " + testo_cartella + " (uscito con " +
                             testo_codice(esito.codice) + ")");
  // The event is sent on failure and timeout as well; it is how the receiver learns that the step
  // is over.
  invia_evento(eventi, "dipendenza-esito",
               json_esito_passo(EsitoPassoDipendenza{genere, testo_cartella, esito.soddisfatto, esito.codice}));
}

void segui_installazione(FinestraPowerShell finestra, std::string id, std::shared_ptr<DestinazioneEventi> eventi,
                         OpzioniConsole opzioni) {
  const EsitoAttesa esito = attendi_installazione(finestra, opzioni.limite_installazione, id, opzioni.attesa);
  if (esito.soddisfatto)
    scrivi_log("info", "installa: " + id + " INSTALLATO (winget uscito con " + testo_codice(esito.codice) + ")");
  else
    scrivi_log("errore", "installa: " + id + " NON riuscito (winget uscito con " + testo_codice(esito.codice) + ")");
  invia_evento(eventi, "installazione-esito",
               json_esito_installazione(EsitoInstallazione{id, esito.soddisfatto, esito.codice}));
}

// Errors found before or during the launch are returned at once; whatever happens after that
// reaches the caller only through the event.
Esito esegui_dipendenza(std::shared_ptr<DestinazioneEventi> eventi, const std::string& genere,
                        const std::string& cartella, const OpzioniConsole& opzioni) {
  const fs::path percorso = piattaforma::percorso_da_testo(cartella);
  auto finestra = avvia_passo(genere, percorso, opzioni);
  if (!finestra) return finestra.errore_da_passare();
  // The handle moves into the closure and from there into segui_passo, so the waiter is its one
  // owner. The shared pointer is copied, which keeps the event target alive for as long as the
  // wait lasts.
  auto avviato = avvia_thread(opzioni, [f = std::move(*finestra), genere, percorso, eventi, opzioni]() mutable {
    segui_passo(std::move(f), std::move(genere), std::move(percorso), std::move(eventi), std::move(opzioni));
  });
  // The console is already open at this point and keeps running; only the thread that would follow
  // it is missing, so the caller gets the error in place of an event.
  if (!avviato) {
    scrivi_log("errore", "dipendenza: attesa non avviabile per " + genere + " in " + cartella + ": " + avviato.errore());
    return avviato;
  }
  return {};
}

Esito installa_programma(std::shared_ptr<DestinazioneEventi> eventi, const std::string& id,
                         const OpzioniConsole& opzioni) {
  // The id is checked here, before it is written into any command; a refused one is logged in
  // escaped form and nothing is launched.
  auto comando = comando_installazione(id);
  if (!comando) {
    scrivi_log("errore", "installa: RIFIUTATO identificativo non valido: " + tra_virgolette(id));
    return comando.errore_da_passare();
  }
  scrivi_log("info", "installa: lancio " + *comando);
  // The PowerShell form is the whole command line, while in the POSIX form the id stays a word of
  // its own.
  const ComandoConsole console{
      *comando, {"winget", "install", "--id", id, "--accept-package-agreements", "--accept-source-agreements"}};
  // An install belongs to no project, so no folder is passed.
  auto finestra = apri_finestra_powershell(console, std::nullopt,
                                           "INSTALLAZIONE NON RIUSCITA. Il messaggio di winget e qui sopra.", CHIUSURA,
                                           opzioni);
  if (!finestra) return finestra.errore_da_passare();
  auto avviato = avvia_thread(opzioni, [f = std::move(*finestra), id, eventi, opzioni]() mutable {
    segui_installazione(std::move(f), std::move(id), std::move(eventi), std::move(opzioni));
  });
  if (!avviato) {
    scrivi_log("errore", "installa: attesa non avviabile per " + id + ": " + avviato.errore());
    return avviato;
  }
  return {};
}

}  // namespace parvex
