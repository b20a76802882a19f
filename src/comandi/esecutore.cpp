// The program's executor: a thread per task when no idle thread is waiting,
// so a task never waits behind another (a long export never delays a short
// command). A thread that has been idle for a while ends. The shared state
// is owned jointly by the executor and its threads, so destroying the
// executor while tasks run leaves them their state; they end once their
// task is done.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "comandi/smista.h"
#include "comune/eccezioni.h"

namespace parvex::comandi {

namespace {

struct StatoEsecutore {
  std::mutex blocco;
  std::condition_variable sveglia;
  std::deque<std::function<void()>> coda;
  std::size_t inattivi = 0;
  std::size_t vivi = 0;
  bool chiuso = false;
  std::chrono::milliseconds attesa_massima;
};

void lavora(const std::shared_ptr<StatoEsecutore>& s) {
  std::unique_lock<std::mutex> l(s->blocco);
  for (;;) {
    if (s->coda.empty()) {
      if (s->chiuso) break;
      ++s->inattivi;
      const bool arrivato =
          s->sveglia.wait_for(l, s->attesa_massima, [&] { return !s->coda.empty() || s->chiuso; });
      --s->inattivi;
      if (!arrivato) break;
      continue;
    }
    auto lavoro = std::move(s->coda.front());
    s->coda.pop_front();
    l.unlock();
    // A task answers its own failures; whatever still escapes it (no memory
    // even for the answer) ends the task, never the thread and the process.
    std::exception_ptr sfuggita;
    trattieni_eccezioni(sfuggita, lavoro);
    lavoro = nullptr;  // what the task captured goes before the thread waits again
    l.lock();
  }
  --s->vivi;
}

class EsecutoreCrescente final : public Esecutore {
 public:
  explicit EsecutoreCrescente(std::chrono::milliseconds attesa) : s_(std::make_shared<StatoEsecutore>()) {
    s_->attesa_massima = attesa;
  }
  ~EsecutoreCrescente() override {
    {
      std::lock_guard<std::mutex> l(s_->blocco);
      s_->chiuso = true;
    }
    s_->sveglia.notify_all();
  }

  void avvia(std::function<void()> lavoro) override {
    std::unique_lock<std::mutex> l(s_->blocco);
    s_->coda.push_back(std::move(lavoro));
    if (s_->inattivi >= s_->coda.size()) {
      l.unlock();
      s_->sveglia.notify_one();
      return;
    }
    try {
      std::thread(lavora, s_).detach();
      ++s_->vivi;
      return;
    } catch (const std::exception&) {
      // No thread to be had: a running thread takes the task when it is
      // free; with none at all the task runs here, late but answered.
    }
    if (s_->vivi > 0) return;
    auto proprio = std::move(s_->coda.back());
    s_->coda.pop_back();
    l.unlock();
    proprio();
  }

 private:
  std::shared_ptr<StatoEsecutore> s_;
};

}  // namespace

std::shared_ptr<Esecutore> esecutore_crescente(std::chrono::milliseconds inattivita) {
  return std::make_shared<EsecutoreCrescente>(inattivita);
}

std::shared_ptr<Esecutore> esecutore_crescente() { return esecutore_crescente(std::chrono::seconds(30)); }

}  // namespace parvex::comandi
