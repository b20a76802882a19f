#include "strati/anticipo.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace parvex::strati {
namespace {

using Byte = std::vector<std::uint8_t>;

Byte casuali(std::size_t n, std::uint32_t seme) {
  std::mt19937 g(seme);
  Byte b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(g());
  return b;
}

// Hands out `dati` in reads of odd sizes, then fails (when `errore`).
class LettoreAPezzi final : public Lettore {
 public:
  LettoreAPezzi(const Byte& dati, bool errore) : dati_(dati), errore_(errore) {}
  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    if (pos_ == dati_.size()) {
      if (errore_) return errore("guasto_di_prova");
      return std::size_t{0};
    }
    const std::size_t n = std::min({d.size(), dati_.size() - pos_, std::size_t{3001}});
    std::copy_n(dati_.begin() + static_cast<std::ptrdiff_t>(pos_), n, d.begin());
    pos_ += n;
    return n;
  }

 private:
  const Byte& dati_;
  bool errore_;
  std::size_t pos_ = 0;
};

struct Tenuto {
  Lettore::Prestito p;
  Byte atteso;
};

// Reads and loans mixed at random: the bytes come in order, whichever way
// they come; a piece held stays as it was while the stream goes on over
// blocks read into again, and after the reader is gone; the stream's error
// comes after all its bytes, by either way.
TEST(Anticipo, PrestitiELettureDannoIlFlussoInOrdine) {
  for (const bool con_errore : {false, true}) {
    SCOPED_TRACE(con_errore ? "poi un errore" : "fino alla fine");
    const Byte dati = casuali((1 << 20) + 12345, 3);
    LettoreAPezzi sotto(dati, con_errore);
    std::mt19937 g(11);
    Byte letti;
    std::deque<Tenuto> tenuti;
    std::vector<Tenuto> fino_in_fondo;
    std::optional<Errore> fine;
    {
      // Four blocks of 4 KiB: at most two held at once leaves the reader
      // room to go on.
      auto a = leggi_in_anticipo(sotto, 4096, 4);
      for (;;) {
        std::size_t n = 0;
        if (g() % 2) {
          auto p = a->presta(1 + g() % 9000);
          if (!p) {
            fine = p.errore_da_passare();
            break;
          }
          ASSERT_TRUE(p->has_value()) << "the read-ahead lends";
          const auto& d = (*p)->dati;
          n = d.size();
          letti.insert(letti.end(), d.begin(), d.end());
          if (n > 0 && g() % 3 == 0) {
            Tenuto t{**p, Byte(d.begin(), d.end())};
            if (fino_in_fondo.empty()) fino_in_fondo.push_back(std::move(t));
            else
              tenuti.push_back(std::move(t));
            while (tenuti.size() > 1) {
              EXPECT_TRUE(std::equal(tenuti.front().atteso.begin(), tenuti.front().atteso.end(),
                                     tenuti.front().p.dati.begin()));
              tenuti.pop_front();
            }
          }
        } else {
          Byte b(1 + g() % 9000);
          auto r = a->leggi(b);
          if (!r) {
            fine = r.errore_da_passare();
            break;
          }
          n = *r;
          letti.insert(letti.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (n == 0) break;
      }
    }
    EXPECT_TRUE(letti == dati) << letti.size() << " of " << dati.size();
    EXPECT_EQ(fine.has_value(), con_errore);
    if (fine) {
      EXPECT_EQ(fine->codice(), "guasto_di_prova");
    }
    ASSERT_EQ(fino_in_fondo.size(), 1u);
    const auto& t = fino_in_fondo.front();
    EXPECT_TRUE(std::equal(t.atteso.begin(), t.atteso.end(), t.p.dati.begin())) << "held past the reader";
  }
}

// A block lent and let go is read into again: a stream many times the
// read-ahead's depth goes through with every piece taken and dropped.
TEST(Anticipo, IBlocchiPrestatiTornano) {
  const Byte dati = casuali(1 << 20, 8);
  LettoreAPezzi sotto(dati, false);
  auto a = leggi_in_anticipo(sotto, 4096, 2);
  Byte letti;
  for (;;) {
    auto p = a->presta(5000);
    ASSERT_TRUE(p && p->has_value());
    if ((*p)->dati.empty()) break;
    letti.insert(letti.end(), (*p)->dati.begin(), (*p)->dati.end());
  }
  EXPECT_TRUE(letti == dati);
  auto vuoto = a->presta(0);
  ASSERT_TRUE(vuoto && vuoto->has_value());
  EXPECT_TRUE((*vuoto)->dati.empty());
}

// Few blocks read ahead and many lent: the pieces a consumer holds take
// blocks of the depth, not of the reading ahead, so holding more of them
// than are read ahead does not stop the stream; each held piece stays as it
// was while the other blocks are read into again, also in memory asked for
// after the first piece of it.
TEST(Anticipo, PochiBlocchiAvantiEMoltiPrestatiTenuti) {
  const Byte dati = casuali(3 << 20, 5);
  LettoreAPezzi sotto(dati, false);
  constexpr std::size_t BLOCCO = 4096, TENUTI = 600;
  auto a = leggi_in_anticipo(sotto, BLOCCO, TENUTI + 4, 2);
  std::vector<Tenuto> tenuti;
  Byte letti;
  for (;;) {
    auto p = a->presta(BLOCCO);
    ASSERT_TRUE(p && p->has_value());
    const auto& d = (*p)->dati;
    if (d.empty()) break;
    letti.insert(letti.end(), d.begin(), d.end());
    // A piece of each of the first TENUTI blocks held to the end.
    if (tenuti.size() < TENUTI && letti.size() % BLOCCO == 0) tenuti.push_back({**p, Byte(d.begin(), d.end())});
  }
  EXPECT_TRUE(letti == dati);
  ASSERT_EQ(tenuti.size(), TENUTI);
  for (std::size_t i = 0; i < tenuti.size(); ++i)
    EXPECT_TRUE(std::equal(tenuti[i].atteso.begin(), tenuti[i].atteso.end(), tenuti[i].p.dati.begin())) << i;
}

}  // namespace
}  // namespace parvex::strati
