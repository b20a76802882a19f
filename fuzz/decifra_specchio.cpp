// The decryption of a foreign mirror folder built from the input into a
// destination in a sandbox: nothing outside the destination may change (the
// mirror folder itself, a canary folder that links lead to, a sibling of
// the destination named like it).
//
// The input's fields (split at 0xFF): a kind byte, a path ("/"-separated,
// below the mirror folder) up to a NUL, the content. Kinds: 'a' an age file
// of the content for the password used, 'w' one for another password, 'd' a
// folder, 'l' a link to the canary folder, 'k' a link to the canary file,
// 'D' and 'F' a link to the canary folder and a file already in the
// destination; any other byte a file holding the content as it is. A file
// whose age header asks for more than a token work factor is left out, so
// that no run spends seconds in scrypt.
#include <cstdlib>

#include "registro/log.h"
#include "specchio/specchio.h"
#include "strati/age.h"
#include "supporto_fuzz.h"

namespace {

namespace fs = std::filesystem;
namespace fz = parvex::fuzz;

constexpr const char* PASSWORD = "pw";
constexpr int FATTORE = 1;

struct Sabbia {
  fs::path s, origine, dest, fuori, destx;
};

const Sabbia& sabbia() {
  static const Sabbia sb = [] {
    const fs::path s = fz::cartella_del_processo() / "s";
    return Sabbia{s, s / "origine", s / "dest", s / "fuori", s / "destx"};
  }();
  return sb;
}

std::vector<std::uint8_t> cifrato(std::string_view dati, bool giusta) {
  static const auto chiave_pw = parvex::strati::ChiavePassphrase::deriva(PASSWORD, FATTORE);
  static const auto chiave_altra = parvex::strati::ChiavePassphrase::deriva("altra", FATTORE);
  parvex::strati::ScrittoreMemoria m;
  auto c = parvex::strati::CifratoreAge::crea(m, giusta ? *chiave_pw : *chiave_altra);
  if (!c || !(*c)->scrivi(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(dati.data()), dati.size())).ok() ||
      !(*c)->chiudi().ok())
    std::abort();
  return m.dati;
}

// The path below `base`, its empty, "." and ".." pieces left out; nothing
// when none is left.
std::optional<fs::path> sotto_a(const fs::path& base, std::string_view relativo) {
  fs::path p = base;
  bool qualcosa = false;
  for (;;) {
    const std::size_t fine = relativo.find('/');
    const std::string_view pezzo = relativo.substr(0, fine);
    if (!pezzo.empty() && pezzo != "." && pezzo != "..") {
      p /= std::string(pezzo);
      qualcosa = true;
    }
    if (fine == std::string_view::npos) break;
    relativo.remove_prefix(fine + 1);
  }
  if (!qualcosa) return std::nullopt;
  return p;
}

void prepara() {
  const Sabbia& sb = sabbia();
  std::error_code ec;
  fs::remove_all(sb.s, ec);
  fs::create_directories(sb.origine);
  fs::create_directories(sb.fuori / "sotto");
  fz::scrivi(sb.fuori / "segreto", std::string_view("segreto"));
  fs::create_directories(sb.destx);
  fz::scrivi(sb.destx / "x", std::string_view("x"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::profilo_di_prova(fz::cartella_del_processo() / "casa");
  fz::senza_eco_del_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const Sabbia& sb = sabbia();
  prepara();
  const auto campi = fz::campi(fz::testo(d, n));
  for (std::size_t i = 0; i < campi.size() && i < 64; ++i) {
    const std::string_view c = campi[i];
    if (c.empty()) continue;
    const char tipo = c[0];
    const std::string_view resto = c.substr(1);
    const std::size_t nul = resto.find('\0');
    const std::string_view contenuto = nul == std::string_view::npos ? std::string_view() : resto.substr(nul + 1);
    const bool in_destinazione = tipo == 'D' || tipo == 'F';
    const auto p = sotto_a(in_destinazione ? sb.dest : sb.origine, resto.substr(0, nul));
    if (!p) continue;
    std::error_code ec;
    fs::create_directories(p->parent_path(), ec);
    if (ec) continue;
    switch (tipo) {
      case 'a': fz::scrivi(*p, cifrato(contenuto, true)); break;
      case 'w': fz::scrivi(*p, cifrato(contenuto, false)); break;
      case 'd': fs::create_directories(*p, ec); break;
      case 'l':
      case 'D': fs::create_directory_symlink(sb.fuori, *p, ec); break;
      case 'k': fs::create_symlink(sb.fuori / "segreto", *p, ec); break;
      default: {
        const auto inizio = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(contenuto.data()),
                                                          std::min<std::size_t>(contenuto.size(), 4096));
        if (parvex::strati::DecifratoreAge::fattore_lavoro(inizio).value_or(0) > 2) break;
        fz::scrivi(*p, contenuto);
      }
    }
  }
  // The process's folder around the sandbox too, but for the log's folder.
  const std::vector<fs::path> libere{sb.dest, fz::cartella_del_processo() / "dati"};
  const fz::Istantanea prima = fz::istantanea(fz::cartella_del_processo(), libere);
  auto ctx = parvex::avanzamento_muto();
  auto e = parvex::specchio::decifra_specchio(sb.origine.string(), sb.dest.string(), PASSWORD, ctx);
  if (e) (void)parvex::json_compatto(parvex::specchio::json_esito_specchio(*e));
  fz::uguali_o_ferma(prima, fz::istantanea(fz::cartella_del_processo(), libere), "decifra_specchio");
  parvex::svuota_log();
  return 0;
}
