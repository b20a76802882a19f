// The export under file faults. A fault on the archive itself ends the
// export with its error, leaving neither the archive's name nor its partial
// file, and the archive already at the name it would have taken untouched;
// a fault on a source file is counted among the files changed while read,
// and the archive stays whole.

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "esporta/archivio.h"
#include "esporta/cammino.h"
#include "archivio/lettore.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"
#include "supporto/guasti.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using Op = pf::OperazioneFile;
using test::Guasti;
using test::scrivi;

std::vector<std::string> nomi_in(const fs::path& cartella) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(cartella)) out.push_back(pf::testo_percorso(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// The typeflag of an archive's entry, 0 when it has none of that name.
char tipo_voce(const fs::path& archivio, const std::string& password, const std::string& nome) {
  auto f = apri_archivio(archivio, password);
  if (!f) return 0;
  CamminoVoci tar(**f);
  for (;;) {
    auto v = tar.prossima();
    if (!v || !*v) return 0;
    if ((*v)->nome == nome) return (*v)->tipo;
  }
}

// Every entry of an archive with its data, read through the import's reader.
std::map<std::string, std::string> voci(const fs::path& archivio, const std::string& password) {
  std::map<std::string, std::string> out;
  auto f = apri_archivio(archivio, password);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.errore());
  if (!f) return out;
  CamminoVoci tar(**f);
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto v = tar.prossima();
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.errore());
    if (!v || !*v) break;
    std::string& dati = out[(*v)->nome];
    for (;;) {
      auto n = tar.leggi_dati(buf);
      EXPECT_TRUE(n.ok());
      if (!n || *n == 0) break;
      dati.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  }
  return out;
}

class GuastiEsporta : public ::testing::Test {
 protected:
  void SetUp() override { strati::imposta_fattore_lavoro_per_test(10); }
  void TearDown() override {
    pf::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
  }

  // A root with a small and a large file, and an older archive at the name
  // this export would take first.
  void prepara(const std::string& caso, bool cifrato) {
    app_ = t_.percorso() / caso / "app";
    dest_ = t_.percorso() / caso / "uscita";
    scrivi(app_ / "a.txt", "alfa");
    scrivi(app_ / "grande.bin", test::dati_casuali(3 << 20));
    const std::string est = cifrato ? ".age" : ".tar.gz";
    vecchio_ = dest_ / ("prova_2026-03-05_09-07" + est);
    scrivi(vecchio_, "un archivio di prima");
    finale_ = dest_ / ("prova_2026-03-05_09-07_2" + est);
    o_ = {};
    o_.destinazione = dest_;
    o_.data_ora = "2026-03-05_09-07";
    o_.nome = "prova";
    o_.lingua = "it";
    o_.modo = ModoEsporta::completo;
    o_.password = cifrato ? "segreta" : "";
  }
  Risultato<EsitoEsporta> esporta() {
    analisi::RadiceAnalizzata r;
    r.radice = pf::testo_percorso(app_);
    r.esiste = true;
    return crea_archivio({r}, {}, o_);
  }
  std::string vecchio_nome() const { return pf::testo_percorso(vecchio_.filename()); }

  test::CartellaTemporanea t_;
  fs::path app_, dest_, vecchio_, finale_;
  OpzioniEsporta o_;
};

