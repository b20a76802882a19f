#include "registro/eventi.h"

namespace parvex {

void invia_evento(const std::shared_ptr<DestinazioneEventi>& destinazione, const std::string& nome,
                  const Json& payload) {
  if (!destinazione) return;
  try {
    destinazione->emetti(nome, payload);
  } catch (...) {
    // The page is gone or refuses the event.
  }
}

}  // namespace parvex
