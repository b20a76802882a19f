// Times the mirror's operations for bench/specchio.sh, which compares them
// with rsync and with the cost of the scrypt derivations.
//
//   bench_specchio chiaro RADICE DESTINAZIONE          plain run
//   bench_specchio cifrato RADICE DESTINAZIONE PASS    encrypted run
//   bench_specchio decifra ORIGINE DESTINAZIONE PASS   decryption
//   bench_specchio derivazione                         one derivation at the default factor
//   bench_specchio elenca CARTELLA                     one listing
//   bench_specchio core                                the workers an encrypted run uses
//
// Prints the wall time in seconds on the first line, the processor time of
// all threads on the second, then the result.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>

#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"
#include "specchio/specchio.h"
#include "strati/age.h"

using namespace parvex;

namespace {

using Cronometro = std::chrono::steady_clock;

double secondi_da(Cronometro::time_point t0) {
  return std::chrono::duration<double>(Cronometro::now() - t0).count();
}

// Processor time of the whole process, every thread included.
double secondi_processore() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int stampa(double s, const Json& j) {
  std::printf("%.3f\n%.3f\n%s\n", s, secondi_processore(), json_compatto(j).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  auto ctx = avanzamento_muto();
  if (modo == "core") {
    std::printf("%u\n", specchio::interno::lavoratori_massimi());
    return 0;
  }
  if (modo == "elenca" && argc == 3) {
    const auto t0 = Cronometro::now();
    const auto e = specchio::elenca_file(piattaforma::percorso_da_testo(argv[2]), false, ctx, 0);
    std::printf("%.3f\n%zu\n", secondi_da(t0), e.size());
    return 0;
  }
  if (modo == "derivazione") {
    strati::ScrittoreMemoria m;
    const auto t0 = Cronometro::now();
    auto c = strati::CifratoreAge::crea(m, "parola", strati::LOG2_N_PREDEFINITO);
    if (!c || !(*c)->chiudi()) return 1;
    std::printf("%.3f\n", secondi_da(t0));
    return 0;
  }
  if ((modo == "chiaro" && argc == 4) || ((modo == "cifrato" || modo == "decifra") && argc == 5)) {
    const std::string password = argc == 5 ? argv[4] : "";
    const auto t0 = Cronometro::now();
    auto e = modo == "decifra"
                 ? specchio::decifra_specchio(argv[2], argv[3], password, ctx)
                 : specchio::esegui_specchio({piattaforma::percorso_da_testo(argv[2])}, argv[3], false, true,
                                             password, ctx);
    const double s = secondi_da(t0);
    if (!e) {
      std::fprintf(stderr, "errore: %s\n", e.errore().c_str());
      return 1;
    }
    Json j = specchio::json_esito_specchio(*e);
    if (j["falliti"].size() > 3) j["falliti"] = Json::array({j["falliti"][0], "..."});
    return stampa(s, j);
  }
  std::fprintf(stderr, "uso: bench_specchio chiaro|cifrato|decifra|derivazione|core ...\n");
  return 2;
}
