#pragma once
// The age v1 file format with one scrypt (passphrase) recipient, as streaming
// encryption and decryption: the text header with its MAC, then the payload
// in 64 KiB ChaCha20-Poly1305 chunks (STREAM construction). The work
// factors, the file key's type and inizia_come_age come with the header
// (strati/age_intestazione.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "strati/age_intestazione.h"
#include "strati/flusso.h"

namespace parvex::strati {

// Error codes of this layer (the error text may add ": detail").
//   "age_intestazione_non_valida"   malformed header, or not an age file
//   "age_fattore_eccessivo"         work factor above the reader's limit
//   "age_memoria_insufficiente"     the derivation could not get its memory
//   "age_nessuna_corrispondenza"    no scrypt stanza, or a wrong passphrase
//   "age_mac_errato"                header MAC does not match
//   "age_payload_corrotto"          a chunk fails to authenticate, or the
//                                   payload is truncated or has trailing data

// The key that wraps a new file's key, derived from the passphrase with a
// fresh salt: the costly part of starting an encryption, which needs nothing
// of the data and may be made ahead. Move-only; wiped when released.
class ChiavePassphrase {
 public:
  // `log2_n` passes through fattore_lavoro_effettivo.
  static Risultato<ChiavePassphrase> deriva(std::string_view passphrase, int log2_n);
  ChiavePassphrase(ChiavePassphrase&& altra) noexcept;
  ChiavePassphrase& operator=(ChiavePassphrase&& altra) noexcept;
  ChiavePassphrase(const ChiavePassphrase&) = delete;
  ChiavePassphrase& operator=(const ChiavePassphrase&) = delete;
  ~ChiavePassphrase();

 private:
  ChiavePassphrase() = default;
  friend class CifratoreAge;
  std::array<std::uint8_t, 16> sale_{};
  int log2_n_ = 0;
  std::array<std::uint8_t, 32> chiave_{};
};

class CifratoreAge final : public Scrittore {
 public:
  // Writes the header to `sotto` at once; `log2_n` passes through
  // fattore_lavoro_effettivo. `thread` above 1: the chunks are encrypted on
  // that many threads at once, a batch of them each, and written to `sotto`
  // in order from one more thread of the layer's own (the first failure of
  // `sotto` comes back, unchanged, from a later scrivi or from chiudi); the
  // bytes are the same as with one.
  static Risultato<std::unique_ptr<CifratoreAge>> crea(Scrittore& sotto, std::string_view passphrase,
                                                       int log2_n, unsigned thread = 1);
  // The same with the passphrase's key derived before; it stays usable for
  // another file (each gets its own file key).
  static Risultato<std::unique_ptr<CifratoreAge>> crea(Scrittore& sotto, const ChiavePassphrase& chiave,
                                                       unsigned thread = 1);
  // The same with the header written last, for a key still being derived
  // with the work factor `log2_n` (as fattore_lavoro_effettivo gives it): in
  // the header's place `sotto` gets as many zero bytes as the header will
  // have, and the payload follows at once. `intestazione` then gives the
  // bytes that go over those zeros at the start of the stream.
  static Risultato<std::unique_ptr<CifratoreAge>> crea_con_intestazione_dopo(Scrittore& sotto, int log2_n,
                                                                             unsigned thread = 1);
  // The header's length for a work factor.
  static std::size_t lunghezza_intestazione(int log2_n);
  // With crea_con_intestazione_dopo: the header under `chiave`, of the
  // length left for it ("age_cifratura_fallita" when the key's work factor
  // is not the one announced, or when it was given already).
  Risultato<std::string> intestazione(const ChiavePassphrase& chiave);

  ~CifratoreAge() override;
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> dati) override;
  // Writes the last chunk (and, with threads, waits until every chunk is
  // written); `sotto` stays open.
  Esito chiudi() override;

 private:
  struct Stato;
  explicit CifratoreAge(std::unique_ptr<Stato> s);
  static Risultato<std::unique_ptr<CifratoreAge>> avvia(Scrittore& sotto, const ChiavePassphrase* chiave, int log2_n,
                                                        unsigned thread);
  static Risultato<std::string> testo_intestazione(std::span<const std::uint8_t, 16> chiave_file,
                                                   const ChiavePassphrase& chiave);
  std::unique_ptr<Stato> s_;
};

class DecifratoreAge final : public Lettore {
 public:
  // Reads and checks the header from `sotto`; nothing of the payload is
  // handed out before its chunk has authenticated. `thread` above 1: the
  // payload is read ahead from `sotto` on a thread of the layer's own and its
  // chunks decrypted on that many threads, a batch each; the plaintext and
  // the errors, in their order, are those of the reading one chunk at a
  // time. Releasing the decryptor stops and joins its threads.
  static Risultato<std::unique_ptr<DecifratoreAge>> apri(Lettore& sotto, std::string_view passphrase,
                                                         int log2_n_massimo = LOG2_N_MASSIMO, unsigned thread = 1);
  // The same with a file key already known (a second opening, or the test
  // vectors whose recipient is not a passphrase): the header MAC is checked
  // with it.
  static Risultato<std::unique_ptr<DecifratoreAge>> apri_con_chiave(Lettore& sotto, const ChiaveFile& chiave,
                                                                    unsigned thread = 1);
  ~DecifratoreAge() override;
  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override;
  const ChiaveFile& chiave_file() const;
  // The work factor named by the scrypt stanza of the header that `inizio`
  // begins with; nullopt when these bytes hold no whole header that apri
  // would go on to derive from. A valid scrypt header is a few hundred bytes.
  static std::optional<int> fattore_lavoro(std::span<const std::uint8_t> inizio);

 private:
  struct Stato;
  explicit DecifratoreAge(std::unique_ptr<Stato> s);
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::strati