TEST_F(GuastiEsporta, GuastoSullArchivio) {
  const struct {
    const char* nome;
    bool cifrato;
    std::function<void(Guasti&, const fs::path& finale)> guasto;
    std::string errore;  // "*: {}": any code of the writing steps, then this detail
  } casi[] = {
      {"disco pieno", false,
       [](Guasti& g, const fs::path& f) { g.disco_pieno(Guasti::percorso(fs::path(f) += ".parziale"), 1 << 20); },
       "*: No space left on device"},
      {"disco pieno, cifrato", true,
       [](Guasti& g, const fs::path& f) { g.disco_pieno(Guasti::percorso(fs::path(f) += ".parziale"), 1 << 20); },
       "*: No space left on device"},
      {"disco pieno dal primo byte", false,
       [](Guasti& g, const fs::path& f) { g.disco_pieno(Guasti::percorso(fs::path(f) += ".parziale"), 0); },
       "*: No space left on device"},
      {"disco pieno dal primo byte, cifrato", true,
       [](Guasti& g, const fs::path& f) { g.disco_pieno(Guasti::percorso(fs::path(f) += ".parziale"), 0); },
       "*: No space left on device"},
      {"file parziale non creabile, in chiaro", false,
       [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::apri, Guasti::percorso(fs::path(f) += ".parziale"), "file_non_apribile: Permission denied");
       },
       "archivio_non_creabile: Permission denied"},
      {"file parziale non creabile", true,
       [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::apri, Guasti::percorso(fs::path(f) += ".parziale"), "file_non_apribile: Permission denied");
       },
       "archivio_non_creabile: Permission denied"},
      {"rinomina finale fallita", false,
       [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::rinomina, Guasti::percorso(f), "rinomina_fallita: Permission denied");
       },
       "archivio_non_scrivibile: Permission denied"},
      {"rinomina finale fallita, cifrato", true,
       [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::rinomina, Guasti::percorso(f), "rinomina_fallita: Permission denied");
       },
       "archivio_non_scrivibile: Permission denied"},
  };
  int n = 0;
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    prepara("c" + std::to_string(n++), c.cifrato);
    {
      Guasti g;
      c.guasto(g, finale_);
      g.attiva();
      auto r = esporta();
      ASSERT_FALSE(r.ok());
      if (c.errore.rfind("*: ", 0) == 0) {
        // The file is written on a thread of its own: the failure shows at
        // the next step that hands it data, or at the closing.
        const std::string codice = r.errore().substr(0, r.errore().find(": "));
        EXPECT_TRUE(codice == "archivio_non_scrivibile" || codice == "manifesto_non_scrivibile" ||
                    codice == "cifratura_fallita" || codice == "tar_non_chiuso" || codice == "gzip_non_chiuso" ||
                    codice == "cifratura_non_chiusa")
            << r.errore();
        EXPECT_EQ(r.errore().substr(codice.size()), c.errore.substr(1));
      } else {
        EXPECT_EQ(r.errore(), c.errore);
      }
    }
    EXPECT_EQ(nomi_in(dest_), std::vector<std::string>{vecchio_nome()})
        << "neither the archive's name nor its partial file stays, nor a guide";
    EXPECT_EQ(test::leggi_o_illeggibile(vecchio_), "un archivio di prima");

    auto r = esporta();
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->archivio, pf::testo_percorso(finale_));
    const auto v = voci(finale_, o_.password);
    EXPECT_EQ(v.count("manifesto.json"), 1u);
    EXPECT_EQ(v.at("dati/app/a.txt"), "alfa");
    EXPECT_EQ(v.at("dati/app/grande.bin"), test::dati_casuali(3 << 20));
    EXPECT_EQ(test::leggi_o_illeggibile(vecchio_), "un archivio di prima");
    EXPECT_EQ(nomi_in(dest_).size(), 3u) << "the older archive, the new one and its guide";
  }
}

// A guide that cannot be written: the complete archive stays, the guide's
// temporary file does not.
TEST_F(GuastiEsporta, GuidaSuDiscoPieno) {
  prepara("g", false);
  {
    Guasti g;
    g.disco_pieno(Guasti::in_cartella(dest_, "GUIDA_"), 100);
    g.attiva();
    auto r = esporta();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), "guida_non_scrivibile: No space left on device");
  }
  EXPECT_EQ(nomi_in(dest_), (std::vector<std::string>{vecchio_nome(), pf::testo_percorso(finale_.filename())}));
  EXPECT_EQ(voci(finale_, "").at("dati/app/grande.bin"), test::dati_casuali(3 << 20));
}

