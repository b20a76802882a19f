#pragma once
// The window application: the one window "main" with the embedded page, the
// page's two channels ("parvex" for the commands, "finestra" for the window
// operations) and the events sent into the page.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comandi/smista.h"
#include "finestra/contesto.h"
#include "piattaforma/finestra.h"

namespace parvex::finestra {

// The event sink of the window: an event sent from any thread reaches the
// page through its function __parvexEvento(nome, payload); before the window
// opens and after it closes, sending does nothing.
class EventiFinestra : public DestinazioneEventi {
 public:
  void emetti(const std::string& nome, const Json& payload) override;

  // Called on the main thread by the window: when it opens, and with
  // nullptr when it has closed.
  virtual void collega(piattaforma::Finestra* finestra);

 private:
  struct Stato {
    std::mutex blocco;
    piattaforma::Finestra* finestra = nullptr;
  };
  std::shared_ptr<Stato> stato_ = std::make_shared<Stato>();
};

// Whatever answers the page's commands: false for a name it does not know.
using GestoreComandi = std::function<bool(comandi::Chiamata)>;

// Runs the window of `contesto` until it is closed; the error when the
// window system cannot be started.
Esito esegui_applicazione(const ContestoApplicazione& contesto, GestoreComandi comandi,
                          std::shared_ptr<EventiFinestra> eventi);

// Window start of the program (after every command-line mode was ruled out):
// the dispatcher with the archive to open, the context built on a start-up
// thread, the window. Returns the exit code.
int avvia_finestra(const std::string& archivio_da_aprire);

}  // namespace parvex::finestra
