#pragma once
// Where the back end's events go: the progress of the long jobs and the
// outcomes that the consoles' waiters report ("installazione-esito",
// "dipendenza-esito"). The window hands them to its page, the test bridge to
// its event streams.

#include <memory>
#include <string>

#include "comune/json.h"

namespace parvex {

class DestinazioneEventi {
 public:
  virtual ~DestinazioneEventi() = default;
  // Called from any thread; a sink whose page is gone may throw, and the
  // senders pass over what it throws.
  virtual void emetti(const std::string& nome, const Json& payload) = 0;
};

// Sends one event. A missing sink, or one that throws, is passed over
// without a word: the job goes on regardless.
void invia_evento(const std::shared_ptr<DestinazioneEventi>& destinazione, const std::string& nome,
                  const Json& payload);

}  // namespace parvex
