// Interoperability with the reference age tool, driven through the
// pseudo-terminal wrapper that answers its passphrase prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "strati/age_supporto.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::strati {
namespace {

namespace fs = std::filesystem;
using Byte = std::vector<std::uint8_t>;
using test_age::dati_di_prova;

void scrivi_file(const fs::path& p, const Byte& d) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

Byte leggi_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Byte((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AgeRiferimento : public ::testing::Test {
 protected:
  void SetUp() override {
    age_ = piattaforma::trova_in_path("age");
    python_ = piattaforma::trova_in_path("python3");
    if (!age_ || !python_) GTEST_SKIP() << "age o python3 mancante";
    pty_ = fs::path(PARVEX_SORGENTE) / "scripts" / "age_pty.py";
  }
  void TearDown() override { imposta_fattore_lavoro_per_test(std::nullopt); }

  // Runs `age` with the arguments through the wrapper; returns its exit code.
  int age(const std::string& pass, const std::vector<std::string>& argomenti) {
    std::vector<std::string> a = {pty_.string(), "--passphrase", pass, "--", age_->string()};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    auto r = piattaforma::esegui_processo(*python_, a);
    EXPECT_TRUE(r) << (r ? "" : r.errore());
    return r ? r->codice : -1;
  }

  Byte cifra_nostro(const Byte& chiaro, const std::string& pass) {
    ScrittoreMemoria m;
    auto c = CifratoreAge::crea(m, pass, LOG2_N_PREDEFINITO);
    EXPECT_TRUE(c);
    EXPECT_TRUE((*c)->scrivi(chiaro));
    EXPECT_TRUE((*c)->chiudi());
    return m.dati;
  }

  test::CartellaTemporanea tmp_;
  std::optional<fs::path> age_, python_;
  fs::path pty_;
};

TEST_F(AgeRiferimento, IlRiferimentoLeggeINostriFile) {
  // A cheap factor keeps the reference tool's derivation short.
  imposta_fattore_lavoro_per_test(10);
  for (std::size_t n : {std::size_t{0}, std::size_t{2 * 65536 + 17}}) {
    const Byte chiaro = dati_di_prova(n);
    const fs::path cifrato = tmp_.percorso() / ("n" + std::to_string(n) + ".age");
    const fs::path fuori = tmp_.percorso() / ("n" + std::to_string(n) + ".out");
    scrivi_file(cifrato, cifra_nostro(chiaro, "una frase: con spazi"));
    ASSERT_EQ(age("una frase: con spazi", {"-d", "-o", fuori.string(), cifrato.string()}), 0) << n;
    EXPECT_EQ(leggi_file(fuori), chiaro) << n;
  }
  const fs::path cifrato = tmp_.percorso() / "n0.age";
  EXPECT_NE(age("sbagliata", {"-d", "-o", (tmp_.percorso() / "no").string(), cifrato.string()}), 0);
}

TEST_F(AgeRiferimento, LeggiamoIFileDelRiferimento) {
  // One `age -p` run: it always uses its own work factor (18), about a
  // second of derivation on each side.
  const Byte chiaro = dati_di_prova(3 * 65536 + 5);
  const fs::path in = tmp_.percorso() / "chiaro.bin";
  const fs::path cifrato = tmp_.percorso() / "rif.age";
  scrivi_file(in, chiaro);
  ASSERT_EQ(age("frase-di-prova", {"-p", "-o", cifrato.string(), in.string()}), 0);
  const Byte c = leggi_file(cifrato);
  ASSERT_TRUE(inizia_come_age(c));
  LettoreMemoria m(c);
  auto d = DecifratoreAge::apri(m, "frase-di-prova");
  ASSERT_TRUE(d) << d.errore();
  Byte fuori(chiaro.size() + 10);
  auto n = leggi_pieno(**d, fuori);
  ASSERT_TRUE(n) << n.errore();
  fuori.resize(*n);
  EXPECT_EQ(fuori, chiaro);
  // The same file again with its key, without a second derivation.
  LettoreMemoria m2(c);
  auto d2 = DecifratoreAge::apri_con_chiave(m2, (*d)->chiave_file());
  ASSERT_TRUE(d2) << d2.errore();
}

}  // namespace
}  // namespace parvex::strati
