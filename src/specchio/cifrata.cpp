// Encrypted copies into the mirror and their decryption.

#include "specchio/interno.h"

namespace parvex::specchio::interno {

EsitoLavoro copia_cifrata(const fs::path&, const fs::path&, std::uint64_t, const std::string&) {
  return EsitoLavoro{Stato::fallito, 0, "cifratura_fallita: non disponibile"};
}

EsitoLavoro decifra_file(const fs::path&, const fs::path&, const std::string&) {
  return EsitoLavoro{Stato::fallito, 0, "file_non_valido: non disponibile"};
}

}  // namespace parvex::specchio::interno
