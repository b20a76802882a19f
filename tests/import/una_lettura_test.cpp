// The import reads its archive once: it writes the files under temporary
// names while it checks, and puts them under their names only once the
// whole archive has checked. A failure found at the archive's very end,
// after most files were written, leaves the destination as it was; the
// free space asked for is all that is written, replaced roots or not; a
// rename that fails while the files are placed leaves those placed before it
// and nothing else.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "import/aiuti_import.h"
#include "import/ripristino.h"
#include "import/scrittura_parallela.h"
#include "strati/age.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Op = piattaforma::OperazioneFile;

class UnaLettura : public ProvaImportGuasti {
 protected:
  Risultato<import::EsitoImport> importa(const fs::path& a, const std::string& password, bool sostituisci) {
    return ProvaImportGuasti::importa(a, password, {.sostituisci = sostituisci});
  }

  // The archive's files: many small ones, then a few that deflate cannot
  // shrink (so that the end of the stream lies well past the small ones,
  // beyond the last chunk of an encrypted payload), then one more small one.
  std::vector<std::pair<std::string, std::string>> nuovi() const {
    std::vector<std::pair<std::string, std::string>> n;
    for (int i = 0; i < PICCOLI; ++i)
      n.emplace_back("app/c" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".txt",
                     "nuovo " + std::to_string(i) + std::string(i % 40, 'x'));
    n.emplace_back("app/a.txt", "nuovo a");
    n.emplace_back("cfg/x.ini", "[nuovo]");
    for (int i = 0; i < 3; ++i) n.emplace_back("app/grandi/g" + std::to_string(i), dati_casuali(200 << 10, 50 + i));
    n.emplace_back("app/ultimo.txt", "l'ultimo");
    return n;
  }
  static constexpr int PICCOLI = 400;

  // The tar of the archive; `indice_ultimo` is the size the index gives the
  // last entry.
  Byte tar_di(std::optional<std::uint64_t> indice_ultimo = std::nullopt) const {
    ManifestoLetto m = manifesto();
    m.percorsi_esterni = {{"cfg", "C:\\cfg"}};
    const auto n = nuovi();
    for (std::size_t i = 0; i < n.size(); ++i) {
      const auto& [p, d] = n[i];
      const std::uint64_t bytes = i + 1 == n.size() && indice_ultimo ? *indice_ultimo : d.size();
      m.indice.push_back({(p.rfind("cfg/", 0) == 0 ? "esterni/" : "dati/") + p, bytes, 1700000000});
    }
    CostruttoreTar tar;
    tar.manifesto(testo_manifesto(m));
    for (const auto& [p, d] : n) tar.file((p.rfind("cfg/", 0) == 0 ? "esterni/" : "dati/") + p, d, 1700000000);
    return tar.tar();
  }

  // What the destination holds before: old copies of some of the archive's
  // files, files and folders of the user's own, a link.
  void prepara_destinazione() {
    fs::remove_all(dest());
    scrivi_testo(dest() / "app" / "a.txt", "vecchio a");
    scrivi_testo(dest() / "app" / "c3" / "f3.txt", "vecchio f3");
    scrivi_testo(dest() / "app" / "mio.txt", "mio");
    scrivi_testo(dest() / "app" / "vuota" / ".tieni", "");
    scrivi_testo(dest() / "cfg" / "x.ini", "[vecchio]");
    scrivi_testo(dest() / "altro" / "y.txt", "fuori dall'archivio");
    // Where the system can make folder links (not under wine).
    std::error_code ec;
    fs::create_directory_symlink(radice() / "archivi", dest() / "app" / "collegamento", ec);
  }
};

TEST_F(UnaLettura, LArchivioSiApreUnaVolta) {
  for (const std::string password : {"", "pw"}) {
    for (const bool sostituisci : {false, true}) {
      SCOPED_TRACE((password.empty() ? "gzip" : "age") + std::string(sostituisci ? ", sostituisci" : ""));
      const fs::path a = archivi() / (password.empty() ? "a.tar.gz" : "a.age");
      scrivi_archivio(a, tar_di(), password);
      prepara_destinazione();
      Guasti conta;
      conta.attiva();
      auto r = importa(a, password, sostituisci);
      ASSERT_TRUE(r.ok()) << r.errore();
      EXPECT_EQ(conta.aperture(a), 1u);
      EXPECT_EQ(r->file_estratti, nuovi().size());
      for (const auto& [p, d] : nuovi()) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
      EXPECT_EQ(fs::exists(dest() / "app" / "mio.txt"), !sostituisci);
      EXPECT_EQ(leggi_testo(dest() / "altro" / "y.txt"), "fuori dall'archivio");
      nulla_fuori();
    }
  }
}

