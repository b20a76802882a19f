// Paths longer than the 260 characters of the old Windows limit, through
// every walk and writer: the export and the import, the mirror (plain and
// encrypted) and its decryption. Every file comes back whole under its own
// path. The tree is made, listed and read through the platform layer (the
// standard library's calls take such paths only in the extended form).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "analisi/analisi.h"
#include "archivio/lettore.h"
#include "esporta/archivio.h"
#include "esporta/esporta.h"
#include "import/aiuti_import.h"
#include "import/anteprima.h"
#include "import/percorsi_sicuri.h"
#include "import/ripristino.h"
#include "piattaforma/cartella_sicura.h"
#include "piattaforma/nomi_file.h"
#include "specchio/specchio.h"
#include "strati/age.h"
#include "supporto/albero_linux.h"

namespace parvex::test {
namespace {

namespace pf = piattaforma;

// Five folders of 60 characters: the deepest file lies more than 300
// characters below any temporary folder.
std::string profondo() {
  std::string r;
  for (int i = 0; i < 5; ++i) r += std::string(1, static_cast<char>('a' + i)) + std::string(59, 'x') + "/";
  return r;
}

void scrivi_lungo(const fs::path& p, const std::string& dati) {
  std::error_code ec;
  fs::create_directories(pf::percorso_esteso(p.parent_path()), ec);
  ASSERT_FALSE(ec) << ec.message();
  auto f = pf::File::apri(p, pf::File::Modo::crea_o_tronca);
  ASSERT_TRUE(f.ok()) << f.errore();
  ASSERT_TRUE(f->scrivi(dati.data(), dati.size()).ok());
  ASSERT_TRUE(f->chiudi().ok());
  ASSERT_TRUE(pf::imposta_modificato(p, 1700000000).ok());
}

// Every file below a folder, "/"-separated, with its content.
void raccogli(const fs::path& cartella, const std::string& prefisso, std::map<std::string, std::string>& out) {
  auto voci = pf::elenca_cartella(cartella);
  ASSERT_TRUE(voci.ok()) << voci.errore();
  for (const auto& v : *voci) {
    const std::string nome = prefisso + pf::testo_percorso(v.nome);
    if (v.cartella) {
      raccogli(cartella / v.nome, nome + "/", out);
    } else {
      auto d = pf::leggi_file(cartella / v.nome);
      out[nome] = d ? *d : "<illeggibile: " + d.errore() + ">";
    }
  }
}
std::map<std::string, std::string> file_di(const fs::path& cartella) {
  std::map<std::string, std::string> out;
  raccogli(cartella, "", out);
  return out;
}

class PercorsiLunghi : public ProvaImport {
 protected:
  void SetUp() override {
    ProvaImport::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
    attesi_ = {{profondo() + "f.txt", "in fondo"}, {profondo() + "g.bin", std::string("\0\1\2", 3)}, {"su.txt", "su"}};
    for (const auto& [rel, dati] : attesi_) scrivi_lungo(app() / pf::percorso_da_testo(rel), dati);
    ASSERT_GT(pf::testo_percorso(app() / pf::percorso_da_testo(profondo() + "f.txt")).size(), 300u);
  }
  void TearDown() override {
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    std::error_code ec;
    fs::remove_all(pf::percorso_esteso(radice() / "sorgenti"), ec);
    fs::remove_all(pf::percorso_esteso(dest()), ec);
    ProvaImport::TearDown();
  }
  fs::path app() const { return radice() / "sorgenti" / "app"; }

  std::map<std::string, std::string> attesi_;
};

TEST_F(PercorsiLunghi, EsportaEImporta) {
  OpzioniEsporta o;
  o.destinazione = archivi();
  o.data_ora = "2026-03-05_09-07";
  o.lingua = "it";
  o.modo = ModoEsporta::completo;
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(app());
  r.esiste = true;
  const auto locale = pf::variabile("LOCALAPPDATA");
  pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(profilo() / "locale"));
  auto e = crea_archivio({r}, {}, o);
  pf::imposta_variabile("LOCALAPPDATA", locale);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->file_archiviati, attesi_.size());
  EXPECT_TRUE(e->non_archiviati.empty()) << e->non_archiviati[0];

  import::OpzioniImport oi;
  oi.programma_installato = [](const std::string&) { return true; };
  ContestoAvanzamento muto = avanzamento_muto();
  auto i = import::ripristina_archivio(pf::percorso_da_testo(e->archivio), "", dest(), {}, muto, oi);
  ASSERT_TRUE(i.ok()) << i.errore();
  EXPECT_EQ(i->file_estratti, attesi_.size());
  EXPECT_EQ(i->voci_rifiutate, 0u);
  EXPECT_EQ(file_di(dest() / "app"), attesi_);
}

