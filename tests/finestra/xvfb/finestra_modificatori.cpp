// The real window under Xvfb: a link clicked with Ctrl and the logo (Super)
// key held reaches the navigation decision with both keys, the logo key read
// from the pointer event (WebKit does not pass it on). The click is made with
// xdotool on a link that covers the whole page. Prints one line per check;
// the exit code is the number of failures.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "piattaforma/finestra.h"
#include "supporto/finestra_xvfb.h"

namespace {

using namespace parvex;
namespace pf = parvex::piattaforma;

using test::verifica;

const std::string PAGINA = std::string(R"(<!doctype html>
<html><body style="margin:0">
<a id="link" href="https://example.org/" style="position:fixed;inset:0;display:block;background:#345">link</a>
)") + std::string(test::FINE_PAGINA_PRONTA);

class Ospite : public test::OspitePagina {
 public:
  Ospite() : OspitePagina(PAGINA) {}
  pf::DecisioneNavigazione naviga(const pf::Navigazione& n) override {
    if (n.clic_link) {
      {
        std::lock_guard<std::mutex> l(blocco);
        clic = n;
      }
      if (finestra_ != nullptr) finestra_->chiudi();
      return pf::DecisioneNavigazione::blocca;
    }
    return pf::DecisioneNavigazione::consenti;
  }
  void messaggio(const std::string&, const std::string& json, std::function<void(std::string)> rispondi) override {
    if (json.find("\"mostra\"") != std::string::npos && finestra_ != nullptr) finestra_->mostra();
    rispondi("null");
    if (json.find("\"pronta\"") != std::string::npos) {
      // Real input events (not sent to the window): the pointer over the
      // link, then the keys go down before the click and up after it.
      std::thread([] {
        const int s = std::system(
            "xdotool search --onlyvisible --name '^Modificatori$' windowfocus --sync mousemove --sync --window %1 "
            "300 200 && xdotool keydown Control_L keydown Super_L click 1 keyup Super_L keyup Control_L");
        if (s != 0) std::printf("nota: xdotool non riuscito\n");
      }).detach();
    }
  }

  std::mutex blocco;
  std::optional<pf::Navigazione> clic;
};

}  // namespace

int main() {
  pf::OpzioniFinestra o = test::opzioni_prova("Modificatori");
  Ospite ospite;
  const auto e = pf::esegui_finestra(o, ospite);
  verifica(e.ok(), "the window ran");
  std::lock_guard<std::mutex> l(ospite.blocco);
  verifica(ospite.clic.has_value(), "the click reached the navigation decision");
  if (ospite.clic) {
    verifica(ospite.clic->pulsante == 1, "primary button");
    verifica(ospite.clic->ctrl, "Ctrl held");
    verifica(ospite.clic->logo, "the logo key held");
    verifica(!ospite.clic->alt && !ospite.clic->shift, "neither Alt nor Shift");
  }
  return test::fine_verifiche();
}
