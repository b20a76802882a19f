// The window of the Windows build: the page in an app window of the system's
// browser, served with its two channels and its events by the program itself
// on the loopback address (servizio_locale.h), reachable only by the one
// session that the browser the program started opens (sessione_finestra.h).
//
// The browser: Edge in its app mode ("--app=ADDRESS": a window with no tabs
// and no address bar), found through the registry's App Paths entry or its
// standard install folders; else Chrome the same way; else the user's default
// browser through the shell (a tab). Edge and Chrome run with a profile folder
// of the program's own under the local application data folder ("Parvex"),
// started with their arguments one by one and no console.
//
// The main thread runs a queue of work (the host's calls, which all happen
// there) until the page has gone: its event streams closed and no request of
// the session within GRAZIA (a reload comes back well within it). The open
// dialog runs on a thread of its own, so that commands and events go on while
// the user chooses.

#include "piattaforma/windows/win.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "piattaforma/finestra.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/servizio_locale.h"
#include "piattaforma/sessione_finestra.h"

namespace parvex::piattaforma {

namespace {

using win::larga;
using win::stretta;
using Orologio = std::chrono::steady_clock;

// How long the page may be gone (no event stream, no request) before the
// run ends: a reload is back well within it.
constexpr auto GRAZIA = std::chrono::seconds(5);
// How long the browser may take to load the page the first time.
constexpr auto PRIMA_PAGINA = std::chrono::seconds(180);

// ------------------------------------------------------------ main thread

struct CodaPrincipale {
  std::mutex m;
  std::condition_variable c;
  std::deque<std::function<void()>> lavori;
  bool attiva = false;
};

CodaPrincipale& coda() {
  static CodaPrincipale* c = new CodaPrincipale;  // never destroyed: threads may outlive the run
  return *c;
}

// Runs `f` on the main thread and waits for its result; nothing when the
// loop has ended (or ends before it ran).
template <class T>
std::optional<T> sul_principale_e_attendi(std::function<T()> f) {
  struct Attesa {
    std::mutex m;
    std::condition_variable c;
    std::optional<T> valore;
    bool fatto = false;
  };
  auto a = std::make_shared<Attesa>();
  {
    CodaPrincipale& q = coda();
    std::lock_guard<std::mutex> l(q.m);
    if (!q.attiva) return std::nullopt;
    q.lavori.push_back([a, f = std::move(f)] {
      std::optional<T> v;
      v = f();
      std::lock_guard<std::mutex> l(a->m);
      a->valore = std::move(v);
      a->fatto = true;
      a->c.notify_all();
    });
    q.c.notify_all();
  }
  std::unique_lock<std::mutex> l(a->m);
  // A loop that ends drops its work: the wait is given up then.
  while (!a->fatto) {
    if (a->c.wait_for(l, std::chrono::milliseconds(200), [&] { return a->fatto; })) break;
    std::lock_guard<std::mutex> lq(coda().m);
    if (!coda().attiva) return std::nullopt;
  }
  return std::move(a->valore);
}

// --------------------------------------------------------------- browser

bool file_esiste(const fs::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value of an App Paths entry, in the user's hive first (a
// REG_EXPAND_SZ value comes expanded).
std::optional<fs::path> da_app_paths(const wchar_t* programma) {
  const std::wstring chiave = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + programma;
  for (HKEY radice : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[4096];
    DWORD n = sizeof buf;
    if (RegGetValueW(radice, chiave.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &n) !=
        ERROR_SUCCESS)
      continue;
    std::wstring v(buf);
    if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
    if (!v.empty() && file_esiste(v)) return fs::path(v);
  }
  return std::nullopt;
}

struct Browser {
  fs::path programma;
  std::string nome;  // "msedge", "chrome": the profile folder's
};

std::optional<Browser> trova_browser() {
  struct Candidato {
    const wchar_t* eseguibile;
    const wchar_t* sotto;  // below an install root
    const char* nome;
  };
  const Candidato candidati[] = {
      {L"msedge.exe", L"Microsoft\\Edge\\Application\\msedge.exe", "msedge"},
      {L"chrome.exe", L"Google\\Chrome\\Application\\chrome.exe", "chrome"},
  };
  for (const auto& c : candidati) {
    if (auto p = da_app_paths(c.eseguibile)) return Browser{*p, c.nome};
    for (const char* radice : {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432", "LOCALAPPDATA"}) {
      const auto v = variabile(radice);
      if (!v || v->empty()) continue;
      const fs::path p = percorso_da_testo(*v) / c.sotto;
      if (file_esiste(p)) return Browser{p, c.nome};
    }
  }
  return std::nullopt;
}

// The browser's profile folder: the program's own, under the local
// application data folder (of the temporary folder when there is none).
fs::path cartella_profilo(const std::string& nome) {
  const fs::path base = cartella_dati_locali().value_or(cartella_temporanea());
  return base / L"Parvex" / larga("finestra-" + nome);
}

// The outer size of a window whose inner size is this, with the frame the
// system gives a standard window (the browser draws its own, near enough).
std::pair<int, int> dimensione_esterna(int larghezza, int altezza) {
  RECT r{0, 0, larghezza, altezza};
  if (!AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0)) return {larghezza, altezza};
  return {r.right - r.left, r.bottom - r.top};
}

Esito avvia_browser(const Browser& b, const std::string& indirizzo, int larghezza, int altezza) {
  const fs::path profilo = cartella_profilo(b.nome);
  std::error_code ec;
  fs::create_directories(profilo, ec);
  const auto [l, a] = dimensione_esterna(larghezza, altezza);
  const std::vector<std::wstring> argomenti = {
      L"--app=" + larga(indirizzo),
      L"--user-data-dir=" + profilo.native(),
      L"--window-size=" + std::to_wstring(l) + L"," + std::to_wstring(a),
      L"--no-first-run",
      L"--no-default-browser-check",
  };
  std::wstring riga;
  win::aggiungi_argomento(riga, b.programma.native());
  for (const auto& x : argomenti) win::aggiungi_argomento(riga, x);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(b.programma.c_str(), riga.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return errore("finestra_non_disponibile", testo_percorso(b.programma) + ": " + win::ultimo_errore());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// An address to the system's handler for it (the default browser for a web
// address); the main thread has COM initialised.
Esito apri_con_shell(const std::string& indirizzo) {
  const std::wstring w = larga(indirizzo);
  SHELLEXECUTEINFOW s{};
  s.cbSize = sizeof s;
  s.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  s.lpVerb = L"open";
  s.lpFile = w.c_str();
  s.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&s)) return errore("apertura_fallita", win::ultimo_errore());
  return {};
}

// ------------------------------------------------------------- clipboard

Esito copia_negli_appunti(const std::string& testo) {
  const std::wstring w = larga(testo);
  // The clipboard needs an owner window for its data: a message-only one.
  HWND proprietario = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  bool aperto = false;
  for (int i = 0; i < 20 && !(aperto = OpenClipboard(proprietario)); ++i) Sleep(25);  // another holds it
  if (!aperto) {
    if (proprietario) DestroyWindow(proprietario);
    return errore("appunti_non_disponibili", win::ultimo_errore());
  }
  EmptyClipboard();
  bool ok = false;
  if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))) {
    if (void* p = GlobalLock(h)) {
      std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(h);
      ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
    }
    if (!ok) GlobalFree(h);
  }
  CloseClipboard();
  if (proprietario) DestroyWindow(proprietario);
  if (!ok) return errore("appunti_non_disponibili");
  return {};
}

