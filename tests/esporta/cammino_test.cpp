#include "esporta/cammino.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "piattaforma/piattaforma.h"
#include "strati/flusso.h"
#include "strati/tar.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"
#include "supporto/guasti.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Records the entries; a hook runs when an entry starts.
struct Registratore : ScrittoreVoci {
  struct Voce {
    std::string nome;
    std::uint64_t dim, mtime;
    std::string dati;
  };
  std::vector<Voce> voci;
  std::function<void(const std::string&)> all_inizio;
  int fallisci_dopo = -1;  // fail the write of data after this many entries

  Esito inizia_voce(std::string_view nome, std::uint64_t d, std::uint64_t m) override {
    if (fallisci_dopo >= 0 && static_cast<int>(voci.size()) >= fallisci_dopo) return errore("disco_pieno");
    voci.push_back({std::string(nome), d, m, {}});
    if (all_inizio) all_inizio(voci.back().nome);
    return {};
  }
  Esito scrivi_dati(std::span<const std::uint8_t> d) override {
    voci.back().dati.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }
  Esito fine_voce() override { return {}; }
};

using test::scrivi;

std::vector<std::string> nomi(const IndiceManifesto& v) {
  std::vector<std::string> n;
  for (const auto& x : v) n.emplace_back(x.percorso);
  std::sort(n.begin(), n.end());
  return n;
}

// The one walk and the index over one folder.
std::vector<FileCoperto> elenca(const Cammino& c, ContestoAvanzamento& av, IndiceManifesto* indice = nullptr,
                                std::vector<std::string>* non_apribili = nullptr) {
  std::vector<FileCoperto> file;
  elenca_coperti(c, file, av);
  IndiceManifesto i;
  std::vector<std::string> np;
  indicizza(file, indice ? *indice : i, non_apribili ? *non_apribili : np);
  return file;
}

Esito archivia(ScrittoreVoci& s, const std::vector<FileCoperto>& file, ContestoAvanzamento& av,
               std::vector<std::string>& cambiati) {
  std::vector<std::string> spariti;
  auto r = archivia_file(s, file, av, cambiati, spariti);
  EXPECT_TRUE(spariti.empty());
  return r;
}

TEST(Cammino, EsclusioniCacheECollegamenti) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso() / "app";
  scrivi(r / "src/main.rs", "fn main(){}");
  scrivi(r / "media/a.png", "png");
  scrivi(r / "media2/b.png", "png");
  scrivi(r / "deep/x/node_modules/m.js", "m");
  scrivi(r / "Node_Modules/k.js", "k");
  scrivi(r / "target", "un file di nome target");
  scrivi(t.percorso() / "fuori/segreto.txt", "s");
  // Under wine no link can be made; the walk must give the same result either way.
  (void)pf::crea_collegamento_cartella(r / "link", t.percorso() / "fuori");

  Cammino c{r, "dati/app", {"media"}, true, nullptr};
  IndiceManifesto indice;
  std::vector<std::string> non_apribili;
  ContestoAvanzamento secondo = avanzamento_muto();
  const auto file = elenca(c, secondo, &indice, &non_apribili);
  EXPECT_EQ(nomi(indice), (std::vector<std::string>{"dati/app/Node_Modules/k.js", "dati/app/media2/b.png",
                                                   "dati/app/src/main.rs", "dati/app/target"}));
  EXPECT_TRUE(non_apribili.empty());

  Registratore reg;
  std::vector<std::string> cambiati;
  ASSERT_TRUE(archivia(reg, file, secondo, cambiati).ok());
  EXPECT_EQ(reg.voci.size(), 4u);
  EXPECT_EQ(secondo.file, 4u);
  EXPECT_EQ(secondo.saltati_per_flag, 2u) << "media and one node_modules, each once";
  EXPECT_EQ(secondo.bytes, 11u + 3 + 1 + 22);
}

