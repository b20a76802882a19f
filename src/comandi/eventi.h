#pragma once
// The events the back end sends the page: the progress of the long jobs and
// the outcome of the consoles (sent by their waiters, in src/dipendenze).

#include <functional>
#include <string>

#include "comandi/smista.h"
#include "comune/json.h"
#include "registro/avanzamento.h"

namespace parvex::comandi {

inline constexpr const char* EVENTO_EXPORT = "export-avanzamento";
inline constexpr const char* EVENTO_IMPORT = "import-avanzamento";

// Sends one event to every listener; a sink that fails or is missing is
// passed over without a word.
void invia_evento(const Applicazione& applicazione, const std::string& nome, const Json& payload);

// The progress callbacks: every record becomes one event, unthrottled.
std::function<void(const Avanzamento&)> avanzamento_export(Applicazione applicazione);
std::function<void(const Avanzamento&)> avanzamento_import(Applicazione applicazione);

}  // namespace parvex::comandi
