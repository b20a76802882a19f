#pragma once
// The window of the program as the system gives it: one top-level window
// holding a web view, its page served from inside the program, two channels
// with replies, the file dialogs, the system's opener and the clipboard;
// what the window decides (which navigation passes, which operation the page
// may call) is decided by the caller through OspiteFinestra.
//
// On Linux a GTK window with a WebKitGTK view, the page through a custom
// scheme and the channels as script-message handlers. On Windows the page in
// an app window of the system's browser, the page and the channels served on
// the loopback address (windows/finestra.cpp): there the host asked for is
// "app" whatever the address, the channels are POST /ponte/invoca
// ("parvex") and POST /ponte/finestra ("finestra"), the events a
// Server-Sent Events stream, and the size, centring and showing of the window
// are the page's own (Finestra's calls for them do nothing).
//
// Every call below, and every call of OspiteFinestra, happens on the main
// thread, except sul_thread_principale and the reply functions, which any
// thread may call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

struct OpzioniFinestra {
  std::string identificativo;  // the application's identifier
  std::string titolo;          // the title bar's text
  int larghezza = 0, altezza = 0;                  // inner size at creation
  int larghezza_minima = 0, altezza_minima = 0;    // the user cannot go below
  int lato_icona = 0;                              // the default icon: square,
  std::span<const std::uint8_t> icona_rgba;        // 8-bit RGBA rows from the top
  std::string schema;     // the custom scheme that serves the page ("parvex")
  std::string indirizzo;  // the page the window loads first
  std::vector<std::string> canali;  // names of the script-message channels
  std::string sfondo;  // the page's background colour ("#rrggbb"), shown until it paints
};

// One answer to a request of the custom scheme.
struct RispostaPagina {
  std::string tipo;   // content type
  std::string corpo;  // the bytes
};

// A navigation the web view is about to make.
struct Navigazione {
  std::string indirizzo;
  bool nuova_finestra = false;  // it would open a new window (target "_blank")
  bool clic_link = false;       // started by a click on a link
  unsigned pulsante = 0;        // mouse button, 1 the primary one
  bool ctrl = false, shift = false, alt = false, logo = false;
  bool ricarica = false;  // a reload, or a step back or forward in the history
};
enum class DecisioneNavigazione { consenti, blocca, apri_fuori };

// A filter of the open dialog: its name and the test of a file name, and
// the extensions that test accepts (for a system dialog that takes patterns).
struct FiltroDialogo {
  std::string nome;
  std::function<bool(std::string_view nome_file)> accetta;
  std::vector<std::string> estensioni;
};

// The fixed body that hands an event to the page, its name and JSON payload
// bound as arguments "nome" and "payload".
inline constexpr const char* CORPO_EVENTO_PAGINA =
    "if (typeof window.__parvexEvento === 'function') window.__parvexEvento(nome, JSON.parse(payload));";

// The texts of the open dialog's two buttons, mnemonic included ("_Open").
struct PulsantiDialogo {
  std::string annulla, conferma;
};

// The window while it exists.
class Finestra {
 public:
  virtual ~Finestra() = default;
  // Inner size in logical pixels.
  virtual std::pair<int, int> dimensione_interna() = 0;
  virtual void imposta_dimensione(int larghezza, int altezza) = 0;
  // Centres the window on the work area of its monitor.
  virtual void centra() = 0;
  virtual void mostra() = 0;
  // The open dialog for one file (with filters) or one folder; `fatto` gets
  // the chosen path as text, or nothing when the user cancels.
  virtual void scegli(bool cartella, const std::string& titolo, const PulsantiDialogo& pulsanti,
                      std::vector<FiltroDialogo> filtri, std::function<void(std::optional<std::string>)> fatto) = 0;
  // Hands an address to the system's default program for it.
  virtual Esito apri_fuori(const std::string& indirizzo) = 0;
  virtual void copia_testo(const std::string& testo) = 0;
  // Closes the window as its close button does (one never shown goes at
  // once); the application then ends.
  virtual void chiudi() = 0;
  // Calls a function of the page: `corpo` is its fixed body, each argument a
  // text bound to its name inside it. Failures of the page are dropped.
  virtual void chiama_pagina(const std::string& corpo,
                             const std::vector<std::pair<std::string, std::string>>& argomenti) = 0;
  // Hands an event to the page: its name and its payload as JSON text.
  virtual void evento(const std::string& nome, const std::string& payload) {
    chiama_pagina(CORPO_EVENTO_PAGINA, {{"nome", nome}, {"payload", payload}});
  }
};

// What the window asks of the program.
class OspiteFinestra {
 public:
  virtual ~OspiteFinestra() = default;
  // The window exists (hidden) and its page is about to load; it lives until
  // chiusa() is called.
  virtual void aperta(Finestra& finestra) = 0;
  virtual void chiusa() = 0;
  // A request of the custom scheme for `percorso` at host `host`; nothing
  // answers it with "not found".
  virtual std::optional<RispostaPagina> pagina(std::string_view host, std::string_view percorso) = 0;
  virtual DecisioneNavigazione naviga(const Navigazione& navigazione) = 0;
  // A message on `canale`, the page's value as JSON text; `rispondi` takes the
  // JSON text of the value the page's promise resolves to. It must be called
  // exactly once, from any thread.
  virtual void messaggio(const std::string& canale, const std::string& json,
                         std::function<void(std::string json)> rispondi) = 0;
};

// Runs the window application until its window is closed (on Windows: until
// the page has gone, its event stream closed and no page back within a few
// seconds). An error when it cannot start (no display, no window system, no
// browser).
Esito esegui_finestra(const OpzioniFinestra& opzioni, OspiteFinestra& ospite);

// The folders the window keeps of its own for the browser it starts (on
// Windows the profile folders of Edge and Chrome under the local
// application data folder, which the browser fills with megabytes of its
// own files); none on Linux, where the window keeps no data folder.
std::vector<std::filesystem::path> cartelle_profilo_finestra();

// Runs `lavoro` on the main thread's loop, from any thread. Work queued after
// the loop has ended never runs.
void sul_thread_principale(std::function<void()> lavoro);

}  // namespace parvex::piattaforma
