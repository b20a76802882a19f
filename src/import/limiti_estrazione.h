#pragma once
// Bounds of an extraction against what the archive declares: the free space
// at the destination, read before anything is written, and each entry's size
// against its row of the index, so that an archive that inflates far beyond
// its size (a decompression bomb) is refused instead of filling the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "comune/risultato.h"
#include "archivio/manifesto.h"

namespace parvex::import {

// The free space on the volume of `destinazione`; none when it cannot be
// read (the extraction then goes on: the writes themselves still fail
// cleanly on a full disk).
std::optional<std::uint64_t> spazio_libero_per_estrazione(const std::filesystem::path& destinazione);

// "spazio_insufficiente: {destination}: {needed} byte da scrivere, {free}
// liberi" when `bytes` exceed the free space `libero` read before anything
// was written. Everything the import writes counts, since it is all written
// before the old content (that of replaced roots too) goes.
Esito spazio_per_estrazione(const std::filesystem::path& destinazione, std::uint64_t bytes,
                            std::optional<std::uint64_t> libero);

// The sizes that the index declares, looked up by entry name.
class DimensioniIndice {
 public:
  explicit DimensioniIndice(const IndiceManifesto& indice);
  // "voce_illeggibile: {name}: {size} byte, l'indice ne dichiara {declared}"
  // for an entry listed in the index with another size; entries the index
  // does not list are not checked here.
  Esito verifica(std::string_view nome, std::uint64_t dimensione);

 private:
  const IndiceManifesto& indice_;
  std::vector<std::uint32_t> ordine_;  // rows by name (a manifest holds fewer than 2^32), once needed
  std::size_t seguente_ = 0;           // the row after the last one that fitted
};

}  // namespace parvex::import
