#include "comandi/smista.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "analisi/analisi.h"
#include "comandi/argomenti.h"
#include "comandi/eventi.h"
#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "dipendenze/programmi.h"
#include "esporta/esporta.h"
#include "import/lavori.h"
#include "installazione/aggiornamenti.h"
#include "installazione/associazione.h"
#include "installazione/installazione.h"
#include "installazione/preferenze.h"
#include "registro/log.h"
#include "riconoscitori/percorsi_esterni.h"
#include "specchio/lavori.h"

namespace parvex::comandi {

namespace {

// A command's answer goes out as its compact JSON text. Most commands build
// a JSON value that is then written; those whose answer holds an archive's
// manifest write the text themselves, its long lists row by row.
using Corpo = Risultato<std::string> (*)(Argomenti&, const Applicazione&);
using CorpoJson = Risultato<Json> (*)(Argomenti&, const Applicazione&);

template <CorpoJson corpo>
Risultato<std::string> compatto(Argomenti& a, const Applicazione& app) {
  const Risultato<Json> r = corpo(a, app);
  if (!r) return r.errore_da_passare();
  return json_compatto(*r);
}

struct Comando {
  bool subito;  // answered on the delivering thread
  Corpo corpo;
};

Risultato<Json> nulla(const Esito& e) {
  if (!e) return e.errore_da_passare();
  return Json(nullptr);
}

template <class T, class F>
Risultato<Json> codifica(const Risultato<T>& r, F&& f) {
  if (!r) return r.errore_da_passare();
  return Json(f(*r));
}

// Long jobs. Each has an identity that its progress records and its outcome
// carry in `lavoro`, so that a page tells its own job's records from those
// of any other job reporting under the same event name (one started by the
// page it replaced, say). The page names its job with the key "lavoro"
// (letters, digits, '-' and '_', at most LUNGHEZZA_MASSIMA_LAVORO of them);
// a call without it gets a fresh identity here.
constexpr std::size_t LUNGHEZZA_MASSIMA_LAVORO = 64;

Risultato<std::string> identita_lavoro(const std::optional<std::string>& chiesta) {
  static std::atomic<std::uint64_t> avviati{0};
  if (!chiesta) return "lavoro-" + std::to_string(++avviati);
  const auto ammesso = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (chiesta->empty() || chiesta->size() > LUNGHEZZA_MASSIMA_LAVORO ||
      !std::all_of(chiesta->begin(), chiesta->end(), ammesso))
    return errore("lavoro_non_valido");
  return *chiesta;
}

// The jobs that write (an export, a restore, a mirror run) run one of a kind
// at a time. A page that comes back while its job runs on (reloaded, or
// left and entered again) starts afresh; a second job of the same kind is
// then refused with "{kind}_in_corso" before anything of it happens (no log
// line of its own, the stop flag untouched), rather than writing beside the
// first and reporting beside it.
std::atomic<bool> esportazione_in_corso{false};
std::atomic<bool> ripristino_in_corso{false};
std::atomic<bool> specchio_in_corso{false};

// Holds a kind's place for as long as it lives, when it got it.
class Posto {
 public:
  explicit Posto(std::atomic<bool>& posto) : posto_(posto.exchange(true) ? nullptr : &posto) {}
  ~Posto() {
    if (posto_) posto_->store(false);
  }
  Posto(const Posto&) = delete;
  Posto& operator=(const Posto&) = delete;
  bool preso() const { return posto_ != nullptr; }