// Besides the files, the walk gives the folders that hold nothing it
// carries (nothing at all, or only what is left out) and, where asked, the
// links it meets (judged against the roots, never followed), both in walk
// order. A folder that holds a link or a file is no empty one.
TEST(Cammino, CartelleVuoteECollegamenti) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso() / "app";
  fs::create_directories(r / "logs");
  fs::create_directories(r / "tmp" / "cache");
  fs::create_directories(r / ".git" / "refs" / "tags");
  scrivi(r / ".git" / "HEAD", "ref");
  scrivi(r / "solo_esclusi" / "segreto.env", "s");
  scrivi(r / "solo_cache" / "node_modules" / "m.js", "m");
  scrivi(r / "pieno" / "a.txt", "a");
  scrivi(t.percorso() / "fuori" / "f.txt", "f");
  fs::create_directories(r / "con_link");
  const bool link = pf::crea_collegamento_cartella(r / "con_link" / "l", r / "pieno").ok();
  const bool link_fuori = pf::crea_collegamento_cartella(r / "fuori", t.percorso() / "fuori").ok();
  const std::vector<fs::path> radici{r};

  Cammino c{r, "dati/app", {"solo_esclusi/segreto.env"}, true, nullptr, {}, &radici};
  ContestoAvanzamento av = avanzamento_muto();
  std::vector<FileCoperto> file;
  StrutturaCammino s;
  elenca_coperti(c, file, av, nullptr, &s);
  std::vector<std::string> vuote;
  for (const auto& v : s.cartelle_vuote) vuote.push_back(v.nome);
  std::sort(vuote.begin(), vuote.end());
  std::vector<std::string> attese{"dati/app/.git/refs/tags", "dati/app/logs", "dati/app/solo_cache",
                                  "dati/app/solo_esclusi", "dati/app/tmp/cache"};
  if (!link) attese.insert(attese.begin() + 1, "dati/app/con_link");
  EXPECT_EQ(vuote, attese);
  std::vector<Junction> attesi;
  if (link) attesi.push_back({"con_link/l", pf::testo_percorso(r / "pieno"), true});
  if (link_fuori) attesi.push_back({"fuori", pf::testo_percorso(t.percorso() / "fuori"), false});
  std::sort(s.collegamenti.begin(), s.collegamenti.end(),
            [](const Junction& a, const Junction& b) { return a.percorso < b.percorso; });
  EXPECT_EQ(s.collegamenti, attesi);

  // Without the roots no link is recorded.
  c.radici_dei_collegamenti = nullptr;
  StrutturaCammino senza;
  file.clear();
  elenca_coperti(c, file, av, nullptr, &senza);
  EXPECT_TRUE(senza.collegamenti.empty());
}

TEST(Cammino, UltimaCartellaSpintaPerPrima) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "A/a", "1");
  scrivi(t.percorso() / "B/b", "2");
  IndiceManifesto indice;
  std::vector<std::string> np;
  ContestoAvanzamento m = avanzamento_muto();
  elenca({t.percorso(), "dati/x", {}, false, nullptr}, m, &indice, &np);
  ASSERT_EQ(indice.size(), 2u);
  // Whichever the listing gave first was pushed first and is walked last.
  auto voci = pf::elenca_cartella(t.percorso());
  const std::string prima = pf::testo_percorso((*voci)[0].nome);
  EXPECT_EQ(indice[1].percorso, "dati/x/" + prima + "/" + (prima == "A" ? "a" : "b"));
}

// The folders are listed on several threads, yet the order is the one walk
// on one thread gives: a folder's files as listed, then its subfolders from
// the last listed, each with all it holds. Repeated, since a fault here
// shows only in some timings.
TEST(Cammino, OrdineDiUnSoloThreadQualunqueSiaIlTempo) {
  test::CartellaTemporanea t;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b) {
      const fs::path d = t.percorso() / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      for (int f = 0; f < 4; ++f) scrivi(d / ("f" + std::to_string(f)), "x");
      if (b % 2 == 0) scrivi(d / "c" / "fondo", "y");
    }
  scrivi(t.percorso() / "radice.txt", "z");
  std::vector<std::string> atteso;
  std::vector<std::pair<fs::path, std::string>> pila{{t.percorso(), ""}};
  while (!pila.empty()) {
    auto [cartella, relativo] = pila.back();
    pila.pop_back();
    auto voci = pf::elenca_cartella(cartella);
    ASSERT_TRUE(voci.ok());
    for (const auto& v : *voci) {
      const std::string nome = pf::testo_percorso(v.nome);
      const std::string r = relativo.empty() ? nome : relativo + "/" + nome;
      if (v.cartella) pila.emplace_back(cartella / v.nome, r);
      else atteso.push_back("dati/x/" + r);
    }
  }
  ASSERT_EQ(atteso.size(), 6u * 5 * 4 + 6 * 3 + 1);
  for (int giro = 0; giro < 20; ++giro) {
    ContestoAvanzamento m = avanzamento_muto();
    std::vector<FileCoperto> file;
    elenca_coperti({t.percorso(), "dati/x", {}, false, nullptr, {}}, file, m);
    std::vector<std::string> visti;
    for (const auto& f : file) visti.push_back(f.nome());
    ASSERT_EQ(visti, atteso) << "giro " << giro;
  }
}

