// The settings file: a query and a change on a file holding the input.
#include <fstream>
#include <random>

#include "piattaforma/registro_sistema.h"
#include "supporto_fuzz.h"

// The two queries come before the add and the delete, so they meet the input's bytes before any
// requested change; all four results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  // The random name is drawn once per process, so parallel runs are unlikely to share a file.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("parvex-fuzz-registro-" + std::to_string(std::random_device{}()) + ".json");
  {
    // Truncation drops what the previous input left; the block's end closes the stream, flushing
    // the bytes before the calls below.
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
  }
  namespace pf = parvex::piattaforma;
  (void)pf::esegui_reg_su_file(file, {"query", "HKCU\\Software\\ParvexZN", "/v", "Lingua"});
  (void)pf::esegui_reg_su_file(file, {"query", "HKCU\\Software\\ParvexZN"});
  (void)pf::esegui_reg_su_file(file, {"add", "HKCU\\Software\\ParvexZN", "/v", "Lingua", "/d", "it", "/f"});
  (void)pf::esegui_reg_su_file(file, {"delete", "HKCU\\Software", "/f"});
  return 0;
}
