#pragma once
// What the programs that drive the real window under Xvfb share: one printed
// line per check, the failures counted for the exit code, the window's
// options for a test page of the "parvex" scheme, and a host that serves that
// one page and lets the window go nowhere else.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "piattaforma/finestra.h"

namespace parvex::test {

inline int falliti = 0;

// Prints "ok" or "FALLITO" and what was checked, on a failure with what was
// seen when it is told.
inline void verifica(bool condizione, const std::string& cosa, const std::string& visto = "") {
  std::printf("%s %s%s\n", condizione ? "ok" : "FALLITO", cosa.c_str(),
              condizione || visto.empty() ? "" : (": " + visto).c_str());
  if (!condizione) ++falliti;
}

// The closing count; the program's exit code is the number of failures.
inline int fine_verifiche() {
  std::printf("%d failed\n", falliti);
  return falliti;
}

inline constexpr std::string_view INDIRIZZO_PROVA = "parvex://app/index.html";

// The end of a page that shows its window and then, once it has painted,
// sends "pronta" on the "finestra" channel.
inline constexpr std::string_view FINE_PAGINA_PRONTA = R"(<script>
const finestra = (operazione) => window.webkit.messageHandlers.finestra.postMessage({ operazione });
addEventListener("load", async () => {
  await finestra("mostra");
  while (document.visibilityState !== "visible") await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await finestra("pronta");
});
</script></body></html>)";

// A 600 x 400 window titled `titolo` (what xdotool finds it by) that opens
// the test page and hears its "finestra" channel.
inline piattaforma::OpzioniFinestra opzioni_prova(const std::string& titolo) {
  piattaforma::OpzioniFinestra o;
  o.identificativo = "com.meldrin.parvex.prova";
  o.titolo = titolo;
  o.larghezza = 600;
  o.altezza = 400;
  o.schema = "parvex";
  o.indirizzo = std::string(INDIRIZZO_PROVA);
  o.canali = {"finestra"};
  return o;
}

// Serves `pagina` as "/index.html", allows no navigation but its first load
// and keeps the window while it is open.
class OspitePagina : public piattaforma::OspiteFinestra {
 public:
  explicit OspitePagina(std::string pagina) : pagina_(std::move(pagina)) {}
  void aperta(piattaforma::Finestra& f) override { finestra_ = &f; }
  void chiusa() override { finestra_ = nullptr; }
  std::optional<piattaforma::RispostaPagina> pagina(std::string_view, std::string_view percorso) override {
    if (percorso != "/index.html") return std::nullopt;
    return piattaforma::RispostaPagina{"text/html", pagina_};
  }
  piattaforma::DecisioneNavigazione naviga(const piattaforma::Navigazione& n) override {
    return n.indirizzo == INDIRIZZO_PROVA && !n.ricarica ? piattaforma::DecisioneNavigazione::consenti
                                                         : piattaforma::DecisioneNavigazione::blocca;
  }

 protected:
  piattaforma::Finestra* finestra_ = nullptr;

 private:
  std::string pagina_;
};

}  // namespace parvex::test