TEST(Cammino, BaseInvariatoNonScrittoAncheSeDiverso) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "uguale.txt", "abc");
  scrivi(t.percorso() / "nuovo.txt", "xyz");
  ASSERT_TRUE(pf::imposta_modificato(t.percorso() / "uguale.txt", 1600000000).ok());
  IndiceBase base{{"dati/x/uguale.txt", {3, 1600000000}}, {"dati/x/nuovo.txt", {3, 1}}};
  Cammino c{t.percorso(), "dati/x", {}, false, &base};
  IndiceManifesto indice;
  std::vector<std::string> np, cambiati;
  ContestoAvanzamento s = avanzamento_muto();
  const auto file = elenca(c, s, &indice, &np);
  EXPECT_EQ(indice.size(), 2u) << "the index lists unchanged files too";
  Registratore reg;
  ASSERT_TRUE(archivia(reg, file, s, cambiati).ok());
  ASSERT_EQ(reg.voci.size(), 1u);
  EXPECT_EQ(reg.voci[0].nome, "dati/x/nuovo.txt");
  EXPECT_EQ(s.saltati_per_flag, 1u);
}

// A file that changes between the listing and the read keeps its listed size:
// zeros after a shrink (counted), a cut after a growth (not counted).
TEST(Cammino, FileCambiatoDuranteLaLettura) {
  for (const bool accorcia : {true, false}) {
    test::CartellaTemporanea t;
    scrivi(t.percorso() / "p", std::string(1000, 'p'));
    scrivi(t.percorso() / "q", std::string(3 << 20, 'q'));  // read in several pieces
    ContestoAvanzamento s = avanzamento_muto();
    const auto file = elenca({t.percorso(), "dati/x", {}, false, nullptr}, s);
    ASSERT_TRUE(pf::scrivi_file_atomico(t.percorso() / "p", std::string(accorcia ? 600 : 1500, 'p')).ok());
    ASSERT_TRUE(
        pf::scrivi_file_atomico(t.percorso() / "q", std::string(accorcia ? (2 << 20) + 5 : (4 << 20), 'q')).ok());
    Registratore reg;
    std::vector<std::string> cambiati;
    ASSERT_TRUE(archivia(reg, file, s, cambiati).ok());
    ASSERT_EQ(reg.voci.size(), 2u);
    for (const auto& v : reg.voci) {
      SCOPED_TRACE(v.nome);
      const std::size_t elencati = v.nome == "dati/x/p" ? 1000 : 3 << 20;
      const std::size_t rimasti = v.nome == "dati/x/p" ? 600 : (2 << 20) + 5;
      ASSERT_EQ(v.dati.size(), elencati);
      if (accorcia) {
        EXPECT_EQ(v.dati.substr(0, rimasti), std::string(rimasti, v.nome.back()));
        EXPECT_EQ(v.dati.substr(rimasti), std::string(elencati - rimasti, '\0'));
      } else {
        EXPECT_EQ(v.dati, std::string(elencati, v.nome.back()));
      }
    }
    EXPECT_EQ(s.cambiati_durante, accorcia ? 2u : 0u);
    EXPECT_EQ(cambiati.size(), accorcia ? 2u : 0u);
  }
}

