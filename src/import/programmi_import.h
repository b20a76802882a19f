#pragma once
// The import's question to the program detection: is a program of the
// manifest (a winget identifier) installed on this PC?

#include <string>

namespace parvex {

bool programma_presente(const std::string& id);

}  // namespace parvex
