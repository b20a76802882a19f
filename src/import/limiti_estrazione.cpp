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

DimensioniIndice::DimensioniIndice(const IndiceManifesto& indice) : indice_(indice), ordine_(indice.size()) {
  std::iota(ordine_.begin(), ordine_.end(), std::uint32_t{0});
  auto per_nome = [&](std::uint32_t a, std::uint32_t b) { return indice_[a].percorso < indice_[b].percorso; };
  // An index written by a walk comes in the order of its names already:
  // one look tells, and spares the sort.
  if (!std::is_sorted(ordine_.begin(), ordine_.end(), per_nome)) std::sort(ordine_.begin(), ordine_.end(), per_nome);
}

Esito DimensioniIndice::verifica(std::string_view nome, std::uint64_t dimensione) {
  // The entries come mostly in the order of the index's names: the row
  // after the last one found is looked at before any search, and taken
  // when it is the first of that name.
  const std::size_t s = seguente_;
  const bool e_la_seguente = s < ordine_.size() && indice_[ordine_[s]].percorso == nome &&
                             (s == 0 || indice_[ordine_[s - 1]].percorso < nome);
  auto it = e_la_seguente ? ordine_.begin() + static_cast<std::ptrdiff_t>(s)
                          : std::lower_bound(ordine_.begin(), ordine_.end(), nome, [&](std::uint32_t i, std::string_view n) {
                              return indice_[i].percorso < n;
                            });
  // A name listed more than once is checked against each of its rows: any
  // one that fits will do.
  bool trovato = false;
  std::uint64_t dichiarati = 0;
  for (; it != ordine_.end() && indice_[*it].percorso == nome; ++it) {
    if (indice_[*it].bytes == dimensione) {
      seguente_ = static_cast<std::size_t>(it - ordine_.begin()) + 1;
      return {};
    }
    trovato = true;
    dichiarati = indice_[*it].bytes;
  }
  seguente_ = static_cast<std::size_t>(it - ordine_.begin());
  if (!trovato) return {};
  return errore("voce_illeggibile", std::string(nome) + ": " + std::to_string(dimensione) +
                                        " byte, l'indice ne dichiara " + std::to_string(dichiarati));
}

}  // namespace parvex::import