// A file opened by the first pass and gone by the second is passed over and
// counted: the index lists it, the archive has no entry for it.
TEST(Cammino, FileSparitoTraIPassaggi) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "resta", "1");
  scrivi(t.percorso() / "va", "2");
  ContestoAvanzamento s = avanzamento_muto();
  const auto file = elenca({t.percorso(), "dati/x", {}, false, nullptr}, s);
  ASSERT_EQ(file.size(), 2u);
  fs::remove(t.percorso() / "va");
  Registratore reg;
  std::vector<std::string> cambiati, spariti;
  ASSERT_TRUE(archivia_file(reg, file, s, cambiati, spariti).ok());
  ASSERT_EQ(reg.voci.size(), 1u);
  EXPECT_EQ(reg.voci[0].nome, "dati/x/resta");
  EXPECT_EQ(spariti, std::vector<std::string>{"dati/x/va"});
  EXPECT_TRUE(cambiati.empty());
  EXPECT_EQ(s.cambiati_durante, 1u);
  EXPECT_EQ(s.file, 1u);
}

// On many small files the first pass reads each one it opens, and the
// second writes what it read without opening it again: the files gone by
// then are still archived as they were, one changed between the listing
// and the first pass keeps its listed size (zeros after a shrink, counted;
// a cut after a growth), and a large file is opened again to be read.
TEST(Cammino, MoltiFilePiccoliApertiUnaVolta) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso();
  constexpr int CARTELLE = 42, PER_CARTELLA = 100;
  std::map<std::string, std::string> attesi;
  for (int c = 0; c < CARTELLE; ++c)
    for (int k = 0; k < PER_CARTELLA; ++k) {
      const std::string rel = "d" + std::to_string(c) + "/f" + std::to_string(k);
      const std::string dati = "file " + std::to_string(k) + " di " + std::to_string(c);
      scrivi(r / rel, dati);
      attesi["dati/x/" + rel] = dati;
    }
  scrivi(r / "d0/corto", std::string(1000, 'c'));
  scrivi(r / "d0/lungo", std::string(1000, 'l'));
  const std::string grande = test::dati_casuali(200 << 10);
  scrivi(r / "grande", grande);
  attesi["dati/x/d0/corto"] = std::string(600, 'c') + std::string(400, '\0');
  attesi["dati/x/d0/lungo"] = std::string(1000, 'l');
  attesi["dati/x/grande"] = grande;

  test::Guasti g;
  g.attiva();  // counts the opens
  ContestoAvanzamento s = avanzamento_muto();
  std::vector<FileCoperto> file;
  elenca_coperti({r, "dati/x", {}, false, nullptr}, file, s);
  ASSERT_GE(file.size(), CONTENUTI_DA_FILE);
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "d0/corto", std::string(600, 'c')).ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "d0/lungo", std::string(1500, 'l')).ok());
  IndiceManifesto indice;
  std::vector<std::string> non_apribili;
  std::shared_ptr<const void> contenuti;
  indicizza(file, indice, non_apribili, &contenuti);
  ASSERT_EQ(indice.size(), attesi.size());
  EXPECT_TRUE(non_apribili.empty());
  for (int c = 0; c < CARTELLE; ++c) fs::remove_all(r / ("d" + std::to_string(c)));

  Registratore reg;
  std::vector<std::string> cambiati, spariti;
  ASSERT_TRUE(archivia_file(reg, file, s, cambiati, spariti, contenuti).ok());
  std::map<std::string, std::string> trovati;
  for (const auto& v : reg.voci) trovati[v.nome] = v.dati;
  EXPECT_TRUE(trovati == attesi) << trovati.size() << " entries";
  EXPECT_EQ(cambiati, std::vector<std::string>{"dati/x/d0/corto"});
  EXPECT_TRUE(spariti.empty());
  EXPECT_EQ(s.file, attesi.size());
  EXPECT_EQ(g.aperture(r / "d7/f3"), 1u);
  EXPECT_EQ(g.aperture(r / "grande"), 2u);
}

