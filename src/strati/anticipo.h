#pragma once
// Read-ahead of a stream: a thread reads a bounded number of blocks ahead
// of the consumer, so that the work of the layers below (decryption,
// decompression) and the consumer's own work overlap.

#include <cstddef>
#include <memory>

#include "strati/flusso.h"

namespace parvex::strati {

// `sotto` read ahead on a thread of its own, at most `profondita` blocks of
// `blocco` bytes ahead; the blocks are made as the thread first needs them,
// so a short stream costs one. Errors of the stream below come out in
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
                                           std::size_t profondita = PROFONDITA_ANTICIPO);

}  // namespace parvex::strati
