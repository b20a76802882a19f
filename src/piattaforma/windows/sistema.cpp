// Windows implementation of the process, text, environment, time and
// child-process parts of the platform layer.

#include "piattaforma/windows/win.h"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "piattaforma/guasti_interni.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

using win::aggiungi_argomento;
using win::larga;
using win::stretta;

// Wraps Win32 calls so that callers deal in narrow strings and fs::path, with larga and stretta
// converting at the edge. The profile folder lookups go through variabile, so an unset or
// malformed variable comes back as nullopt. The largest part, interno::esegui_processo_sistema,
// builds a command line and environment, starts a child with both outputs on pipes, and drains
// them on separate threads while it watches a time limit and an interrupt callback. Programs are
// located either along the user's PATH by trova_in_path or in the system folder alone by
// strumento_di_sistema.
void inizializza_processo() {
  // A windowed program started without handles (from Explorer) has no
  // descriptors behind these streams.
  for (FILE* f : {stdout, stderr, stdin})
    if (_fileno(f) >= 0) _setmode(_fileno(f), _O_BINARY);
}

// Ignores the arguments of main and splits the wide command line instead, so characters outside
// the ANSI code page survive. The list is empty if the split fails.
std::vector<std::string> argomenti_processo(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** v = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!v) return out;
  for (int i = 0; i < n; ++i) out.push_back(stretta(v[i]));
  // The array and its strings are one block, so a single LocalFree releases both; the loop has
  // already copied the text.
  LocalFree(v);
  return out;
}

namespace {
// Writes straight to the handle and silently drops the text when there is none, as in a windowed
// program, or when a write fails. It loops because a write may take only part of the data.
void scrivi_maniglia(DWORD quale, std::string_view t) {
  HANDLE h = GetStdHandle(quale);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!t.empty()) {
    DWORD scritti = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(t.size(), 1u << 20));
    if (!WriteFile(h, t.data(), n, &scritti, nullptr) || scritti == 0) return;
    t.remove_prefix(scritti);
  }
}
}  // namespace

void scrivi_stdout(std::string_view testo) { scrivi_maniglia(STD_OUTPUT_HANDLE, testo); }
void scrivi_stderr(std::string_view testo) { scrivi_maniglia(STD_ERROR_HANDLE, testo); }

bool sistema_windows() { return true; }
bool nomi_senza_maiuscole() { return true; }
bool nomi_ristretti() { return true; }
bool radici_di_condivisione() { return true; }
bool lettere_di_unita() { return true; }
bool console_powershell() { return true; }

std::string testo_percorso(const fs::path& p) { return stretta(p.native()); }
fs::path percorso_da_testo(std::string_view testo) { return fs::path(larga(testo)); }

std::optional<std::string> variabile(std::string_view nome) {
  const std::wstring n = larga(nome);
  // This size includes the terminator: a variable set to nothing gives 1 and ends as an empty
  // string, while 0 means there is no such variable.
  DWORD dim = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (dim == 0) return std::nullopt;
  std::wstring buf(dim, L'\0');
  dim = GetEnvironmentVariableW(n.c_str(), buf.data(), dim);
  buf.resize(dim);
  // Not valid text when it holds a lone surrogate.
  for (std::size_t i = 0; i < buf.size(); ++i) {
    const wchar_t c = buf[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate followed by a low one, such as D83D DE00, is one valid character; the
      // extra step skips its second half.
      if (i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) { ++i; continue; }
      return std::nullopt;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
  }
  return stretta(buf);
}

void imposta_variabile(std::string_view nome, const std::optional<std::string>& valore) {
  // A null value deletes the variable. The converted strings are temporaries that live until the
  // call has returned, so their pointers stay valid.
  SetEnvironmentVariableW(larga(nome).c_str(), valore ? larga(*valore).c_str() : nullptr);
}

std::optional<fs::path> cartella_dati_locali() {
  if (auto v = variabile("LOCALAPPDATA")) return percorso_da_testo(*v);
  return std::nullopt;
}
std::optional<fs::path> cartella_dati_roaming() {
  if (auto v = variabile("APPDATA")) return percorso_da_testo(*v);
  return std::nullopt;
}
std::optional<fs::path> profilo_utente() {
  if (auto v = variabile("USERPROFILE")) return percorso_da_testo(*v);
  return std::nullopt;
}
std::optional<std::string> nome_utente() { return variabile("USERNAME"); }

fs::path cartella_temporanea() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // A result above MAX_PATH + 1 is the size needed, not a length, and buf then holds no usable
  // path.
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  // Trailing separators go, but not below three characters: "C:\Temp\" becomes "C:\Temp" while
  // "C:\" stays whole, since "C:" alone would mean the current folder of that drive.
  std::wstring s(buf, n);
  while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
  return fs::path(s);
}

