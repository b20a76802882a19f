/*
 * Checks hkdf_sha256 byte for byte against published vectors, turning hex text and byte ranges
 * into vectors, and checks that it refuses an output longer than HKDF allows.
 */
#include "strati/hkdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvex::strati {
namespace {

std::vector<std::uint8_t> esa(const std::string& h) {
  std::vector<std::uint8_t> v;
  // An odd digit at the end is dropped; writing i + 1 < size keeps the empty string from
  // underflowing.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

std::vector<std::uint8_t> sequenza(int da, int a) {
  std::vector<std::uint8_t> v;
  // Both ends are included. The counter is an int because a byte would wrap after 0xff and the
  // loop would not end.
  for (int i = da; i <= a; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

struct CasoRfc {
  const char* nome;
  std::vector<std::uint8_t> ikm, salt, info;
  std::string okm;
};

// RFC 5869, appendix A, the SHA-256 cases 1 to 3.
TEST(Hkdf, VettoriRfc5869) {
  const std::vector<CasoRfc> casi = {
      {"caso 1", std::vector<std::uint8_t>(22, 0x0b), sequenza(0x00, 0x0c), sequenza(0xf0, 0xf9),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"caso 2", sequenza(0x00, 0x4f), sequenza(0x60, 0xaf), sequenza(0xb0, 0xff),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"caso 3", std::vector<std::uint8_t>(22, 0x0b), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : casi) {
    const auto atteso = esa(c.okm);
    // The buffer's size is the length asked for: 84 hex digits in case 1 ask for 42 bytes.
    std::vector<std::uint8_t> okm(atteso.size());
    ASSERT_TRUE(hkdf_sha256(c.ikm, c.salt, c.info, okm)) << c.nome;
    EXPECT_EQ(okm, atteso) << c.nome;
  }
}

TEST(Hkdf, LunghezzaOltreIlLimite) {
  // 8161 bytes, one past the 255 blocks of 32 bytes that HKDF can give with SHA-256.
  std::vector<std::uint8_t> okm(255 * 32 + 1);
  EXPECT_FALSE(hkdf_sha256(std::vector<std::uint8_t>(16, 1), {}, {}, okm));
}

}  // namespace
}  // namespace parvex::strati
