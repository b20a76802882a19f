/*
 * Turns progress records into JSON events through one shared helper; the export and import
 * callbacks differ only in the event name they give it.
 */
#include "comandi/eventi.h"

namespace parvex::comandi {

namespace {
// The callback shares ownership of the sink and owns its copy of `lavoro`, but keeps `nome` as a
// bare pointer, which must outlive it, as the two event constants do.
std::function<void(const Avanzamento&)> callback_per(std::shared_ptr<DestinazioneEventi> eventi, const char* nome,
                                                     std::string lavoro) {
  return [eventi = std::move(eventi), nome, lavoro = std::move(lavoro)](const Avanzamento& record) {
    Json payload;
    try {
      payload = json_avanzamento(record);
      payload["lavoro"] = lavoro;
    } catch (...) {
      // A record whose JSON cannot be built is dropped, so that the failure does not reach the job
      // reporting it.
      return;
    }
    invia_evento(eventi, nome, payload);
  };
}
}  // namespace

std::function<void(const Avanzamento&)> avanzamento_export(std::shared_ptr<DestinazioneEventi> eventi,
                                                           std::string lavoro) {
  return callback_per(std::move(eventi), EVENTO_EXPORT, std::move(lavoro));
}

std::function<void(const Avanzamento&)> avanzamento_import(std::shared_ptr<DestinazioneEventi> eventi,
                                                           std::string lavoro) {
  return callback_per(std::move(eventi), EVENTO_IMPORT, std::move(lavoro));
}

}  // namespace parvex::comandi
