// POSIX implementation of the program's own place on the system.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <string>
#include <vector>

#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/programma.h"
#include "piattaforma/posix/modulo_finestra.h"

namespace parvex::piattaforma {

// Finds the running executable, identifies files, writes desktop entries, removes a folder after
// exit and lower-cases UTF-8 text. The functions can be called in any order and report failure
// through an error result or an empty optional. For a desktop entry, cartella_collegamenti gives
// the folder, nome_collegamento the file name, and crea_collegamento writes the file at the path
// it is given.
Risultato<fs::path> percorso_eseguibile() {
  std::string buf(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errore("eseguibile_sconosciuto", std::strerror(errno));
    // readlink cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete: 4096 bytes read into 4096 are read again into 8192.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> file_accanto_eseguibile() { return {NOME_MODULO_FINESTRA}; }

// Device and inode together name a file, so two hard links give the same identity; stat also
// follows symbolic links to their target.
std::optional<IdentitaFile> identita_file(const fs::path& percorso) {
  struct stat st{};
  if (::stat(percorso.c_str(), &st) != 0) return std::nullopt;
  return IdentitaFile{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A relative data folder is refused because its meaning would change with the current folder.
std::optional<fs::path> cartella_collegamenti() {
  auto dati = cartella_dati_locali();
  if (!dati || !dati->is_absolute()) return std::nullopt;
  return *dati / "applications";
}

fs::path nome_collegamento(std::string_view prodotto) {
  return fs::path(std::string(prodotto) + ".desktop");
}

Esito crea_collegamento(const fs::path& file, const fs::path& destinazione,
                        const fs::path& cartella_lavoro, std::string_view descrizione) {
  const auto voce = voce_desktop(testo_percorso(file.stem()), testo_percorso(destinazione),
                                 testo_percorso(cartella_lavoro), descrizione);
  if (!voce) return errore("collegamento_non_creabile", "carattere di controllo in un percorso");
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return errore("collegamento_non_creabile", ec.message());
  return scrivi_file_atomico(file, *voce);
}

Esito rimuovi_cartella_dopo_uscita(const fs::path& cartella) {
  // The folder travels as a positional argument of the shell, never inside
  // the script text; it still must be a plain absolute folder below the root.
  const std::string t = cartella.native();
  // The root alone has no relative part, a NUL would cut the shell argument short, and /opt/a/../b
  // is refused because it normalizes to /opt/b.
  if (!cartella.is_absolute() || !cartella.has_relative_path() || t.find('\0') != std::string::npos ||
      cartella.lexically_normal() != cartella)
    return errore("percorso_non_sicuro", testo_percorso(cartella));
  const auto sh = fs::path("/bin/sh");

  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&azioni, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&azioni, "/");
  posix_spawnattr_t attributi_figlio;
  posix_spawnattr_init(&attributi_figlio);
  // In a session of its own the delayed removal is not ended by a hang-up of this program's
  // terminal.
  posix_spawnattr_setflags(&attributi_figlio, POSIX_SPAWN_SETSID);

  // The outer shell puts the waiting removal in the background and ends at
  // once, so nothing is left for this process to reap.
  std::vector<std::string> argv_s{"sh", "-c", "(sleep 2; rm -rf -- \"$1\") &", "parvex-rimozione", t};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // sleep and rm come from the system folders only.
  std::string percorso_sistema = "PATH=/usr/bin:/bin";
  char* envp[] = {percorso_sistema.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, sh.c_str(), &azioni, &attributi_figlio, argv.data(), envp);
  posix_spawn_file_actions_destroy(&azioni);
  posix_spawnattr_destroy(&attributi_figlio);
  if (rc != 0) return errore("processo_non_avviabile", std::strerror(rc));
  int stato = 0;
  while (::waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
  }
  // Success means that the shell was started; the removal itself comes later and its outcome is
  // not reported.
  return {};
}

std::string minuscole(std::string_view testo) {
  // The C.UTF-8 locale carries the Unicode case tables; the process locale is
  // left alone.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const std::u16string u = utf16_da_utf8(testo);
  std::u32string cp;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D801 DC00 gives 0x10000 + (1 << 10) + 0 = 0x10400. An unpaired
      // surrogate does not enter here and stays a unit of its own.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    // ASCII does not depend on the locale, so it is lowered even where C.UTF-8 cannot be loaded;
    // other characters then stay as they are.
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 32;
    } else if (utf8) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    }
    cp.push_back(c);
  }
  std::u16string fuori;
  for (char32_t c : cp) {
    // The reverse split: 0x10428 leaves 0x428, whose upper part 1 gives D801 and lower ten bits
    // 0x28 give DC28.
    if (c >= 0x10000) {
      c -= 0x10000;
      fuori.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      fuori.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      fuori.push_back(static_cast<char16_t>(c));
    }
  }
  return utf8_da_utf16(fuori);
}

}  // namespace parvex::piattaforma
