/*
 * Keeps one process-wide string under a mutex: storing replaces it, and reading returns a copy
 * made while the lock is held.
 */
#include "riga_comando/archivio_da_aprire.h"

#include <mutex>

namespace parvex {
namespace {
std::mutex blocco;
std::string& valore() {
  static std::string v;
  return v;
}
}  // namespace

void ricorda_archivio_da_aprire(const std::string& percorso) {
  std::lock_guard<std::mutex> g(blocco);
  valore() = percorso;
}

std::string archivio_da_aprire() {
  std::lock_guard<std::mutex> g(blocco);
  return valore();
}

}  // namespace parvex
