/*
 * Runs the application window and connects it to the embedded page. Page requests are served from
 * the context's page table, while page messages are parsed once and then split by channel:
 * "parvex" goes to the command handler, the other channel to the window operations. Events take
 * the opposite way: they are posted to the main thread and reach the page through a window pointer
 * kept under a mutex. That pointer is set when the window opens and cleared when it closes, so the
 * event object can be created before the window exists and be shared with the dispatcher.
 */
#include "finestra/finestra.h"

#include <atomic>
#include <optional>
#include <utility>

#include "comandi/smista.h"
#include "finestra/regole.h"
#include "piattaforma/piattaforma.h"
#include "riga_comando/avvio.h"

namespace parvex::finestra {

namespace pf = piattaforma;

namespace {

using Rispondi = std::function<void(std::string)>;

// The page's background colour (its --fondo), which the view shows until
// the page has painted.
constexpr const char* SFONDO_PAGINA = "#0f1216";

// The reply channel of one command from the page: the first answer wins.
class RispostaFinestra : public comandi::Risposta {
 public:
  explicit RispostaFinestra(Rispondi rispondi) : rispondi_(std::move(rispondi)) {}
  void ok(const std::string& json) override {
    // The exchange sets the flag and reads its old value in one step, so of two threads answering
    // together just one sees false and replies.
    if (!data_.exchange(true)) rispondi_(risposta_ok(json));
  }
  void errore(const std::string& testo) override {
    if (!data_.exchange(true)) rispondi_(risposta_errore(testo));
  }

 private:
  Rispondi rispondi_;
  std::atomic<bool> data_{false};
};

// Holds the context by reference, so the context must outlive the window run. The window pointer
// is borrowed and is valid between aperta and chiusa.
class Ospite : public pf::OspiteFinestra {
 public:
  Ospite(const ContestoApplicazione& c, GestoreComandi comandi, std::shared_ptr<EventiFinestra> eventi)
      : c_(c), comandi_(std::move(comandi)), eventi_(std::move(eventi)) {}

  void aperta(pf::Finestra& f) override {
    finestra_ = &f;
    eventi_->collega(&f);
  }
  void chiusa() override {
    // Events are detached first, under their mutex, so a queued event finds null instead of a
    // closed window.
    eventi_->collega(nullptr);
    finestra_ = nullptr;
  }

  std::optional<pf::RispostaPagina> pagina(std::string_view host, std::string_view percorso) override {
    if (host != "app") return std::nullopt;
    auto s = servi_pagina(c_.pagine, percorso);
    if (!s) return std::nullopt;
    return pf::RispostaPagina{std::string(s->tipo), std::move(s->corpo)};
  }

  pf::DecisioneNavigazione naviga(const pf::Navigazione& n) override {
    return decidi_navigazione(n, c_.ambito_apertura);
  }

  void messaggio(const std::string& canale, const std::string& json, Rispondi rispondi) override {
    // The same reader as the bridge's: nesting beyond its bound is refused
    // before a value is built (copying one recurses).
    auto letto = comandi::leggi_json_pagina(json);
    // A parse failure still gets a reply, so the page's call does not stay pending.
    if (!letto) return rispondi(risposta_errore(letto.errore()));
    if (canale == "parvex")
      comando(std::move(*letto), std::move(rispondi));
    else
      operazione(*letto, std::move(rispondi));
  }

 private:
  void comando(Json m, Rispondi rispondi) {
    auto letta = comandi::leggi_chiamata(std::move(m));
    if (!letta) return rispondi(risposta_errore(letta.errore()));
    comandi::Chiamata ch = std::move(*letta);
    auto risposta = std::make_shared<RispostaFinestra>(std::move(rispondi));
    // The reply object is shared: the handler may keep it and answer after this function has
    // returned, and the local pointer stays usable once the call is moved away.
    ch.risposta = risposta;
    // Copied now because the call is moved into the handler before the name is needed for the
    // error text.
    const std::string nome_comando = ch.nome;
    if (!comandi_(std::move(ch))) risposta->errore(comandi::testo_comando_sconosciuto(nome_comando));
  }

