#include "strati/hkdf.h"

#include <gcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "comune/cancella_memoria.h"
#include "comune/fili.h"
#include "piattaforma/memoria.h"

namespace parvex::strati {

namespace {

// libgcrypt's allocations go through these. Small ones stay on the heap; the
// large ones (scrypt's 256 MiB at the default work factor) get blocks from
// the system backed by huge pages, which makes a derivation almost twice as
// fast. A header in front of each block remembers its size and origin.
constexpr std::size_t TESTA = 64;  // keeps the block 16-byte aligned
constexpr std::size_t SOGLIA_GRANDE = std::size_t{16} << 20;

struct Testa {
  std::size_t dimensione;
  bool grande;
};

// The pages of a fresh large block are first written on several threads:
// the derivation writes them one after another on one, and the first write
// to a page (the system clearing it, in a virtual machine the host backing
// it) can take longer than the derivation's own work on it. The block is
// zero-filled already; zeros are written.
void tocca_pagine(char* p, std::size_t n) {
  constexpr std::size_t PAGINA = 4096;
  const unsigned quanti = fili::pagine_chiave();
  auto tocca = [p, n, quanti](unsigned k) {
    const std::size_t parte = (n / quanti + PAGINA - 1) / PAGINA * PAGINA;
    const std::size_t da = std::min(n, k * parte), a = std::min(n, da + parte);
    for (std::size_t i = da; i < a; i += PAGINA) static_cast<volatile char*>(p)[i] = 0;
  };
  std::vector<std::thread> fili;
  unsigned k = 1;
  for (; k < quanti; ++k) {
    try {
      fili.emplace_back(tocca, k);
    } catch (const std::exception&) {
      break;
    }
  }
  for (unsigned r = k; r < quanti; ++r) tocca(r);  // those no thread took
  tocca(0);
  for (auto& f : fili) f.join();
}

void* alloca_gcrypt(std::size_t n) {
  const std::size_t totale = n + TESTA;
  if (totale < n) return nullptr;
  const bool grande = totale >= SOGLIA_GRANDE;
  void* base = grande ? piattaforma::alloca_blocco_grande(totale) : std::malloc(totale);
  if (!base) {
    // libgcrypt reads errno to name the failure; a stale value would hide
    // that memory ran out.
    errno = ENOMEM;
    return nullptr;
  }
  if (grande) tocca_pagine(static_cast<char*>(base), totale);
  *static_cast<Testa*>(base) = Testa{n, grande};
  return static_cast<char*>(base) + TESTA;
}

void libera_gcrypt(void* p) {
  if (!p) return;
  void* base = static_cast<char*>(p) - TESTA;
  const Testa t = *static_cast<Testa*>(base);
  if (t.grande) piattaforma::libera_blocco_grande(base, t.dimensione + TESTA);
  else std::free(base);
}

void* rialloca_gcrypt(void* p, std::size_t n) {
  if (!p) return alloca_gcrypt(n);
  const Testa t = *reinterpret_cast<Testa*>(static_cast<char*>(p) - TESTA);
  void* nuovo = alloca_gcrypt(n);
  if (!nuovo) return nullptr;
  std::memcpy(nuovo, p, std::min(n, t.dimensione));
  libera_gcrypt(p);
  return nuovo;
}

int mai_sicura(const void*) { return 0; }

}  // namespace

void inizializza_gcrypt() {
  static std::once_flag fatto;
  std::call_once(fatto, [] {
    // Another part of the process may have initialised the library already;
    // it must not be initialised twice.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_set_allocation_handler(alloca_gcrypt, alloca_gcrypt, mai_sicura, rialloca_gcrypt, libera_gcrypt);
    gcry_check_version(nullptr);
    // Key material lives in our own buffers and is wiped by us: libgcrypt's
    // secure memory pool (and its warnings when it cannot lock pages) is not
    // used.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Risultato<Digest32> hmac_sha256(std::span<const std::uint8_t> chiave, std::span<const std::uint8_t> dati) {
  inizializza_gcrypt();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) return errore("hmac_non_disponibile");
  // HMAC pads a short key with zeros, so an empty key is the same as 32 zero
  // bytes; passing those avoids relying on the library accepting length 0.
  static const std::uint8_t zeri[32] = {};
  const void* k = chiave.empty() ? static_cast<const void*>(zeri) : chiave.data();
  const std::size_t nk = chiave.empty() ? sizeof zeri : chiave.size();
  if (gcry_md_setkey(h, k, nk) != 0) {
    gcry_md_close(h);
    return errore("hmac_non_disponibile");
  }
  gcry_md_write(h, dati.data(), dati.size());
  Digest32 esito{};
  const unsigned char* d = gcry_md_read(h, GCRY_MD_SHA256);
  std::copy_n(d, esito.size(), esito.begin());
  gcry_md_close(h);  // the library wipes its own context
  return esito;
}

Esito hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::span<std::uint8_t> uscita) {
  if (uscita.size() > 255 * 32) return errore("hkdf_lunghezza_eccessiva");
  auto prk = hmac_sha256(salt, ikm);
  if (!prk) return prk.errore_da_passare();
  // T(i) = HMAC(PRK, T(i-1) || info || i)
  std::vector<std::uint8_t> blocco;
  blocco.reserve(32 + info.size() + 1);
  Digest32 t{};
  std::size_t fatto = 0;
  Esito esito;
  for (std::uint8_t i = 1; fatto < uscita.size(); ++i) {
    blocco.clear();
    if (i > 1) blocco.insert(blocco.end(), t.begin(), t.end());
    blocco.insert(blocco.end(), info.begin(), info.end());
    blocco.push_back(i);
    auto ti = hmac_sha256(*prk, blocco);
    if (!ti) {
      esito = ti.errore_da_passare();
      break;
    }
    t = *ti;
    cancella_memoria(ti->data(), ti->size());
    const std::size_t n = std::min<std::size_t>(32, uscita.size() - fatto);
    std::copy_n(t.begin(), n, uscita.begin() + static_cast<std::ptrdiff_t>(fatto));
    fatto += n;
  }
  cancella_memoria(prk->data(), prk->size());
  cancella_memoria(t.data(), t.size());
  cancella_memoria(blocco.data(), blocco.size());
  return esito;
}

}  // namespace parvex::strati
