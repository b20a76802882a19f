// POSIX implementation of the process, text, environment, time and
// child-process parts of the platform layer.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "comune/utf8.h"
#include "piattaforma/guasti_interni.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/posix/tubi.h"

// Provides output, environment, user folders, random bytes, time, PATH lookup, child processes and
// threads with a chosen stack size. The folder functions read the live environment through
// variabile, while ambiente_figlio copies environ and applies the changes meant for one child.
// esegui_processo_sistema opens two pipes, spawns, drains both outputs in one poll loop and then
// reaps the child. It holds the lock of tubi_per_i_figli shared from before the pipes until its
// write ends are closed; tabella_maniglie_propria takes the same lock exclusively, so the
// descriptor table is not split in between.
extern char** environ;

namespace parvex::piattaforma {

// With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process,
// and scrivi_tutto just returns. This has to run before the first such write.
void inizializza_processo() { ::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> argomenti_processo(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

namespace {
// write may take only part of the text, so the rest is offered again. An interrupted call is
// repeated; any other error drops what is left without telling the caller.
void scrivi_tutto(int fd, std::string_view t) {
  while (!t.empty()) {
    const ssize_t n = ::write(fd, t.data(), t.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    t.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void scrivi_stdout(std::string_view testo) { scrivi_tutto(1, testo); }
void scrivi_stderr(std::string_view testo) { scrivi_tutto(2, testo); }

bool sistema_windows() { return false; }
bool nomi_senza_maiuscole() { return false; }
bool nomi_ristretti() { return false; }
bool radici_di_condivisione() { return false; }
bool lettere_di_unita() { return false; }
bool console_powershell() { return false; }

std::string testo_percorso(const fs::path& p) { return ripara_utf8(p.native()); }
fs::path percorso_da_testo(std::string_view testo) { return fs::path(std::string(testo)); }

// An unset variable and one that is not valid UTF-8 both give nullopt, while a variable set to
// nothing gives an empty string, which callers such as casa test for separately.
std::optional<std::string> variabile(std::string_view nome) {
  const char* v = ::getenv(std::string(nome).c_str());
  if (!v) return std::nullopt;
  std::string s(v);
  if (!utf8_valido(s)) return std::nullopt;
  return s;
}

void imposta_variabile(std::string_view nome, const std::optional<std::string>& valore) {
  if (valore) ::setenv(std::string(nome).c_str(), valore->c_str(), 1);
  else ::unsetenv(std::string(nome).c_str());
}

namespace {
// $HOME only: tests point it (or unset it) to steer every derived folder.
std::optional<fs::path> casa() {
  if (auto h = variabile("HOME"); h && !h->empty()) return fs::path(*h);
  return std::nullopt;
}
// The first source that answers wins. With LOCALAPPDATA unset, XDG_DATA_HOME empty and
// HOME=/home/u, the local data folder is /home/u/.local/share. The Windows name counts even when
// empty and then yields an empty path, so callers that need an absolute folder must check for it.
std::optional<fs::path> variabile_o(std::string_view windows, std::string_view xdg,
                                    const char* sotto_casa) {
  if (auto v = variabile(windows)) return fs::path(*v);
  if (auto v = variabile(xdg); v && !v->empty()) return fs::path(*v);
  if (auto h = casa()) return *h / sotto_casa;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> cartella_dati_locali() {
  return variabile_o("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}
std::optional<fs::path> cartella_dati_roaming() {
  return variabile_o("APPDATA", "XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> profilo_utente() {
  if (auto v = variabile("USERPROFILE")) return fs::path(*v);
  return casa();
}
namespace {
// The account database's entry, by id or by name (reentrant: any thread).
std::optional<std::pair<std::string, uid_t>> account(const uid_t* id, const char* nome) {
  passwd pw{};
  passwd* trovato = nullptr;
  std::vector<char> buf(16384);
  const int r = id ? ::getpwuid_r(*id, &pw, buf.data(), buf.size(), &trovato)
                   : ::getpwnam_r(nome, &pw, buf.data(), buf.size(), &trovato);
  if (r != 0 || !trovato || !trovato->pw_name) return std::nullopt;
  // The strings of pw point into buf, so the name is copied out before both go away.
  return std::make_pair(std::string(trovato->pw_name), trovato->pw_uid);
}
}  // namespace

std::optional<std::string> nome_utente() {
  // USERNAME takes precedence and is not compared with the account database.
  if (auto v = variabile("USERNAME")) return v;
  // $USER is taken only when it names the account this process runs as: a
  // program started through su or setpriv inherits the caller's.
  const uid_t io = ::getuid();
  const auto proprio = account(&io, nullptr);
  if (auto v = variabile("USER")) {
    const auto dichiarato = v->empty() ? std::nullopt : account(nullptr, v->c_str());
    // With uid 1000 and USER=root the ids differ, 0 against 1000, so the account's own name is
    // used below. When this uid has no entry there is nothing to compare with, and USER is taken
    // as it stands.
    if (!proprio || (dichiarato && dichiarato->second == io)) return v;
  }
  if (proprio && utf8_valido(proprio->first)) return proprio->first;
  return std::nullopt;
}

fs::path cartella_temporanea() {
  if (auto t = variabile("TMPDIR"); t && !t->empty()) return fs::path(*t);
  return fs::path("/tmp");
}

Risultato<fs::path> cartella_temporanea_utente() {
  const uid_t uid = ::getuid();
  const fs::path p = cartella_temporanea() / ("parvex-" + std::to_string(uid));
  // A folder left by an earlier run is accepted here and has to pass the checks below.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return errore("cartella_temporanea_non_creabile", std::strerror(errno));
  struct stat st{};
  // lstat looks at the name itself, so a symbolic link fails the folder test instead of being
  // followed.
  if (::lstat(p.c_str(), &st) != 0)
    return errore("cartella_temporanea_non_creabile", std::strerror(errno));
  // The temporary folder is usually writable by all users, so the entry must be a real folder,
  // owned by this user and closed to others: mode 0700 passes, while 0755 leaves 0055 under the
  // mask and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0077) != 0)
    return errore("cartella_temporanea_non_sicura", testo_percorso(p));
  return p;
}

// getrandom may return fewer bytes than asked for, so fatto tracks how far dest is filled. After
// an error dest may be partly written and must not be used; an empty span succeeds at once.
Esito byte_casuali(std::span<std::uint8_t> dest) {
  std::size_t fatto = 0;
  while (fatto < dest.size()) {
    const ssize_t n = ::getrandom(dest.data() + fatto, dest.size() - fatto, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errore("casualita_non_disponibile", std::strerror(errno));
    }
    fatto += static_cast<std::size_t>(n);
  }
  return {};
}

DataOra ora_locale() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  // tm counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1. Nanoseconds are
  // cut down, not rounded, to milliseconds.
  return DataOra{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
}

// ------------------------------------------------------------- processes

std::optional<fs::path> trova_in_path(std::string_view nome) {
  if (nome.empty()) return std::nullopt;
  // As in a shell, a name with a slash is a path already and PATH is not searched.
  if (nome.find('/') != std::string_view::npos) {
    fs::path p{std::string(nome)};
    if (::access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
  }
  const auto path = variabile("PATH");
  if (!path) return std::nullopt;
  std::string_view resto = *path;
  while (true) {
    const std::size_t dp = resto.find(':');
    // With PATH=/a:bin:/b, the folders /a and /b are tried in that order and bin is skipped as
    // relative. The last element has no colon: dp is npos and substr takes all that remains.
    const std::string_view parte = resto.substr(0, dp);
    // An empty PATH element means the current folder: never searched.
    if (!parte.empty() && parte.front() == '/') {
      fs::path candidato = fs::path(std::string(parte)) / std::string(nome);
      struct stat st{};
      // The file type is tested as well because a folder with search permission also passes access
      // with X_OK.
      if (::stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidato.c_str(), X_OK) == 0)
        return candidato;
    }
    if (dp == std::string_view::npos) break;
    resto.remove_prefix(dp + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> strumento_di_sistema(std::string_view nome) { return trova_in_path(nome); }

namespace {

// Owns both ends of a pipe. A value of -1 marks an end that was never opened or is already closed;
// whoever closes one early must set it, or the destructor would close that number again, perhaps
// after another thread has been given it.
struct Tubo {
  int fd[2] = {-1, -1};
  ~Tubo() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// Going through a map lets a change replace the inherited value instead of adding a second entry.
// From A=1 and B=2, with A set to nullopt and B to 3, only B=3 is left.
std::vector<std::string> ambiente_figlio(const OpzioniProcesso& o) {
  std::map<std::string, std::string> mappa;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    // Only the first equals sign separates, so a value may contain others.
    const auto uguale = v.find('=');
    if (uguale == std::string_view::npos) continue;
    mappa[std::string(v.substr(0, uguale))] = std::string(v.substr(uguale + 1));
  }
  for (const auto& [k, v] : o.ambiente) {
    if (v) mappa[k] = *v;
    else mappa.erase(k);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : mappa) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// Runs a program to its end with empty input and returns its exit code and both outputs. A
// non-zero exit code is a normal result; errors mean that it could not be started or was ended
// from here. programma is used as a path and not looked up in PATH.
Risultato<EsitoProcesso> interno::esegui_processo_sistema(const fs::path& programma,
                                                   const std::vector<std::string>& argomenti,
                                                   const OpzioniProcesso& opzioni) {
  // Before the pipes, so that it is let go after them on every return.
  std::shared_lock<std::shared_mutex> tubi(tubi_per_i_figli());
  Tubo out, err;
  // Close-on-exec keeps children started by other threads from inheriting these ends; a stray copy
  // of a write end would hold back the end of output. The copies made onto 1 and 2 below do not
  // carry the flag.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return errore("processo_non_avviabile", std::strerror(errno));

  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&azioni, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&azioni, err.fd[1], 2);
  if (opzioni.cartella) posix_spawn_file_actions_addchdir_np(&azioni, opzioni.cartella->c_str());

  std::vector<std::string> argv_s;
  argv_s.push_back(programma.native());
  argv_s.insert(argv_s.end(), argomenti.begin(), argomenti.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_s, which must not change from here until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ambiente_figlio(opzioni);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A child that may be ended leads a process group of its own, so that
  // what it starts (a hook, a pager, a helper of git's) goes with it and
  // cannot keep the pipes open.
  const bool terminabile = opzioni.limite || opzioni.interrompi;
  posix_spawnattr_t attributi;
  posix_spawnattr_init(&attributi);
  if (terminabile) {
    posix_spawnattr_setflags(&attributi, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's pid the group id as well, which is what the kill with a negative pid
    // relies on.
    posix_spawnattr_setpgroup(&attributi, 0);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, programma.c_str(), &azioni, &attributi, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&azioni);
  posix_spawnattr_destroy(&attributi);
  if (rc != 0) return errore("processo_non_avviabile", std::strerror(rc));
  ::close(out.fd[1]);
  out.fd[1] = -1;
  ::close(err.fd[1]);
  // This process must not keep a write end: as long as one is open, the reads below never see the
  // end of output.
  err.fd[1] = -1;
  // Released only after the write ends are closed, so a table copied from now on cannot hold them,
  // and before the wait, so a long-running child does not block the exclusive side.
  tubi.unlock();

  // Both outputs are drained together so that a child filling one pipe
  // cannot block while we wait on the other.
  std::string testi[2];
  pollfd pf[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int aperti = 2;
  char buf[65536];
  using orologio = std::chrono::steady_clock;
  const auto scadenza = opzioni.limite ? std::optional(orologio::now() + *opzioni.limite) : std::nullopt;
  const char* fine_forzata = nullptr;
  while (aperti > 0) {
    int attesa = -1;
    if (terminabile) {
      // The interruption is asked first, so it is the one reported when the deadline has passed
      // too.
      if (opzioni.interrompi && opzioni.interrompi()) fine_forzata = "processo_interrotto";
      else if (scadenza && orologio::now() >= *scadenza) fine_forzata = "processo_scaduto";
      if (fine_forzata) {
        ::kill(-pid, SIGKILL);
        break;
      }
      // Nothing wakes poll when interrompi changes its answer, so it is asked again at least about
      // every 50 ms.
      attesa = opzioni.interrompi ? 50 : -1;
      if (scadenza) {
        // Rounding up avoids waking just short of the deadline and spinning: 12.3 ms left become
        // 13 + 1 = 14. Waits are also capped, at 50 ms with interrompi and at 60000 ms without,
        // after which the loop computes the rest anew.
        const auto resto =
            std::chrono::ceil<std::chrono::milliseconds>(*scadenza - orologio::now()).count() + 1;
        attesa = attesa < 0 ? static_cast<int>(std::min<long long>(resto, 60000))
                            : static_cast<int>(std::min<long long>(resto, attesa));
      }
    }
    if (::poll(pf, 2, attesa) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A hang-up can arrive while data is still in the pipe, so it leads to a read too, and only
      // a read of 0 bytes or a real error retires the pipe.
      if (pf[k].fd < 0 || !(pf[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(pf[k].fd, buf, sizeof buf);
      if (n > 0) {
        testi[k].append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the other pipe can go on alone; the descriptor
        // itself is closed by Tubo.
        pf[k].fd = -1;
        --aperti;
      }
    }
  }
  int stato = 0;
  // Reached after a forced end as well, so that the killed child does not stay behind as a zombie.
  while (::waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
  }
  // Whatever output had been collected by then is dropped.
  if (fine_forzata) return errore(fine_forzata);
  EsitoProcesso e;
  // An exit with 3 gives 3; a child ended by a signal has no exit code and gives -1.
  e.codice = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
  // Repaired only once complete, since a character may be split between two reads.
  e.uscita = ripara_utf8(testi[0]);
  e.errori = ripara_utf8(testi[1]);
  return e;
}

namespace {
void* corpo_thread(void* dati) {
  (*static_cast<const std::function<void()>*>(dati))();
  return nullptr;
}
}  // namespace

// Runs corpo on a new thread and waits for it, so the caller is blocked but the work gets the
// requested stack. corpo is passed by address, which holds because the join comes before the
// return.
Esito esegui_con_pila(std::size_t byte_pila, const std::function<void()>& corpo) {
  pthread_attr_t attributi;
  if (pthread_attr_init(&attributi) != 0) return errore("thread_non_creato");
  // A size the system does not accept fails here, and the thread is then not created. The pthread
  // functions return the error number instead of setting errno.
  int e = pthread_attr_setstacksize(&attributi, byte_pila);
  pthread_t t;
  if (e == 0) e = pthread_create(&t, &attributi, corpo_thread, const_cast<std::function<void()>*>(&corpo));
  pthread_attr_destroy(&attributi);
  if (e != 0) return errore("thread_non_creato", std::strerror(e));
  pthread_join(t, nullptr);
  return {};
}

std::shared_mutex& tubi_per_i_figli() {
  // Created on first use, so it is ready whichever thread or function asks first.
  static std::shared_mutex m;
  return m;
}

bool tabella_maniglie_propria() {
#if defined(__linux__)
  // Waits until no spawn is between opening its pipes and closing its write ends. A copy of a
  // write end in the new table would stay open after the spawning thread closed its own, and that
  // thread would wait for an end of output that does not come. The caller must not already hold
  // this lock.
  std::unique_lock<std::shared_mutex> tubi(tubi_per_i_figli());
  return ::unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

}  // namespace parvex::piattaforma
