#pragma once
// The progress events the commands send the page. (The consoles' outcomes
// are sent by their waiters, in src/dipendenze, through the same sink.)

#include <functional>
#include <memory>
#include <string>

#include "comune/json.h"
#include "registro/avanzamento.h"
#include "registro/eventi.h"

namespace parvex::comandi {

inline constexpr const char* EVENTO_EXPORT = "export-avanzamento";
inline constexpr const char* EVENTO_IMPORT = "import-avanzamento";

// What the outcome of a long job carries after its own fields: the job's
// identity, the same its progress records carry.
struct IdentitaLavoro {
  std::string lavoro;
};
PARVEX_JSON_RECORD(IdentitaLavoro, lavoro)

// The progress callbacks: every record becomes one event through the
// application's sink, unthrottled, naming the job it belongs to in `lavoro`
// (several jobs may report under one event name at once).
std::function<void(const Avanzamento&)> avanzamento_export(std::shared_ptr<DestinazioneEventi> eventi,
                                                           std::string lavoro);
std::function<void(const Avanzamento&)> avanzamento_import(std::shared_ptr<DestinazioneEventi> eventi,
                                                           std::string lavoro);

}  // namespace parvex::comandi