 private:
  std::atomic<bool>* posto_;
};

// An outcome record with the identity of its job as its last key.
template <class T, class F>
Risultato<Json> codifica_lavoro(const Risultato<T>& r, F&& f, const std::string& lavoro) {
  if (!r) return r.errore_da_passare();
  Json j = f(*r);
  const Json identita = IdentitaLavoro{lavoro};
  for (const auto& [chiave, valore] : identita.items()) j[chiave] = valore;
  return j;
}

// Leaves the body when a key was refused: `PARVEX_RIFIUTA_SE(a);`.
#define PARVEX_RIFIUTA_SE(a)         \
  if ((a).rifiuto()) return Errore { \
      *(a).rifiuto()                 \
    }

// Leaves the body with the error of a step before the job: `PARVEX_ESCI_SE(r);`.
#define PARVEX_ESCI_SE(r) \
  if (!(r)) return (r).errore_da_passare()

// The commands answered at once.

Risultato<Json> c_versione(Argomenti&, const Applicazione&) { return Json(versione()); }

Risultato<Json> c_leggi_log(Argomenti&, const Applicazione&) {
  Json voci = Json::array();
  for (const auto& v : leggi_log()) voci.push_back(json_voce_log(v));
  return voci;
}

Risultato<Json> c_percorso_log(Argomenti&, const Applicazione&) { return Json(percorso_log()); }
Risultato<Json> c_archivio_da_aprire(Argomenti&, const Applicazione& app) { return Json(app.archivio_da_aprire); }

Risultato<Json> c_comando_installazione(Argomenti& a, const Applicazione&) {
  const auto id = a.testo("id");
  PARVEX_RIFIUTA_SE(a);
  return codifica(comando_installazione(id), [](const std::string& t) { return t; });
}

Risultato<Json> c_ferma_lavoro(Argomenti&, const Applicazione&) {
  ferma_lavoro();
  return Json(nullptr);
}

// Settings, installation and log.

Risultato<Json> c_stato_avvio(Argomenti&, const Applicazione&) { return json_stato_avvio(stato_avvio()); }

Risultato<Json> c_scegli_portable(Argomenti& a, const Applicazione&) {
  const auto lingua = a.testo("lingua");
  PARVEX_RIFIUTA_SE(a);
  return nulla(scegli_portable(lingua));
}

Risultato<Json> c_installa_qui(Argomenti& a, const Applicazione&) {
  const auto lingua = a.testo("lingua");
  const auto associa = a.si_no("associa");
  PARVEX_RIFIUTA_SE(a);
  return codifica(installa_qui(lingua, associa), [](const std::string& t) { return t; });
}

Risultato<Json> c_associa_file(Argomenti&, const Applicazione&) { return nulla(associa_file()); }
Risultato<Json> c_disassocia_file(Argomenti&, const Applicazione&) { return nulla(disassocia_file()); }
Risultato<Json> c_associazione_attiva(Argomenti&, const Applicazione&) { return Json(associazione_attiva()); }

Risultato<Json> c_controlla_aggiornamenti(Argomenti&, const Applicazione&) {
  return json_info_aggiornamento(controlla_aggiornamenti());
}

Risultato<Json> c_svuota_log(Argomenti&, const Applicazione&) {
  svuota_log_utente();
  return Json(nullptr);
}

Risultato<Json> c_winget_disponibile(Argomenti&, const Applicazione&) { return Json(winget_disponibile()); }

Risultato<Json> c_programma_installato(Argomenti& a, const Applicazione&) {
  const auto id = a.testo("id");
  PARVEX_RIFIUTA_SE(a);
  return Json(programma_installato(id));
}

// Analysis, dependencies and programs.

Risultato<Json> c_scansiona(Argomenti& a, const Applicazione& app) {
  analisi::ArgomentiScansione s;
  s.radici = a.lista_testi("radici");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  s.avanzamento = avanzamento_export(app.eventi, *lavoro);
  return analisi::json_radici_analizzate(analisi::scansiona(s));
}

Risultato<Json> c_percorsi_esterni(Argomenti& a, const Applicazione&) {
  ArgomentiPercorsiEsterni p;
  p.radici = a.lista_testi("radici");
  PARVEX_RIFIUTA_SE(a);
  return json_percorsi_esterni(percorsi_esterni(p));
}

Risultato<Json> c_dipendenze_progetto(Argomenti& a, const Applicazione&) {
  ArgomentiDipendenze d;
  d.radici = a.lista_testi("radici");
  PARVEX_RIFIUTA_SE(a);
  return json_passi_dipendenza(dipendenze_progetto(d));
}

Risultato<Json> c_esegui_dipendenza(Argomenti& a, const Applicazione& app) {
  const auto genere = a.testo("genere");
  const auto cartella = a.testo("cartella");
  PARVEX_RIFIUTA_SE(a);
  return nulla(esegui_dipendenza(app.eventi, genere, cartella));
}

Risultato<Json> c_installa_programma(Argomenti& a, const Applicazione& app) {
  const auto id = a.testo("id");
  PARVEX_RIFIUTA_SE(a);
  return nulla(installa_programma(app.eventi, id));
}

// Export.

Risultato<Json> c_esporta(Argomenti& a, const Applicazione& app) {
  ArgomentiEsporta e;
  e.radici = a.lista_testi("radici");
  e.esterni = a.lista_testi("esterni");
  e.destinazione = a.testo("destinazione");
  e.password = a.testo("password");
  e.nome = a.testo("nome");
  e.modo = modo_da_parola(a.testo("modo"));
  e.con_cache = a.si_no("conCache");
  e.base = a.testo_opzionale("base");
  e.base_password = a.testo_opzionale("basePassword");
  e.includi_segreti = a.si_no("includiSegreti");
  e.includi_media = a.si_no("includiMedia");
  e.includi_copie_specchio = a.si_no("includiCopieSpecchio");
  e.includi_memoria = a.si_no("includiMemoria");
  e.lingua = a.testo("lingua");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  const Posto posto(esportazione_in_corso);
  if (!posto.preso()) return errore("esportazione_in_corso");
  e.avanzamento = avanzamento_export(app.eventi, *lavoro);
  return codifica_lavoro(esporta(e), json_esito_esporta, *lavoro);
}

// Inspection, chain and import.

Risultato<std::string> c_ispeziona_archivio(Argomenti& a, const Applicazione&) {
  import::ArgomentiIspezione i;
  i.archivio = a.testo("archivio");
  i.password = a.testo("password");
  i.destinazione = a.testo_opzionale("destinazione");
  PARVEX_RIFIUTA_SE(a);
  i.manifesto_massimo = MANIFESTO_MASSIMO_COMANDI;
  const auto anteprima = import::ispeziona_archivio(i);
  if (!anteprima) return anteprima.errore_da_passare();
  return import::testo_ispezione(*anteprima, RISPOSTA_MASSIMA_ISPEZIONE, i.registra);
}

Risultato<Json> c_catena_archivio(Argomenti& a, const Applicazione&) {
  import::ArgomentiCatena c;
  c.archivio = a.testo("archivio");
  c.password = a.testo("password");
  c.password_base = a.testo_opzionale("basePassword");
  PARVEX_RIFIUTA_SE(a);
  c.manifesto_massimo = MANIFESTO_MASSIMO_COMANDI;
  return codifica(import::catena_archivio(c), import::json_catena);
}

// A chain's import also takes the password of the links that its own does
// not open.
template <Risultato<import::EsitoImport> (*importa)(const import::ArgomentiImport&), bool catena>
Risultato<Json> c_importa(Argomenti& a, const Applicazione& app) {
  import::ArgomentiImport i;
  i.archivio = a.testo("archivio");
  i.password = a.testo("password");
  i.destinazione = a.testo("destinazione");
  i.ripristina_memoria = a.si_no("ripristinaMemoria");
  i.sostituisci = a.si_no("sostituisci");
  if (catena) i.password_base = a.testo_opzionale("basePassword");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  const Posto posto(ripristino_in_corso);
  if (!posto.preso()) return errore("ripristino_in_corso");
  i.manifesto_massimo = MANIFESTO_MASSIMO_COMANDI;
  i.avanzamento = avanzamento_import(app.eventi, *lavoro);
  return codifica_lavoro(importa(i), import::json_esito_import, *lavoro);
}

// Mirror.

Risultato<Json> c_specchio_anteprima(Argomenti& a, const Applicazione& app) {
  specchio::ArgomentiAnteprimaSpecchio s;
  s.radici = a.lista_testi("radici");
  s.destinazione = a.testo("destinazione");
  s.con_cache = a.si_no("conCache");
  s.cifra = a.si_no("cifra");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  s.avanzamento = avanzamento_export(app.eventi, *lavoro);
  return codifica_lavoro(specchio::specchio_anteprima(s), specchio::json_anteprima_specchio, *lavoro);
}

Risultato<Json> c_specchio_esegui(Argomenti& a, const Applicazione& app) {
  specchio::ArgomentiSpecchio s;
  s.radici = a.lista_testi("radici");
  s.destinazione = a.testo("destinazione");
  s.con_cache = a.si_no("conCache");
  s.elimina = a.si_no("elimina");
  s.password = a.testo("password");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  const Posto posto(specchio_in_corso);
  if (!posto.preso()) return errore("specchio_in_corso");
  s.avanzamento = avanzamento_export(app.eventi, *lavoro);
  return codifica_lavoro(specchio::specchio_esegui(s), specchio::json_esito_specchio, *lavoro);
}

Risultato<Json> c_specchio_decifra(Argomenti& a, const Applicazione& app) {
  specchio::ArgomentiDecifraSpecchio d;
  d.origine = a.testo("origine");
  d.destinazione = a.testo("destinazione");
  d.password = a.testo("password");
  const auto chiesta = a.testo_opzionale("lavoro");
  PARVEX_RIFIUTA_SE(a);
  const auto lavoro = identita_lavoro(chiesta);
  PARVEX_ESCI_SE(lavoro);
  d.avanzamento = avanzamento_export(app.eventi, *lavoro);
  return codifica_lavoro(specchio::specchio_decifra(d), specchio::json_esito_specchio, *lavoro);
}

#undef PARVEX_RIFIUTA_SE
#undef PARVEX_ESCI_SE

const std::unordered_map<std::string, Comando>& tabella() {
  static const std::unordered_map<std::string, Comando> t{
      {"versione", {true, compatto<c_versione>}},
      {"leggi_log", {true, compatto<c_leggi_log>}},
      {"percorso_log", {true, compatto<c_percorso_log>}},
      {"archivio_da_aprire", {true, compatto<c_archivio_da_aprire>}},
      {"comando_installazione", {true, compatto<c_comando_installazione>}},
      {"ferma_lavoro", {true, compatto<c_ferma_lavoro>}},
      {"stato_avvio", {false, compatto<c_stato_avvio>}},
      {"scegli_portable", {false, compatto<c_scegli_portable>}},
      {"installa_qui", {false, compatto<c_installa_qui>}},
      {"associa_file", {false, compatto<c_associa_file>}},
      {"disassocia_file", {false, compatto<c_disassocia_file>}},
      {"associazione_attiva", {false, compatto<c_associazione_attiva>}},
      {"controlla_aggiornamenti", {false, compatto<c_controlla_aggiornamenti>}},
      {"svuota_log", {false, compatto<c_svuota_log>}},
      {"winget_disponibile", {false, compatto<c_winget_disponibile>}},
      {"programma_installato", {false, compatto<c_programma_installato>}},
      {"scansiona", {false, compatto<c_scansiona>}},
      {"percorsi_esterni", {false, compatto<c_percorsi_esterni>}},
      {"dipendenze_progetto", {false, compatto<c_dipendenze_progetto>}},
      {"esegui_dipendenza", {false, compatto<c_esegui_dipendenza>}},
      {"installa_programma", {false, compatto<c_installa_programma>}},
      {"esporta", {false, compatto<c_esporta>}},
      {"ispeziona_archivio", {false, c_ispeziona_archivio}},
      {"catena_archivio", {false, compatto<c_catena_archivio>}},
      {"importa_archivio", {false, compatto<c_importa<import::importa_archivio, false>>}},
      {"importa_catena", {false, compatto<c_importa<import::importa_catena, true>>}},
      {"specchio_anteprima", {false, compatto<c_specchio_anteprima>}},
      {"specchio_esegui", {false, compatto<c_specchio_esegui>}},
      {"specchio_decifra", {false, compatto<c_specchio_decifra>}},
  };
  return t;
}

// Decodes, runs and answers one call. The answer is sent exactly once: a
// body that throws after all (memory exhausted, say) is answered with the
// exception's text rather than leaving the page waiting.
void esegui(const Comando& comando, const Chiamata& chiamata, const Applicazione& app) {
  if (!chiamata.risposta) return;
  std::string json;
  std::optional<std::string> errore_risposta;
  try {
    Argomenti argomenti(chiamata.nome, chiamata.argomenti, chiamata.payload_byte);
    Risultato<std::string> esito = comando.corpo(argomenti, app);
    if (esito)
      json = std::move(esito).valore();
    else
      errore_risposta = esito.errore();
  } catch (const std::bad_alloc&) {
    errore_risposta = "memoria_esaurita";
  } catch (const std::exception& e) {
    errore_risposta = e.what();
  } catch (...) {
    errore_risposta = "errore_sconosciuto";
  }
  try {
    if (errore_risposta)
      chiamata.risposta->errore(*errore_risposta);
    else
      chiamata.risposta->ok(json);
  } catch (const std::bad_alloc&) {
    // No memory for the answer itself: a short one, if even that can go.
    try {
      chiamata.risposta->errore("memoria_esaurita");
    } catch (...) {
    }
  }
}

}  // namespace

std::string testo_comando_sconosciuto(const std::string& nome) { return "Command " + nome + " not found"; }

bool e_comando(const std::string& nome) { return tabella().count(nome) != 0; }

Smistatore::Smistatore(Applicazione applicazione, std::shared_ptr<Esecutore> esecutore)
    : applicazione_(std::move(applicazione)), esecutore_(std::move(esecutore)) {}

bool Smistatore::smista_comando(Chiamata chiamata) {
  const auto it = tabella().find(chiamata.nome);
  if (it == tabella().end()) return false;
  const Comando comando = it->second;
  if (comando.subito) {
    esegui(comando, chiamata, applicazione_);
    return true;
  }
  // The task holds copies only: it may outlive the dispatcher, and at exit
  // the table itself.
  esecutore_->avvia([comando, chiamata = std::move(chiamata), app = applicazione_] {
    esegui(comando, chiamata, app);
  });
  return true;
}

Risultato<Json> leggi_json_pagina(std::string_view testo) {
  // The reader itself does not recurse, but copying and writing a value
  // does: deeper nesting is refused before it is built.
  const Json::parser_callback_t controllo = [](int profondita, Json::parse_event_t, Json&) {
    if (static_cast<std::size_t>(profondita) > PROFONDITA_ARGOMENTI) throw std::length_error("profondita");
    return true;
  };
  try {
    return Json::parse(testo.begin(), testo.end(), controllo);
  } catch (const std::length_error&) {
  } catch (const Json::exception& e) {
    return errore("argomenti_non_validi", e.what());
  }
  return errore("argomenti_non_validi", "nesting deeper than " + std::to_string(PROFONDITA_ARGOMENTI) + " levels");
}

Risultato<Chiamata> leggi_chiamata(Json busta) {
  if (!busta.is_object()) return errore("messaggio_non_valido");
  const auto nome = busta.find("comando");
  if (nome == busta.end() || !nome->is_string()) return errore("messaggio_non_valido");
  Chiamata c;
  c.nome = nome->get<std::string>();
  if (const auto a = busta.find("argomenti"); a != busta.end()) c.argomenti = std::move(*a);
  return c;
}

}  // namespace parvex::comandi
