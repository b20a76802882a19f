#pragma once
// The archive given as the only argument at start (a double-clicked ".age"
// file): written once by program start, read by the window, never cleared.

#include <string>

namespace parvex {

void ricorda_archivio_da_aprire(const std::string& percorso);
// A copy of the archive to open; empty when none was given.
std::string archivio_da_aprire();

}  // namespace parvex