// The archive turns out bad only at its end, after the files before were
// written: the destination is left exactly as it was, replacing or not.
TEST_F(UnaLettura, GuastoInFondoLasciaLaDestinazioneComEra) {
  const Byte tar = tar_di();
  const Byte gz = comprimi_gzip(tar);
  const Byte age = cifra_age(gz, "pw");
  auto cambia = [](Byte b, std::size_t dal_fondo) {
    b[b.size() - dal_fondo] ^= 0x5A;
    return b;
  };
  const struct {
    const char* nome;
    Byte archivio;
    std::string password;
    std::string errore;  // its start
  } casi[] = {
      {"crc della coda gzip", cambia(gz, 8), "", "voce_illeggibile: gzip_corrotto"},
      {"lunghezza della coda gzip", cambia(gz, 2), "", "voce_illeggibile: gzip_corrotto"},
      {"gzip troncato", tronca(gz, gz.size() - 6), "", "voce_illeggibile: gzip_troncato"},
      {"gzip troncato nell'ultimo file grande", tronca(gz, gz.size() - 120000), "", "voce_illeggibile: gzip_troncato"},
      {"ultima voce diversa dall'indice", comprimi_gzip(tar_di(7)), "",
       "voce_illeggibile: dati/app/ultimo.txt: 8 byte, l'indice ne dichiara 7"},
      {"ultimo blocco cifrato guasto", cambia(age, 3), "pw", "voce_illeggibile: age_payload_corrotto"},
      {"cifrato troncato", tronca(age, age.size() - 20), "pw", "voce_illeggibile: age_"},
      {"cifrato senza l'ultimo blocco", tronca(age, age.size() - (gz.size() % (64 * 1024) + 16)), "pw",
       "voce_illeggibile: age_"},
  };
  for (const auto& c : casi) {
    for (const bool sostituisci : {false, true}) {
      SCOPED_TRACE(std::string(c.nome) + (sostituisci ? ", sostituisci" : ""));
      const fs::path a = archivi() / "guasto";
      scrivi_file(a, c.archivio);
      prepara_destinazione();
      const auto prima = istantanea(dest());
      ContaTemporanei conta;
      conta.attiva();
      auto r = importa(a, c.password, sostituisci);
      piattaforma::imposta_guasti_per_prova({});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.errore().rfind(c.errore, 0), 0u) << r.errore();
      // The failure came after the files before it were written.
      EXPECT_GE(conta.n->load(), static_cast<unsigned>(PICCOLI));
      EXPECT_EQ(istantanea(dest()), prima);
      nulla_fuori();
    }
  }
  // A destination that was not there is not there after.
  scrivi_file(archivi() / "guasto", cambia(gz, 8));
  fs::remove_all(dest());
  ASSERT_FALSE(importa(archivi() / "guasto", "", true).ok());
  EXPECT_FALSE(fs::exists(dest()));
  nulla_fuori();
}

