#include "comandi/eventi.h"

#include "registro/eventi.h"

namespace parvex::comandi {

namespace {
std::function<void(const Avanzamento&)> callback_per(Applicazione applicazione, const char* nome) {
  return [eventi = std::move(applicazione.eventi), nome](const Avanzamento& record) {
    Json payload;
    try {
      payload = json_avanzamento(record);
    } catch (...) {
      return;
    }
    invia_evento(eventi, nome, payload);
  };
}
}  // namespace

std::function<void(const Avanzamento&)> avanzamento_export(Applicazione applicazione) {
  return callback_per(std::move(applicazione), EVENTO_EXPORT);
}

std::function<void(const Avanzamento&)> avanzamento_import(Applicazione applicazione) {
  return callback_per(std::move(applicazione), EVENTO_IMPORT);
}

}  // namespace parvex::comandi
