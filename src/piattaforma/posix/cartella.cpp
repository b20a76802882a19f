// POSIX implementation of Cartella: a descriptor of the folder (O_PATH
// where the system has it: a folder that may be searched but not read still
// takes files) and the *at calls relative to it, never following a link.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/posix/voci.h"

namespace parvex::piattaforma {

namespace {

using posix::errno_testo;

#ifdef O_PATH
constexpr int SOLO_MANIGLIA = O_PATH;
#else
constexpr int SOLO_MANIGLIA = O_RDONLY;
#endif

int fd_di(std::intptr_t m) { return static_cast<int>(m); }

bool stesso_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file system refused the name of an entry it was to make or rename
// to: too long, not in its encoding, or a character it does not take
// (open(2) and mkdir(2) answer EINVAL for "an invalid final component").
bool del_nome(int e) { return e == ENAMETOOLONG || e == EILSEQ || e == EINVAL; }

}  // namespace

Cartella::~Cartella() {
  if (maniglia_ != -1) ::close(fd_di(maniglia_));
}

Risultato<Cartella> Cartella::apri(const fs::path& percorso) {
  if (percorso.empty() || percorso_con_nul(percorso))
    return errore("cartella_non_apribile", percorso.empty() ? "percorso vuoto" : PERCORSO_CON_NUL);
  const int fd = ::open(percorso.c_str(), SOLO_MANIGLIA | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errore("cartella_non_apribile", errno_testo(errno));
  Cartella c;
  c.maniglia_ = fd;
  c.percorso_ = percorso;
  return c;
}

Risultato<Cartella> Cartella::apri_per_elenco(const fs::path& percorso) {
  if (percorso.empty() || percorso_con_nul(percorso))
    return errore("cartella_non_apribile", percorso.empty() ? "percorso vuoto" : PERCORSO_CON_NUL);
  const int fd = ::open(percorso.c_str(), SOLO_MANIGLIA | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errore("cartella_non_apribile", errno_testo(errno));
  Cartella c;
  c.maniglia_ = fd;
  c.percorso_ = percorso;
  return c;
}

Risultato<Cartella> Cartella::sotto_sistema(const fs::path& nome, bool crea, bool* creata) const {
  const int dir = fd_di(maniglia_);
  const char* n = nome.c_str();
  auto percorso = [&] { return testo_percorso(percorso_ / nome); };
  // Made here, then opened: a swap in between is caught by the open as
  // any link is. Someone else's folder made meanwhile will do as well.
  for (int giro = 0; giro < 3; ++giro) {
    const int fd = ::openat(dir, n, SOLO_MANIGLIA | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      Cartella c;
      c.maniglia_ = fd;
      c.percorso_ = percorso_ / nome;
      return c;
    }
    const int e = errno;
    struct stat st{};
    if (::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return errore("collegamento_nel_percorso", percorso());
      if (!S_ISDIR(st.st_mode)) return errore("non_cartella", percorso());
      if (e != ENOENT && e != ENOTDIR && e != ELOOP) return errore("cartella_non_apribile", errno_testo(e));
      continue;  // replaced by a folder between the two looks
    }
    if (errno != ENOENT) {
      if (crea && del_nome(errno)) return errore("nome_non_ammesso", errno_testo(errno));
      return errore("cartella_non_apribile", errno_testo(errno));
    }
    if (!crea) return errore("cartella_non_apribile", errno_testo(ENOENT));
    if (::mkdirat(dir, n, 0777) == 0) {
      if (creata) *creata = true;
    } else if (errno != EEXIST) {
      if (del_nome(errno)) return errore("nome_non_ammesso", errno_testo(errno));
      return errore("cartella_non_creabile", errno_testo(errno));
    }
  }
  return errore("cartella_non_apribile", errno_testo(ELOOP));
}

Risultato<File> Cartella::apri_file_sistema(const fs::path& nome, File::Modo modo, File::Opzioni opz) const {
  const int dir = fd_di(maniglia_);
  const char* n = nome.c_str();
  int flag = O_CLOEXEC | O_NOFOLLOW;
  switch (modo) {
    case File::Modo::lettura: flag |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;  // a FIFO must not hang the open
    case File::Modo::crea_esclusivo: flag |= O_WRONLY | O_CREAT | O_EXCL; break;
    case File::Modo::crea_o_tronca: flag |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case File::Modo::aggiunta: flag |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  // A FIFO or a device is never opened to be read (see File::apri). Where
  // the caller's listing has just seen a regular file, that listing was the
  // look: this one would only narrow the window of a swap, never close it
  // (a FIFO swapped in opens without waiting, O_NONBLOCK, and is refused
  // below as anything else is).
  if (struct stat st{}; modo == File::Modo::lettura && !opz.regolare_elencato &&
                        ::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
                        !S_ISLNK(st.st_mode))
    return errore("file_non_apribile", "non è un file regolare");
  const int fd = ::openat(dir, n, flag, opz.solo_proprietario ? 0600 : 0644);
  if (fd < 0) {
    if (modo != File::Modo::lettura && del_nome(errno)) return errore("nome_non_ammesso", errno_testo(errno));
    return errore("file_non_apribile", errno_testo(errno));
  }
  File f;
  f.maniglia_ = fd;
  if (opz.bloccato) {
    // The lock, then a look that the name still holds this file: one that
    // a clean-up took for a leftover (between the open and the lock) is
    // gone. A clean-up only ever unlinks, and nothing else renames these
    // files, so the open file's own count of names tells, without a second
    // lookup of the name.
    struct stat mio{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errore("file_bloccato", errno_testo(errno));
    if (::fstat(fd, &mio) != 0 || mio.st_nlink == 0) return errore("file_bloccato", "rimosso da una pulizia");
  }
  if (modo == File::Modo::lettura) {
    struct stat st{};
    // The flag stays, as File::apri leaves it: the reads of a regular file
    // never wait for data whatever it says.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return errore("file_non_apribile", "non è un file regolare");
    if (opz.aspetto) *opz.aspetto = {static_cast<std::uint64_t>(st.st_size), posix::secondi(st)};
  }
  return f;
}

Esito Cartella::rinomina_sistema(const fs::path& da, const Cartella& verso, const fs::path& a) const {
  if (::renameat(fd_di(maniglia_), da.c_str(), fd_di(verso.maniglia_), a.c_str()) != 0) {
    // EINVAL of a rename is also a folder moved into itself: only the
    // length and the encoding tell of the name here.
    if (errno == ENAMETOOLONG || errno == EILSEQ) return errore("nome_non_ammesso", errno_testo(errno));
    return errore("rinomina_fallita", errno_testo(errno));
  }
  return {};
}

Esito Cartella::rimuovi(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("non_cancellabile", interno::motivo_nome(nome));
  struct stat st{};
  if (::fstatat(fd_di(maniglia_), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errore("non_cancellabile", errno_testo(errno));
  if (S_ISDIR(st.st_mode)) return errore("non_cancellabile", testo_percorso(percorso_ / nome) + ": non è un file");
  if (::unlinkat(fd_di(maniglia_), nome.c_str(), 0) != 0) return errore("non_cancellabile", errno_testo(errno));
  return {};
}

Esito Cartella::rimuovi_cartella(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("non_cancellabile", interno::motivo_nome(nome));
  if (::unlinkat(fd_di(maniglia_), nome.c_str(), AT_REMOVEDIR) != 0)
    return errore("non_cancellabile", errno_testo(errno));
  return {};
}

Esito Cartella::crea_collegamento(const fs::path& nome, const fs::path& destinazione) const {
  if (!interno::nome_componente(nome)) return errore("collegamento_non_creabile", interno::motivo_nome(nome));
  if (percorso_con_nul(destinazione)) return errore("collegamento_non_creabile", PERCORSO_CON_NUL);
  if (::symlinkat(destinazione.c_str(), fd_di(maniglia_), nome.c_str()) != 0)
    return errore("collegamento_non_creabile", errno_testo(errno));
  return {};
}

Risultato<VoceCartella> Cartella::attributi(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("percorso_illeggibile", interno::motivo_nome(nome));
  struct stat st{};
  if (::fstatat(fd_di(maniglia_), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errore("percorso_illeggibile", errno_testo(errno));
  return posix::da_stat(nome, st, fd_di(maniglia_), nome.c_str());
}

Risultato<fs::path> Cartella::leggi_collegamento(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("collegamento_illeggibile", interno::motivo_nome(nome));
  std::string buf(4096, '\0');
  const ssize_t n = ::readlinkat(fd_di(maniglia_), nome.c_str(), buf.data(), buf.size());
  if (n < 0) return errore("collegamento_illeggibile", errno_testo(errno));
  buf.resize(static_cast<std::size_t>(n));
  return fs::path(buf);
}

Risultato<std::vector<VoceCartella>> Cartella::elenca() const {
  const int fd = ::openat(fd_di(maniglia_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errore("cartella_illeggibile", errno_testo(errno));
  return posix::elenca_fd(fd);
}

Risultato<std::vector<VoceCartella>> Cartella::elenca_tipi() const {
  const int fd = ::openat(fd_di(maniglia_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errore("cartella_illeggibile", errno_testo(errno));
  return posix::elenca_fd(fd, true);
}

namespace {

// The mount a descriptor lies on: the mount id where statx gives one (a
// bind mount of a folder of the same file system has a device of its own
// in no other way), else the device. The kind of the answer is the same
// for every descriptor of a process, the kernel being one.
std::optional<std::pair<bool, std::uint64_t>> montaggio_di(int fd) {
#if defined(STATX_MNT_ID)
  struct statx sx{};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0) {
    if (sx.stx_mask & STATX_MNT_ID) return std::pair{true, static_cast<std::uint64_t>(sx.stx_mnt_id)};
  }
#endif
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair{false, static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

bool Cartella::stesso_montaggio(const Cartella& altra) const {
  if (maniglia_ == -1 || altra.maniglia_ == -1) return false;
  const auto a = montaggio_di(fd_di(maniglia_));
  const auto b = montaggio_di(fd_di(altra.maniglia_));
  return a && b && *a == *b;
}

bool Cartella::rimuovi_se_abbandonato(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return false;
  const int dir = fd_di(maniglia_);
  if (struct stat st{}; ::fstatat(dir, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd = ::openat(dir, nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat mio{}, ora{};
  bool tolto = false;
  // Unlinked while the lock is held: its writer, had it come back, could not
  // lock it and would find it gone.
  if (::fstat(fd, &mio) == 0 && S_ISREG(mio.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, nome.c_str(), &ora, AT_SYMLINK_NOFOLLOW) == 0 && stesso_file(mio, ora))
    tolto = ::unlinkat(dir, nome.c_str(), 0) == 0;
  ::close(fd);
  return tolto;
}

}  // namespace parvex::piattaforma