// Failures met while the archive is read are held until it has checked,
// and the user sees the first in this order: the archive's own, the room,
// the destination's lock, a root that cannot be emptied, the writing. Each
// case meets two of them (the room and the lock stop the writing, so the
// writing meets neither); the destination is as it was after each.
TEST_F(UnaLettura, GuastiTrattenutiNellOrdine) {
  const Byte gz = comprimi_gzip(tar_di());
  Byte guasto = gz;
  guasto[guasto.size() - 8] ^= 0x5A;  // the gzip trailer's CRC
  enum Guasto : unsigned { archivio = 1, spazio = 2, blocco = 4, radice = 8, scrittura = 16 };
  const std::string controllo = "voce_illeggibile: gzip_corrotto";
  const std::string stanza = "spazio_insufficiente: " + piattaforma::testo_percorso(dest()) + ": ";
  const std::string bloccata = "cartella_non_bloccabile: prova";
  const std::string non_cartella =
      "non_cancellabile: " + piattaforma::testo_percorso(dest() / "app") + ": non è una cartella";
  const struct {
    unsigned guasti;
    bool sostituisci;
    const std::string& errore;  // its start
  } casi[] = {
      {archivio | scrittura, false, controllo}, {archivio | spazio, false, controllo},
      {archivio | blocco, false, controllo},    {archivio | radice, true, controllo},
      {spazio | blocco, false, stanza},         {spazio | radice, true, stanza},
      {blocco | radice, true, bloccata},        {radice | scrittura, true, non_cartella},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE("guasti " + std::to_string(c.guasti));
    const fs::path a = archivi() / "a.tar.gz";
    scrivi_file(a, c.guasti & archivio ? guasto : gz);
    prepara_destinazione();
    if (c.guasti & radice) {
      fs::remove_all(dest() / "app");
      scrivi_testo(dest() / "app", "un file dove va la radice");
    }
    const auto prima = istantanea(dest());
    auto scritture_fallite = std::make_shared<std::atomic<unsigned>>(0);
    const unsigned g = c.guasti;
    const fs::path d = dest();
    piattaforma::imposta_guasti_per_prova([g, d, scritture_fallite](Op op, const fs::path& p) {
      std::optional<piattaforma::Guasto> no;
      if (op == Op::spazio_libero && (g & spazio)) return std::optional(piattaforma::Guasto{"", 1});
      if (op == Op::blocca && (g & blocco) && p == d)
        return std::optional(piattaforma::Guasto{"cartella_non_bloccabile: prova", {}});
      if (op == Op::apri && (g & scrittura) && p.parent_path().filename() == "c3" &&
          import::nome_temporaneo_degli_scrittori(piattaforma::testo_percorso(p.filename()))) {
        ++*scritture_fallite;
        return std::optional(piattaforma::Guasto{"file_non_apribile: prova", {}});
      }
      return no;
    });
    auto r = importa(a, "", c.sostituisci);
    piattaforma::imposta_guasti_per_prova({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore().rfind(c.errore, 0), 0u) << r.errore();
    if (c.guasti & scrittura) {
      EXPECT_GT(scritture_fallite->load(), 0u) << "the writing met its failure";
    }
    EXPECT_EQ(istantanea(dest()), prima);
    nulla_fuori();
  }
}

// The free space is read before anything is written and must hold every new
// file: replaced roots still hold their old content while the new one is
// written beside them. The volume here has room for `capienza` bytes under
// the destination.
TEST_F(UnaLettura, SpazioLiberoContaIFileProvvisori) {
  const Byte tar = tar_di();
  std::uint64_t nuovi_bytes = 0;
  for (const auto& [p, d] : nuovi()) nuovi_bytes += d.size();
  const fs::path a = archivi() / "a.tar.gz";
  scrivi_archivio(a, tar);
  auto occupati = [this] {
    std::uint64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && !it->is_symlink()) n += it->file_size();
    return n;
  };
  prepara_destinazione();
  scrivi_testo(dest() / "app" / "vecchio.bin", dati_casuali(300 << 10, 9));
  const std::uint64_t vecchi = occupati();
  const struct {
    const char* nome;
    std::uint64_t capienza;
    bool sostituisci;
    bool entra;
  } casi[] = {
      {"entra accanto al vecchio", vecchi + nuovi_bytes, true, true},
      {"entra solo al posto del vecchio", vecchi + nuovi_bytes - 1, true, false},
      {"entra solo al posto del vecchio, senza sostituire", vecchi + nuovi_bytes - 1, false, false},
      {"entra accanto al vecchio, senza sostituire", vecchi + nuovi_bytes, false, true},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    prepara_destinazione();
    scrivi_testo(dest() / "app" / "vecchio.bin", dati_casuali(300 << 10, 9));
    const auto prima = istantanea(dest());
    auto temporanei = std::make_shared<std::atomic<unsigned>>(0);
    const std::uint64_t capienza = c.capienza;
    piattaforma::imposta_guasti_per_prova([&, temporanei](Op op, const fs::path& p) -> std::optional<piattaforma::Guasto> {
      if (op == Op::apri && import::nome_temporaneo_degli_scrittori(piattaforma::testo_percorso(p.filename())))
        ++*temporanei;
      if (op != Op::spazio_libero) return std::nullopt;
      const std::uint64_t usati = occupati();
      return piattaforma::Guasto{"", capienza > usati ? capienza - usati : 0};
    });
    auto r = importa(a, "", c.sostituisci);
    piattaforma::imposta_guasti_per_prova({});
    if (c.entra) {
      ASSERT_TRUE(r.ok()) << r.errore();
      for (const auto& [p, d] : nuovi()) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.errore(), "spazio_insufficiente: " + piattaforma::testo_percorso(dest()) + ": " +
                                std::to_string(nuovi_bytes) + " byte da scrivere, " +
                                std::to_string(capienza - vecchi) + " liberi");
      EXPECT_EQ(temporanei->load(), 0u) << "nothing is written";
      EXPECT_EQ(istantanea(dest()), prima);
    }
  }
}

