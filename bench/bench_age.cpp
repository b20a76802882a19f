// Encrypts standard input to standard output in the age format, or decrypts
// it with -d, printing nothing else; the layers benchmark times it against
// the reference tool.
//
//   bench_age PASSPHRASE [LOG2N]     (LOG2N defaults to 18)
//   bench_age -d PASSPHRASE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "strati/age.h"

namespace {

using namespace parvex;
using namespace parvex::strati;

class ScrittoreStdout final : public Scrittore {
 public:
  using Scrittore::scrivi;
  Esito scrivi(std::span<const std::uint8_t> d) override {
    if (std::fwrite(d.data(), 1, d.size(), stdout) != d.size()) return errore("scrittura_fallita");
    return {};
  }
  // Bytes accepted by fwrite may still sit in the stdio buffer, so a full disk or closed pipe can
  // show up only at this flush.
  Esito chiudi() override { return std::fflush(stdout) == 0 ? Esito{} : Esito{errore("scrittura_fallita")}; }
};

class LettoreStdin final : public Lettore {
 public:
  Risultato<std::size_t> leggi(std::span<std::uint8_t> d) override {
    const std::size_t n = std::fread(d.data(), 1, d.size(), stdin);
    // A count of 0 means either end of input or failure, and ferror tells them apart. After a
    // partial read the bytes go out first; the error flag stays set for the next empty read.
    if (n == 0 && std::ferror(stdin)) return errore("lettura_fallita");
    return n;
  }
};

int fallisci(const std::string& e) {
  std::fprintf(stderr, "bench_age: %s\n", e.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool decifra = argc >= 2 && std::string(argv[1]) == "-d";
  // Index of the passphrase: 2 after -d, otherwise 1, so `bench_age PASS 15` finds LOG2N at
  // argv[2].
  const int primo = decifra ? 2 : 1;
  if (argc <= primo) return fallisci("uso: bench_age [-d] PASSPHRASE [LOG2N]");
  const std::string pass = argv[primo];
  std::vector<std::uint8_t> buf(1 << 20);
  ScrittoreStdout out;
  LettoreStdin in;
  if (decifra) {
    auto d = DecifratoreAge::apri(in, pass);
    if (!d) return fallisci(d.errore());
    while (true) {
      auto n = (*d)->leggi(buf);
      // Earlier pieces may already be on standard output, so only the exit status marks the result
      // as incomplete.
      if (!n) return fallisci(n.errore());
      if (*n == 0) break;
      if (auto e = out.scrivi(buf.data(), *n); !e) return fallisci(e.errore());
    }
    if (auto e = out.chiudi(); !e) return fallisci(e.errore());
    return 0;
  }
  // atoi turns text that is not a number into 0, which is passed on to crea.
  const int log2_n = argc > primo + 1 ? std::atoi(argv[primo + 1]) : LOG2_N_PREDEFINITO;
  auto c = CifratoreAge::crea(out, pass, log2_n);
  if (!c) return fallisci(c.errore());
  while (true) {
    auto n = in.leggi(buf);
    if (!n) return fallisci(n.errore());
    if (*n == 0) break;
    if (auto e = (*c)->scrivi(buf.data(), *n); !e) return fallisci(e.errore());
  }
  // Close the encryptor before flushing: age marks its last chunk as final, so that chunk can be
  // written only once the input has ended.
  if (auto e = (*c)->chiudi(); !e) return fallisci(e.errore());
  if (auto e = out.chiudi(); !e) return fallisci(e.errore());
  return 0;
}
