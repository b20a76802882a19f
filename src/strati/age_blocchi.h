#pragma once
// The age payload's chunks, what the stream (age.cpp) and its parallel
// machine (age_parallelo.cpp) share: their sizes, the STREAM nonce, the
// ChaCha20-Poly1305 handle that seals and opens them.

#include <gcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "comune/risultato.h"
#include "strati/hkdf.h"

namespace parvex::strati::age_blocchi {

inline constexpr std::size_t DIM_BLOCCO = 64 * 1024;  // plaintext bytes per payload chunk
inline constexpr std::size_t DIM_TAG = 16;            // Poly1305 tag
inline constexpr std::size_t DIM_BLOCCO_CIFRATO = DIM_BLOCCO + DIM_TAG;

// One ChaCha20-Poly1305 handle with its key, for many messages.
class Aead {
 public:
  Aead() = default;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  ~Aead() {
    if (h_) gcry_cipher_close(h_);
  }

  Esito apri(std::span<const std::uint8_t, 32> chiave) {
    inizializza_gcrypt();
    if (gcry_cipher_open(&h_, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
      h_ = nullptr;
      return errore("age_cifrario_non_disponibile");
    }
    if (gcry_cipher_setkey(h_, chiave.data(), chiave.size()) != 0) return errore("age_cifrario_non_disponibile");
    return {};
  }

  // Encrypts `n` bytes in place and writes the tag at buf + n.
  Esito cifra(const std::uint8_t nonce[12], std::uint8_t* buf, std::size_t n) {
    if (gcry_cipher_reset(h_) != 0 || gcry_cipher_setiv(h_, nonce, 12) != 0 ||
        gcry_cipher_final(h_) != 0 || gcry_cipher_encrypt(h_, buf, n, nullptr, 0) != 0 ||
        gcry_cipher_gettag(h_, buf + n, DIM_TAG) != 0)
      return errore("age_cifratura_fallita");
    return {};
  }

  // Decrypts `in` (ciphertext followed by its tag) into `out`; false when it
  // does not authenticate (then `out` holds garbage that must not be used).
  bool decifra(const std::uint8_t nonce[12], const std::uint8_t* in, std::size_t n_con_tag, std::uint8_t* out) {
    if (n_con_tag < DIM_TAG) return false;
    const std::size_t n = n_con_tag - DIM_TAG;
    return gcry_cipher_reset(h_) == 0 && gcry_cipher_setiv(h_, nonce, 12) == 0 && gcry_cipher_final(h_) == 0 &&
           gcry_cipher_decrypt(h_, out, n, in, n) == 0 && gcry_cipher_checktag(h_, in + n, DIM_TAG) == 0;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

// STREAM nonce: 11-byte big-endian chunk counter, then the last-chunk flag.
inline void nonce_blocco(std::uint64_t contatore, bool ultimo, std::uint8_t nonce[12]) {
  std::memset(nonce, 0, 12);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(contatore >> (8 * i));
  nonce[11] = ultimo ? 1 : 0;
}

// Encrypts one payload chunk of `n` bytes in place, its tag after it.
inline Esito cifra_blocco(Aead& aead, std::uint64_t contatore, bool ultimo, std::uint8_t* buf, std::size_t n) {
  std::uint8_t nonce[12];
  nonce_blocco(contatore, ultimo, nonce);
  return aead.cifra(nonce, buf, n);
}

}  // namespace parvex::strati::age_blocchi
