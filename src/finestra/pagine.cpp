/*
 * Finds an entry in the given table by linear search, allocates a body of its recorded size and
 * has the library chosen at compile time decompress straight into it. The caller gets the complete
 * file or nullopt, never a partial body. The suffix lookup is separate: served pages take their
 * type from the table entry.
 */
#include "finestra/pagine.h"

#if defined(PARVEX_PAGINE_ZLIB)
#include <zlib.h>
#else
#include <brotli/decode.h>
#endif

#include <algorithm>
#include <utility>

namespace parvex::finestra {

std::optional<PaginaServita> servi_pagina(std::span<const FilePagina> tabella, std::string_view percorso) {
  if (percorso == "/") percorso = "/index.html";
  const auto f = std::find_if(tabella.begin(), tabella.end(),
                              [&](const FilePagina& p) { return p.percorso == percorso; });
  if (f == tabella.end()) return std::nullopt;
  PaginaServita s{f->tipo, std::string(f->dimensione, '\0')};
#if defined(PARVEX_PAGINE_ZLIB)
  uLongf scritti = static_cast<uLongf>(s.corpo.size());
  if (uncompress(reinterpret_cast<Bytef*>(s.corpo.data()), &scritti, f->compressi.data(),
                 static_cast<uLong>(f->compressi.size())) != Z_OK ||
      scritti != f->dimensione)
    return std::nullopt;
#else
  // Goes in as the room in corpo and comes back as the bytes written, so a shorter result is
  // caught by the comparison below.
  std::size_t scritti = s.corpo.size();
  if (BrotliDecoderDecompress(f->compressi.size(), f->compressi.data(), &scritti,
                              reinterpret_cast<std::uint8_t*>(s.corpo.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      scritti != f->dimensione)
    return std::nullopt;
#endif
  return s;
}

std::string_view tipo_contenuto(std::string_view nome) {
  static constexpr std::pair<std::string_view, std::string_view> tipi[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},    {".ttf", "font/ttf"},       {".otf", "font/otf"},
      {".woff", "font/woff"},  {".woff2", "font/woff2"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".ico", "image/x-icon"},   {".json", "application/json"},
      {".txt", "text/plain"},
  };
  // The dot is part of the comparison, so "a.woff2" cannot match ".woff" and the order of the
  // pairs is irrelevant. A bare ".html" or an upper-case "A.PNG" gets the fallback.
  for (const auto& [estensione, tipo] : tipi)
    if (nome.size() > estensione.size() && nome.substr(nome.size() - estensione.size()) == estensione) return tipo;
  return "application/octet-stream";
}

}  // namespace parvex::finestra