// The user's temporary folder lies in the profile and is the user's own.
Risultato<fs::path> cartella_temporanea_utente() { return cartella_temporanea(); }

Esito byte_casuali(std::span<std::uint8_t> dest) {
  std::size_t fatto = 0;
  while (fatto < dest.size()) {
    // The length parameter is a ULONG, so large requests are split: 3 GiB takes three calls of 1
    // GiB.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(dest.size() - fatto, 1u << 30));
    if (BCryptGenRandom(nullptr, dest.data() + fatto, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      return errore("casualita_non_disponibile");
    fatto += n;
  }
  return {};
}

DataOra ora_locale() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return DataOra{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// ------------------------------------------------------------- processes

namespace {

// Owns a handle. chiudi may be called early and again, because it resets h. Null and
// INVALID_HANDLE_VALUE both count as empty, since Win32 functions differ in which one they return
// on failure.
struct Maniglia {
  HANDLE h = nullptr;
  ~Maniglia() { chiudi(); }
  void chiudi() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Returns when every write end of the pipe is closed or a read fails, so the caller must first
// close its own copy of the write end.
std::string leggi_tutto(HANDLE h) {
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// Starts from this process's variables and applies the changes in o: a value replaces or adds, an
// absent value removes. The upper-case key makes "path" override "Path", while the pair keeps the
// spelling given last.
std::wstring blocco_ambiente(const OpzioniProcesso& o) {
  // Keys compare without case on Windows.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> mappa;
  auto chiave = [](std::wstring k) {
    for (auto& c : k) c = static_cast<wchar_t>(towupper(c));
    return k;
  };
  wchar_t* env = GetEnvironmentStringsW();
  for (wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
    std::wstring v(p);
    // The search starts at 1 because Windows keeps entries whose name begins with "=". In
    // "=C:=C:\dir" it finds position 3, giving the name "=C:".
    const auto u = v.find(L'=', 1);
    if (u == std::wstring::npos) continue;
    mappa[chiave(v.substr(0, u))] = {v.substr(0, u), v.substr(u + 1)};
  }
  if (env) FreeEnvironmentStringsW(env);
  for (const auto& [k, v] : o.ambiente) {
    const std::wstring kw = larga(k);
    if (v) mappa[chiave(kw)] = {kw, larga(*v)};
    else mappa.erase(chiave(kw));
  }
  std::wstring blocco;
  for (auto& [_, kv] : mappa) {
    blocco += kv.first + L"=" + kv.second;
    blocco += L'\0';
  }
  // Each entry ends with a null; this further one ends the block.
  blocco += L'\0';
  return blocco;
}

}  // namespace

Risultato<EsitoProcesso> interno::esegui_processo_sistema(const fs::path& programma,
                                                   const std::vector<std::string>& argomenti,
                                                   const OpzioniProcesso& opzioni) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Maniglia out_r, out_w, err_r, err_w, nul;
  if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0))
    return errore("processo_non_avviabile", win::ultimo_errore());
  // The child is to inherit only the write ends. Were it to hold the read ends too, its writes
  // would not fail once this side had closed them.
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  std::wstring riga;
  aggiungi_argomento(riga, programma.native());
  for (const auto& a : argomenti) aggiungi_argomento(riga, larga(a));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = out_w.h;
  si.hStdError = err_w.h;
  PROCESS_INFORMATION pi{};
  std::wstring env = blocco_ambiente(opzioni);
  std::wstring cartella = opzioni.cartella ? opzioni.cartella->native() : std::wstring();
  // A child that may be ended runs in a job of its own, with every process
  // it starts, so that none of them outlives it or keeps the pipes open.
  const bool terminabile = opzioni.limite || opzioni.interrompi;
  Maniglia lavoro;
  if (terminabile) {
    lavoro.h = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // Closing the last job handle ends whatever is still in the job, so descendants left running
    // also end when lavoro is destroyed on return.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (lavoro.h && !SetInformationJobObject(lavoro.h, JobObjectExtendedLimitInformation, &info, sizeof info))
      lavoro.chiudi();
  }
  const BOOL ok = CreateProcessW(programma.c_str(), riga.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (terminabile ? CREATE_SUSPENDED : 0),
                                 env.data(), opzioni.cartella ? cartella.c_str() : nullptr, &si, &pi);
  if (!ok) return errore("processo_non_avviabile", win::ultimo_errore());
  // The child starts suspended so that it cannot launch anything before it joins the job. It must
  // be resumed even if the job could not be used; ending it then falls back to TerminateProcess.
  if (terminabile) {
    if (lavoro.h && !AssignProcessToJobObject(lavoro.h, pi.hProcess)) lavoro.chiudi();
    ResumeThread(pi.hThread);
  }
  // These copies must close before the reading starts: while this process holds a write end,
  // leggi_tutto would never see the end of the pipe.
  out_w.chiudi();
  err_w.chiudi();
  nul.chiudi();
  CloseHandle(pi.hThread);

  std::string uscita, errori;
  std::mutex m;
  std::condition_variable cv;
  int letti = 0;
  // The slow read runs without the lock, which is held only to store the text and count the
  // finished pipe.
  auto leggi = [&](HANDLE h, std::string& dove) {
    std::string t = leggi_tutto(h);
    std::lock_guard<std::mutex> l(m);
    dove = std::move(t);
    ++letti;
    cv.notify_all();
  };
  // Both pipes are drained at once. Read one after the other, a child that filled the second would
  // block and never finish the first.
  std::thread lettore([&] { leggi(err_r.h, errori); });
  const char* fine_forzata = nullptr;
  if (!terminabile) {
    leggi(out_r.h, uscita);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    std::thread lettore_uscita([&] { leggi(out_r.h, uscita); });
    using orologio = std::chrono::steady_clock;
    const auto scadenza = opzioni.limite ? std::optional(orologio::now() + *opzioni.limite) : std::nullopt;
    // Returns the error code for ending the child early, or null to go on. An interrupt takes
    // precedence over an expired limit.
    auto fine_richiesta = [&]() -> const char* {
      if (opzioni.interrompi && opzioni.interrompi()) return "processo_interrotto";
      if (scadenza && orologio::now() >= *scadenza) return "processo_scaduto";
      return nullptr;
    };
    // The callback can only be polled, so this slice sets how long a request to stop may go
    // unnoticed.
    constexpr std::chrono::milliseconds FETTA{50};
    {
      std::unique_lock<std::mutex> l(m);
      while (letti < 2 && !(fine_forzata = fine_richiesta())) cv.wait_for(l, FETTA);
    }
    // A child can close both outputs and still run, so its exit is awaited separately, under the
    // same limits.
    while (!fine_forzata && WaitForSingleObject(pi.hProcess, static_cast<DWORD>(FETTA.count())) == WAIT_TIMEOUT)
      fine_forzata = fine_richiesta();
    if (fine_forzata) {
      // Ending the whole job also closes the write ends held by descendants, which lets the reader
      // threads reach the end and the joins below return.
      if (lavoro.h) TerminateJobObject(lavoro.h, 1);
      else TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    lettore_uscita.join();
  }
  lettore.join();
  DWORD codice = 0;
  GetExitCodeProcess(pi.hProcess, &codice);
  CloseHandle(pi.hProcess);
  // After a forced end the partial output and the exit code are dropped, and only the reason is
  // returned.
  if (fine_forzata) return errore(fine_forzata);
  EsitoProcesso e;
  // Codes with the top bit set become negative: 0xC0000005 gives -1073741819.
  e.codice = static_cast<int>(codice);
  e.uscita = ripara_utf8(uscita);
  e.errori = ripara_utf8(errori);
  return e;
}

namespace {
bool file_eseguibile(const fs::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// Tries the folders of PATH in order and, in each, the extensions in order; the first existing
// file wins. A name that already has an extension is tried only as it stands, otherwise the
// PATHEXT list supplies the endings.
std::optional<fs::path> trova_in_path(std::string_view nome) {
  if (nome.empty()) return std::nullopt;
  std::vector<std::wstring> estensioni{L""};
  const std::wstring n = larga(nome);
  if (fs::path(n).extension().empty()) {
    estensioni.clear();
    std::wstring pe = larga(variabile("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
    std::size_t i = 0;
    while (i <= pe.size()) {
      const std::size_t j = pe.find(L';', i);
      const std::wstring e = pe.substr(i, j == std::wstring::npos ? std::wstring::npos : j - i);
      if (!e.empty()) estensioni.push_back(e);
      if (j == std::wstring::npos) break;
      i = j + 1;
    }
  }
  // A name with a separator or colon is a path and is not searched for. Only an absolute one is
  // accepted: "bin\tool" and "C:tool" both depend on a current folder and give nullopt.
  if (n.find_first_of(L"\\/:") != std::wstring::npos) {
    const fs::path base(n);
    if (!base.is_absolute()) return std::nullopt;
    for (const auto& e : estensioni) {
      fs::path c = base;
      c += e;
      if (file_eseguibile(c)) return c;
    }
    return std::nullopt;
  }
  const std::wstring path = larga(variabile("PATH").value_or(""));
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t j = path.find(L';', i);
    std::wstring parte = path.substr(i, j == std::wstring::npos ? std::wstring::npos : j - i);
    // PATH entries may be quoted; with the quotes left on, the folder would not pass as absolute.
    if (parte.size() >= 2 && parte.front() == L'"' && parte.back() == L'"') parte = parte.substr(1, parte.size() - 2);
    // Only absolute folders: never the current folder by a relative element.
    if (!parte.empty() && fs::path(parte).is_absolute()) {
      for (const auto& e : estensioni) {
        fs::path c = fs::path(parte) / n;
        c += e;
        if (file_eseguibile(c)) return c;
      }
    }
    if (j == std::wstring::npos) break;
    i = j + 1;
  }
  return std::nullopt;
}

// Builds the absolute path from the system folder, so a program of the same name in PATH is never
// picked. The name comes without ".exe": "reg" gives reg.exe there. PowerShell has its own case
// because it lies in a subfolder.
std::optional<fs::path> strumento_di_sistema(std::string_view nome) {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  const fs::path sistema(std::wstring(buf, n));
  fs::path p;
  if (nome == "powershell") p = sistema / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
  else p = sistema / (larga(nome) + L".exe");
  if (file_eseguibile(p)) return p;
  return std::nullopt;
}

namespace {
DWORD WINAPI corpo_thread(LPVOID dati) {
  (*static_cast<const std::function<void()>*>(dati))();
  return 0;
}
}  // namespace

// Runs corpo on a new thread and waits for it to end. That wait is what allows passing corpo by
// address without a copy. The flag makes byte_pila the reserved stack size; without it the value
// would set the memory committed at the start.
Esito esegui_con_pila(std::size_t byte_pila, const std::function<void()>& corpo) {
  HANDLE t = CreateThread(nullptr, byte_pila, corpo_thread, const_cast<std::function<void()>*>(&corpo),
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (t == nullptr) return errore("thread_non_creato");
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return {};
}

// Windows gives a thread no table of handles of its own: nothing to do.
bool tabella_maniglie_propria() { return false; }

}  // namespace parvex::piattaforma