// ---------------------------------------------------------------- dialog

std::wstring senza_mnemonico(const std::string& s) {
  std::string t;
  for (char c : s)
    if (c != '_') t += c;
  return larga(t);
}

// The dialog's events: the first folder shown relabels its Cancel button
// (the dialog itself lets only the other button be named).
class EventiDialogo final : public IFileDialogEvents {
 public:
  explicit EventiDialogo(std::wstring annulla) : annulla_(std::move(annulla)) {}
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFileDialogEvents) {
      *ppv = static_cast<IFileDialogEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++rif_; }
  IFACEMETHODIMP_(ULONG) Release() override {
    const ULONG n = --rif_;
    if (n == 0) delete this;
    return n;
  }
  IFACEMETHODIMP OnFileOk(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP OnFolderChange(IFileDialog* d) override {
    if (fatto_) return S_OK;
    fatto_ = true;
    IOleWindow* o = nullptr;
    if (SUCCEEDED(d->QueryInterface(IID_PPV_ARGS(&o)))) {
      HWND h = nullptr;
      if (SUCCEEDED(o->GetWindow(&h)) && h) SetDlgItemTextW(h, IDCANCEL, annulla_.c_str());
      o->Release();
    }
    return S_OK;
  }
  IFACEMETHODIMP OnSelectionChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
  IFACEMETHODIMP OnTypeChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

 private:
  std::atomic<ULONG> rif_{1};
  std::wstring annulla_;
  bool fatto_ = false;
};