// A source file that cannot be read to its end, or is gone by the time the
// data are written, is counted in `cambiati_durante` and named in
// `non_archiviati`; it is neither in the archive nor in its index (a later
// link of a chain would take the row for the file as it is and never carry
// it), and the rest of the archive is whole, its folder entries too:
// written again from itself, plain or encrypted, under the name the export
// took.
TEST_F(GuastiEsporta, GuastoSuUnFileDaArchiviare) {
  const struct {
    const char* nome;
    std::function<void(Guasti&, const fs::path& file)> guasto;
  } casi[] = {
      {"lettura fallita", [](Guasti& g, const fs::path& f) {
         g.letture(Guasti::percorso(f), 1, 1, "lettura_fallita: Input/output error");
       }},
      {"file accorciato", [](Guasti& g, const fs::path& f) { g.letture(Guasti::percorso(f), 1, 2); }},
      {"sparito tra i due passaggi", [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::apri, Guasti::percorso(f), "file_non_apribile: No such file or directory", 2);
       }},
      {"mai apribile", [](Guasti& g, const fs::path& f) {
         g.fallisce(Op::apri, Guasti::percorso(f), "file_non_apribile: Permission denied");
       }},
  };
  int n = 0;
  for (const bool cifrato : {false, true}) {
    for (const auto& c : casi) {
      SCOPED_TRACE(std::string(c.nome) + (cifrato ? ", cifrato" : ""));
      prepara("f" + std::to_string(n++), cifrato);
      scrivi(app_ / "z.txt", "zeta");
      // A folder that holds nothing travels as an entry of its own.
      fs::create_directories(app_ / "vuota");
      Guasti g;
      c.guasto(g, app_ / "grande.bin");
      g.attiva();
      auto r = esporta();
      pf::imposta_guasti_per_prova({});
      ASSERT_TRUE(r.ok()) << r.errore();
      EXPECT_EQ(r->cambiati_durante, 1u);
      EXPECT_EQ(r->non_archiviati, std::vector<std::string>{"dati/app/grande.bin"});
      EXPECT_EQ(r->file_archiviati, 2u);
      EXPECT_EQ(r->archivio, pf::testo_percorso(finale_));
      const auto v = voci(finale_, o_.password);
      EXPECT_EQ(v.size(), 4u);
      EXPECT_EQ(v.count("dati/app/grande.bin"), 0u);
      EXPECT_EQ(tipo_voce(finale_, o_.password, "dati/app/vuota"), '5') << "the folder entry written again";
      if (v.size() != 4u) continue;
      EXPECT_EQ(v.at("dati/app/a.txt"), "alfa");
      EXPECT_EQ(v.at("dati/app/z.txt"), "zeta");
      auto letto = interpreta_manifesto(v.at("manifesto.json"));
      ASSERT_TRUE(letto.ok()) << letto.errore();
      std::vector<std::string> indice;
      for (const auto& riga : letto->indice) indice.emplace_back(riga.percorso);
      std::sort(indice.begin(), indice.end());
      EXPECT_EQ(indice, (std::vector<std::string>{"dati/app/a.txt", "dati/app/z.txt"}));
      EXPECT_EQ(test::leggi_o_illeggibile(vecchio_), "un archivio di prima");
      // Nothing else beside it but the guide and the older archive.
      EXPECT_EQ(nomi_in(dest_).size(), 3u);
    }
  }
}

// A file rewritten after the walk listed it and before it is first opened
// travels as it is at that open, its index row with it: neither the
// listing's size, which would cut the new contents short without a word
// (or, as the first pass reads small files from CONTENUTI_DA_FILE files
// up, pad them), nor the listing's time.
TEST_F(GuastiEsporta, UnFileCambiatoPrimaDellAperturaViaggiaComeEAllApertura) {
  const struct {
    const char* nome;
    std::size_t altri;  // files beside it
  } casi[] = {
      {"pochi file", 0},
      {"letto al primo passaggio", CONTENUTI_DA_FILE},
  };
  int n = 0;
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    prepara("c" + std::to_string(n++), false);
    for (std::size_t i = 0; i < c.altri; ++i) test::scrivi_testo(app_ / "molti" / ("f" + std::to_string(i)), "x");
    const fs::path a = app_ / "a.txt";
    std::atomic<bool> fatta{false};
    pf::imposta_guasti_per_prova([&](Op op, const fs::path& p) -> std::optional<pf::Guasto> {
      if (op == Op::apri && p.filename() == "a.txt" && !fatta.exchange(true)) {
        test::scrivi_testo(a, "nuovo contenuto");
        EXPECT_TRUE(pf::imposta_modificato(a, 1700000000).ok());
      }
      return std::nullopt;
    });
    auto r = esporta();
    pf::imposta_guasti_per_prova({});
    ASSERT_TRUE(fatta.load());
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->cambiati_durante, 0u);
    const auto v = voci(finale_, o_.password);
    ASSERT_EQ(v.count("dati/app/a.txt"), 1u);
    EXPECT_EQ(v.at("dati/app/a.txt"), "nuovo contenuto");
    auto letto = interpreta_manifesto(v.at("manifesto.json"));
    ASSERT_TRUE(letto.ok()) << letto.errore();
    std::optional<VoceIndice> riga;
    for (const auto& x : letto->indice)
      if (x.percorso == "dati/app/a.txt") riga = x;
    ASSERT_TRUE(riga.has_value());
    EXPECT_EQ(riga->bytes, 15u);
    EXPECT_EQ(riga->modificato, 1700000000u);
  }
}

}  // namespace
}  // namespace parvex
