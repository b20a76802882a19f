/*
 * Turns analysis reports into JSON values and text through the record conversions declared in the
 * header; the compact text is built report by report, the indented text from one tree of them all.
 */
#include "analisi/rapporto.h"

namespace parvex::analisi {

const char* nome_categoria(Categoria c) {
  switch (c) {
    case Categoria::Segreti: return "Segreti";
    case Categoria::MediaGenerati: return "MediaGenerati";
    case Categoria::CopiaSpecchio: return "CopiaSpecchio";
    case Categoria::Configurazione: return "Configurazione";
    case Categoria::OutputBuild: return "OutputBuild";
    case Categoria::Altro: return "Altro";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Altro";
}

Json json_stato_git(const StatoGit& g) {
  return g;
}

Json json_radice_analizzata(const RadiceAnalizzata& r) {
  return r;
}

Json json_radici_analizzate(const std::vector<RadiceAnalizzata>& rapporti) {
  return rapporti;
}

void serializza_radice_analizzata(const RadiceAnalizzata& r, std::string& buffer) {
  buffer += json_compatto(json_radice_analizzata(r));
}

// Holds one report's JSON tree at a time; no reports give "[]", two give "[a,b]".
std::string serializza_radici_compatte(const std::vector<RadiceAnalizzata>& rapporti) {
  std::string out = "[";
  for (std::size_t i = 0; i < rapporti.size(); ++i) {
    if (i > 0) out += ',';
    serializza_radice_analizzata(rapporti[i], out);
  }
  out += ']';
  return out;
}

std::string serializza_radici_indentate(const std::vector<RadiceAnalizzata>& rapporti) {
  return json_indentato(json_radici_analizzate(rapporti));
}

}  // namespace parvex::analisi
