#include "comune/su_piu_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace parvex {
namespace {

// What the work throws on a helper thread reaches the caller once every
// thread has ended, and the process goes on: the others finish their part.
TEST(SuPiuThread, LEccezioneDiUnAiutanteArrivaAlChiamante) {
  const auto chiamante = std::this_thread::get_id();
  std::atomic<int> finiti{0}, aiutanti{0};
  auto lavoro = [&] {
    if (std::this_thread::get_id() != chiamante) {
      ++aiutanti;
      throw std::bad_alloc();
    }
    ++finiti;
  };
  EXPECT_THROW(su_piu_thread(4, lavoro), std::bad_alloc);
  EXPECT_EQ(finiti.load(), 1) << "the caller's part was done";
  EXPECT_GE(aiutanti.load(), 1) << "a helper thread ran";
}

}  // namespace
}  // namespace parvex
