#pragma once
// Read-ahead of a stream: a thread reads a bounded number of blocks ahead
// of the consumer, so that the work of the layers below (decryption,
// decompression) and the consumer's own work overlap.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strati/flusso.h"

namespace parvex::strati {

// `sotto` read ahead on a thread of its own, in blocks of `blocco` bytes:
// at most `avanti` blocks read and not yet taken by the consumer, and at
// most `profondita` in use in all (read ahead, or taken and still lent);
// the blocks are made as the thread first needs them, so a short stream
// costs one, and one lent for long costs a block, not the reading ahead. Errors of the stream below come out in
// order, after the data read before them. The stream below must outlive
// the reader; releasing the reader stops and joins the thread (after the
// read in progress, if any), and the stream below is then the caller's
// again. It lends (Lettore::presta): a block is read into again only once
// every piece lent from it is let go, even after the reader is gone, so a
// caller that held on to every block would wait for ever; the import hands
// each piece at once to a writer that lets go of it once written.
inline constexpr std::size_t BLOCCO_ANTICIPO = 256 * 1024;
inline constexpr std::size_t PROFONDITA_ANTICIPO = 32;
std::unique_ptr<Lettore> leggi_in_anticipo(Lettore& sotto, std::size_t blocco = BLOCCO_ANTICIPO,
                                           std::size_t profondita = PROFONDITA_ANTICIPO,
                                           std::size_t avanti = SIZE_MAX);

}  // namespace parvex::strati
