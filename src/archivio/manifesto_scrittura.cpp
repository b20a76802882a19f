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

std::string testo_manifesto(const Manifesto& m) {
  // The text of json_manifesto, the two long lists written row by row into
  // the places of their empty forms: an index of tens of thousands of rows
  // built as JSON values first costs more than the export's walk of them.
  std::string testo;
  testo.reserve(1024 + m.indice.size() * 120);
  scrivi_con_liste_manifesto(json_indentato(json_manifesto(manifesto_senza_liste(m))), m, 2,
                             [&](std::string_view t) { testo += t; });
  return testo;
}

}  // namespace parvex
