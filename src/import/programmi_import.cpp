#include "import/programmi_import.h"

namespace parvex {

// The import's only contact with the program detection. Until that detection
// is linked in here, every program counts as missing (the safe answer: the
// manual steps then list them all).
bool programma_presente(const std::string&) { return false; }

}  // namespace parvex
