// The tar.gz layers against the system's tools: what we write, GNU tar,
// gzip and Python's tarfile read; what GNU tar writes, we read.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "comune/json.h"
#include "piattaforma/piattaforma.h"
#include "strati/gzip.h"
#include "strati/tar.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::strati {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

struct FileProva {
  std::string dati;
  // Whole seconds since 1970; the Python check cuts its times to integers to match.
  std::uint64_t mtime;
};
using Contenuto = std::map<std::string, FileProva>;  // entry name -> file

// The seed is fixed, so each call gives the same files. The map sorts them by name, and that is
// the order in which they are archived and later compared.
Contenuto contenuto_di_prova() {
  std::mt19937 g(11);
  // Random bytes hardly shrink under compression while the repeated line below shrinks a lot, so
  // both extremes go through the gzip layer.
  std::string casuale(400000, '\0');
  for (auto& c : casuale) c = static_cast<char>(g());
  std::string testo;
  while (testo.size() < 400000) testo += "una riga di testo da comprimere " + std::to_string(g() % 100) + "\n";
  const std::string lungo = "dati/app/" + std::string(120, 'c') + "/file.txt";  // no ustar split fits
  // The last name is 107 bytes long: 97 of ASCII, then five letters of two bytes. A cut at 100
  // bytes, the size of the tar name field, would fall inside the second accented letter.
  return {
      {"manifesto.json", {"{\n  \"modo\": \"completo\"\n}", 0}},
      {"dati/app/vuoto", {"", 1600000000}},
      {"dati/app/casuale.bin", {casuale, 1700000001}},
      {"dati/app/testo.txt", {testo, 1700000002}},
      {lungo, {"nome lungo", 1700000003}},
      {"dati/app/perch\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt", {"non ASCII", 1700000004}},
      {"dati/app/" + std::string(88, 'x') + "\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2\xC3\xB9", {"taglio", 1700000005}},
  };
}

// Data goes from the tar writer to the gzip one and then to the file. The closing follows the same
// order, since the end of the tar must still pass through the compressor, and the end of the gzip
// stream must reach the file before it closes.
Esito scrivi_tar_gz(const fs::path& percorso, const Contenuto& c, unsigned thread) {
  auto f = pf::File::apri(percorso, pf::File::Modo::crea_o_tronca);
  if (!f) return f.errore_da_passare();
  ScrittoreFile sf(*f);
  auto gz = CompressoreGzip::crea(sf, thread);
  ScrittoreTar tar(*gz);
  for (const auto& [nome, file] : c) {
    PARVEX_PROPAGA(tar.inizia_voce(nome, file.dati.size(), file.mtime));
    PARVEX_PROPAGA(tar.scrivi_dati(file.dati.data(), file.dati.size()));
    PARVEX_PROPAGA(tar.fine_voce());
  }
  PARVEX_PROPAGA(tar.chiudi());
  PARVEX_PROPAGA(gz->chiudi());
  return f->chiudi();
}