// The common item dialog for one file (with the filters) or one folder, on
// the calling thread; nothing when the user cancels or it cannot be shown.
std::optional<std::string> dialogo_apertura(bool cartella, const std::string& titolo, const PulsantiDialogo& pulsanti,
                                            const std::vector<FiltroDialogo>& filtri) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<std::string> scelto;
  IFileOpenDialog* d = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d)))) {
    FILEOPENDIALOGOPTIONS o = 0;
    d->GetOptions(&o);
    o |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
    o |= cartella ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    o &= ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_ALLOWMULTISELECT);
    d->SetOptions(o);
    if (!titolo.empty()) d->SetTitle(larga(titolo).c_str());
    d->SetOkButtonLabel(senza_mnemonico(pulsanti.conferma).c_str());
    // The filters as the dialog takes them: a name and "*.a;*.b".
    std::vector<std::wstring> nomi, modelli;
    for (const auto& f : filtri) {
      std::wstring m;
      for (const auto& e : f.estensioni) m += (m.empty() ? L"*." : L";*.") + larga(e);
      if (m.empty()) continue;
      nomi.push_back(larga(f.nome));
      modelli.push_back(m);
    }
    std::vector<COMDLG_FILTERSPEC> specifiche;
    for (std::size_t i = 0; i < nomi.size(); ++i) specifiche.push_back({nomi[i].c_str(), modelli[i].c_str()});
    if (!cartella && !specifiche.empty()) {
      d->SetFileTypes(static_cast<UINT>(specifiche.size()), specifiche.data());
      d->SetFileTypeIndex(1);
    }
    auto* eventi = new EventiDialogo(senza_mnemonico(pulsanti.annulla));
    DWORD cookie = 0;
    const bool avvisato = SUCCEEDED(d->Advise(eventi, &cookie));
    // An owner above every window, so that the dialog does not open behind
    // the browser's window (which belongs to another process).
    HWND proprietario = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP,
                                        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 3, 0, 0,
                                        nullptr, nullptr, nullptr, nullptr);
    if (proprietario) SetForegroundWindow(proprietario);
    if (SUCCEEDED(d->Show(proprietario))) {
      IShellItem* voce = nullptr;
      if (SUCCEEDED(d->GetResult(&voce))) {
        PWSTR percorso = nullptr;
        if (SUCCEEDED(voce->GetDisplayName(SIGDN_FILESYSPATH, &percorso)) && percorso) {
          scelto = stretta(percorso);
          CoTaskMemFree(percorso);
        }
        voce->Release();
      }
    }
    if (avvisato) d->Unadvise(cookie);
    eventi->Release();
    if (proprietario) DestroyWindow(proprietario);
    d->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return scelto;
}

// ---------------------------------------------------------------- window