TEST_F(PercorsiLunghi, SpecchioEDecifratura) {
  for (const std::string password : {"", "segreta"}) {
    SCOPED_TRACE(password.empty() ? "in chiaro" : "cifrato");
    const fs::path d = dest() / (password.empty() ? "chiaro" : "cifrato");
    auto ctx = avanzamento_muto();
    auto e = specchio::esegui_specchio({app()}, pf::testo_percorso(d), false, true, password, ctx);
    ASSERT_TRUE(e.ok()) << e.errore();
    EXPECT_EQ(e->copiati, attesi_.size());
    EXPECT_TRUE(e->falliti.empty()) << e->falliti[0];
    // The next run finds every copy current.
    auto di_nuovo = specchio::esegui_specchio({app()}, pf::testo_percorso(d), false, true, password, ctx);
    ASSERT_TRUE(di_nuovo.ok());
    EXPECT_EQ(di_nuovo->copiati, 0u);
    EXPECT_EQ(di_nuovo->eliminati, 0u);
    if (password.empty()) {
      EXPECT_EQ(file_di(d / "app"), attesi_);
      continue;
    }
    auto chiaro = specchio::decifra_specchio(pf::testo_percorso(d / "app"), pf::testo_percorso(dest() / "decifrato"),
                                            password, ctx);
    ASSERT_TRUE(chiaro.ok()) << chiaro.errore();
    EXPECT_TRUE(chiaro->falliti.empty()) << chiaro->falliti[0];
    EXPECT_EQ(file_di(dest() / "decifrato"), attesi_);
  }
}

// A tree deeper than any whole path the system takes (4,096 bytes on Linux,
// 32,767 characters through Windows' extended form, where the file system
// itself sets no limit): made, read and removed folder by folder through
// open handles, as the program walks and writes it. Wine keeps its files on
// the Linux file system and renames and removes them by their whole Linux
// path, which that system refuses at this depth: there the source tree lies
// where the Linux shell removes it, and the import is left to Linux and a
// real Windows.
class OltreIlLimite : public ProvaImport {
 protected:
  static constexpr int LIVELLI = 21;
  static std::string pezzo() { return std::string(200, 'n'); }
  // The folders below the root, "/"-separated.
  static std::string profonda() {
    std::string r;
    for (int i = 0; i < LIVELLI; ++i) r += (i ? "/" : "") + pezzo();
    return r;
  }

  // The deepest folder of the tree below `cartella`, made with `crea`.
  static std::optional<pf::Cartella> fondo(const fs::path& cartella, bool crea = false) {
    auto c = pf::Cartella::apri(cartella);
    EXPECT_TRUE(c.ok()) << c.errore();
    if (!c) return std::nullopt;
    for (int i = 0; i < LIVELLI; ++i) {
      auto giu = c->sotto(pf::percorso_da_testo(pezzo()), crea);
      EXPECT_TRUE(giu.ok()) << i << ": " << giu.errore();
      if (!giu) return std::nullopt;
      *c = std::move(*giu);
    }
    return std::move(*c);
  }

  void SetUp() override {
    ProvaImport::SetUp();
    fs::create_directories(app());
    {
      auto c = pf::Cartella::apri(app());
      ASSERT_TRUE(c.ok()) << c.errore();
      scrivi_in(*c, "corto.txt", "su");
    }
    auto c = fondo(app(), true);
    ASSERT_TRUE(c);
    scrivi_in(*c, "f.txt", "in fondo");
    // A link down there too, where the system makes one with a relative
    // target (wine makes none).
    con_collegamento_ = pf::collegamenti_relativi();
    if (con_collegamento_) {
      ASSERT_TRUE(c->crea_collegamento("su", "..").ok());
    }
    // Without the system's limit the deep folder would not be deep enough.
    ASSERT_GT(pf::testo_percorso(app()).size() + profonda().size(), 4200u);
    attesi_ = {{"corto.txt", "su"}, {profonda() + "/f.txt", "in fondo"}};
    if (con_collegamento_) attesi_[profonda() + "/su"] = "-> ..";
  }
  void TearDown() override {
    if (!AlberoLinux::sotto_wine()) {
      for (const fs::path& p : {app(), dest() / "app"}) {
        if (!pf::attributi(p).ok()) continue;  // not restored: the test failed before
        auto via = import::rimuovi_albero(p);
        EXPECT_TRUE(via.ok()) << corto(via.errore());
      }
    }
    ProvaImport::TearDown();
  }
  fs::path app() const { return (AlberoLinux::sotto_wine() ? albero_.percorso() : radice() / "sorgenti") / "app"; }

