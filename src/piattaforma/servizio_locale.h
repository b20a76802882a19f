#pragma once
// The program's HTTP server on the loopback address, one module for both of
// its users: the test bridge parvex-ponte and the Windows window, which
// shows the page in a browser. It binds 127.0.0.1 alone (port 0: one the
// system chooses) and serves:
//
//   POST PATH (a path of `chiamate`)  the body, plain bytes of a declared
//                        length, to the caller's handler, which answers from
//                        any thread; 411 for a body without a Content-Length
//                        (chunked, or up to the connection's end), 415 for a
//                        compressed one, 413 past `corpo_massimo`, 400 for
//                        two Content-Length headers
//   GET  /ponte/eventi   Server-Sent Events: every event to every stream
//   GET  any other path  the page files (`pagina`, or the files of
//                        `cartella_pagine`), 404 when there is none
//
// Every request first passes the Host check (exactly one Host header,
// 127.0.0.1:PORT or localhost:PORT; 403 otherwise), then the caller's
// access check; the body of a request refused there is dropped when it came
// whole with the head, else the connection is closed after the answer (which
// says so). No CORS header is ever sent, and every answer forbids
// framing (Content-Security-Policy frame-ancestors 'none', X-Frame-Options
// DENY). A request must arrive whole, headers and body, within
// `scadenza_richiesta` of the moment its connection waits for it (accepted,
// or its previous answer sent), or the connection is shut down.
//
// Connections cost no thread while they wait: one thread holds all those
// that have not sent a whole request head yet, in one blocking wait on
// their sockets, and a bounded pool of workers serves the requests whose
// head is whole (the number of waiting connections, of workers and of event
// streams is bounded; servizio_locale.cpp says how).
//
// Built with cpp-httplib's single header from Debian's source package, for
// both builds (scripts/installa-dipendenze.sh, cmake/dipendenze.cmake).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

// A request as the caller's checks and handlers see it.
struct RichiestaLocale {
  std::string metodo;    // "GET", "POST", ...
  std::string percorso;  // without the query
  std::vector<std::pair<std::string, std::string>> parametri;     // of the query, in order
  std::vector<std::pair<std::string, std::string>> intestazioni;  // names in lower case
  // The value of the first header of that name (lower case), empty if none.
  std::string intestazione(std::string_view nome) const { return primo(intestazioni, nome); }
  std::size_t quante(std::string_view nome) const {
    std::size_t n = 0;
    for (const auto& kv : intestazioni) n += kv.first == nome;
    return n;
  }
  // The value of the first query parameter of that name, empty if none.
  std::string parametro(std::string_view nome) const { return primo(parametri, nome); }

 private:
  static std::string primo(const std::vector<std::pair<std::string, std::string>>& v, std::string_view nome) {
    for (const auto& [k, valore] : v)
      if (k == nome) return valore;
    return {};
  }
};

struct RispostaLocale {
  int stato = 200;
  std::string tipo;  // content type; none without a body
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> intestazioni;
};

class ServizioLocale {
 public:
  using Rispondi = std::function<void(RispostaLocale)>;
  struct Opzioni {
    int porta = 0;
    std::size_t corpo_massimo = 16u * 1024 * 1024;
    std::chrono::milliseconds scadenza_richiesta{10000};
    // After the Host check: nothing lets the request through, an answer
    // refuses it with that answer.
    std::function<std::optional<RispostaLocale>(const RichiestaLocale&)> accesso;
    // The POST paths and their handlers: `rispondi` must be called exactly
    // once, from any thread; the connection waits for it.
    std::vector<std::pair<std::string, std::function<void(const RichiestaLocale&, std::string corpo, Rispondi)>>>
        chiamate;
    // The page files by path ("/" included), or the files of a folder.
    std::function<std::optional<RispostaLocale>(const RichiestaLocale&)> pagina;
    std::optional<std::filesystem::path> cartella_pagine;
    // Told whenever an event stream opens (true) or closes (false).
    std::function<void(bool aperto)> flusso;
  };

  ServizioLocale();
  ~ServizioLocale();
  ServizioLocale(const ServizioLocale&) = delete;
  ServizioLocale& operator=(const ServizioLocale&) = delete;

  // Binds and starts the listening loop on a thread of its own; returns the
  // port once the loop runs.
  Risultato<int> avvia(Opzioni opzioni);
  // One event to every open stream (a stream that falls too far behind is
  // closed); from any thread.
  void emetti(const std::string& nome, const std::string& dati);
  // Closes the event streams (later ones close at once), stops listening and
  // waits for the calls under way. Called at most once.
  void ferma();

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::piattaforma