// The entries in tar form: one by one through the writer's calls or, when
// `incorniciate`, the small files framed on the reading threads and taken
// many at once. `fallisci_al`: that framed call fails, as a full disk.
struct VociTar : ScrittoreVoci {
  explicit VociTar(bool i) : incorniciate(i) {}
  bool incorniciate;
  int fallisci_al = -1;
  int chiamate_incorniciate = 0;
  strati::ScrittoreMemoria uscita;
  strati::ScrittoreTar tar{uscita};
  Esito inizia_voce(std::string_view nome, std::uint64_t d, std::uint64_t m) override {
    return tar.inizia_voce(nome, d, m);
  }
  Esito scrivi_dati(std::span<const std::uint8_t> d) override { return tar.scrivi_dati(d); }
  Esito presta_dati(std::span<const std::uint8_t> d, const std::shared_ptr<const void>& c) override {
    return tar.presta_dati(d, c);
  }
  Esito fine_voce() override { return tar.fine_voce(); }
  bool prende_voci() const override { return incorniciate; }
  Esito presta_voci(std::span<const std::uint8_t> v, const std::shared_ptr<const void>& c) override {
    if (++chiamate_incorniciate == fallisci_al) return errore("disco_pieno");
    return tar.presta_voci(v, c);
  }
};

// The entries framed on the reading threads are the bytes the tar writer
// gives one by one, with the same counts and the same names of what
// changed: names cut inside a character or carried in a long-name record,
// sizes at a block's and a buffer's edges, files held by the first pass or
// opened again, one that shrank, one that grew, one gone, one whose reads
// fail half-way, one rewritten between the listing and the first pass.
TEST(Cammino, VociIncorniciateComeUnaAUna) {
  test::CartellaTemporanea t;
  const fs::path r = t.percorso();
  for (int k = 0; k < static_cast<int>(CONTENUTI_DA_FILE) + 50; ++k)
    scrivi(r / ("d" + std::to_string(k % 7)) / ("f" + std::to_string(k)), std::string(k % 700, 'a' + k % 26));
  const std::size_t mib = 1 << 20;
  const std::size_t misure[] = {0, 1, 511, 512, 513, 64 << 10, (64 << 10) + 1, mib - 1024, mib - 512,
                                mib - 511, mib, mib + 1, 3 * mib};
  for (std::size_t m : misure) scrivi(r / "misure" / ("m" + std::to_string(m)), test::dati_casuali(m));
  scrivi(r / (std::string(92, 'u') + "\xc3\xa8z"), "un carattere sul byte 100");
  scrivi(r / std::string(120, 'c') / std::string(90, 'n'), "nome lungo");
  scrivi(r / "cambia/accorciato", std::string(200 << 10, 's'));
  scrivi(r / "cambia/allungato", std::string(200 << 10, 'g'));
  scrivi(r / "cambia/sparito", std::string(200 << 10, 'v'));
  scrivi(r / "cambia/illeggibile", std::string(300 << 10, 'i'));
  scrivi(r / "cambia/illeggibile_grande", std::string(3 << 20, 'j'));
  scrivi(r / "cambia/prima", std::string(3000, 'p'));

  ContestoAvanzamento s = avanzamento_muto();
  std::vector<FileCoperto> file;
  elenca_coperti({r, "dati/x", {}, false, nullptr}, file, s);
  // Before the first pass: held shorter than listed.
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "cambia/prima", std::string(1000, 'p')).ok());
  IndiceManifesto indice;
  std::vector<std::string> non_apribili;
  std::shared_ptr<const void> contenuti;
  indicizza(file, indice, non_apribili, &contenuti);
  ASSERT_TRUE(non_apribili.empty());
  ASSERT_TRUE(contenuti);
  // Between the passes.
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "cambia/accorciato", std::string(100 << 10, 's')).ok());
  ASSERT_TRUE(pf::scrivi_file_atomico(r / "cambia/allungato", std::string(300 << 10, 'g')).ok());
  fs::remove(r / "cambia/sparito");
  test::Guasti g;
  g.letture(test::Guasti::percorso(r / "cambia/illeggibile"), 1, 0, "EIO")
      .letture(test::Guasti::percorso(r / "cambia/illeggibile_grande"), 1, 1, "EIO")
      .attiva();

  struct Esito1 {
    std::vector<std::uint8_t> byte;
    std::vector<std::string> cambiati, spariti;
    std::uint64_t file, bytes, cambiati_durante;
    int incorniciate;
  };
  auto passo = [&](bool incorniciate) {
    VociTar voci(incorniciate);
    ContestoAvanzamento av = avanzamento_muto();
    Esito1 e;
    EXPECT_TRUE(archivia_file(voci, file, av, e.cambiati, e.spariti, contenuti).ok());
    e.byte = voci.uscita.dati;
    e.file = av.file;
    e.bytes = av.bytes;
    e.cambiati_durante = av.cambiati_durante;
    e.incorniciate = voci.chiamate_incorniciate;
    return e;
  };
  const Esito1 una = passo(false), molte = passo(true);
  EXPECT_EQ(una.incorniciate, 0);
  EXPECT_GT(molte.incorniciate, 0);
  EXPECT_EQ(molte.byte.size(), una.byte.size());
  EXPECT_TRUE(molte.byte == una.byte);
  EXPECT_EQ(molte.cambiati, una.cambiati);
  EXPECT_EQ(molte.spariti, una.spariti);
  EXPECT_EQ(molte.file, una.file);
  EXPECT_EQ(molte.bytes, una.bytes);
  EXPECT_EQ(molte.cambiati_durante, una.cambiati_durante);
  // What the one-by-one pass gives, for these files.
  std::vector<std::string> cambiati = una.cambiati;
  std::sort(cambiati.begin(), cambiati.end());
  EXPECT_EQ(cambiati, (std::vector<std::string>{"dati/x/cambia/accorciato", "dati/x/cambia/illeggibile",
                                               "dati/x/cambia/illeggibile_grande", "dati/x/cambia/prima"}));
  EXPECT_EQ(una.spariti, std::vector<std::string>{"dati/x/cambia/sparito"});
  EXPECT_EQ(una.file, file.size() - 1);
}