  // A message naming a deep path, with the folders' names shortened.
  static std::string corto(std::string testo) {
    for (std::size_t p; (p = testo.find(pezzo())) != std::string::npos;) testo.replace(p, pezzo().size(), "n…");
    return testo;
  }

  static void scrivi_in(const pf::Cartella& c, const char* nome, const std::string& dati,
                        std::uint64_t modificato = 1700000000) {
    auto f = c.apri_file(nome, pf::File::Modo::crea_o_tronca);
    ASSERT_TRUE(f.ok()) << f.errore();
    ASSERT_TRUE(f->scrivi(dati.data(), dati.size()).ok());
    ASSERT_TRUE(f->imposta_modificato(modificato).ok());
    ASSERT_TRUE(f->chiudi().ok());
  }

  // Every file below a folder with its content, "/"-separated, read
  // through each folder's handle.
  static void raccogli(const pf::Cartella& c, const std::string& prefisso, std::map<std::string, std::string>& out) {
    auto voci = c.elenca();
    ASSERT_TRUE(voci.ok()) << prefisso << ": " << voci.errore();
    for (const auto& v : *voci) {
      const std::string nome = prefisso + pf::testo_percorso(v.nome);
      if (v.collegamento) {
        auto d = c.leggi_collegamento(v.nome);
        ASSERT_TRUE(d.ok()) << nome << ": " << d.errore();
        out[nome] = "-> " + pf::testo_percorso(*d);
        continue;
      }
      if (v.cartella) {
        auto giu = c.sotto(v.nome);
        ASSERT_TRUE(giu.ok()) << nome << ": " << giu.errore();
        raccogli(*giu, nome + "/", out);
        continue;
      }
      auto f = c.apri_file(v.nome, pf::File::Modo::lettura);
      ASSERT_TRUE(f.ok()) << nome << ": " << f.errore();
      std::string dati(static_cast<std::size_t>(v.dimensione), '\0');
      auto n = f->leggi(dati.data(), dati.size());
      ASSERT_TRUE(n.ok());
      dati.resize(*n);
      out[nome] = dati;
    }
  }
  static std::map<std::string, std::string> file_di(const fs::path& cartella) {
    std::map<std::string, std::string> out;
    auto c = pf::Cartella::apri(cartella);
    EXPECT_TRUE(c.ok()) << c.errore();
    if (c) raccogli(*c, "", out);
    return out;
  }

  std::map<std::string, std::string> attesi_;
  bool con_collegamento_ = false;
  AlberoLinux albero_;
};

TEST_F(OltreIlLimite, AnalisiEsportazioneEsameImport) {
  ContestoAvanzamento muto = avanzamento_muto();
  const analisi::RadiceAnalizzata r = analisi::analizza_radice(app(), {app()}, muto);
  ASSERT_TRUE(r.esiste);
  EXPECT_EQ(r.bytes_da_archiviare, 2u + 8u) << "the deep file is sized with the root";
  if (con_collegamento_) {
    ASSERT_EQ(r.junction.size(), 1u);
    EXPECT_EQ(r.junction[0].destinazione, "..") << "read where it lies";
  }

  OpzioniEsporta o;
  o.destinazione = archivi();
  o.data_ora = "2026-03-05_09-07";
  o.lingua = "it";
  o.modo = ModoEsporta::completo;
  const auto locale = pf::variabile("LOCALAPPDATA");
  pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(profilo() / "locale"));
  auto e = crea_archivio({r}, {}, o);
  pf::imposta_variabile("LOCALAPPDATA", locale);
  ASSERT_TRUE(e.ok()) << e.errore();
  EXPECT_EQ(e->file_archiviati, 2u);
  EXPECT_EQ(e->cambiati_durante, 0u);
  EXPECT_TRUE(e->non_archiviati.empty()) << corto(e->non_archiviati[0]);

  const fs::path archivio = pf::percorso_da_testo(e->archivio);
  auto a = import::esamina_archivio(archivio, "", dest());
  ASSERT_TRUE(a.ok()) << a.errore();
  EXPECT_EQ(a->file_totali, 2u);
  EXPECT_EQ(a->bytes_totali, 2u + 8u);
  std::set<std::string> indice;
  for (const auto& v : a->manifesto.indice) indice.insert(std::string(v.percorso));
  EXPECT_EQ(indice, (std::set<std::string>{"dati/app/corto.txt", "dati/app/" + profonda() + "/f.txt"}));

  if (AlberoLinux::sotto_wine()) GTEST_SKIP() << "wine renames the restored files by their whole Linux path";
  import::OpzioniImport oi;
  oi.programma_installato = [](const std::string&) { return true; };
  // Twice: the second writes over what the first restored.
  for (int giro = 0; giro < 2; ++giro) {
    SCOPED_TRACE(giro);
    auto i = import::ripristina_archivio(archivio, "", dest(), {}, muto, oi);
    ASSERT_TRUE(i.ok()) << corto(i.errore());
    EXPECT_EQ(i->file_estratti, 2u);
    EXPECT_EQ(i->junction_ricreate.size(), con_collegamento_ ? 1u : 0u);
    EXPECT_TRUE(i->junction_fallite.empty()) << corto(i->junction_fallite[0]);
    EXPECT_EQ(i->voci_rifiutate, 0u) << (i->rifiutate.empty() ? "" : corto(i->rifiutate[0]));
    EXPECT_EQ(file_di(dest() / "app"), attesi_);
  }
}

