#pragma once
// The progress events the commands send the page. (The consoles' outcomes
// are sent by their waiters, in src/dipendenze, through the same sink.)

#include <functional>

#include "comandi/smista.h"
#include "registro/avanzamento.h"

namespace parvex::comandi {

inline constexpr const char* EVENTO_EXPORT = "export-avanzamento";
inline constexpr const char* EVENTO_IMPORT = "import-avanzamento";

// The progress callbacks: every record becomes one event, unthrottled.
std::function<void(const Avanzamento&)> avanzamento_export(Applicazione applicazione);
std::function<void(const Avanzamento&)> avanzamento_import(Applicazione applicazione);

}  // namespace parvex::comandi