// A rename that fails while the files are put under their names: those
// renamed before stay with their new content, the failing one and those
// after keep what they held (or are not there), no temporary file stays,
// and a folder made for them and left empty goes.
TEST_F(UnaLettura, RinominaFallitaNelCollocare) {
  const fs::path a = archivi() / "a.tar.gz";
  scrivi_archivio(a, tar_di());
  const auto n = nuovi();
  const std::size_t guasto = PICCOLI / 2;
  prepara_destinazione();
  const auto prima = istantanea(dest());
  const fs::path bersaglio = (dest() / n[guasto].first).make_preferred();
  {
    Guasti g;
    g.fallisce(Op::rinomina, Guasti::percorso(bersaglio), "rinomina_fallita: Permission denied");
    g.attiva();
    auto r = importa(a, "", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), "estrazione_fallita: " + piattaforma::testo_percorso(bersaglio) +
                              ": rinomina_fallita: Permission denied");
  }
  const auto dopo = istantanea(dest());
  for (std::size_t i = 0; i < n.size(); ++i) {
    const auto& [p, d] = n[i];
    auto it = dopo.find(p);
    if (i < guasto) {
      ASSERT_NE(it, dopo.end()) << p;
      EXPECT_TRUE(it->second == "f:" + d) << p;
    } else {
      auto era = prima.find(p);
      EXPECT_EQ(it == dopo.end() ? std::string("assente") : it->second,
                era == prima.end() ? std::string("assente") : era->second)
          << p;
    }
  }
  for (const auto& [p, cosa] : dopo) {
    EXPECT_FALSE(import::nome_temporaneo_degli_scrittori(fs::path(p).filename().string())) << p;
    if (prima.count(p)) continue;
    // Nothing else new: placed files and the folders that hold them.
    bool nostro = false;
    for (std::size_t i = 0; i < guasto; ++i)
      nostro = nostro || n[i].first == p || n[i].first.rfind(p + "/", 0) == 0;
    EXPECT_TRUE(nostro) << p;
  }
  EXPECT_FALSE(fs::exists(dest() / "app" / "grandi")) << "made for files that were not placed";
  nulla_fuori();
}

// An archive whose manifest is not its first entry is imported as one whose
// manifest comes first: the entries before it are written (and not held to
// the index), a second manifest is passed over.
TEST_F(UnaLettura, ManifestoNonInTesta) {
  ManifestoLetto m = manifesto();
  m.indice = {{"dati/app/prima.txt", 1, 1}, {"dati/app/dopo.txt", 4, 1}};
  const auto a = archivio("a.tar.gz", CostruttoreTar()
                                          .file("dati/app/prima.txt", "prima", 1)
                                          .manifesto(testo_manifesto(m))
                                          .manifesto("non un manifesto")
                                          .file("dati/app/dopo.txt", "dopo", 1));
  prepara_destinazione();
  auto r = importa(a, "", true);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->file_estratti, 2u);
  EXPECT_EQ(contenuto(dest() / "app"), (std::vector<std::string>{"dopo.txt", "prima.txt"}));
  EXPECT_EQ(leggi_testo(dest() / "app" / "prima.txt"), "prima");
  nulla_fuori();
}

// Files from just under to well over the size from which the reader lends
// its blocks to the writers instead of copying them, each beside small ones
// copied into the writers' buffers, and one that spans many blocks: every
// byte arrives, in order, encrypted or not.
TEST_F(UnaLettura, FilePrestatiEFileCopiatiArrivanoInteri) {
  std::vector<std::pair<std::string, std::string>> n;
  const std::size_t misure[] = {(64 << 10) - 1,  64 << 10,        (64 << 10) + 1,
                                (256 << 10) - 1, (256 << 10) + 1, (3 << 20) + 5};
  for (std::size_t i = 0; i < std::size(misure); ++i) {
    n.emplace_back("app/p" + std::to_string(i) + ".txt", "piccolo " + std::to_string(i));
    n.emplace_back("app/g" + std::to_string(i) + ".bin", dati_casuali(misure[i], 70 + static_cast<std::uint32_t>(i)));
  }
  n.emplace_back("app/fine.txt", "fine");
  ManifestoLetto m = manifesto();
  CostruttoreTar tar;
  for (const auto& [p, d] : n) m.indice.push_back({"dati/" + p, d.size(), 1700000000});
  tar.manifesto(testo_manifesto(m));
  for (const auto& [p, d] : n) tar.file("dati/" + p, d, 1700000000);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password.empty() ? "gzip" : "age");
    const fs::path a = archivi() / (password.empty() ? "p.tar.gz" : "p.age");
    scrivi_archivio(a, tar.tar(), password);
    fs::remove_all(dest());
    auto r = importa(a, password, false);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->file_estratti, n.size());
    for (const auto& [p, d] : n) EXPECT_TRUE(leggi_testo(dest() / p) == d) << p;
    nulla_fuori();
  }
}

}  // namespace
}  // namespace parvex::test
