#pragma once
// Reading ahead of a list of files: several threads read them in the list's
// order, with a bound on the bytes read and not yet taken, while one thread
// takes them in the same order and only copies memory (the export's data
// pass, which frames them as tar entries in archive order).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex::strati {

// Reads `n` bytes of `f` into `dove`, or as many as it gives before it ends
// or fails (a file that shrank, or is unreadable from there on): their count.
std::size_t leggi_finche_da(piattaforma::File& f, std::uint8_t* dove, std::size_t n);

class LetturaAnticipata {
 public:
  // What reading one file gives, piece by piece.
  struct Pezzo {
    std::span<const std::uint8_t> dati;
    bool aperto = true;  // false: the file could not be opened (no data follows)
    bool corto = false;  // the file ended or failed before `bytes`: nothing follows
    bool fine = false;   // the last piece of the file
    // Holds `dati` valid beyond the next call, as long as it (or a copy) is
    // held: for data lent on (Scrittore::presta).
    std::shared_ptr<const void> custode;
    // Files framed whole into `dati`, from the one asked for on (File::cornice):
    // 0 for a piece of one file's data. The pass goes on with the file after
    // them; what became of each is asked with `incorniciato`.
    std::size_t incorniciati = 0;
  };

  // What became of one file of a framed piece: its entry is in the piece
  // only when `aperto`; `letti` bytes of it were read, the rest (`corto`)
  // zeros up to its size.
  struct Incorniciato {
    bool aperto = true;
    bool corto = false;
    std::uint32_t letti = 0;
  };

  struct File {
    // Borrowed: the caller's list of paths outlives the reading (a copy of
    // each, made before the first read, would cost the many-small-files
    // export more than their reading).
    const std::filesystem::path* percorso = nullptr;
    std::uint64_t bytes = 0;  // read up to this size, never beyond
    // The bytes of its headers when the readers frame it as a whole entry
    // (Incornicia writes them, the data follow, zeros to a whole block), in
    // one piece with the framed files around it; 0: not framed. A file
    // whose entry would not fit one buffer is not framed all the same.
    std::uint32_t cornice = 0;
    // Already in memory (`letti` bytes at `in_memoria`, fewer than `bytes`
    // when it ended early), valid to the reading's end: copied, not opened.
    // Only a small file (`bytes` at most PEZZO_BYTES) is taken from there.
    bool tenuto = false;
    std::uint32_t letti = 0;
    const std::uint8_t* in_memoria = nullptr;
  };

  static constexpr std::size_t LIMITE_BYTES = 64u << 20;

  // Opens file `i` of the list to be read: instead of its path, when the
  // caller reaches its files another way. Each reading thread makes its own
  // with the caller's `FabbricaApri` and uses it alone, so that what it
  // keeps between files needs no lock.
  using Apri = std::function<Risultato<piattaforma::File>(std::size_t i)>;
  using FabbricaApri = std::function<Apri()>;
  // Writes the File::cornice bytes of the headers of file `i` at `dove`;
  // each reading thread makes its own with the caller's FabbricaIncornicia.
  using Incornicia = std::function<void(std::size_t i, std::uint8_t* dove)>;
  using FabbricaIncornicia = std::function<Incornicia()>;

  // Starts reading at once. `thread` 0: as many as the processor has.
  // `tabella_propria`: each reading thread opens and closes its files in a
  // table of handles of its own (piattaforma::tabella_maniglie_propria),
  // for a caller whose openers open every handle they use on the reading
  // thread itself, as a `fabbrica` that starts from paths does; never with
  // a handle opened elsewhere.
  explicit LetturaAnticipata(std::vector<File> file, unsigned thread = 0, std::size_t limite_bytes = LIMITE_BYTES,
                             FabbricaApri fabbrica = {}, bool tabella_propria = false,
                             FabbricaIncornicia incornicia = {});
  ~LetturaAnticipata();
  LetturaAnticipata(const LetturaAnticipata&) = delete;
  LetturaAnticipata& operator=(const LetturaAnticipata&) = delete;

  // The next piece of file `i`. Files are taken in order, each to its last
  // piece (`fine`); the data stay valid until the next call, or while the
  // piece's `custode` is held. Buffers held so count against the bound.
  // What a reading thread met instead of a file not yet read (memory
  // exhausted, say) is thrown here.
  Pezzo prossimo(std::size_t i);
  // File `j` of the framed piece prossimo gave last.
  Incorniciato incorniciato(std::size_t j) const;

  // The largest framed entry: one buffer.
  static constexpr std::size_t PEZZO_BYTES = 1u << 20;

  struct Stato;

 private:
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::strati
