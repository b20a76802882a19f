#pragma once
// The page files embedded in the executable: each one brotli-compressed by
// the build (zlib in the Windows build, PARVEX_PAGINE_ZLIB), looked up by its exact path and decompressed afresh for every
// request; nothing is kept decompressed or written to disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parvex::finestra {

struct FilePagina {
  std::string_view percorso;  // "/index.html", "/assets/..."
  std::string_view tipo;      // content type
  std::span<const std::uint8_t> compressi;
  std::size_t dimensione;     // bytes once decompressed
};

struct PaginaServita {
  std::string_view tipo;
  std::string corpo;
};

// The table the build made from the page's build output, in path order.
std::span<const FilePagina> tabella_pagine();

// The window's default icon: square, 8-bit RGBA, rows from the top.
inline constexpr int LATO_ICONA = 32;
std::span<const std::uint8_t> icona_finestra();

// The file at `percorso` ("/" is the document), decompressed; nothing when the
// table does not hold it or its bytes do not decompress to their size.
std::optional<PaginaServita> servi_pagina(std::span<const FilePagina> tabella, std::string_view percorso);

// The content type the build gives a file name.
std::string_view tipo_contenuto(std::string_view nome);

}  // namespace parvex::finestra
