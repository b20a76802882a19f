// The whole import of archives built from the input, into a fresh
// destination inside a fresh sandbox folder: nothing outside the destination
// and the assistant's memory folder may change (a canary folder that links
// lead to, a sibling of the destination named like it, the archives, the
// profile around the memory folder).
//
// The input's fields (split at 0xFF): the first byte of the first field holds
// the options (1 replace the roots, 2 restore the memory, 4 links to the
// canary folder already in the destination and in the memory folder, 8 the
// chain import of the last archive instead of each archive in turn). A field
// beginning with "{" or "[" starts an archive (at most 3, "a0.tar.gz" ...)
// and is its manifest; any other is an entry of the current one: its
// typeflag (a byte below 0x20 stands for "0"), its name up to a NUL, its
// data. "@S", "@D" and "@F" in the manifest and the names stand for the
// sandbox, the destination and the canary folder. Every absolute path of a
// manifest outside the sandbox is moved into the canary folder first, and an
// entry name with more than two ".." pieces is left out, so that a run never
// reaches the machine's own folders whatever the import does.
#include <cstdlib>

#include "comune/json.h"
#include "import/ripristino.h"
#include "registro/log.h"
#include "supporto_fuzz.h"

namespace {

namespace fs = std::filesystem;
namespace fz = parvex::fuzz;

struct Sabbia {
  fs::path s, dest, fuori, destx, casa, memoria, archivi;
};

const Sabbia& sabbia() {
  static const Sabbia sb = [] {
    Sabbia x;
    x.s = fz::cartella_del_processo() / "s";
    x.dest = x.s / "dest";
    x.fuori = x.s / "fuori";
    x.destx = x.s / "destx";
    x.casa = x.s / "casa";
    x.memoria = x.casa / ".claude" / "projects";
    x.archivi = x.s / "archivi";
    return x;
  }();
  return sb;
}

// Whether lists and objects nest deeper than `massimo` (strings passed
// over): `confina` walks them one call per level.
bool annidato_oltre(std::string_view t, int massimo) {
  int livello = 0;
  bool in_stringa = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_stringa) {
      if (c == '\\') ++i;
      else if (c == '"') in_stringa = false;
    } else if (c == '"') {
      in_stringa = true;
    } else if (c == '[' || c == '{') {
      if (++livello > massimo) return true;
    } else if (c == ']' || c == '}') {
      --livello;
    }
  }
  return false;
}

void confina(parvex::Json& j) {
  if (j.is_string()) {
    const fs::path p = fs::path(j.get<std::string>()).lexically_normal();
    if (p.is_absolute() && !fz::sotto(p, sabbia().s)) j = (sabbia().fuori / p.relative_path()).string();
  } else if (j.is_array() || j.is_object()) {
    for (auto& v : j) confina(v);
  }
}

// More ".." pieces than this in an entry name could, were they followed
// (through the canary folder's links too), reach beyond the process's own
// folder: such an entry is left out.
bool troppo_in_su(std::string_view nome) {
  int su = 0;
  for (;;) {
    const std::size_t fine = nome.find('/');
    su += nome.substr(0, fine) == "..";
    if (fine == std::string_view::npos) return su > 2;
    nome.remove_prefix(fine + 1);
  }
}

std::string con_segnaposti(std::string_view t) {
  const Sabbia& sb = sabbia();
  std::string r = fz::sostituisci(std::string(t), "@D", sb.dest.string());
  r = fz::sostituisci(std::move(r), "@F", sb.fuori.string());
  return fz::sostituisci(std::move(r), "@S", sb.s.string());
}

