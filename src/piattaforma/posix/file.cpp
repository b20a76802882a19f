// POSIX implementation of the file-system part of the platform layer.
// Symbolic links stand in for NTFS junctions: every symlink is a link, and a
// symlink counts as a name-surrogate reparse point (a junction when it points
// to a folder, a symbolic link otherwise).

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "piattaforma/nomi_file.h"
#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/posix/voci.h"

namespace parvex::piattaforma {

using posix::da_stat;
using posix::errno_testo;

Risultato<std::vector<VoceCartella>> elenca_cartella(const fs::path& cartella) {
  if (percorso_con_nul(cartella)) return errore("cartella_illeggibile", PERCORSO_CON_NUL);
  const int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errore("cartella_illeggibile", errno_testo(errno));
  return posix::elenca_fd(fd);
}

Risultato<VoceCartella> attributi(const fs::path& percorso) {
  if (percorso_con_nul(percorso)) return errore("percorso_illeggibile", PERCORSO_CON_NUL);
  struct stat st{};
  if (::lstat(percorso.c_str(), &st) != 0) return errore("percorso_illeggibile", errno_testo(errno));
  return da_stat(percorso.filename(), st, AT_FDCWD, percorso.c_str());
}

bool interno::stesso_nome(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

fs::path partenza_cammino(const fs::path& cartella) {
  // The listing opens a folder with O_NOFOLLOW, which refuses a link in the
  // last component; a trailing separator makes the system resolve it first.
  struct stat st{};
  if (cartella.empty() || percorso_con_nul(cartella) || ::lstat(cartella.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return cartella;
  return cartella / "";
}

Risultato<fs::path> leggi_collegamento(const fs::path& collegamento) {
  if (percorso_con_nul(collegamento)) return errore("collegamento_illeggibile", PERCORSO_CON_NUL);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(collegamento.c_str(), buf.data(), buf.size());
  if (n < 0) return errore("collegamento_illeggibile", errno_testo(errno));
  buf.resize(static_cast<std::size_t>(n));
  return fs::path(buf);
}

bool collegamenti_relativi() { return true; }

Esito crea_collegamento_cartella(const fs::path& collegamento, const fs::path& destinazione) {
  if (percorso_con_nul(collegamento) || percorso_con_nul(destinazione))
    return errore("collegamento_non_creabile", PERCORSO_CON_NUL);
  if (::symlink(destinazione.c_str(), collegamento.c_str()) != 0)
    return errore("collegamento_non_creabile", errno_testo(errno));
  return {};
}

Esito rimuovi_collegamento(const fs::path& collegamento) {
  if (percorso_con_nul(collegamento)) return errore("non_cancellabile", PERCORSO_CON_NUL);
  struct stat st{};
  if (::lstat(collegamento.c_str(), &st) != 0) return errore("non_cancellabile", errno_testo(errno));
  if (!S_ISLNK(st.st_mode)) return errore("non_cancellabile", "non è un collegamento");
  if (::unlink(collegamento.c_str()) != 0) return errore("non_cancellabile", errno_testo(errno));
  return {};
}

Esito imposta_modificato(const fs::path& percorso, std::uint64_t s) {
  if (percorso_con_nul(percorso)) return errore("data_non_impostabile", PERCORSO_CON_NUL);
  timespec t[2];
  t[0].tv_sec = 0;
  t[0].tv_nsec = UTIME_OMIT;
  t[1].tv_sec = static_cast<time_t>(s);
  t[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, percorso.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0)
    return errore("data_non_impostabile", errno_testo(errno));
  return {};
}

// The system takes a path of any length as it is written.
fs::path percorso_esteso(const fs::path& p) { return p; }

Esito rinomina_sistema(const fs::path& da, const fs::path& a) {
  if (percorso_con_nul(da) || percorso_con_nul(a)) return errore("rinomina_fallita", PERCORSO_CON_NUL);
  if (::rename(da.c_str(), a.c_str()) != 0) return errore("rinomina_fallita", errno_testo(errno));
  return {};
}

// ------------------------------------------------------------------ File

Risultato<File> File::apri_sistema(const fs::path& percorso, Modo modo, Opzioni opz) {
  if (percorso_con_nul(percorso)) return errore("file_non_apribile", PERCORSO_CON_NUL);
  int flag = O_CLOEXEC;
  switch (modo) {
    case Modo::lettura: flag |= O_RDONLY; break;
    case Modo::crea_esclusivo: flag |= O_WRONLY | O_CREAT | O_EXCL; break;
    case Modo::crea_o_tronca: flag |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Modo::aggiunta: flag |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  if (opz.senza_seguire_collegamenti) flag |= O_NOFOLLOW;
  if (modo == Modo::lettura) {
    // A FIFO or a device is never opened to be read: opening one may wait
    // for a writer, wake one, or start the device. Looked at first; the
    // open cannot hang either way, and the look after it catches a swap.
    struct stat st{};
    const int r = opz.senza_seguire_collegamenti ? ::lstat(percorso.c_str(), &st) : ::stat(percorso.c_str(), &st);
    if (r == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return errore("file_non_apribile", "non è un file regolare");
    flag |= O_NONBLOCK | O_NOCTTY;
  }
  const mode_t permessi = opz.solo_proprietario ? 0600 : 0644;
  const int fd = ::open(percorso.c_str(), flag, permessi);
  if (fd < 0) return errore("file_non_apribile", errno_testo(errno));
  if (opz.bloccato) {
    // The lock, then a look that the path still names this file: one that
    // a clean-up took for a leftover (between the open and the lock) is gone.
    struct stat mio{}, ora{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return errore("file_bloccato", errno_testo(e));
    }
    if (::fstat(fd, &mio) != 0 || ::lstat(percorso.c_str(), &ora) != 0 || mio.st_dev != ora.st_dev ||
        mio.st_ino != ora.st_ino) {
      ::close(fd);
      return errore("file_bloccato", "rimosso da una pulizia");
    }
  }
  if (modo == Modo::lettura) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return errore("file_non_apribile", "non è un file regolare");
    }
    // The flag stays: the reads of a regular file never wait for data
    // whatever it says, and two calls fewer per file count on a walk of
    // tens of thousands.
  }
  File f;
  f.maniglia_ = fd;
  return f;
}

namespace {

// Whether the path names a regular file itself (a link is not followed):
// nothing else is opened to be locked or removed.
bool regolare_qui(const fs::path& percorso) {
  struct stat st{};
  return ::lstat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool rimuovi_se_abbandonato(const fs::path& percorso) {
  if (percorso_con_nul(percorso) || !regolare_qui(percorso)) return false;
  const int fd = ::open(percorso.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat mio{}, ora{};
  bool tolto = false;
  // Unlinked while the lock is held: its writer, had it come back, could not
  // lock it and would find it gone.
  if (::fstat(fd, &mio) == 0 && S_ISREG(mio.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(percorso.c_str(), &ora) == 0 && mio.st_dev == ora.st_dev && mio.st_ino == ora.st_ino)
    tolto = ::unlink(percorso.c_str()) == 0;
  ::close(fd);
  return tolto;
}

bool bloccato_da_altri(const fs::path& percorso) {
  if (percorso_con_nul(percorso) || !regolare_qui(percorso)) return false;
  const int fd = ::open(percorso.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool bloccato = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::flock(fd, LOCK_UN);
    } else {
      bloccato = errno == EWOULDBLOCK;
    }
  }
  ::close(fd);
  return bloccato;
}

Risultato<BloccoCartella> BloccoCartella::prendi_sistema(const fs::path& cartella) {
  const int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errore("cartella_non_bloccabile", errno_testo(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return errore("cartella_non_bloccabile", errno_testo(e));
  }
  BloccoCartella b;
  b.maniglia_ = fd;
  return b;
}

void BloccoCartella::lascia() {
  if (maniglia_ < 0) return;
  ::close(static_cast<int>(maniglia_));  // the lock goes with the last descriptor
  maniglia_ = -1;
}

Risultato<std::size_t> File::leggi_sistema(void* dati, std::size_t n) {
  while (true) {
    const ssize_t r = ::read(static_cast<int>(maniglia_), dati, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return errore("lettura_fallita", errno_testo(errno));
  }
}

Esito File::scrivi_sistema(const void* dati, std::size_t n) {
  const char* p = static_cast<const char*>(dati);
  while (n > 0) {
    const ssize_t r = ::write(static_cast<int>(maniglia_), p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errore("scrittura_fallita", errno_testo(errno));
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

Esito File::sincronizza() {
  if (::fsync(static_cast<int>(maniglia_)) != 0) return errore("scrittura_fallita", errno_testo(errno));
  return {};
}

Esito File::imposta_modificato(std::uint64_t s) {
  // The last access takes the same time as the last write.
  timespec t[2];
  t[0].tv_sec = static_cast<time_t>(s);
  t[0].tv_nsec = 0;
  t[1] = t[0];
  if (::futimens(static_cast<int>(maniglia_), t) != 0) return errore("data_non_impostabile", errno_testo(errno));
  return {};
}

Esito File::imposta_permessi(fs::perms permessi) {
  if (::fchmod(static_cast<int>(maniglia_), static_cast<mode_t>(permessi) & 07777) != 0)
    return errore("permessi_non_impostabili", errno_testo(errno));
  return {};
}

// The mode bits are all a POSIX file keeps.
std::uint32_t File::attributi_da_copiare() { return 0; }
Esito File::aggiungi_attributi(std::uint32_t) { return {}; }

Risultato<std::uint64_t> File::copia_sistema(File& da, File& a) {
  const int in = static_cast<int>(da.maniglia_), out = static_cast<int>(a.maniglia_);
  std::uint64_t totale = 0;
  // In the kernel while it can; a file system that cannot (or two of them)
  // falls back on reads and writes from where the copy stands.
  bool nel_kernel = true;
  while (nel_kernel) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      totale += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return totale;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM &&
        errno != ETXTBSY)
      return errore(errno == ENOSPC || errno == EDQUOT ? "scrittura_fallita" : "copia_fallita", errno_testo(errno));
    nel_kernel = false;
  }
  auto resto = copia_per_letture(da, a);
  if (!resto) return resto.errore_da_passare();
  return totale + *resto;
}

Esito File::chiudi() {
  if (maniglia_ < 0) return {};
  const int fd = static_cast<int>(maniglia_);
  maniglia_ = -1;
  if (::close(fd) != 0) return errore("scrittura_fallita", errno_testo(errno));
  return {};
}

}  // namespace parvex::piattaforma
