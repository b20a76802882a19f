#include "import/programmi_import.h"

namespace parvex {

// Until the program detection is part of the build every program counts as
// missing, so the manual steps list them all.
bool programma_presente(const std::string&) { return false; }

}  // namespace parvex