// A failure of the output in the middle of the framed entries ends the pass
// with that error, the reading threads stopped wherever they were.
TEST(Cammino, ErroreDellUscitaTraLeVociIncorniciate) {
  test::CartellaTemporanea t;
  for (int k = 0; k < 2500; ++k) scrivi(t.percorso() / ("d" + std::to_string(k % 10)) / std::to_string(k), "x");
  ContestoAvanzamento s = avanzamento_muto();
  const auto file = elenca({t.percorso(), "dati/x", {}, false, nullptr}, s);
  for (int al : {1, 2}) {
    VociTar voci(true);
    voci.fallisci_al = al;
    std::vector<std::string> cambiati, spariti;
    auto r = archivia_file(voci, file, s, cambiati, spariti);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), "disco_pieno");
    EXPECT_EQ(voci.chiamate_incorniciate, al);
  }
}

// Past the bounds on what the first pass holds, the files are read again by
// the second: each file held is archived as the first pass read it and was
// opened once, each other one as it is at the second pass, opened twice.
// Files that are not tiny are held within the first bound, all of them
// within the second.
TEST(Cammino, OltreILimitiDeiContenutiIFileSonoRiletti) {
  const struct {
    const char* caso;
    std::size_t minuto_ogni;  // every n-th file is tiny (0: none)
    LimitiContenuti limiti;   // a quarter of the tree or less: they bite however the threads share the files
  } casi[] = {
      {"no tiny files", 0, {2u << 20, 2u << 20}},
      {"half of them tiny", 2, {1u << 20, 2u << 20}},
  };
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.caso);
    test::CartellaTemporanea t;
    const fs::path r = t.percorso();
    constexpr int CARTELLE = 42, PER_CARTELLA = 100;
    std::vector<std::string> relativi;
    std::map<std::string, std::size_t> bytes;
    auto contenuto = [&](const std::string& rel, char giro) {
      std::string d = giro + rel;
      d.resize(bytes.at(rel), giro);
      return d;
    };
    for (int c = 0; c < CARTELLE; ++c)
      for (int k = 0; k < PER_CARTELLA; ++k) {
        const std::string rel = "d" + std::to_string(c) + "/f" + std::to_string(k);
        const bool minuto = caso.minuto_ogni != 0 && relativi.size() % caso.minuto_ogni == 0;
        relativi.push_back(rel);
        bytes[rel] = minuto ? 500 : 20000;
        test::scrivi_testo(r / rel, contenuto(rel, 'a'));
      }

    test::Guasti g;
    g.attiva();  // counts the opens
    ContestoAvanzamento s = avanzamento_muto();
    std::vector<FileCoperto> file;
    elenca_coperti({r, "dati/x", {}, false, nullptr}, file, s);
    ASSERT_GE(file.size(), CONTENUTI_DA_FILE);
    IndiceManifesto indice;
    std::vector<std::string> non_apribili;
    std::shared_ptr<const void> contenuti;
    indicizza(file, indice, non_apribili, &contenuti, caso.limiti);
    ASSERT_EQ(indice.size(), relativi.size());
    std::set<std::string> tenuti;
    std::uint64_t tenuti_tutti = 0, tenuti_non_minuti = 0;
    for (const auto& f : file)
      if (f.gia_letto) {
        tenuti.insert(f.nome());
        tenuti_tutti += f.letti;
        if (f.letti > CONTENUTO_MINUTO) tenuti_non_minuti += f.letti;
        EXPECT_EQ(f.letti, f.bytes);
      }
    EXPECT_GT(tenuti.size(), 0u);
    EXPECT_LT(tenuti.size(), relativi.size());
    EXPECT_LE(tenuti_non_minuti, caso.limiti.tutti);
    EXPECT_LE(tenuti_tutti, caso.limiti.minuti);
    // Rewritten in place between the passes, same size (past the hook, which
    // counts only the export's opens): only the files not held show it.
    for (const auto& rel : relativi) test::scrivi_testo(r / rel, contenuto(rel, 'b'));

    Registratore reg;
    std::vector<std::string> cambiati, spariti;
    ASSERT_TRUE(archivia_file(reg, file, s, cambiati, spariti, contenuti).ok());
    ASSERT_EQ(reg.voci.size(), relativi.size());
    std::map<std::string, std::string> trovati;
    for (const auto& v : reg.voci) trovati[v.nome] = v.dati;
    std::size_t diversi = 0, aperture_sbagliate = 0;
    for (const auto& rel : relativi) {
      const bool tenuto = tenuti.count("dati/x/" + rel) > 0;
      diversi += trovati["dati/x/" + rel] != contenuto(rel, tenuto ? 'a' : 'b');
      aperture_sbagliate += g.aperture(r / rel) != (tenuto ? 1u : 2u);
    }
    EXPECT_EQ(diversi, 0u);
    EXPECT_EQ(aperture_sbagliate, 0u);
    EXPECT_TRUE(cambiati.empty());
    EXPECT_TRUE(spariti.empty());
  }
}

