#pragma once
// The deflate engine under the gzip layer. Writing: one block of input
// deflated as a piece of a common raw deflate stream, primed with the input
// that came before it and ended on a byte boundary (a sync flush) or, for the
// last block, finished. Blocks made this way, concatenated, are one ordinary
// deflate stream. Reading: one gzip member inflated as it comes, its header
// and trailer checked.
//
// Two engines sit behind this interface: ISA-L's igzip (several times faster
// per core) where the build has it, zlib otherwise; CMake picks the one that
// is compiled (deflate_isal.cpp or deflate_zlib.cpp).

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace parvex::strati {

// A growable byte buffer that does not zero what it never uses.
struct BufferDeflate {
  std::unique_ptr<std::uint8_t[]> dati;
  std::size_t capacita = 0;
  std::size_t usati = 0;
  void riserva(std::size_t n) {
    if (n <= capacita) return;
    auto nuovo = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (usati) std::memcpy(nuovo.get(), dati.get(), usati);
    dati = std::move(nuovo);
    capacita = n;
  }
};

// One per worker thread; not shared between threads.
class DeflateBlocchi {
 public:
  static std::unique_ptr<DeflateBlocchi> crea();
  virtual ~DeflateBlocchi() = default;
  // Replaces `uscita`'s content with the deflated block (at the engine's
  // level that compresses like zlib's level 1).
  // `dizionario` is at most 32 KiB. Returns "" or what failed.
  virtual std::string comprimi(std::span<const std::uint8_t> dizionario, std::span<const std::uint8_t> ingresso,
                               bool ultimo, BufferDeflate& uscita) = 0;
};

// Inflates one gzip member; one per stream.
class InflateGzip {
 public:
  enum class Stato { avanti, fine, corrotto, errore };
  struct Passo {
    std::size_t consumati = 0;
    std::size_t prodotti = 0;
    Stato stato = Stato::avanti;  // fine: the trailer has been checked
    std::string messaggio;        // with corrotto and errore
  };
  static std::unique_ptr<InflateGzip> crea();
  virtual ~InflateGzip() = default;
  // Takes what it can of `ingresso` (at most 1 GiB) and fills `uscita` (as
  // much), returning how much of each it used.
  virtual Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) = 0;
};

// Inflates raw deflate data (no gzip framing) from a block boundary on, as a
// piece of a longer stream: the output before the piece, when it is known,
// is its dictionary. One per piece.
class InflateGrezzo {
 public:
  enum class Stato { avanti, fine, corrotto, errore };
  struct Passo {
    // At `fine`, what follows the deflate data in `ingresso` (the member's
    // trailer) is not counted, unless the engine took it already: then it
    // is in dopo_la_fine().
    std::size_t consumati = 0;
    std::size_t prodotti = 0;
    Stato stato = Stato::avanti;  // fine: the final block has ended
    std::string messaggio;        // with corrotto and errore
  };
  // `dizionario`: the last output before the piece, at most 32 KiB. Without
  // one, a back-reference to before the piece's start is `corrotto`.
  static std::unique_ptr<InflateGrezzo> crea(std::span<const std::uint8_t> dizionario = {});
  virtual ~InflateGrezzo() = default;
  // As InflateGzip::passo.
  virtual Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) = 0;
  // Whether, every byte given having been taken and every output handed
  // out, the stream stands between two blocks: byte-aligned, no bit held
  // back, the final block not begun.
  virtual bool tra_i_blocchi() const = 0;
  // After `fine`: the bytes after the deflate data that the engine had
  // already taken, in their order.
  virtual std::span<const std::uint8_t> dopo_la_fine() const = 0;
  // The detail of a member whose trailer does not match its data, as the
  // engine's gzip reader words it.
  static std::string coda_errata(bool crc_giusto);
};

// The CRC-32 of gzip, continued from `crc` (0 to start).
std::uint32_t crc32_gzip(std::uint32_t crc, const std::uint8_t* dati, std::size_t n);

}  // namespace parvex::strati
