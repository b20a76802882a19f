// The project files' readers: JSON (package.json, the external-folder
// recogniser's files, with the search for path strings), pyproject.toml and
// a requirements line.
#include "dipendenze/dipendenze.h"
#include "riconoscitori/percorsi_esterni.h"
#include "riconoscitori/testo_progetto.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const std::string_view t = parvex::fuzz::testo(d, n);
  (void)parvex::dipendenze_pyproject(t);  // it screens the text itself, UTF-8 included
  if (!parvex::utf8_valido(t)) return 0;  // the other readers take only what leggi_testo hands on
  if (auto j = parvex::interpreta_json(t)) {
    std::vector<std::pair<std::string, std::string>> trovati;
    parvex::cerca_percorsi_json(*j, "", trovati);
  }
  (void)parvex::nome_requisito(t.substr(0, 4096));
  (void)parvex::stringa_percorso(t.substr(0, 4096));
  return 0;
}
