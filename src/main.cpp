// Process entry: collects the arguments (wide on Windows) and hands over.
#include "riga_comando/avvio.h"
#include "piattaforma/piattaforma.h"

namespace {
int principale(int argc, char** argv) {
  parvex::piattaforma::inizializza_processo();
  return parvex::avvia(parvex::piattaforma::argomenti_processo(argc, argv));
}
}  // namespace

#if defined(PARVEX_WMAIN)
int wmain(int, wchar_t**) { return principale(0, nullptr); }
#else
int main(int argc, char** argv) { return principale(argc, argv); }
#endif
