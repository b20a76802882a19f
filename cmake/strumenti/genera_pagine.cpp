// Build tool: turns the page's build output folder (and the window icon) into
// a C++ source holding the brotli-compressed page table (zlib-compressed when
// built with PARVEX_PAGINE_ZLIB, for the Windows build).
//   genera_pagine USCITA.cpp CARTELLA_DIST [ICONA.rgba]
// Without the icon the table is named tabella_pagine_prova, for the tests.
#if defined(PARVEX_PAGINE_ZLIB)
#include <zlib.h>
#else
#include <brotli/encode.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "finestra/pagine.h"

namespace fs = std::filesystem;

namespace {

std::string leggi(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void byte_cpp(std::ostringstream& o, const std::string& nome, const std::string& b) {
  o << "alignas(16) const std::uint8_t " << nome << "[] = {";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i % 24 == 0) o << "\n ";
    o << ' ' << unsigned(static_cast<unsigned char>(b[i])) << ',';
  }
  if (b.empty()) o << "0";
  o << "\n};\n";
}

std::string compresso(const std::string& b) {
#if defined(PARVEX_PAGINE_ZLIB)
  uLongf n = compressBound(static_cast<uLong>(b.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(b.data()),
                static_cast<uLong>(b.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  out.resize(n);
  return out;
#else
  std::string out(BrotliEncoderMaxCompressedSize(b.size()) + 1024, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, b.size(),
                             reinterpret_cast<const std::uint8_t*>(b.data()), &n,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(n);
  return out;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "uso: genera_pagine USCITA.cpp CARTELLA_DIST [ICONA.rgba]\n");
    return 2;
  }
  const fs::path uscita = argv[1], dist = argv[2];
  const bool con_icona = argc == 4;
  std::vector<fs::path> file;
  std::error_code e;
  for (fs::recursive_directory_iterator i(dist, e), fine; !e && i != fine; i.increment(e))
    if (i->is_regular_file()) file.push_back(i->path());
  if (e || file.empty()) {
    std::fprintf(stderr, "genera_pagine: nessun file in %s\n", dist.c_str());
    return 1;
  }
  std::sort(file.begin(), file.end());
  const std::string pixel = con_icona ? leggi(argv[3]) : std::string();
  if (con_icona && pixel.size() != std::size_t(parvex::finestra::LATO_ICONA * parvex::finestra::LATO_ICONA * 4)) {
    std::fprintf(stderr, "genera_pagine: %s non ha %d x %d pixel RGBA\n", argv[3],
                 parvex::finestra::LATO_ICONA, parvex::finestra::LATO_ICONA);
    return 1;
  }

  std::ostringstream o, voci;
  o << "// Made by the build from the page's build output; do not edit.\n"
       "#include \"finestra/pagine.h\"\n\nnamespace parvex::finestra {\nnamespace {\n";
  for (std::size_t i = 0; i < file.size(); ++i) {
    const std::string chiaro = leggi(file[i]);
    const std::string stretto = compresso(chiaro);
    if (stretto.empty()) {
      std::fprintf(stderr, "genera_pagine: compressione fallita per %s\n", file[i].c_str());
      return 1;
    }
    const std::string nome = "f" + std::to_string(i);
    byte_cpp(o, nome, stretto);
    const std::string percorso = "/" + fs::relative(file[i], dist).generic_string();
    if (percorso.find_first_of("\"\\\n") != std::string::npos) {
      std::fprintf(stderr, "genera_pagine: nome non ammesso: %s\n", percorso.c_str());
      return 1;
    }
    voci << "    {\"" << percorso << "\", \"" << parvex::finestra::tipo_contenuto(percorso) << "\", {" << nome << ", "
         << stretto.size() << "}, " << chiaro.size() << "},\n";
  }
  if (con_icona) byte_cpp(o, "icona", pixel);
  o << "const FilePagina tabella[] = {\n" << voci.str() << "};\n}  // namespace\n\n";
  if (con_icona)
    o << "std::span<const FilePagina> tabella_pagine() { return tabella; }\n"
      << "std::span<const std::uint8_t> icona_finestra() { return icona; }\n\n";
  else
    o << "std::span<const FilePagina> tabella_pagine_prova() { return tabella; }\n\n";
  o << "}  // namespace parvex::finestra\n";

  const std::string testo = o.str();
  if (leggi(uscita) == testo) return 0;  // unchanged: nothing to recompile
  std::ofstream f(uscita, std::ios::binary | std::ios::trunc);
  f << testo;
  return f.good() ? 0 : 1;
}
