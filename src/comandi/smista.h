#pragma once
// The command interface as the window (or the test bridge) sees it: one call
// carries a command name, the JSON arguments and a reply channel that must be
// answered exactly once; events go back through the application's sink. A
// command decodes its arguments, calls the one driver of its job in the
// job's subsystem and encodes the result; a refused key answers "invalid
// args `{key}` for command `{name}`: ..." (argomenti.h), an unknown name
// "Command {} not found", a call that is not an envelope
// "messaggio_non_valido", text that is not JSON "argomenti_non_validi: {}".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "comune/json.h"
#include "comune/risultato.h"
#include "registro/eventi.h"

namespace parvex::comandi {

// The reply channel of one call. Exactly one of the two is called, once, from
// whichever thread finishes the call.
class Risposta {
 public:
  virtual ~Risposta() = default;
  // The result as compact JSON text.
  virtual void ok(const std::string& json) = 0;
  // The error text, unchanged.
  virtual void errore(const std::string& testo) = 0;
};

// Runs the commands that are tasks. A task never waits for another task.
class Esecutore {
 public:
  virtual ~Esecutore() = default;
  virtual void avvia(std::function<void()> lavoro) = 0;
};

struct Chiamata {
  std::string nome;
  // What the page sent; anything but an object reads as every key missing.
  Json argomenti;
  // The call carried raw bytes instead of a JSON object.
  bool payload_byte = false;
  std::shared_ptr<Risposta> risposta;
};

// The application handle: what the commands that send events send them
// through (the sink may be called from any thread), and the archive given
// as the only argument at start (a double-clicked ".age" file), empty when
// none was: set once when the program starts, never changed.
struct Applicazione {
  std::shared_ptr<DestinazioneEventi> eventi;
  std::string archivio_da_aprire = {};
};

class Smistatore {
 public:
  Smistatore(Applicazione applicazione, std::shared_ptr<Esecutore> esecutore);
  // Whether the name is one of the commands. For a command answered at once
  // the reply is sent before this returns; for a task it follows from the
  // task. An unknown name is not answered: the caller answers it with
  // testo_comando_sconosciuto.
  bool smista_comando(Chiamata chiamata);

 private:
  Applicazione applicazione_;
  std::shared_ptr<Esecutore> esecutore_;
};

// "Command {} not found".
std::string testo_comando_sconosciuto(const std::string& nome);

// Whether `nome` is one of the 29 commands (byte for byte).
bool e_comando(const std::string& nome);

// The executor of the program: grows with demand, idle threads end after a
// while; safe to destroy while tasks still run.
std::shared_ptr<Esecutore> esecutore_crescente();
// The same with another idle time before a thread ends (tests).
std::shared_ptr<Esecutore> esecutore_crescente(std::chrono::milliseconds inattivita);

// How deeply the arguments a page sends may nest.
inline constexpr std::size_t PROFONDITA_ARGOMENTI = 64;

// Reads JSON text that comes from the page (the arguments of a call):
// "argomenti_non_validi: {}" for text that is not JSON or nests deeper than
// PROFONDITA_ARGOMENTI. The value need not be an object.
Risultato<Json> leggi_json_pagina(std::string_view testo);

// The call of the envelope a page sends, {"comando": NAME, "argomenti":
// ARGS}, without its reply channel: "messaggio_non_valido" unless it is an
// object whose "comando" is a string. Missing "argomenti" read as every key
// missing.
Risultato<Chiamata> leggi_chiamata(Json busta);

// What the commands that read archives accept: their answer goes out whole,
// as one text, so a manifest larger than this, or an inspection whose answer
// would be, is refused with "manifesto_non_valido" rather than held. The
// command line, which writes as it goes, keeps the reader's own bound.
inline constexpr std::size_t MANIFESTO_MASSIMO_COMANDI = std::size_t{64} << 20;
inline constexpr std::size_t RISPOSTA_MASSIMA_ISPEZIONE = std::size_t{128} << 20;

}  // namespace parvex::comandi
