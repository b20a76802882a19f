#pragma once
// The bytes of the gzip layer's own members that its writer puts down and its
// readers look for (gzip.h describes the format).

#include <cstddef>
#include <cstdint>

namespace parvex::strati {

// The ten bytes that start every member this layer writes: no flags, no
// name, mtime 0, extra flags 4 (fastest), OS 255 (unknown).
inline constexpr std::uint8_t INTESTAZIONE_GZIP[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                       0x00, 0x00, 0x00, 0x04, 0xFF};

// Two empty non-final stored blocks, each byte-aligned after the sync flush
// that ends the block before them: the mark of a block deflated afresh.
inline constexpr std::uint8_t SEGNO_RIPARTENZA_GZIP[10] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF};
inline constexpr std::size_t BLOCCHI_PER_RIPARTENZA = 16;

}  // namespace parvex::strati
