#pragma once
// What every fuzz target shares: the input as bytes and as text, its fields,
// and for the targets that write (the import, the mirror's decryption) a
// sandbox folder, a picture of it to tell what a run changed, and small
// archives built in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "piattaforma/piattaforma.h"
#include "strati/tar.h"

namespace parvex::fuzz {

namespace fs = std::filesystem;

inline std::span<const std::uint8_t> byte(const std::uint8_t* d, std::size_t n) { return {d, n}; }
inline std::string_view testo(const std::uint8_t* d, std::size_t n) {
  return {reinterpret_cast<const char*>(d), n};
}

// The fields of an input, split at the byte 0xFF: a byte that no UTF-8 text
// (a name, a manifest) can hold, so the fields lose nothing of what matters.
inline std::vector<std::string_view> campi(std::string_view t) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t fine = t.find('\xFF');
    out.push_back(t.substr(0, fine));
    if (fine == std::string_view::npos) return out;
    t.remove_prefix(fine + 1);
  }
}

// Every `da` in `t` replaced by `a`.
inline std::string sostituisci(std::string t, std::string_view da, std::string_view a) {
  for (std::size_t i = t.find(da); i != std::string::npos; i = t.find(da, i + a.size())) t.replace(i, da.size(), a);
  return t;
}

// A folder of the process's own under the temporary folder, made once and
// removed at a normal exit (a timed run ends without one: scripts/fuzz.sh
// points the temporary folder into a folder of its own).
inline const fs::path& cartella_del_processo() {
  static const fs::path cartella = [] {
    std::random_device r;
    const fs::path c = fs::temp_directory_path() / ("parvex-fuzz-" + std::to_string(r()) + std::to_string(r()));
    fs::create_directories(c);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cartella_del_processo(), ec);
    });
    return c;
  }();
  return cartella;
}

// The profile (and so the assistant's memory folder) at `profilo`, and the
// application-data folders (the log, the settings) in the process's folder:
// nothing the targets do reaches the user's own files.
inline void profilo_di_prova(const fs::path& profilo) {
  const std::string dati = (cartella_del_processo() / "dati").string();
  for (const char* v : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
    piattaforma::imposta_variabile(v, dati);
  for (const char* v : {"USERPROFILE", "HOME"}) piattaforma::imposta_variabile(v, profilo.string());
}

// Puts the entry lines that the program echoes to standard output aside
// (libFuzzer reports on standard error).
inline void senza_eco_del_log() { (void)std::freopen("/dev/null", "w", stdout); }

// A new file (whatever was there is removed first: no link is written
// through, and no file system is made to flush a truncated file).
inline void scrivi(const fs::path& p, std::string_view dati) {
  std::error_code ec;
  fs::remove(p, ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(dati.data(), static_cast<std::streamsize>(dati.size()));
}
inline void scrivi(const fs::path& p, std::span<const std::uint8_t> dati) {
  scrivi(p, std::string_view(reinterpret_cast<const char*>(dati.data()), dati.size()));
}

inline bool sotto(const fs::path& p, const fs::path& cartella) {
  auto [a, b] = std::mismatch(cartella.begin(), cartella.end(), p.begin(), p.end());
  return a == cartella.end();
}

// What a folder holds, links never followed: per path its kind ('f' file,
// 'd' folder, 'l' link, '?' other) and its content (a file's bytes, a link's
// target). The folders `escluse` and what lies below them are left out.
struct Oggetto {
  char tipo;
  std::string contenuto;
  bool operator==(const Oggetto&) const = default;
};
using Istantanea = std::map<fs::path, Oggetto>;

inline Istantanea istantanea(const fs::path& radice, const std::vector<fs::path>& escluse) {
  Istantanea out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(radice, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    bool escluso = false;
    for (const auto& e : escluse) escluso = escluso || sotto(p, e);
    if (escluso) {
      it.disable_recursion_pending();
      continue;
    }
    const auto s = fs::symlink_status(p, ec);
    Oggetto o{'?', {}};
    if (fs::is_symlink(s)) {
      o = {'l', fs::read_symlink(p, ec).string()};
    } else if (fs::is_directory(s)) {
      o.tipo = 'd';
    } else if (fs::is_regular_file(s)) {
      std::ifstream f(p, std::ios::binary);
      o = {'f', std::string(std::istreambuf_iterator<char>(f), {})};
    }
    out.emplace(p, std::move(o));
  }
  return out;
}

// Stops the run (a finding) when `dopo` differs from `prima`, after naming
// the paths that differ.
inline void uguali_o_ferma(const Istantanea& prima, const Istantanea& dopo, const char* che_cosa) {
  if (prima == dopo) return;
  std::fprintf(stderr, "%s: cambiato fuori dalla destinazione:\n", che_cosa);
  for (const auto& [p, o] : prima)
    if (auto it = dopo.find(p); it == dopo.end() || !(it->second == o))
      std::fprintf(stderr, "  cambiato o tolto: %s\n", p.c_str());
  for (const auto& [p, o] : dopo)
    if (!prima.count(p)) std::fprintf(stderr, "  nuovo: %s\n", p.c_str());
  __builtin_trap();
}

// A tar stream built entry by entry as the export writes it (a GNU long-name
// record before a name over 100 bytes), any typeflag, then gzip.
class TarDiProva {
 public:
  void voce(std::string_view nome, char tipo, std::string_view dati) {
    if (nome.size() > 100) {
      std::string lungo(nome);
      lungo += '\0';
      blocco("././@LongLink", 'L', lungo);
    }
    blocco(nome, tipo, dati);
  }
  // Compressed by zlib itself (small, and not the writer of the code under test).
  std::vector<std::uint8_t> tar_gz() const {
    std::vector<std::uint8_t> tar = dati_;
    tar.resize(tar.size() + 2 * strati::BLOCCO_TAR, 0);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<std::uint8_t> out(deflateBound(&z, tar.size()));
    z.next_in = tar.data();
    z.avail_in = static_cast<uInt>(tar.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 private:
  void blocco(std::string_view nome, char tipo, std::string_view dati) {
    const auto h = strati::intestazione_tar(nome, dati.size(), 1700000000, tipo);
    dati_.insert(dati_.end(), h.begin(), h.end());
    dati_.insert(dati_.end(), dati.begin(), dati.end());
    dati_.resize(dati_.size() + (strati::BLOCCO_TAR - dati.size() % strati::BLOCCO_TAR) % strati::BLOCCO_TAR, 0);
  }
  std::vector<std::uint8_t> dati_;
};

}  // namespace parvex::fuzz
