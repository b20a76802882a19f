// A real tree exported and restored in every mode that carries links and
// folders as they are: the symbolic links come back with the target text
// they had (a trailing "/" too), those inside a carried build cache too, and
// empty folders come back empty. Symbolic links stand in for junctions on
// this system.

#include <gtest/gtest.h>

#include "esporta/archivio.h"
#include "esporta/esporta.h"
#include "archivio/lettore.h"
#include "import/aiuti_import.h"
#include "import/ripristino.h"

namespace parvex::test {
namespace {

struct CasoAndataRitorno {
  const char* nome;
  // The links of the chain after the full archive: a file changes before each.
  std::vector<ModoEsporta> dopo_il_pieno;
};

class AndataRitorno : public ProvaImport, public ::testing::WithParamInterface<CasoAndataRitorno> {
 protected:
  fs::path origine() const { return radice() / "origine" / "app"; }

  void prepara_albero() {
    const fs::path a = origine();
    scrivi_testo(a / "src" / "main.rs", "fn main() {}");
    scrivi_testo(a / "lib" / "x.txt", "x");
    scrivi_testo(a / "node_modules" / "prettier" / "bin" / "prettier.cjs", "cli");
    fs::create_directories(a / "node_modules" / ".bin");
    fs::create_directory_symlink("../prettier/bin/prettier.cjs", a / "node_modules" / ".bin" / "prettier");
    fs::create_directory_symlink("lib/", a / "lib_barra");
    fs::create_symlink("src/main.rs", a / "main_link");
    fs::create_directory_symlink(radice() / "fuori", a / "fuori_assoluto");
    fs::create_directories(radice() / "fuori");
    fs::create_directories(a / "logs");
    fs::create_directories(a / "tmp" / "cache");
    fs::create_directories(a / ".git" / "refs" / "tags");
  }

  // Exports the tree, against `base` when given; answers the archive.
  fs::path esporta_una(ModoEsporta modo, const std::string& data_ora, const std::optional<fs::path>& base) {
    analisi::RadiceAnalizzata r;
    r.radice = piattaforma::testo_percorso(origine());
    r.esiste = true;
    OpzioniEsporta o;
    o.destinazione = archivi();
    o.data_ora = data_ora;
    o.modo = modo;
    o.con_cache = true;
    std::optional<BaseCatena> b;
    if (base) {
      auto m = leggi_manifesto(*base, "");
      EXPECT_TRUE(m.ok()) << m.errore();
      if (!m) return {};
      b = base_da_manifesto(piattaforma::testo_percorso(*base), *m);
      o.base = &*b;
    }
    auto e = crea_archivio({r}, {}, o);
    EXPECT_TRUE(e.ok()) << e.errore();
    if (!e) return {};
    guida_ = piattaforma::percorso_da_testo(e->guida);
    return piattaforma::percorso_da_testo(e->archivio);
  }

  fs::path guida_;  // of the last archive written
};

TEST_P(AndataRitorno, CollegamentiECartelleVuoteTornanoComeErano) {
  prepara_albero();
  fs::path ultimo = esporta_una(ModoEsporta::completo, "2026-01-01_10-00", std::nullopt);
  ASSERT_FALSE(ultimo.empty());
  std::string catena = "1. `" + piattaforma::testo_percorso(ultimo.filename()) + "`\n";
  int minuto = 1;
  for (const ModoEsporta modo : GetParam().dopo_il_pieno) {
    scrivi_testo(origine() / "src" / ("nuovo" + std::to_string(minuto) + ".rs"), "nuovo");
    const fs::path base = ultimo;
    ultimo = esporta_una(modo, "2026-01-01_10-0" + std::to_string(minuto++), base);
    ASSERT_FALSE(ultimo.empty());
    catena += std::to_string(minuto) + ". `" + piattaforma::testo_percorso(ultimo.filename()) + "`";
    catena += minuto == static_cast<int>(GetParam().dopo_il_pieno.size()) + 1 ? " (questo)\n" : "\n";
  }
  // The guide of the last archive restores the whole chain, naming it.
  const std::string guida = leggi_testo(guida_);
  EXPECT_EQ(guida.find("--catena") != std::string::npos, !GetParam().dopo_il_pieno.empty());
  if (!GetParam().dopo_il_pieno.empty()) {
    EXPECT_NE(guida.find(catena), std::string::npos) << guida;
  }
  import::OpzioniImport o;
  o.programma_installato = [](const std::string&) { return true; };
  auto muto = avanzamento_muto();
  auto r = import::ripristina_catena(ultimo, "", dest(), {}, muto, o);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->junction_fallite.empty()) << ::testing::PrintToString(r->junction_fallite);
  EXPECT_EQ(r->junction_ricreate.size(), 4u);
  EXPECT_EQ(istantanea(dest() / "app"), istantanea(origine()));
  EXPECT_EQ(fs::read_symlink(dest() / "app" / "lib_barra").native(), "lib/");
  EXPECT_EQ(leggi_testo(dest() / "app" / "node_modules" / ".bin" / "prettier"), "cli");
}

INSTANTIATE_TEST_SUITE_P(
    Modi, AndataRitorno,
    ::testing::Values(CasoAndataRitorno{"Completo", {}},
                      CasoAndataRitorno{"Differenziale", {ModoEsporta::differenziale}},
                      CasoAndataRitorno{"Incrementale", {ModoEsporta::incrementale, ModoEsporta::incrementale}}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace parvex::test
