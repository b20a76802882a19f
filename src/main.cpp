// Process entry: collects the arguments (wide on Windows) and hands over.
#include "riga_comando/avvio.h"
#include "piattaforma/piattaforma.h"
#if defined(PARVEX_FINESTRA)
#include "finestra/finestra.h"
#endif

namespace {
int principale(int argc, char** argv) {
  parvex::piattaforma::inizializza_processo();
#if defined(PARVEX_FINESTRA)
  const parvex::AvvioFinestra finestra = parvex::finestra::avvia_finestra;
#else
  const parvex::AvvioFinestra finestra;  // this build has no window
#endif
  return parvex::avvia(parvex::piattaforma::argomenti_processo(argc, argv), finestra);
}
}  // namespace

#if defined(PARVEX_WMAIN)
int wmain(int, wchar_t**) { return principale(0, nullptr); }
#else
int main(int argc, char** argv) { return principale(argc, argv); }
#endif