// What the page's server and the main thread share. It outlives the run:
// connections still open when the page has gone may call on it later (and
// find the main loop ended).
struct Stato {
  ServizioLocale servizio;
  std::mutex m;
  // Made once the port is known: until then every request is refused.
  std::shared_ptr<SessioneFinestra> sessione;
  int flussi = 0;                // event streams open
  bool mai_venuta = true;        // no stream opened yet
  Orologio::time_point ultima = Orologio::now();  // the page's last sign of life
  void segno_di_vita() {
    std::lock_guard<std::mutex> l(m);
    ultima = Orologio::now();
  }
};

class FinestraBrowser final : public Finestra {
 public:
  FinestraBrowser(std::shared_ptr<Stato> s, int larghezza, int altezza)
      : s_(std::move(s)), larghezza_(larghezza), altezza_(altezza) {}

  // The size, centring and showing are the page's own (it calls the
  // browser's): here only the size at creation is known.
  std::pair<int, int> dimensione_interna() override { return {larghezza_, altezza_}; }
  void imposta_dimensione(int larghezza, int altezza) override {
    larghezza_ = larghezza;
    altezza_ = altezza;
  }
  void centra() override {}
  void mostra() override {}

  void scegli(bool cartella, const std::string& titolo, const PulsantiDialogo& pulsanti,
              std::vector<FiltroDialogo> filtri, std::function<void(std::optional<std::string>)> fatto) override {
    try {
      std::thread([cartella, titolo, pulsanti, filtri = std::move(filtri), fatto] {
        auto scelto = dialogo_apertura(cartella, titolo, pulsanti, filtri);
        sul_thread_principale([fatto, scelto] { fatto(scelto); });
      }).detach();
    } catch (const std::system_error&) {
      fatto(std::nullopt);
    }
  }

  Esito apri_fuori(const std::string& indirizzo) override { return apri_con_shell(indirizzo); }

  void copia_testo(const std::string& testo) override { (void)copia_negli_appunti(testo); }

  void chiudi() override { chiusa_ = true; }
  bool chiusa() const { return chiusa_; }

  // The browser's page runs no script handed to it: only events reach it.
  void chiama_pagina(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {}

  void evento(const std::string& nome, const std::string& payload) override { s_->servizio.emetti(nome, payload); }

 private:
  std::shared_ptr<Stato> s_;
  int larghezza_, altezza_;
  bool chiusa_ = false;
};

RispostaLocale risposta_json(std::string json) {
  RispostaLocale r;
  r.tipo = "application/json";
  r.corpo = std::move(json);
  r.intestazioni = {{"Cache-Control", "no-store"}};
  return r;
}

RispostaLocale non_disponibile() {
  RispostaLocale r;
  r.stato = 503;
  return r;
}

}  // namespace

std::vector<fs::path> cartelle_profilo_finestra() { return {cartella_profilo("msedge"), cartella_profilo("chrome")}; }

void sul_thread_principale(std::function<void()> lavoro) {
  CodaPrincipale& q = coda();
  std::lock_guard<std::mutex> l(q.m);
  if (!q.attiva) return;
  q.lavori.push_back(std::move(lavoro));
  q.c.notify_all();
}

