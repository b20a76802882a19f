#include "import/limiti_estrazione.h"

#include <algorithm>
#include <numeric>

#include "piattaforma/piattaforma.h"

namespace parvex::import {

std::optional<std::uint64_t> spazio_libero_per_estrazione(const std::filesystem::path& destinazione) {
  auto libero = piattaforma::spazio_libero(destinazione);
  if (!libero) return std::nullopt;
  return *libero;
}

Esito spazio_per_estrazione(const std::filesystem::path& destinazione, std::uint64_t bytes,
                            std::optional<std::uint64_t> libero) {
  if (!libero || *libero >= bytes) return {};
  return errore("spazio_insufficiente", piattaforma::testo_percorso(destinazione) + ": " + std::to_string(bytes) +
                                            " byte da scrivere, " + std::to_string(*libero) + " liberi");
}

DimensioniIndice::DimensioniIndice(const IndiceManifesto& indice) : indice_(indice) {}

Esito DimensioniIndice::verifica(std::string_view nome, std::uint64_t dimensione) {
  // The entries come in the order of the index's rows, as the export wrote
  // both: the row after the last one that fitted is looked at first. Any
  // other entry is looked for among the rows sorted by name, sorted on the
  // first such entry.
  if (seguente_ < indice_.size() && indice_[seguente_].percorso == nome && indice_[seguente_].bytes == dimensione) {
    ++seguente_;
    return {};
  }
  if (ordine_.size() != indice_.size()) {
    ordine_.resize(indice_.size());
    std::iota(ordine_.begin(), ordine_.end(), std::uint32_t{0});
    std::sort(ordine_.begin(), ordine_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return indice_[a].percorso < indice_[b].percorso; });
  }
  auto it = std::lower_bound(ordine_.begin(), ordine_.end(), nome,
                             [&](std::uint32_t i, std::string_view n) { return indice_[i].percorso < n; });
  // A name listed more than once is checked against each of its rows: any
  // one that fits will do.
  bool trovato = false;
  std::uint64_t dichiarati = 0;
  for (; it != ordine_.end() && indice_[*it].percorso == nome; ++it) {
    if (indice_[*it].bytes == dimensione) {
      seguente_ = std::size_t{*it} + 1;
      return {};
    }
    trovato = true;
    dichiarati = indice_[*it].bytes;
  }
  if (!trovato) return {};
  return errore("voce_illeggibile", std::string(nome) + ": " + std::to_string(dimensione) +
                                        " byte, l'indice ne dichiara " + std::to_string(dichiarati));
}

}  // namespace parvex::import
