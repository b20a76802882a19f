// The import's path rules on names from the input (fields split at 0xFF), in
// a sandbox whose base folder already holds links to a canary folder: a name
// taken apart is made of safe pieces that join back into it and stay below
// the base; the extraction's folders, made piece by piece for one name after
// another, are real folders all the way, or the link or the file on the way
// is reported;
// the link check agrees with what is on disk; and removing a tree or a file
// below the base never changes anything outside it.
#include <cstdlib>

#include "import/percorsi_sicuri.h"
#include "supporto_fuzz.h"

namespace {

namespace fs = std::filesystem;
namespace fz = parvex::fuzz;
namespace im = parvex::import;

struct Sabbia {
  fs::path s, base, fuori;
};

const Sabbia& sabbia() {
  static const Sabbia sb{fz::cartella_del_processo() / "s", fz::cartella_del_processo() / "s" / "base",
                         fz::cartella_del_processo() / "s" / "fuori"};
  return sb;
}

void prepara() {
  const Sabbia& sb = sabbia();
  std::error_code ec;
  fs::remove_all(sb.s, ec);
  fs::create_directories(sb.fuori / "sotto");
  fz::scrivi(sb.fuori / "segreto", std::string_view("segreto"));
  fs::create_directories(sb.s / "basex");
  fs::create_directories(sb.base / "d");
  fz::scrivi(sb.base / "f", std::string_view("f"));
  fs::create_directory_symlink(sb.fuori, sb.base / "l", ec);
  fs::create_directory_symlink(sb.fuori, sb.base / "d" / "l", ec);
  fs::create_symlink(sb.fuori / "segreto", sb.base / "lf", ec);
}

// The first of the first `quanti` pieces below the base that is a link, or
// that is missing (then nothing below it can be a link): its place, and
// whether it is a link.
std::pair<std::size_t, bool> primo_collegamento(const std::vector<std::string>& pezzi, std::size_t quanti) {
  fs::path p = sabbia().base;
  for (std::size_t i = 0; i < quanti; ++i) {
    p /= pezzi[i];
    std::error_code ec;
    const auto s = fs::symlink_status(p, ec);
    if (fs::is_symlink(s)) return {i, true};
    if (!fs::exists(s)) return {i, false};
  }
  return {quanti, false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const Sabbia& sb = sabbia();
  prepara();
  const std::vector<fs::path> libere{sb.base};
  const fz::Istantanea prima = fz::istantanea(sb.s, libere);

  im::CartelleDiEstrazione cartelle;
  std::vector<std::vector<std::string>> accettati;
  const auto campi = fz::campi(fz::testo(d, n));
  for (std::size_t k = 0; k < campi.size() && k < 64; ++k) {
    const std::string_view nome = campi[k];
    if (im::nome_semplice(nome) != (im::componente_sicuro(nome) && nome != ".")) std::abort();
    if (im::componente_sicuro(nome) &&
        (nome.empty() || nome == ".." || nome.find_first_of(std::string_view(":/\\\0", 4)) != std::string_view::npos))
      std::abort();
    auto pezzi = im::componenti_sicuri(nome);
    if (!pezzi) continue;
    std::string unito;
    for (const auto& p : *pezzi) {
      if (!im::componente_sicuro(p)) std::abort();
      unito += (unito.empty() ? "" : "/") + p;
    }
    if (unito != nome) std::abort();
    const fs::path dove = im::unisci(sb.base, *pezzi).lexically_normal();
    if (!fz::sotto(dove, sb.base)) std::abort();

    // The folders of a file with this name.
    const std::size_t quanti = pezzi->size() - 1;
    const auto [dove_link, e_link] = primo_collegamento(*pezzi, quanti);
    if (im::senza_collegamenti(sb.base, *pezzi, quanti) == e_link) std::abort();
    auto pronte = cartelle.prepara(sb.base, *pezzi, quanti);
    if (pronte && pronte->non_cartella) {
      // Something that is not a folder stands on the way, and nothing was
      // made below it.
      bool trovata = false;
      fs::path p = sb.base;
      for (std::size_t i = 0; i < quanti && !trovata; ++i) {
        p /= (*pezzi)[i];
        std::error_code ec;
        const auto s = fs::symlink_status(p, ec);
        if (!fs::exists(s)) break;
        trovata = !fs::is_symlink(s) && !fs::is_directory(s);
      }
      if (!trovata) std::abort();
    } else if (pronte && !pronte->collegamento) {
      fs::path p = sb.base;
      for (std::size_t i = 0; i < quanti; ++i) {
        p /= (*pezzi)[i];
        std::error_code ec;
        const auto s = fs::symlink_status(p, ec);
        if (fs::is_symlink(s) || !fs::is_directory(s)) std::abort();
      }
    }
    if (pronte && pronte->collegamento && !e_link) std::abort();
    accettati.push_back(std::move(*pezzi));
  }
  // A removal below the base for the first names whose folders hold no
  // link (as the import's callers make sure); a name that is a file or a
  // link is refused or removed as such, never followed.
  for (std::size_t k = 0; k < accettati.size() && k < 4; ++k) {
    if (primo_collegamento(accettati[k], accettati[k].size() - 1).second) continue;
    const fs::path p = im::unisci(sb.base, accettati[k]);
    (void)im::rimuovi_albero(p);
  }
  fz::uguali_o_ferma(prima, fz::istantanea(sb.s, libere), "percorsi_import");
  return 0;
}
