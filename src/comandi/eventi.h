#pragma once
// The progress events the commands send the page. (The consoles' outcomes
// are sent by their waiters, in src/dipendenze, through the same sink.)

#include <functional>
#include <memory>

#include "registro/avanzamento.h"
#include "registro/eventi.h"

namespace parvex::comandi {

inline constexpr const char* EVENTO_EXPORT = "export-avanzamento";
inline constexpr const char* EVENTO_IMPORT = "import-avanzamento";

// The progress callbacks: every record becomes one event through the
// application's sink, unthrottled.
std::function<void(const Avanzamento&)> avanzamento_export(std::shared_ptr<DestinazioneEventi> eventi);
std::function<void(const Avanzamento&)> avanzamento_import(std::shared_ptr<DestinazioneEventi> eventi);

}  // namespace parvex::comandi