// A chain whose second link deletes a file deep down and brings one
// changed and one new: the restore of the chain is the tree as it is now.
// (Wine cannot remove a file that deep: there it stays and is not deleted.)
TEST_F(OltreIlLimite, CatenaCancellaEPortaInFondo) {
  const bool cancella = !AlberoLinux::sotto_wine();
  OpzioniEsporta o;
  o.destinazione = archivi();
  o.nome = "c";
  o.lingua = "it";
  analisi::RadiceAnalizzata r;
  r.radice = pf::testo_percorso(app());
  r.esiste = true;
  const auto locale = pf::variabile("LOCALAPPDATA");
  pf::imposta_variabile("LOCALAPPDATA", pf::testo_percorso(profilo() / "locale"));
  o.data_ora = "2026-03-05_09-00";
  o.modo = ModoEsporta::completo;
  auto pieno = crea_archivio({r}, {}, o);
  ASSERT_TRUE(pieno.ok()) << pieno.errore();

  {
    auto c = fondo(app());
    ASSERT_TRUE(c);
    if (cancella) {
      ASSERT_TRUE(c->rimuovi("f.txt").ok());
    }
    scrivi_in(*c, "g.txt", "nuovo", 1700000500);
  }
  {
    auto c = pf::Cartella::apri(app());
    ASSERT_TRUE(c.ok());
    scrivi_in(*c, "corto.txt", "su di nuovo", 1700000500);
  }
  auto m = leggi_manifesto(pf::percorso_da_testo(pieno->archivio), "");
  ASSERT_TRUE(m.ok()) << m.errore();
  const BaseCatena base = base_da_manifesto(pieno->archivio, *m);
  o.data_ora = "2026-03-05_09-01";
  o.modo = ModoEsporta::differenziale;
  o.base = &base;
  auto diff = crea_archivio({r}, {}, o);
  pf::imposta_variabile("LOCALAPPDATA", locale);
  ASSERT_TRUE(diff.ok()) << diff.errore();
  EXPECT_EQ(diff->file_archiviati, 2u);
  EXPECT_TRUE(diff->non_archiviati.empty()) << corto(diff->non_archiviati[0]);
  auto md = leggi_manifesto(pf::percorso_da_testo(diff->archivio), "");
  ASSERT_TRUE(md.ok()) << md.errore();
  ASSERT_EQ(md->eliminati.size(), cancella ? 1u : 0u);
  if (cancella) {
    EXPECT_EQ(md->eliminati[0], "dati/app/" + profonda() + "/f.txt");
  }

  if (AlberoLinux::sotto_wine()) GTEST_SKIP() << "wine renames the restored files by their whole Linux path";
  import::OpzioniImport oi;
  oi.programma_installato = [](const std::string&) { return true; };
  ContestoAvanzamento muto = avanzamento_muto();
  auto i = import::ripristina_catena(pf::percorso_da_testo(diff->archivio), "", dest(), {}, muto, oi);
  ASSERT_TRUE(i.ok()) << corto(i.errore());
  auto attesi = attesi_;
  attesi.erase(profonda() + "/f.txt");
  attesi[profonda() + "/g.txt"] = "nuovo";
  attesi["corto.txt"] = "su di nuovo";
  EXPECT_EQ(file_di(dest() / "app"), attesi);
}

}  // namespace
}  // namespace parvex::test
