// Windows: writing at a position of an open file.

#include "piattaforma/windows/win.h"

#include <algorithm>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

Esito File::scrivi_in(std::uint64_t posizione, const void* dati, std::size_t n) {
  const HANDLE h = reinterpret_cast<HANDLE>(maniglia_);
  // A write with an offset on a synchronous handle moves the file pointer:
  // it is put back where it was afterwards.
  LARGE_INTEGER zero{}, dove{};
  if (!SetFilePointerEx(h, zero, &dove, FILE_CURRENT)) return errore("scrittura_fallita", win::ultimo_errore());
  const char* p = static_cast<const char*>(dati);
  Esito esito;
  while (n > 0) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(posizione);
    o.OffsetHigh = static_cast<DWORD>(posizione >> 32);
    DWORD scritti = 0;
    const DWORD quanti = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!WriteFile(h, p, quanti, &scritti, &o)) {
      esito = errore("scrittura_fallita", win::ultimo_errore());
      break;
    }
    p += scritti;
    n -= scritti;
    posizione += scritti;
  }
  if (!SetFilePointerEx(h, dove, nullptr, FILE_BEGIN) && esito)
    esito = errore("scrittura_fallita", win::ultimo_errore());
  return esito;
}

}  // namespace parvex::piattaforma
