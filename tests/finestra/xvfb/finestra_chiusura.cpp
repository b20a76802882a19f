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

namespace {

using namespace parvex;
namespace pf = parvex::piattaforma;

int falliti = 0;

void verifica(bool condizione, const std::string& cosa) {
  std::printf("%s %s\n", condizione ? "ok" : "FALLITO", cosa.c_str());
  if (!condizione) ++falliti;
}

// Long enough for a loaded machine, well inside the test's timeout.
constexpr auto SCADENZA = std::chrono::seconds(100);

// The page says it has loaded, and stays hidden.
constexpr const char* PAGINA = R"(<!doctype html>
<html><body><script>
addEventListener("load", () => window.webkit.messageHandlers.finestra.postMessage({ operazione: "caricata" }));
</script></body></html>)";

class Ospite : public pf::OspiteFinestra {
 public:
  void aperta(pf::Finestra& f) override { finestra_ = &f; }
  void chiusa() override {
    finestra_ = nullptr;
    chiusa_ = true;
  }
  std::optional<pf::RispostaPagina> pagina(std::string_view, std::string_view percorso) override {
    if (percorso != "/index.html") return std::nullopt;
    return pf::RispostaPagina{"text/html", PAGINA};
  }
  pf::DecisioneNavigazione naviga(const pf::Navigazione& n) override {
    return n.indirizzo == "parvex://app/index.html" && !n.ricarica ? pf::DecisioneNavigazione::consenti
                                                                  : pf::DecisioneNavigazione::blocca;
  }
  void messaggio(const std::string&, const std::string& json, std::function<void(std::string)> rispondi) override {
    rispondi("null");
    if (json.find("\"caricata\"") != std::string::npos && finestra_ != nullptr) {
      caricata_ = true;
      finestra_->chiudi();
    }
  }

  std::atomic<bool> caricata_ = false, chiusa_ = false;

 private:
  pf::Finestra* finestra_ = nullptr;
};

}  // namespace

int main() {
  pf::OpzioniFinestra o;
  o.identificativo = "com.meldrin.parvex.prova";
  o.titolo = "Chiusura";
  o.larghezza = 600;
  o.altezza = 400;
  o.schema = "parvex";
  o.indirizzo = "parvex://app/index.html";
  o.canali = {"finestra"};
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
  std::printf("%d failed\n", falliti);
  return falliti;
}
