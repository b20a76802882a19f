// POSIX console launcher: the script runs in /bin/sh, detached from the
// program (its own session, reparented by a double fork so that no zombie
// of ours keeps its process id alive), with standard input from /dev/null.
// Its output never goes to the program's own standard output and error: a
// caller reading them through a pipe would get the console's messages mixed
// with the result, and would wait for a failed run's pause to end. It shows
// in a terminal emulator when there is one, else it goes to a file.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "piattaforma/console.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/posix/tubi.h"

extern char** environ;

namespace parvex::piattaforma {

std::uint32_t id_processo() { return static_cast<std::uint32_t>(::getpid()); }

namespace {
struct Tubo {
  int fd[2] = {-1, -1};
  void chiudi(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Tubo() {
    chiudi(0);
    chiudi(1);
  }
};

bool leggi_tutto(int fd, void* dati, std::size_t n) {
  auto* p = static_cast<char*>(dati);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void scrivi_tutto(int fd, const void* dati, std::size_t n) {
  while (::write(fd, dati, n) < 0 && errno == EINTR) {
  }
}
}  // namespace

Risultato<std::uint32_t> apri_console(const std::string& script, const std::filesystem::path& cartella,
                                      const std::filesystem::path& file_uscita) {
  if (percorso_con_nul(cartella) || percorso_con_nul(file_uscita))
    return errore("console_non_avviabile", PERCORSO_CON_NUL);
  // Everything the children need is prepared before fork: after it, only
  // async-signal-safe calls are made.
  std::string sh = "/bin/sh", meno_c = "-c", testo = script, meno_e = "-e", terminale;
  const bool schermo = variabile("DISPLAY").value_or("") != "" || variabile("WAYLAND_DISPLAY").value_or("") != "";
  if (auto t = schermo ? trova_in_path("x-terminal-emulator") : std::nullopt) terminale = t->native();
  char* argv_sh[] = {sh.data(), meno_c.data(), testo.data(), nullptr};
  char* argv_terminale[] = {terminale.data(), meno_e.data(), sh.data(), meno_c.data(), testo.data(), nullptr};
  char** argv = terminale.empty() ? argv_sh : argv_terminale;
  const std::string dir = cartella.native();
  // The terminal's own messages go to the file too.
  const int uscita = ::open(file_uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (uscita < 0) return errore("console_non_avviabile", std::strerror(errno));
  struct Chiudi {
    int fd;
    ~Chiudi() { ::close(fd); }
  } chiudi_uscita{uscita};

  // Before the pipes, so that it is let go after them on every return.
  std::shared_lock<std::shared_mutex> tubi(tubi_per_i_figli());
  Tubo id, fallimento;
  if (::pipe2(id.fd, O_CLOEXEC) != 0 || ::pipe2(fallimento.fd, O_CLOEXEC) != 0)
    return errore("console_non_avviabile", std::strerror(errno));

  const pid_t figlio = ::fork();
  if (figlio < 0) return errore("console_non_avviabile", std::strerror(errno));
  if (figlio == 0) {
    ::setsid();
    const pid_t nipote = ::fork();
    if (nipote < 0) {
      const int e = errno;
      scrivi_tutto(fallimento.fd[1], &e, sizeof e);
      ::_exit(1);
    }
    if (nipote > 0) {
      scrivi_tutto(id.fd[1], &nipote, sizeof nipote);
      ::_exit(0);
    }
    ::signal(SIGPIPE, SIG_DFL);
    const int nulla = ::open("/dev/null", O_RDONLY);
    if (nulla >= 0) ::dup2(nulla, 0);
    ::dup2(uscita, 1);
    ::dup2(uscita, 2);
    if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv, environ);
    const int e = errno;
    scrivi_tutto(fallimento.fd[1], &e, sizeof e);
    ::_exit(127);
  }
  id.chiudi(1);
  fallimento.chiudi(1);
  tubi.unlock();
  int stato = 0;
  while (::waitpid(figlio, &stato, 0) < 0 && errno == EINTR) {
  }
  pid_t nipote = 0;
  const bool ha_id = leggi_tutto(id.fd[0], &nipote, sizeof nipote);
  // The failure pipe closes without data once the shell has been executed.
  int e = 0;
  if (leggi_tutto(fallimento.fd[0], &e, sizeof e)) return errore("console_non_avviabile", std::strerror(e));
  if (!ha_id) return errore("console_non_avviabile", "processo non avviato");
  return static_cast<std::uint32_t>(nipote);
}

bool processo_attivo(std::uint32_t pid) {
  // 0 and values beyond pid_t would name process groups for kill().
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream ss;
  ss << stat.rdbuf();
  const std::string s = ss.str();
  const auto chiusa = s.rfind(')');
  if (chiusa == std::string::npos || chiusa + 2 >= s.size()) return true;
  const char stato = s[chiusa + 2];
  return stato != 'Z' && stato != 'X';
}

}  // namespace parvex::piattaforma
