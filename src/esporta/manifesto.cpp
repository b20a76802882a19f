#include "esporta/manifesto.h"

namespace parvex {

Json json_manifesto(const Manifesto& m) {
  const Json letto = json_manifesto_letto(m);
  Json j = Json::object();
  j["modo"] = letto["modo"];
  for (const auto& [chiave, valore] : letto.items())
    if (chiave != "modo") j[chiave] = valore;
  return j;
}

std::string testo_manifesto(const Manifesto& m) { return json_indentato(json_manifesto(m)); }

}  // namespace parvex
