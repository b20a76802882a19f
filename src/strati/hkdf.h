#pragma once
// The few primitives the age layer builds on top of libgcrypt: its one-time
// initialisation, HMAC-SHA256 and HKDF-SHA256 (RFC 5869, which libgcrypt 1.10
// lacks).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "comune/risultato.h"

namespace parvex::strati {

// Initialises libgcrypt once per process (thread-safe); every entry point of
// this layer calls it before touching the library.
void inizializza_gcrypt();

using Digest32 = std::array<std::uint8_t, 32>;

// HMAC-SHA256 of `dati` under `chiave` (an empty key is allowed).
Risultato<Digest32> hmac_sha256(std::span<const std::uint8_t> chiave, std::span<const std::uint8_t> dati);

// HKDF-SHA256: extract with `salt` (empty means HashLen zero bytes), then
// expand with `info` into `uscita` (at most 255 * 32 bytes).
Esito hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::span<std::uint8_t> uscita);

}  // namespace parvex::strati