Esito esegui_finestra(const OpzioniFinestra& opzioni, OspiteFinestra& ospite) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto s = std::make_shared<Stato>();
  {
    std::lock_guard<std::mutex> l(coda().m);
    coda().attiva = true;
    coda().lavori.clear();
  }
  auto fine_coda = [] {
    std::lock_guard<std::mutex> l(coda().m);
    coda().attiva = false;
    coda().lavori.clear();
  };

  // A channel's message, handed to the host on the main thread.
  auto canale = [&ospite, s](std::string nome) {
    return [&ospite, s, nome](const RichiestaLocale&, std::string corpo, ServizioLocale::Rispondi rispondi) {
      s->segno_di_vita();
      auto r = std::make_shared<ServizioLocale::Rispondi>(std::move(rispondi));
      auto inviata = sul_principale_e_attendi<bool>([&ospite, nome, corpo = std::move(corpo), r]() mutable {
        ospite.messaggio(nome, corpo, [r](std::string json) { (*r)(risposta_json(std::move(json))); });
        return true;
      });
      if (!inviata) (*r)(non_disponibile());
    };
  };

  ServizioLocale::Opzioni o;
  o.accesso = [s](const RichiestaLocale& r) -> std::optional<RispostaLocale> {
    std::shared_ptr<SessioneFinestra> sessione;
    {
      std::lock_guard<std::mutex> l(s->m);
      sessione = s->sessione;
    }
    if (!sessione) {
      RispostaLocale rifiuto;
      rifiuto.stato = 403;
      return rifiuto;
    }
    auto esito = sessione->controlla(r);
    if (!esito || esito->stato == 303) s->segno_di_vita();
    return esito;
  };
  o.chiamate.emplace_back("/ponte/invoca", canale("parvex"));
  o.chiamate.emplace_back("/ponte/finestra", canale("finestra"));
  o.pagina = [&ospite, s](const RichiestaLocale& r) -> std::optional<RispostaLocale> {
    auto p = sul_principale_e_attendi<std::optional<RispostaPagina>>(
        [&ospite, percorso = r.percorso] { return ospite.pagina("app", percorso); });
    if (!p) return non_disponibile();
    if (!*p) return std::nullopt;
    RispostaLocale risposta;
    risposta.tipo = (*p)->tipo;
    risposta.corpo = std::move((*p)->corpo);
    risposta.intestazioni = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    return risposta;
  };
  o.flusso = [s](bool aperto) {
    std::lock_guard<std::mutex> l(s->m);
    s->flussi += aperto ? 1 : -1;
    if (aperto) s->mai_venuta = false;
    s->ultima = Orologio::now();
  };

  // The secret and the session: 256 bits each from the system's randomness.
  auto segreto = testo_casuale(32);
  auto id_sessione = testo_casuale(32);
  if (!segreto || !id_sessione) {
    fine_coda();
    return errore("finestra_non_disponibile", "casualita_non_disponibile");
  }
  auto porta = s->servizio.avvia(std::move(o));
  if (!porta) {
    fine_coda();
    return errore("finestra_non_disponibile", porta.errore());
  }
  {
    std::lock_guard<std::mutex> l(s->m);
    s->sessione = std::make_shared<SessioneFinestra>(*porta, *segreto, *id_sessione);
  }
  const std::string indirizzo = s->sessione->indirizzo();

  FinestraBrowser finestra(s, opzioni.larghezza, opzioni.altezza);
  ospite.aperta(finestra);

  Esito avviato;
  if (auto b = trova_browser())
    avviato = avvia_browser(*b, indirizzo, opzioni.larghezza, opzioni.altezza);
  else
    avviato = apri_con_shell(indirizzo);

  Esito esito;
  if (!avviato) {
    esito = errore("finestra_non_disponibile", avviato.errore());
  } else {
    const auto inizio = Orologio::now();
    for (;;) {
      std::function<void()> lavoro;
      {
        std::unique_lock<std::mutex> l(coda().m);
        coda().c.wait_for(l, std::chrono::milliseconds(200), [] { return !coda().lavori.empty(); });
        if (!coda().lavori.empty()) {
          lavoro = std::move(coda().lavori.front());
          coda().lavori.pop_front();
        }
      }
      if (lavoro) {
        lavoro();
        continue;
      }
      if (finestra.chiusa()) break;
      std::lock_guard<std::mutex> l(s->m);
      const auto adesso = Orologio::now();
      if (s->mai_venuta) {
        if (adesso - inizio > PRIMA_PAGINA) {
          esito = errore("finestra_non_disponibile", "la pagina non si e' collegata");
          break;
        }
      } else if (s->flussi == 0 && adesso - s->ultima >= GRAZIA) {
        break;  // the user closed the window
      }
    }
  }
  fine_coda();
  ospite.chiusa();
  // The server is left as it is, with the state it shares, never stopped
  // nor destroyed: a call under way (a long job) would keep its end waiting,
  // and the process is about to end.
  new std::shared_ptr<Stato>(s);
  if (SUCCEEDED(com)) CoUninitialize();
  return esito;
}

}  // namespace parvex::piattaforma
