#pragma once
// Builds archives for tests, well-formed or crafted: any tar entries (names,
// sizes, typeflags, GNU long names, pax headers, raw blocks), any manifest
// bytes, wrapped in gzip alone or in gzip and age, or left broken (cut short,
// a wrong start). Everything is built in memory and written out at the end.
//
//   auto tar = test::CostruttoreTar()
//                  .manifesto(test::testo_manifesto(m))
//                  .file("dati/app/a.txt", "ciao", 1700000000)
//                  .tar();
//   test::scrivi_file(cartella / "x.age", test::cifra_age(test::comprimi_gzip(tar), "pw"));
//
// or in one step: test::scrivi_archivio(cartella / "x.age", tar, "pw").

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archivio/manifesto.h"

namespace parvex::test {

using Byte = std::vector<std::uint8_t>;

Byte byte_di(std::string_view testo);

class CostruttoreTar {
 public:
  // A regular file as the export writes it (typeflag "0", GNU long-name
  // record before a name over 100 bytes).
  CostruttoreTar& file(std::string_view nome, std::string_view dati, std::uint64_t mtime = 0);
  // The entry "manifesto.json" holding these bytes.
  CostruttoreTar& manifesto(std::string_view dati);
  // One header of any typeflag ('5' folder, '2' symbolic link, ...) with the
  // name field taken as given (its first 100 bytes), then `dati` padded to a
  // block. `dimensione` defaults to the data's length; a different value
  // gives a header that lies about its data.
  CostruttoreTar& voce(std::string_view nome_campo, char tipo, std::string_view dati = {}, std::uint64_t mtime = 0,
                       std::optional<std::uint64_t> dimensione = std::nullopt);
  // A GNU long-name record ('L') for the entry that follows.
  CostruttoreTar& nome_lungo(std::string_view nome);
  // A pax extended header ('x') for the entry that follows, e.g. {{"path", "a/b"}}.
  CostruttoreTar& pax(const std::vector<std::pair<std::string, std::string>>& campi);
  // Bytes put in as they are (a hand-made or damaged header block).
  CostruttoreTar& grezzi(std::span<const std::uint8_t> dati);
  // A header block that a function may change before it goes in (the
  // checksum is not recomputed: set `ricalcola` to have it fixed after).
  CostruttoreTar& intestazione(std::string_view nome_campo, std::uint64_t dimensione, char tipo,
                               const std::function<void(std::array<std::uint8_t, 512>&)>& modifica, bool ricalcola = true);
  // Leaves out the end marker (two zero blocks) that tar() otherwise adds.
  CostruttoreTar& senza_fine();

  Byte tar() const;

 private:
  Byte dati_;
  bool fine_ = true;
};

// The layers, as the export writes them.
Byte comprimi_gzip(std::span<const std::uint8_t> dati);
// log2_n 10 keeps the tests quick.
Byte cifra_age(std::span<const std::uint8_t> dati, std::string_view password, int log2_n = 10);
// An age file by hand: the version line, `stanze` as given (each "-> ..."
// line with its body lines, every line ended by "\n"), a MAC line of zero
// bytes, a 16-byte payload nonce, then `dopo`.
Byte age_con_intestazione(std::string_view stanze, std::span<const std::uint8_t> dopo = {});
// Zero bytes in unpadded base64, as stanza arguments and bodies take them:
// 16 bytes are 22 "A", 32 bytes 43 "A".
std::string base64_zeri(std::size_t byte);

// The first `n` bytes (all of them when shorter).
Byte tronca(std::span<const std::uint8_t> dati, std::size_t n);

void scrivi_file(const std::filesystem::path& percorso, std::span<const std::uint8_t> dati);
// tar -> gzip, and -> age when `password` is not empty; written to `percorso`.
void scrivi_archivio(const std::filesystem::path& percorso, std::span<const std::uint8_t> tar,
                     std::string_view password = {});

// A manifest as JSON text (indented, the reader's key order), for any
// ManifestoLetto; and a small valid one.
std::string testo_manifesto(const ManifestoLetto& m);

// The entry names of an archive, walked to its end (a failure is reported
// to the running test); with `solo_file` only those of regular files.
std::vector<std::string> nomi_delle_voci(const std::filesystem::path& archivio, std::string_view password = {},
                                         bool solo_file = false);
ManifestoLetto manifesto_di_prova(std::string creato = "2024-05-31_18-07");

}  // namespace parvex::test
