#include "comandi/eventi.h"

namespace parvex::comandi {

namespace {
std::function<void(const Avanzamento&)> callback_per(std::shared_ptr<DestinazioneEventi> eventi, const char* nome) {
  return [eventi = std::move(eventi), nome](const Avanzamento& record) {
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

std::function<void(const Avanzamento&)> avanzamento_export(std::shared_ptr<DestinazioneEventi> eventi) {
  return callback_per(std::move(eventi), EVENTO_EXPORT);
}

std::function<void(const Avanzamento&)> avanzamento_import(std::shared_ptr<DestinazioneEventi> eventi) {
  return callback_per(std::move(eventi), EVENTO_IMPORT);
}

}  // namespace parvex::comandi
