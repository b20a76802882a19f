// The program's executor: tasks never wait for one another, and the
// executor may go while its tasks still run.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "comandi/smista.h"

namespace parvex::test {
namespace {

struct Cancello {
  std::mutex m;
  std::condition_variable c;
  int arrivati = 0;
  bool aperto = false;
  void arriva() {
    std::lock_guard<std::mutex> l(m);
    ++arrivati;
    c.notify_all();
  }
  bool attendi_arrivi(int n) {
    std::unique_lock<std::mutex> l(m);
    return c.wait_for(l, std::chrono::seconds(30), [&] { return arrivati >= n; });
  }
  void apri() {
    std::lock_guard<std::mutex> l(m);
    aperto = true;
    c.notify_all();
  }
  void attendi_apertura() {
    std::unique_lock<std::mutex> l(m);
    c.wait(l, [&] { return aperto; });
  }
};

TEST(Esecutore, OgniCompitoPartePureSeGliAltriSonoFermi) {
  auto esecutore = comandi::esecutore_crescente(std::chrono::milliseconds(50));
  auto cancello = std::make_shared<Cancello>();
  constexpr int N = 12;
  // Each task stays until all N have started: with any queueing they never would.
  for (int i = 0; i < N; ++i)
    esecutore->avvia([cancello] {
      cancello->arriva();
      cancello->attendi_apertura();
    });
  EXPECT_TRUE(cancello->attendi_arrivi(N));
  cancello->apri();
  // Idle threads are reused or end; later tasks still run.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  auto secondo = std::make_shared<Cancello>();
  for (int i = 0; i < 3; ++i) esecutore->avvia([secondo] { secondo->arriva(); });
  EXPECT_TRUE(secondo->attendi_arrivi(3));
}

TEST(Esecutore, DistruttoMentreICompitiGirano) {
  auto cancello = std::make_shared<Cancello>();
  auto finiti = std::make_shared<std::atomic<int>>(0);
  {
    auto esecutore = comandi::esecutore_crescente();
    for (int i = 0; i < 4; ++i)
      esecutore->avvia([cancello, finiti] {
        cancello->arriva();
        cancello->attendi_apertura();
        ++*finiti;
      });
    ASSERT_TRUE(cancello->attendi_arrivi(4));
  }
  cancello->apri();
  // The bound only keeps tasks that never end from holding the run for ever.
  const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (*finiti < 4 && std::chrono::steady_clock::now() < fine)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*finiti, 4);
}

}  // namespace
}  // namespace parvex::test
