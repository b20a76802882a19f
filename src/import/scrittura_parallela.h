#pragma once
// The writing of the extracted files on several threads while one thread
// reads the archive's stream. Each file is written under a temporary name
// beside its target, through its folder's handle, and renamed to it once
// whole, or, when the caller asks, left under that name for the caller to
// rename later (the import puts its files under their names only once the
// whole archive has checked); files with the same target are written in the
// order given (they go to the same thread), so a later entry still replaces
// an earlier one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/cartella_sicura.h"

namespace parvex::import {

// Whether `nome` has the exact form of the writers' temporary names:
// ".parvex-", 16 lower-case hex digits, ".tmp".
bool nome_temporaneo_degli_scrittori(std::string_view nome);
// A fresh number for such a name, and the name it gives. The names need only
// differ (what is made under one is made exclusively).
std::uint64_t numero_temporaneo();
std::filesystem::path nome_temporaneo(std::uint64_t numero);

class ScrittoriFile {
 public:
  // `thread` 0: fili::scrittori(). `limite_bytes`: the buffers
  // holding data handed over and not yet written, at most (the caller waits
  // beyond it); they are of 1 MiB.
  explicit ScrittoriFile(unsigned thread = 0, std::size_t limite_bytes = 64u << 20);
  // Writes what was handed over whole; a file left unfinished leaves nothing.
  ~ScrittoriFile();
  ScrittoriFile(const ScrittoriFile&) = delete;
  ScrittoriFile& operator=(const ScrittoriFile&) = delete;

  // Every call returns the first failure of any file so far, as
  // "estrazione_fallita: {target}: {reason}"; after one, nothing more is
  // written.
  // The file `nome_file` of the folder `cartella`, held open: it is made,
  // timed and renamed relative to that handle (cartella_sicura.h).
  // A file whose target turns out to be a link is not written, nor one
  // whose name the file system refuses when it takes it: it is listed in
  // rifiutati() with its `ordine`, as "{nome}: {reason}". With `senza_rinomina`
  // the whole file stays under its temporary name, listed by temporanei().
  // `cartella_nuova`: the caller made the folder itself and nothing but
  // files handed over here went into it since, so no link nor folder can
  // stand at the target: the look at it is spared.
  Esito inizia(std::shared_ptr<const piattaforma::Cartella> cartella, std::filesystem::path nome_file,
               std::uint64_t modificato, std::uint64_t ordine = 0, std::string_view nome = {},
               bool senza_rinomina = false, bool cartella_nuova = false);
  // Room for the current file's next bytes (never empty): the caller puts
  // them there and says how many with scritti(). Spares copying the data
  // once more on their way to the writers.
  Risultato<std::span<std::uint8_t>> spazio();
  void scritti(std::size_t n);
  // The same, for data held elsewhere.
  Esito scrivi(std::span<const std::uint8_t> dati);
  // The current file's next bytes, lent: they stay valid while `custode` is
  // held, which the writer holds until it has written them. The file goes
  // to its writer at once, so that what is lent never waits on the caller.
  Esito presta(std::span<const std::uint8_t> dati, std::shared_ptr<const void> custode);
  Esito fine();
  // Waits until every file handed over is written.
  Esito attendi();
  // The files not written because their target was a link or their name
  // was refused, by `ordine`,
  // each "{nome}: {reason}"; those found since the last call (all of them
  // after attendi()).
  std::vector<std::pair<std::uint64_t, std::string>> rifiutati();
  // Writes what was handed over whole (as the destructor does) and ends the
  // threads; nothing more is written after it.
  void termina();
  // After termina(): the files left under their temporary names, whole, by
  // `ordine`, with the number of their name (nome_temporaneo). Those of a
  // file whose writing failed are not among them: nothing of it is left.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> temporanei();

  struct Stato;

 private:
  std::unique_ptr<Stato> s_;
};

}  // namespace parvex::import
