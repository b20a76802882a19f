// Compresses standard input to standard output with the archive's gzip
// layer, for bench/strati.sh to time against gzip -1 and pigz -1.
//   bench_gzip [-t THREAD] [-b KIB] [-a]
//     THREAD 0, the default, means all cores; KIB the input of one parallel
//     block. With -a the input (a tar) is read whole first and then fed as
//     the export feeds it: headers and padding written, each file's data
//     lent in one piece (copied when small); the compressor's own time, from
//     the first byte fed to its close, goes to standard error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

// The size of the tar entry whose header is at `h`, or nothing past the
// end of the archive (a zero block or a field that does not read).
std::optional<std::uint64_t> dimensione_voce(const std::uint8_t* h) {
  if (h[0] == 0) return std::nullopt;
  std::uint64_t n = 0;
  for (int i = 124; i < 136 && h[i] >= '0' && h[i] <= '7'; ++i) n = n * 8 + (h[i] - '0');
  return n;
}

// The -a form: the compressor fed from memory, entry by entry.
int come_l_esportazione(parvex::strati::CompressoreGzip& gz, parvex::strati::Scrittore& out) {
  auto tutto = std::make_shared<std::vector<std::uint8_t>>();
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), stdin);
    if (n == 0) break;
    tutto->insert(tutto->end(), buf.data(), buf.data() + n);
  }
  const std::span<const std::uint8_t> d(*tutto);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t i = 0;
  auto esito = parvex::Esito{};
  while (esito && i + 512 <= d.size()) {
    const auto n = dimensione_voce(d.data() + i);
    if (!n) break;
    esito = gz.scrivi(d.subspan(i, 512));
    i += 512;
    const std::size_t dati = static_cast<std::size_t>(std::min<std::uint64_t>(*n, d.size() - i));
    if (esito && dati) esito = gz.presta(d.subspan(i, dati), tutto);
    i += dati;
    const std::size_t riempi = std::min((512 - dati % 512) % 512, d.size() - i);
    if (esito && riempi) esito = gz.scrivi(d.subspan(i, riempi));
    i += riempi;
  }
  if (esito && i < d.size()) esito = gz.scrivi(d.subspan(i));
  if (esito) esito = gz.chiudi();
  if (esito) esito = out.chiudi();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!esito) {
    std::fprintf(stderr, "%s\n", esito.errore().c_str());
    return 1;
  }
  std::fprintf(stderr, "compressore: %.3f s, %.0f MB/s\n", s, static_cast<double>(d.size()) / s / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned thread = 0;
  std::size_t blocco = parvex::strati::CompressoreGzip::DIMENSIONE_BLOCCO;
  bool a_voci = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-t" && i + 1 < argc) {
      thread = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "-b" && i + 1 < argc) {
      blocco = 1024 * static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "-a") {
      a_voci = true;
    } else {
      std::fprintf(stderr, "uso: bench_gzip [-t THREAD] [-b KIB] [-a] < ingresso > uscita.gz\n");
      return 2;
    }
  }
  static char buffer_uscita[1 << 20];
  std::setvbuf(stdout, buffer_uscita, _IOFBF, sizeof buffer_uscita);
  ScrittoreStdout out;
  auto gz = parvex::strati::CompressoreGzip::crea(out, thread, blocco);
  if (a_voci) return come_l_esportazione(*gz, out);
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
