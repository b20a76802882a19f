#pragma once
// The ".age" file association of the current user: written, removed, tested.

#include <string>

#include "comune/risultato.h"

namespace parvex {

inline constexpr const char* PROGID_ARCHIVIO = "ParvexZN.Archivio";
inline constexpr const char* CHIAVE_PROGID = "HKCU\\Software\\Classes\\ParvexZN.Archivio";
inline constexpr const char* CHIAVE_ESTENSIONE = "HKCU\\Software\\Classes\\.age";
inline constexpr const char* CHIAVE_COMANDO_APRI = "HKCU\\Software\\Classes\\ParvexZN.Archivio\\shell\\open\\command";

// Writes the four keys for `eseguibile`; the first failing write ends it.
Esito scrivi_associazione(const std::string& eseguibile);
// The association for the running program.
Esito associa_file();
// Removes the ProgID key, and the ".age" key while it still names the ProgID;
// always succeeds.
Esito disassocia_file();
// True when the open command names the running program or the installed copy.
bool associazione_attiva();

}  // namespace parvex
