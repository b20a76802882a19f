// The age header parser and the decryption of a whole stream. The work
// factor cap is lowered so that a derivation costs microseconds; the first
// byte picks the password tried ("pw", the seeds' own, or a wrong one).
#include "strati/age.h"
#include "supporto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  if (n == 0) return 0;
  const char* password = (d[0] & 1) ? "pw" : "altra";
  parvex::strati::LettoreMemoria m(parvex::fuzz::byte(d + 1, n - 1));
  auto a = parvex::strati::DecifratoreAge::apri(m, password, 4);
  if (!a) return 0;
  std::uint8_t buffer[65536];
  for (;;) {
    auto r = (*a)->leggi(buffer);
    if (!r || *r == 0) break;
  }
  return 0;
}