// The manifest text as the archive carries it; nothing when it cannot be
// confined (not JSON, nested too deep, not UTF-8).
std::optional<std::string> manifesto(std::string_view campo) {
  const std::string t = con_segnaposti(campo);
  if (annidato_oltre(t, 32)) return std::nullopt;
  parvex::Json j = parvex::Json::parse(t, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  confina(j);
  try {
    return j.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void prepara(bool collegamenti) {
  const Sabbia& sb = sabbia();
  std::error_code ec;
  fs::remove_all(sb.s, ec);
  fs::create_directories(sb.fuori / "sotto");
  fz::scrivi(sb.fuori / "segreto", std::string_view("segreto"));
  fs::create_directories(sb.destx);
  fz::scrivi(sb.destx / "x", std::string_view("x"));
  fs::create_directories(sb.memoria.parent_path());
  fs::create_directories(sb.archivi);
  if (collegamenti) {
    fs::create_directories(sb.dest / "app");
    fs::create_directories(sb.memoria);
    fz::scrivi(sb.dest / "app" / "vero.txt", std::string_view("vero"));
    fs::create_directory_symlink(sb.fuori, sb.dest / "app" / "l", ec);
    fs::create_symlink(sb.fuori / "segreto", sb.dest / "app" / "f", ec);
    fs::create_directory_symlink(sb.fuori, sb.dest / "l", ec);
    fs::create_directory_symlink(sb.fuori, sb.memoria / "l", ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::profilo_di_prova(sabbia().casa);
  fz::senza_eco_del_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  const Sabbia& sb = sabbia();
  const auto campi = fz::campi(fz::testo(d, n));
  const unsigned opzioni = campi[0].empty() ? 0 : static_cast<unsigned char>(campi[0][0]);
  const bool sostituisci = opzioni & 1, memoria = opzioni & 2, collegamenti = opzioni & 4, catena = opzioni & 8;

  std::vector<fz::TarDiProva> archivi;
  std::size_t voci = 0;
  for (std::size_t i = 1; i < campi.size() && voci < 64; ++i) {
    const std::string_view c = campi[i];
    if (!c.empty() && (c[0] == '{' || c[0] == '[')) {
      if (archivi.size() == 3) break;
      auto m = manifesto(c);
      if (!m) return 0;
      archivi.emplace_back().voce("manifesto.json", '0', *m);
      continue;
    }
    if (c.empty()) continue;
    if (archivi.empty()) archivi.emplace_back();
    const char tipo = static_cast<unsigned char>(c[0]) < 0x20 ? '0' : c[0];
    const std::string_view resto = c.substr(1);
    const std::size_t nul = resto.find('\0');
    const std::string nome = con_segnaposti(resto.substr(0, nul));
    if (troppo_in_su(nome)) continue;
    const std::string_view dati = nul == std::string_view::npos ? std::string_view() : resto.substr(nul + 1, 4096);
    archivi.back().voce(nome, tipo, dati);
    ++voci;
  }
  if (archivi.empty()) return 0;

  prepara(collegamenti);
  std::vector<fs::path> file;
  for (std::size_t i = 0; i < archivi.size(); ++i) {
    file.push_back(sb.archivi / ("a" + std::to_string(i) + ".tar.gz"));
    fz::scrivi(file.back(), archivi[i].tar_gz());
  }
  // The process's folder around the sandbox too, but for the log's folder.
  const std::vector<fs::path> libere{sb.dest, sb.memoria, fz::cartella_del_processo() / "dati"};
  const fz::Istantanea prima = fz::istantanea(fz::cartella_del_processo(), libere);

  parvex::import::OpzioniImport opz;
  opz.programma_installato = [](const std::string&) { return true; };
  auto ctx = parvex::avanzamento_muto();
  if (catena) {
    auto e = parvex::import::ripristina_catena(file.back(), "", sb.dest,
                                               {.ripristina_memoria = memoria, .sostituisci = sostituisci}, ctx, opz);
    if (e) (void)parvex::import::json_esito_import(*e).dump();
  } else {
    for (const auto& f : file) {
      auto e = parvex::import::ripristina_archivio(
          f, "", sb.dest, {.ripristina_memoria = memoria, .sostituisci = sostituisci}, ctx, opz);
      if (e) (void)parvex::import::json_esito_import(*e).dump();
    }
  }
  fz::uguali_o_ferma(prima, fz::istantanea(fz::cartella_del_processo(), libere), "importa");
  parvex::svuota_log();
  return 0;
}
