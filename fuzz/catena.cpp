// The chain resolution over a folder of archives built from the input: it
// ends (in bounded time: every link is a file read once per step, the chain
// is cut at its bound), and what it resolves is a chain of plain file names
// of that folder that starts at a full archive and ends at the one asked for.
//
// The input's fields (split at 0xFF) are files of the folder: a name up to
// a NUL ("aN.tar.gz" when there is none, the field's place as N), then the
// content: kept as it is when it begins as gzip does, else the manifest of an
// archive made around it. The first file is the one resolved.
#include <cstdlib>

#include "import/catena.h"
#include "archivio/lettore.h"
#include "piattaforma/piattaforma.h"
#include "supporto_fuzz.h"

namespace {

namespace fs = std::filesystem;
namespace fz = parvex::fuzz;

bool nome_da_creare(std::string_view nome) {
  return !nome.empty() && nome.size() <= 200 && nome != "." && nome != ".." && nome.find('/') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  static const fs::path cartella = fz::cartella_del_processo() / "catena";
  std::error_code ec;
  fs::remove_all(cartella, ec);
  fs::create_directories(cartella);
  const auto campi = fz::campi(fz::testo(d, n));
  std::string primo;
  for (std::size_t i = 0; i < campi.size() && i < 32; ++i) {
    const std::string_view c = campi[i];
    const std::size_t nul = c.find('\0');
    const std::string nome = nul == std::string_view::npos ? "a" + std::to_string(i) + ".tar.gz" : std::string(c.substr(0, nul));
    const std::string_view contenuto = nul == std::string_view::npos ? c : c.substr(nul + 1);
    if (!nome_da_creare(nome)) continue;
    if (contenuto.size() >= 2 && contenuto[0] == '\x1F' && contenuto[1] == '\x8B') {
      fz::scrivi(cartella / nome, contenuto);
    } else {
      fz::TarDiProva tar;
      tar.voce("manifesto.json", '0', contenuto);
      fz::scrivi(cartella / nome, tar.tar_gz());
    }
    if (primo.empty()) primo = nome;
  }
  if (primo.empty()) return 0;

  parvex::SessioneArchivio sessione;
  auto r = parvex::import::risolvi_catena(cartella / primo, "", &sessione);
  if (!r) return 0;
  if (r->empty() || r->size() > parvex::import::MASSIMO_ANELLI + 1) std::abort();
  // The archive asked for is named as any path becomes text (a name that
  // is not valid UTF-8 with U+FFFD in its place); its bases by the names
  // their manifests give, which are files of the folder.
  if (r->back().file != parvex::piattaforma::testo_percorso(primo) || r->front().tipo != "pieno") std::abort();
  for (std::size_t i = 0; i + 1 < r->size(); ++i) {
    const std::string& f = (*r)[i].file;
    if (!nome_da_creare(f) || !fs::is_regular_file(cartella / f)) std::abort();
  }
  (void)parvex::json_compatto(parvex::import::json_catena(*r));
  return 0;
}
