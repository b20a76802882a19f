#pragma once
// The age v1 header of a passphrase file, apart from the payload. In
// parvex::strati, what the rest of the program uses through age.h: the work
// factors, the file key's type, the test of an age file's first bytes. In
// age_intestazione, the age layer's own (age.cpp is their one user): the
// header's lines and their base64, the scrypt stanza and its rules, the MAC
// that closes it, the two key derivations it needs. This file never includes
// age.h, which builds on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comune/cancella_memoria.h"
#include "comune/risultato.h"
#include "strati/flusso.h"
#include "strati/hkdf.h"

namespace parvex::strati {

// Work factors (log2 of scrypt's N).
inline constexpr int LOG2_N_PREDEFINITO = 18;  // the default for passphrases
// Decryption refuses anything above, before deriving: 2^20 costs a GiB, and
// the writers never go beyond it.
inline constexpr int LOG2_N_MASSIMO = 20;

// The work factor for archives: fattore_da_misura of one derivation at 10
// timed on this PC, once per process.
int fattore_lavoro_archivi();
// The work factor from the time one derivation took at log2 N = 10 (nullopt
// when none could be measured) and the memory the process can still take
// (nullopt: not known, which raises nothing): never below 18, the reference's default for
// passphrases, however slow the timing; raised from there while one
// derivation is expected to take less than about a second and its memory
// stays within a quarter of what is free, up to LOG2_N_MASSIMO, which every
// reader of this program opens.
int fattore_da_misura(std::optional<double> secondi_a_10, std::optional<std::uint64_t> memoria);

// Tests only, from code (never from the command line or the environment):
// every encryption uses this work factor instead, archives and mirror alike.
void imposta_fattore_lavoro_per_test(std::optional<int> log2_n);
// The factor an encryption with `richiesto` actually uses.
int fattore_lavoro_effettivo(int richiesto);

// The memory one scrypt derivation takes at a work factor, in bytes.
std::uint64_t memoria_scrypt(int log2_n);

// The result of reading a header with a passphrase: the file key, which an
// operation may keep to open the same archive again without a second scrypt
// derivation (never stored beyond the operation).
using ChiaveFile = std::array<std::uint8_t, 16>;

// The first bytes of an age file ("age-encryption.org/v1\n").
bool inizia_come_age(std::span<const std::uint8_t> inizio);

namespace age_intestazione {

inline constexpr std::size_t DIM_SALE = 16;
inline constexpr std::size_t DIM_CORPO_SCRYPT = 32;  // 16-byte file key + tag

// Standard alphabet without padding.
std::string base64(std::span<const std::uint8_t> d);

// Compares in time independent of where the inputs differ.
bool uguali_costante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Wipes a fixed-size key holder when it goes out of scope.
template <std::size_t N>
struct Segreto {
  std::array<std::uint8_t, N> b{};
  ~Segreto() { cancella_memoria(b.data(), b.size()); }
  std::uint8_t* data() { return b.data(); }
  std::span<std::uint8_t, N> span() { return b; }
};

// scrypt(passphrase, "age-encryption.org/v1/scrypt" || salt, N = 2^log2n, r = 8, p = 1).
Esito deriva_scrypt(std::string_view passphrase, std::span<const std::uint8_t> sale, int log2_n,
                    std::span<std::uint8_t, 32> uscita);

// HKDF-SHA256 of the file key into a 32-byte key.
Esito deriva_da_chiave_file(const ChiaveFile& chiave, std::span<const std::uint8_t> sale, std::string_view info,
                            std::span<std::uint8_t, 32> uscita);

// The header MAC over `intestazione`, the header up to and including "---".
Risultato<Digest32> mac_intestazione(const ChiaveFile& chiave, std::string_view intestazione);

struct Stanza {
  std::vector<std::string> argomenti;  // the first is the type
  std::vector<std::uint8_t> corpo;
};

struct Intestazione {
  std::vector<Stanza> stanze;
  std::string testo_mac;  // the header up to and including "---"
  std::vector<std::uint8_t> mac;
};

// "age_intestazione_non_valida: <perche>".
Errore intestazione_non_valida(const std::string& perche);

// What the scrypt stanza of a header says, once its form has been checked.
struct DatiScrypt {
  std::vector<std::uint8_t> sale;
  std::uint64_t log2_n = 0;
  std::vector<std::uint8_t> corpo;
};

// Checks the rules for a scrypt stanza: alone in the header, salt of 16
// bytes, work factor in plain decimal, a body of exactly one wrapped key.
// Returns nullopt when the header has no scrypt stanza.
Risultato<std::optional<DatiScrypt>> controlla_scrypt(const Intestazione& h);

// The header's lines from the version line to "---", before the MAC.
std::string righe_intestazione(std::span<const std::uint8_t> sale, int log2_n, std::span<const std::uint8_t> corpo);

// A header as read from a stream, and the bytes read past its end (where
// the payload begins).
struct IntestazioneLetta {
  Intestazione intestazione;
  std::vector<std::uint8_t> avanzo;
};

// Reads the text header from `sotto` line by line (each ending in "\n") and
// checks its form; what the stanzas say is left to the caller.
Risultato<IntestazioneLetta> leggi_intestazione(Lettore& sotto);

}  // namespace age_intestazione

}  // namespace parvex::strati