  void operazione(const Json& m, Rispondi rispondi) {
    auto o = leggi_operazione(m, c_.operazioni_consentite);
    if (!o) return rispondi(risposta_errore(o.errore()));
    if (finestra_ == nullptr) return rispondi(risposta_errore("finestra_chiusa"));
    pf::Finestra& f = *finestra_;
    const std::string nulla = risposta_ok("null");
    if (o->nome == "dimensione_interna") {
      const auto [l, a] = f.dimensione_interna();
      rispondi(risposta_ok(json_compatto(Json{{"larghezza", l}, {"altezza", a}})));
    } else if (o->nome == "imposta_dimensione") {
      f.imposta_dimensione(o->larghezza, o->altezza);
      rispondi(nulla);
    } else if (o->nome == "centra") {
      f.centra();
      rispondi(nulla);
    } else if (o->nome == "mostra") {
      f.mostra();
      rispondi(nulla);
    } else if (o->nome == "apri_file" || o->nome == "scegli_cartella") {
      std::vector<pf::FiltroDialogo> filtri;
      // Braced arguments are evaluated left to right, so the lambda copies the extensions before
      // the last argument moves them out. Swapping the two would leave the filter with an emptied
      // list.
      for (auto& p : o->filtri)
        filtri.push_back({p.nome, [e = p.estensioni](std::string_view n) { return ha_estensione(n, e); },
                          std::move(p.estensioni)});
      const bool cartella = o->nome == "scegli_cartella";
      f.scegli(cartella, o->titolo, pulsanti_dialogo(o->lingua, cartella), std::move(filtri),
               [rispondi](std::optional<std::string> scelto) {
                 // A dialog closed without a choice is a success with the value null, not an
                 // error; a chosen path is sent as a JSON string.
                 rispondi(risposta_ok(scelto ? json_compatto(Json(*scelto)) : "null"));
               });
    } else if (o->nome == "apri_esterno") {
      // The system's handler takes the address into a command line, between
      // quotes: it gets the address re-serialised (a quote in it would end
      // the handler's argument and pass the rest as arguments of their own),
      // and the scope is checked on what it gets.
      const std::string indirizzo = indirizzo_serializzato(o->testo);
      if (!corrisponde_ambito(indirizzo, c_.ambito_apertura))
        return rispondi(risposta_errore("Address " + o->testo + " not allowed"));
      const auto e = f.apri_fuori(indirizzo);
      rispondi(e ? nulla : risposta_errore(e.errore()));
    } else {  // copia_testo
      f.copia_testo(o->testo);
      rispondi(nulla);
    }
  }

  const ContestoApplicazione& c_;
  GestoreComandi comandi_;
  std::shared_ptr<EventiFinestra> eventi_;
  pf::Finestra* finestra_ = nullptr;
};

}  // namespace

// The first check avoids serialising and posting when no window is attached. The lock ends before
// the post because the posted closure takes the same mutex. The closure checks again, since the
// window may close while it waits, and its shared copy of the state keeps mutex and pointer alive
// even if this object is gone.
void EventiFinestra::emetti(const std::string& nome, const Json& payload) {
  {
    std::lock_guard<std::mutex> l(stato_->blocco);
    if (stato_->finestra == nullptr) return;
  }
  pf::sul_thread_principale([stato = stato_, nome, testo = json_compatto(payload)] {
    std::lock_guard<std::mutex> l(stato->blocco);
    // Name and payload reach the page as arguments, never as script text.
    if (stato->finestra != nullptr) stato->finestra->evento(nome, testo);
  });
}

void EventiFinestra::collega(pf::Finestra* finestra) {
  std::lock_guard<std::mutex> l(stato_->blocco);
  stato_->finestra = finestra;
}

Esito esegui_applicazione(const ContestoApplicazione& c, GestoreComandi comandi, std::shared_ptr<EventiFinestra> eventi) {
  pf::OpzioniFinestra o;
  o.identificativo = c.identificativo;
  o.titolo = c.finestra.titolo;
  o.larghezza = c.finestra.larghezza;
  o.altezza = c.finestra.altezza;
  o.larghezza_minima = c.finestra.larghezza_minima;
  o.altezza_minima = c.finestra.altezza_minima;
  o.lato_icona = c.lato_icona;
  o.icona_rgba = c.icona_rgba;
  o.schema = "parvex";
  o.indirizzo = std::string(ORIGINE_PAGINA) + c.finestra.pagina;
  o.canali = {"parvex", "finestra"};
  o.sfondo = SFONDO_PAGINA;
  // Lives on this stack frame, so its callbacks are valid while esegui_finestra runs.
  Ospite ospite(c, std::move(comandi), std::move(eventi));
  return pf::esegui_finestra(o, ospite);
}

int avvia_finestra(const std::string& archivio_da_aprire) {
  auto eventi = std::make_shared<EventiFinestra>();
  comandi::Smistatore smistatore(comandi::Applicazione{eventi, archivio_da_aprire}, comandi::esecutore_crescente());

  // The context is built on a start-up thread with a stack of its own.
  std::optional<ContestoApplicazione> contesto;
  // 8u << 20 is 8 * 1,048,576 = 8,388,608 bytes, the 8 MiB named in the error below. An exception
  // must not leave the thread function, so it is swallowed and shows up as an empty contesto.
  const auto t = pf::esegui_con_pila(8u << 20, [&] {
    try {
      contesto = costruisci_contesto(tabella_pagine());
    } catch (...) {
    }
  });
  if (!t) return errore_fatale("unable to create thread with 8MiB stack");
  if (!contesto) {
    pf::scrivi_stderr("parvex: costruzione del contesto dell'applicazione fallita\n");
    return CODICE_ERRORE_FATALE;
  }
  // The lambda refers to the local dispatcher, which stays alive because this call blocks until
  // the window closes. The dispatcher and the window share the same eventi, which is how command
  // events reach the page.
  const auto e = esegui_applicazione(
      *contesto, [&](comandi::Chiamata ch) { return smistatore.smista_comando(std::move(ch)); }, eventi);
  if (!e) return errore_fatale("errore durante l'avvio di Parvex: " + e.errore());
  return 0;
}

}  // namespace parvex::finestra
