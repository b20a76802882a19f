#include "comandi/eventi.h"

namespace parvex::comandi {

void invia_evento(const Applicazione& applicazione, const std::string& nome, const Json& payload) {
  if (!applicazione.eventi) return;
  try {
    applicazione.eventi->emetti(nome, payload);
  } catch (...) {
    // The page is gone or refuses the event: the job goes on regardless.
  }
}

namespace {
std::function<void(const Avanzamento&)> callback_per(Applicazione applicazione, const char* nome) {
  return [applicazione = std::move(applicazione), nome](const Avanzamento& record) {
    Json payload;
    try {
      payload = json_avanzamento(record);
    } catch (...) {
      return;
    }
    invia_evento(applicazione, nome, payload);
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