// Regular entries of an archive read with our layers (gzip when `gzip`).
Risultato<Contenuto> leggi_con_noi(const fs::path& percorso, bool gzip) {
  auto f = pf::File::apri(percorso, pf::File::Modo::lettura);
  if (!f) return f.errore_da_passare();
  LettoreFile lf(*f);
  // Declared before the tar reader, which goes on reading through it, so that it is destroyed
  // after it. Without gzip it stays null and the tar reader takes the file directly.
  std::unique_ptr<DecompressoreGzip> gz;
  if (gzip) gz = std::make_unique<DecompressoreGzip>(lf);
  LettoreTar tar(gz ? static_cast<Lettore&>(*gz) : lf);
  Contenuto c;
  for (;;) {
    auto v = tar.prossima();
    if (!v) return v.errore_da_passare();
    // Two levels: a failed result is a read error, while a good result holding no entry is the end
    // of the archive.
    if (!v->has_value()) return c;
    // Tar marks a regular file with '0' or, in old archives, a NUL. Directories and the other
    // kinds are left out of the map.
    if ((*v)->tipo != '0' && (*v)->tipo != '\0') continue;
    FileProva file{std::string(), (*v)->modificato};
    std::uint8_t buf[4096];
    for (;;) {
      auto n = tar.leggi_dati(buf);
      if (!n) return n.errore_da_passare();
      if (*n == 0) break;
      file.dati.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ((*v)->dimensione, file.dati.size());
    // A name met twice keeps its last entry.
    c[(*v)->nome] = std::move(file);
  }
}

// A missing program or a nonzero exit marks the test failed but still returns, because the ASSERT
// macros need a void function; callers then compare whatever output there is.
pf::EsitoProcesso esegui(const std::string& programma, const std::vector<std::string>& argomenti) {
  auto p = pf::trova_in_path(programma);
  EXPECT_TRUE(p.has_value()) << programma;
  if (!p) return {};
  pf::OpzioniProcesso o;
  // With a UTF-8 locale tar lists the accented and Japanese names as they are, not as octal
  // escapes.
  o.ambiente.push_back({"LC_ALL", std::string("C.UTF-8")});
  auto r = pf::esegui_processo(*p, argomenti, o);
  EXPECT_TRUE(r.ok());
  if (!r) return {};
  EXPECT_EQ(0, r->codice) << programma << ": " << r->errori;
  return *r;
}

// Looks up the expected names, so an extra file in the folder goes unnoticed. A failed ASSERT
// leaves this function, skipping the remaining names, but the calling test goes on.
void confronta_cartella(const fs::path& cartella, const Contenuto& atteso) {
  for (const auto& [nome, file] : atteso) {
    SCOPED_TRACE(nome);
    const fs::path p = cartella / pf::percorso_da_testo(nome);
    auto dati = pf::leggi_file(p);
    ASSERT_TRUE(dati.ok()) << dati.errore();
    EXPECT_TRUE(*dati == file.dati);
    auto a = pf::attributi(p);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(file.mtime, a->modificato);
  }
}

TEST(StratiNativo, GliStrumentiDiSistemaLeggonoIlNostroTarGz) {
  test::CartellaTemporanea t;
  const Contenuto c = contenuto_di_prova();
  for (unsigned thread : {1u, 4u}) {
    SCOPED_TRACE(thread);
    const fs::path archivio = t.percorso() / ("prova" + std::to_string(thread) + ".tar.gz");
    ASSERT_TRUE(scrivi_tar_gz(archivio, c, thread).ok());
    const std::string a = pf::testo_percorso(archivio);

    esegui("gzip", {"-t", a});

    const auto elenco = esegui("tar", {"-tzf", a});
    std::string atteso;
    // tar -t prints one name per line in archive order, which is the map's order.
    for (const auto& [nome, file] : c) atteso += nome + "\n";
    EXPECT_EQ(atteso, elenco.uscita);

    const fs::path con_tar = t.percorso() / ("tar" + std::to_string(thread));
    // tar's -C wants a folder that exists; Python's extractall makes its own.
    fs::create_directories(con_tar);
    esegui("tar", {"-xzf", a, "-C", pf::testo_percorso(con_tar)});
    confronta_cartella(con_tar, c);

    const fs::path con_python = t.percorso() / ("py" + std::to_string(thread));
    const auto py = esegui(
        "python3", {"-c",
                    "import json, sys, tarfile\n"
                    "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
                    "    m = [[x.name, x.size, int(x.mtime), x.isreg()] for x in t.getmembers()]\n"
                    "    t.extractall(sys.argv[2])\n"
                    "print(json.dumps(m))\n",
                    a, pf::testo_percorso(con_python)});
    // With exceptions turned off, output that is not JSON gives a value that is no array, and the
    // next check shows the text.
    const Json membri = Json::parse(py.uscita, nullptr, false);
    ASSERT_TRUE(membri.is_array()) << py.uscita;
    // Must stop here on a mismatch: the loop below advances the map iterator with no check against
    // its end.
    ASSERT_EQ(c.size(), membri.size());
    auto it = c.begin();
    for (const auto& m : membri) {
      EXPECT_EQ(it->first, m[0].get<std::string>());
      EXPECT_EQ(it->second.dati.size(), m[1].get<std::uint64_t>());
      EXPECT_EQ(it->second.mtime, m[2].get<std::uint64_t>());
      EXPECT_TRUE(m[3].get<bool>());
      ++it;
    }
    confronta_cartella(con_python, c);

    auto nostro = leggi_con_noi(archivio, true);
    ASSERT_TRUE(nostro.ok()) << nostro.errore();
    EXPECT_EQ(c.size(), nostro->size());
  }
}

TEST(StratiNativo, LeggiamoGliArchiviDiGnuTar) {
  test::CartellaTemporanea t;
  const fs::path sorgente = t.percorso() / "sorgente";
  Contenuto c = contenuto_di_prova();
  Contenuto atteso;
  for (const auto& [nome, file] : c) {
    const fs::path p = sorgente / pf::percorso_da_testo(nome);
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(pf::scrivi_file_atomico(p, file.dati).ok());
    // Set after the writing, which would otherwise leave the current time on the file.
    ASSERT_TRUE(pf::imposta_modificato(p, file.mtime).ok());
    // Archiving "." makes tar put "./" before each name, as in "./manifesto.json".
    atteso["./" + nome] = file;
  }
  struct Caso {
    const char* formato;
    bool gzip;
  };
  // The two formats store long names differently, GNU in an entry of its own and pax in an
  // extended header, and the reader must give back the same full name from both.
  for (const Caso& caso : {Caso{"gnu", true}, Caso{"pax", false}, Caso{"pax", true}}) {
    SCOPED_TRACE(std::string(caso.formato) + (caso.gzip ? ".gz" : ""));
    const fs::path archivio = t.percorso() / (std::string(caso.formato) + (caso.gzip ? ".tar.gz" : ".tar"));
    esegui("tar", {std::string("--format=") + caso.formato, caso.gzip ? "-czf" : "-cf", pf::testo_percorso(archivio),
                   "-C", pf::testo_percorso(sorgente), "."});
    auto letto = leggi_con_noi(archivio, caso.gzip);
    ASSERT_TRUE(letto.ok()) << letto.errore();
    // The archive also has entries for the folders; leggi_con_noi skips them, so the counts agree.
    ASSERT_EQ(atteso.size(), letto->size());
    for (const auto& [nome, file] : atteso) {
      SCOPED_TRACE(nome);
      auto it = letto->find(nome);
      ASSERT_NE(it, letto->end());
      EXPECT_TRUE(it->second.dati == file.dati);
      EXPECT_EQ(file.mtime, it->second.mtime);
    }
  }
}

TEST(StratiNativo, GzipDiSistemaLettoDaNoi) {
  // A member with a file name and other header fields we never write.
  test::CartellaTemporanea t;
  const fs::path f = t.percorso() / "testo.txt";
  std::string dati;
  for (int i = 0; i < 50000; ++i) dati += std::to_string(i) + ",";
  ASSERT_TRUE(pf::scrivi_file_atomico(f, dati).ok());
  // Without -n or standard input, gzip stores the name testo.txt in the header; -k keeps the
  // source file.
  esegui("gzip", {"-9", "-k", pf::testo_percorso(f)});
  auto gz = pf::leggi_file(t.percorso() / "testo.txt.gz");
  ASSERT_TRUE(gz.ok());
  // The span points into the string held by gz, which has to stay alive while the decompressor
  // reads.
  LettoreMemoria lm(std::span(reinterpret_cast<const std::uint8_t*>(gz->data()), gz->size()));
  DecompressoreGzip d(lm);
  std::string letto;
  // The text is 288890 bytes long, so this small buffer takes at least 289 reads, and the
  // decompressor has to resume where it stopped each time.
  std::uint8_t buf[1000];
  for (;;) {
    auto n = d.leggi(buf);
    ASSERT_TRUE(n.ok()) << n.errore();
    if (*n == 0) break;
    letto.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(dati, letto);
}

}  // namespace
}  // namespace parvex::strati
