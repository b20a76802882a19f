// The real window under Xvfb: a window its page never showed closes when it
// is asked to, and the run ends (a window never shown has no close button
// that a close request could press). The run is awaited up to a deadline of
// the test's own, so a window that stays fails instead of hanging. Prints one
// line per check; the exit code is the number of failures.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "piattaforma/finestra.h"
#include "supporto/finestra_xvfb.h"

namespace {

using namespace parvex;
namespace pf = parvex::piattaforma;

using test::verifica;

// Long enough for a loaded machine, well inside the test's timeout.
constexpr auto SCADENZA = std::chrono::seconds(100);

// The page says it has loaded, and stays hidden.
constexpr const char* PAGINA = R"(<!doctype html>
<html><body><script>
addEventListener("load", () => window.webkit.messageHandlers.finestra.postMessage({ operazione: "caricata" }));
</script></body></html>)";

class Ospite : public test::OspitePagina {
 public:
  Ospite() : OspitePagina(PAGINA) {}
  void chiusa() override {
    OspitePagina::chiusa();
    chiusa_ = true;
  }
  void messaggio(const std::string&, const std::string& json, std::function<void(std::string)> rispondi) override {
    rispondi("null");
    if (json.find("\"caricata\"") != std::string::npos && finestra_ != nullptr) {
      caricata_ = true;
      finestra_->chiudi();
    }
  }

  std::atomic<bool> caricata_ = false, chiusa_ = false;
};

}  // namespace

int main() {
  pf::OpzioniFinestra o = test::opzioni_prova("Chiusura");
  Ospite ospite;

  std::mutex blocco;
  std::condition_variable fine;
  bool finita = false;
  std::thread sentinella([&] {
    std::unique_lock<std::mutex> l(blocco);
    if (fine.wait_for(l, SCADENZA, [&] { return finita; })) return;
    std::printf("FALLITO the run ended within %lld s (the page %s, the window asked to close)\n",
                static_cast<long long>(SCADENZA.count()), ospite.caricata_ ? "loaded" : "not loaded");
    std::fflush(stdout);
    ::_exit(100);
  });
  const auto e = pf::esegui_finestra(o, ospite);
  {
    std::lock_guard<std::mutex> l(blocco);
    finita = true;
  }
  fine.notify_all();
  sentinella.join();

  verifica(e.ok(), "the window ran");
  verifica(ospite.caricata_, "the page loaded, its window hidden");
  verifica(ospite.chiusa_, "the window closed when asked");
  return test::fine_verifiche();
}
