#pragma once
// Decoding of a call's arguments, key by key in the command's order. The
// first key that cannot be decoded refuses the call; every later request
// then gives an empty value and is not looked at. A refusal never repeats
// the value it found (it may be a mistyped password), only its JSON kind.

#include <optional>
#include <string>
#include <vector>

#include "comune/json.h"

namespace parvex::comandi {

class Argomenti {
 public:
  // `argomenti` that is not an object reads as every key missing.
  Argomenti(std::string comando, const Json& argomenti, bool payload_byte);

  std::string testo(const char* chiave);
  // A string, or nothing for null and for a missing key.
  std::optional<std::string> testo_opzionale(const char* chiave);
  bool si_no(const char* chiave);
  std::vector<std::string> lista_testi(const char* chiave);

  // The refusal text of the first key that failed.
  const std::optional<std::string>& rifiuto() const { return rifiuto_; }

 private:
  // The value of the key, or nothing after recording a refusal (also for a
  // missing key when `obbligatoria`).
  const Json* trova(const char* chiave, bool obbligatoria);
  void rifiuta_tipo(const char* chiave, const Json& trovato, const char* atteso);

  std::string comando_;
  const Json& argomenti_;
  bool payload_byte_;
  std::optional<std::string> rifiuto_;
};

// The JSON kind of a value as refusals name it ("string", "map", ...).
const char* genere_json(const Json& valore);

}  // namespace parvex::comandi
