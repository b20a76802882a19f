#pragma once
// Program start: decides from the arguments alone what this process does.

#include <string>
#include <vector>

namespace parvex {

// The program's entry after process start-up; returns the exit code.
int avvia(const std::vector<std::string>& argomenti);

}  // namespace parvex
