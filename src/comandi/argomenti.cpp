/*
 * Reads named values out of a call's JSON and turns the first mismatch into the refusal text. Each
 * typed reader asks `trova` for the key, checks the JSON kind, and either converts the value or
 * records a refusal through `rifiuta_tipo`. Since a refused read returns an ordinary empty value
 * or false, a caller has to look at `rifiuto()` after its reads to tell it from a real one.
 */
#include "comandi/argomenti.h"

namespace parvex::comandi {

namespace {
std::string prefisso(const char* chiave, const std::string& comando) {
  return std::string("invalid args `") + chiave + "` for command `" + comando + "`: ";
}
}  // namespace

const char* genere_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

Argomenti::Argomenti(std::string comando, const Json& argomenti, bool payload_byte)
    : comando_(std::move(comando)), argomenti_(argomenti), payload_byte_(payload_byte) {}

// The order of the checks matters: an earlier refusal is never overwritten, and a bytes payload
// refuses even an optional key. A null stored under the key counts as found, so the reader's own
// type check decides on it. The pointer leads into the caller's JSON, which must outlive this
// object.
const Json* Argomenti::trova(const char* chiave, bool obbligatoria) {
  if (rifiuto_) return nullptr;
  if (payload_byte_) {
    rifiuto_ = prefisso(chiave, comando_) + "command " + comando_ + " expected a value for key " + chiave +
               " but the IPC call used a bytes payload";
    return nullptr;
  }
  if (argomenti_.is_object()) {
    const auto it = argomenti_.find(chiave);
    if (it != argomenti_.end()) return &*it;
  }
  if (obbligatoria)
    rifiuto_ = prefisso(chiave, comando_) + "command " + comando_ + " missing required key " + chiave;
  return nullptr;
}

void Argomenti::rifiuta_tipo(const char* chiave, const Json& trovato, const char* atteso) {
  rifiuto_ = prefisso(chiave, comando_) + "invalid type: " + genere_json(trovato) + ", expected " + atteso;
}

std::string Argomenti::testo(const char* chiave) {
  const Json* v = trova(chiave, true);
  if (!v) return {};
  if (!v->is_string()) {
    rifiuta_tipo(chiave, *v, "a string");
    return {};
  }
  return v->get<std::string>();
}

// Leniency ends at null and absence: a number here still refuses the call.
std::optional<std::string> Argomenti::testo_opzionale(const char* chiave) {
  const Json* v = trova(chiave, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    rifiuta_tipo(chiave, *v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool Argomenti::si_no(const char* chiave) {
  const Json* v = trova(chiave, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    rifiuta_tipo(chiave, *v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

// An empty array gives an empty list with no refusal. One element of another kind refuses the
// whole list: ["a", 3] yields an empty list and "invalid type: integer, expected a string".
std::vector<std::string> Argomenti::lista_testi(const char* chiave) {
  const Json* v = trova(chiave, true);
  if (!v) return {};
  if (!v->is_array()) {
    rifiuta_tipo(chiave, *v, "a sequence");
    return {};
  }
  std::vector<std::string> testi;
  testi.reserve(v->size());
  for (const Json& elemento : *v) {
    if (!elemento.is_string()) {
      rifiuta_tipo(chiave, elemento, "a string");
      return {};
    }
    testi.push_back(elemento.get<std::string>());
  }
  return testi;
}

}  // namespace parvex::comandi
