#pragma once
// What the POSIX listings share (not part of the interface).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma::posix {

inline std::string errno_testo(int e) { return std::strerror(e); }

inline std::uint64_t secondi(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

// `cartella` and `nome` locate the entry for fstatat; only a link needs a
// second look, at what it points to (a folder makes it a junction).
inline VoceCartella da_stat(fs::path nome, const struct stat& st, int cartella, const char* percorso) {
  VoceCartella v;
  v.nome = std::move(nome);
  v.collegamento = S_ISLNK(st.st_mode);
  v.cartella = S_ISDIR(st.st_mode);
  v.regolare = S_ISREG(st.st_mode);
  v.dimensione = v.regolare ? static_cast<std::uint64_t>(st.st_size) : 0;
  v.modificato = secondi(st);
  if (v.collegamento) {
    struct stat dest{};
    const bool a_cartella = ::fstatat(cartella, percorso, &dest, 0) == 0 && S_ISDIR(dest.st_mode);
    v.tag_reparse = a_cartella ? TAG_MOUNT_POINT : TAG_SYMLINK;
  }
  return v;
}

// The entries of the folder open at `fd` (a readable descriptor, which this
// call closes). With `tipi`, an entry that the listing itself gives as a
// regular file is not looked at (Cartella::elenca_tipi); every other one is.
inline Risultato<std::vector<VoceCartella>> elenca_fd(int fd, bool tipi = false) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return errore("cartella_illeggibile", errno_testo(e));
  }
  std::vector<VoceCartella> out;
  // A listing cut short by an error must not pass for the whole folder:
  // callers delete what they do not find in it.
  int guasto = 0;
  while (true) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      guasto = errno;
      break;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (tipi && de->d_type == DT_REG) {
      VoceCartella v;
      v.nome = fs::path(n);
      v.regolare = true;
      v.guardata = false;
      out.push_back(std::move(v));
      continue;
    }
    struct stat st{};
    if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // vanished meanwhile
      guasto = errno;                 // a folder that can be read but not searched
      break;
    }
    out.push_back(da_stat(fs::path(n), st, fd, n));
  }
  ::closedir(d);
  if (guasto != 0) return errore("cartella_illeggibile", errno_testo(guasto));
  return out;
}

}  // namespace parvex::piattaforma::posix
