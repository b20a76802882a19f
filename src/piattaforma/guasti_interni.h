#pragma once
// The test hook as the layer's own calls ask it (not part of the interface).

#include <optional>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma::interno {

// Whether a hook is in place.
bool guasti_attivi();
// The hook's answer for one operation; nullopt without a hook.
std::optional<Guasto> guasto(OperazioneFile operazione, const fs::path& percorso);

// A single component that Cartella hands to the system as it is: not
// empty, ".", "..", no separator, no NUL.
bool nome_componente(const fs::path& nome);
// The reason a name that is not one is refused.
const char* motivo_nome(const fs::path& nome);

// Two names of one folder's entries name the same entry (without letter
// case where the file system ignores it).
bool stesso_nome(const fs::path& a, const fs::path& b);

}  // namespace parvex::piattaforma::interno
