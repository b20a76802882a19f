#include "esporta/manifesto.h"

namespace parvex {

Json json_manifesto(const Manifesto& m) {
  // "modo" first, the rest as the reader's form has it; moved, not copied
  // (the index of a large tree is tens of thousands of objects).
  Json letto = json_manifesto_letto(m);
  Json j = Json::object();
  j["modo"] = std::move(letto["modo"]);
  for (auto& [chiave, valore] : letto.items())
    if (chiave != "modo") j[chiave] = std::move(valore);
  return j;
}

std::string testo_manifesto(const Manifesto& m) { return json_indentato(json_manifesto(m)); }

}  // namespace parvex
