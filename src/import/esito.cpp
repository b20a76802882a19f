/*
 * Turns an import's result into JSON, as a value or indented text.
 */
#include "import/esito.h"

namespace parvex::import {

// Converts implicitly through the PARVEX_JSON_RECORD list, which leaves out voci_rifiutate.
Json json_esito_import(const EsitoImport& e) {
  return e;
}

std::string serializza_esito_import_indentato(const EsitoImport& e) { return json_indentato(json_esito_import(e)); }

}  // namespace parvex::import
