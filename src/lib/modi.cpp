#include "lib/modi.h"

#include "lib/uscita.h"

namespace parvex::riga_comando {

std::optional<int> esegui_modo(const Argomenti& a) {
  (void)a;
  return std::nullopt;
}

}  // namespace parvex::riga_comando
