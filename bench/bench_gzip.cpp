// Compresses standard input to standard output with the archive's gzip
// layer, for bench/strati.sh to time against gzip -1 and pigz -1.
//   bench_gzip [-t THREAD] [-b KIB]   (THREAD 0, the default, means all cores;
//                                     KIB the input of one parallel block)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "strati/gzip.h"

namespace {

class ScrittoreStdout final : public parvex::strati::Scrittore {
 public:
  using Scrittore::scrivi;
  parvex::Esito scrivi(std::span<const std::uint8_t> d) override {
    if (std::fwrite(d.data(), 1, d.size(), stdout) != d.size()) return parvex::errore("scrittura_fallita");
    return {};
  }
  parvex::Esito chiudi() override {
    if (std::fflush(stdout) != 0) return parvex::errore("scrittura_fallita");
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned thread = 0;
  std::size_t blocco = parvex::strati::CompressoreGzip::DIMENSIONE_BLOCCO;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-t" && i + 1 < argc) {
      thread = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "-b" && i + 1 < argc) {
      blocco = 1024 * static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "uso: bench_gzip [-t THREAD] [-b KIB] < ingresso > uscita.gz\n");
      return 2;
    }
  }
  static char buffer_uscita[1 << 20];
  std::setvbuf(stdout, buffer_uscita, _IOFBF, sizeof buffer_uscita);
  ScrittoreStdout out;
  auto gz = parvex::strati::CompressoreGzip::crea(out, thread, blocco);
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), stdin);
    if (n == 0) break;
    if (auto e = gz->scrivi(std::span<const std::uint8_t>(buf.data(), n)); !e) {
      std::fprintf(stderr, "%s\n", e.errore().c_str());
      return 1;
    }
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "lettura_fallita\n");
    return 1;
  }
  auto e = gz->chiudi();
  if (e) e = out.chiudi();
  if (!e) {
    std::fprintf(stderr, "%s\n", e.errore().c_str());
    return 1;
  }
  return 0;
}
