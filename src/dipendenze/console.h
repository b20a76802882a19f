#pragma once
// The console runner: program installs (winget) and dependency steps run in
// a visible console so that the user sees their output. The program does not
// own the console's process; it learns the outcome from two small files in
// the user's temporary folder (the console's process id and its exit code)
// and by running the step's own check again. A waiter thread per launch
// polls them and reports the outcome as an event.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "comune/json.h"
#include "comune/risultato.h"
#include "dipendenze/script_console.h"
#include "registro/eventi.h"

namespace parvex {

using Orologio = std::chrono::steady_clock;

// The handle of one launched console, owned by whoever waits for it.
struct FinestraPowerShell {
  std::filesystem::path file_esito;
  std::filesystem::path file_pid;
  Orologio::time_point avvio;
};

struct EsitoAttesa {
  bool soddisfatto = false;
  std::optional<std::int32_t> codice;
};

struct EsitoPassoDipendenza {
  std::string genere;
  std::string cartella;
  bool soddisfatto = false;
  std::optional<std::int32_t> codice;
};
PARVEX_JSON_RECORD(EsitoPassoDipendenza, genere, cartella, soddisfatto, codice)

struct EsitoInstallazione {
  std::string id;
  bool installato = false;
  std::optional<std::int32_t> codice;
};
PARVEX_JSON_RECORD(EsitoInstallazione, id, installato, codice)

Json json_esito_passo(const EsitoPassoDipendenza& e);
Json json_esito_installazione(const EsitoInstallazione& e);

inline constexpr std::chrono::seconds LIMITE_PASSO{7200};
inline constexpr std::chrono::seconds LIMITE_INSTALLAZIONE{1800};

// The rhythm of a wait and the clock it reads; tests put a fake clock here.
struct ParametriAttesa {
  std::chrono::nanoseconds intervallo = std::chrono::seconds(2);
  // How long a console may take to write its process-id file.
  std::chrono::nanoseconds grazia = std::chrono::seconds(90);
  std::function<Orologio::time_point()> adesso = [] { return Orologio::now(); };
  std::function<void(std::chrono::nanoseconds)> dormi = [](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Everything about a launch that is not its command; the defaults are the
// program's, tests shorten them.
struct OpzioniConsole {
  int pausa_errore_secondi = 900;  // a failed console stays open this long
  ParametriAttesa attesa;
  std::chrono::nanoseconds limite_passo = LIMITE_PASSO;
  std::chrono::nanoseconds limite_installazione = LIMITE_INSTALLAZIONE;
  // Starts a waiter thread of its own; fails when the system gives none.
  std::function<Esito(std::function<void()>)> avvia_thread;
};

// Starts the console and returns at once; "powershell_non_avviabile: {}"
// when it cannot start.
Risultato<FinestraPowerShell> apri_finestra_powershell(const ComandoConsole& comando,
                                                       const std::optional<std::filesystem::path>& cartella,
                                                       const std::string& messaggio_errore,
                                                       const std::string& messaggio_chiusura,
                                                       const OpzioniConsole& opzioni = {});

// The signed 32-bit number an exit-code file holds; nothing otherwise.
std::optional<std::int32_t> leggi_esito(const std::filesystem::path& file);

// Whether the console's process has ended: by its process-id file, or, when
// that never appeared, once the grace period has passed.
bool processo_terminato(const FinestraPowerShell& finestra, const ParametriAttesa& parametri = {});

// The wait shared by the two waiters; `controllo` is the re-check of the work.
EsitoAttesa attendi_console(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                            const std::function<bool()>& controllo, const ParametriAttesa& parametri = {});
EsitoAttesa attendi_installazione(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                                  const std::string& id, const ParametriAttesa& parametri = {});
EsitoAttesa attendi_passo(const FinestraPowerShell& finestra, std::chrono::nanoseconds limite,
                          const std::string& genere, const std::filesystem::path& cartella,
                          const ParametriAttesa& parametri = {});

// Checks the kind and the folder, logs the launch and opens the console of
// a dependency step: "passo_non_valido", "cartella_non_valida" or
// "powershell_non_avviabile: {}".
Risultato<FinestraPowerShell> avvia_passo(const std::string& genere, const std::filesystem::path& cartella,
                                          const OpzioniConsole& opzioni = {});

// The command bodies: start the console and its waiter and return at once;
// the outcome arrives later as an event.
Esito esegui_dipendenza(std::shared_ptr<DestinazioneEventi> eventi, const std::string& genere,
                        const std::string& cartella, const OpzioniConsole& opzioni = {});
Esito installa_programma(std::shared_ptr<DestinazioneEventi> eventi, const std::string& id,
                         const OpzioniConsole& opzioni = {});

// The waiter thread bodies: wait, log the outcome, send the event.
void segui_passo(FinestraPowerShell finestra, std::string genere, std::filesystem::path cartella,
                 std::shared_ptr<DestinazioneEventi> eventi, OpzioniConsole opzioni);
void segui_installazione(FinestraPowerShell finestra, std::string id, std::shared_ptr<DestinazioneEventi> eventi,
                         OpzioniConsole opzioni);

// An optional exit code as the log lines write it: "Some(0)" or "None".
std::string testo_codice(const std::optional<std::int32_t>& codice);
// The line the command line prints after a step: "soddisfatto=true codice=Some(0)"
// (without the line feed).
std::string riga_esito_passo(const EsitoAttesa& esito);

}  // namespace parvex