TEST(Cammino, ErroreDellUscitaFermaIlPassaggio) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "a", "1");
  scrivi(t.percorso() / "b", "2");
  Registratore reg;
  reg.fallisci_dopo = 1;
  ContestoAvanzamento s = avanzamento_muto();
  std::vector<std::string> cambiati;
  auto r = archivia(reg, elenca({t.percorso(), "dati/x", {}, false, nullptr}, s), s, cambiati);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "disco_pieno");
  EXPECT_EQ(s.file, 1u);
}

TEST(Cammino, BarraPerFileGrandi) {
  test::CartellaTemporanea t;
  scrivi(t.percorso() / "grande", std::string(8388608, 'g'));
  std::vector<Avanzamento> ricevuti;
  auto ora = std::chrono::steady_clock::time_point{};
  ContestoAvanzamento s([&](const Avanzamento& a) { ricevuti.push_back(a); }, [&] {
    ora += std::chrono::milliseconds(200);  // every check finds the interval passed
    return ora;
  });
  Registratore reg;
  std::vector<std::string> cambiati;
  ASSERT_TRUE(archivia(reg, elenca({t.percorso(), "dati/x", {}, false, nullptr}, s), s, cambiati).ok());
  ASSERT_FALSE(ricevuti.empty());
  EXPECT_EQ(ricevuti.front().fase, "archiviazione");
  EXPECT_EQ(ricevuti.front().bytes_file_totali, 8388608u);
  EXPECT_EQ(ricevuti.front().corrente, "dati/x/grande");
}

}  // namespace
}  // namespace parvex
