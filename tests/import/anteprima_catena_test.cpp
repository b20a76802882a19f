// Inspection of archives and chain resolution.

#include <gtest/gtest.h>

#include "import/aiuti_import.h"
#include "import/anteprima.h"
#include "import/catena.h"
#include "archivio/lettore.h"
#include "supporto/guasti.h"

namespace parvex::test {
namespace {

using Anteprima = ProvaImport;

// Each case is an archive broken in one way, and the test pins which error wins when the opening,
// the decryption, the gzip stream, the manifest or an entry fails. A change in the order of those
// checks shows up here as a different error text.
TEST_F(Anteprima, ErroriDiAperturaELettura) {
  // A valid manifest, reused wherever the fault lies elsewhere, so that its own parsing cannot be
  // what fails.
  const std::string m = testo_manifesto(manifesto());
  const auto tar_buono = CostruttoreTar().manifesto(m).file("dati/app/a.txt", "ciao").tar();
  struct Caso {
    std::string nome;
    Byte contenuto;
    std::string atteso;  // the whole text, or its start when it ends with ": "
  };
  // Byte 148 is the first of the checksum field in a tar header, so an 'x' there makes the header
  // unreadable. In the last case the manifest is valid, then 40 MiB of spaces, then an "x": it
  // proves invalid only at its very end, and must still win over the bad name in the entry after
  // it.
  const std::vector<Caso> casi = {
      {"vuoto", {}, "archivio_non_valido: firma sconosciuta"},
      {"un_byte", {0x1F}, "archivio_non_valido: firma sconosciuta"},
      {"quasi_age", byte_di("age-encryption.org/v"), "archivio_non_valido: firma sconosciuta"},
      {"intestazione_age", age_con_intestazione(""), "archivio_non_valido: "},
      {"password", cifra_age(comprimi_gzip(tar_buono), "altra"), "password_errata_o_archivio_corrotto"},
      {"gzip_troncato", tronca(comprimi_gzip(tar_buono), 40), "voce_illeggibile: "},
      {"senza_manifesto", comprimi_gzip(Byte{}), "manifesto_mancante"},
      {"manifesto_rotto", comprimi_gzip(CostruttoreTar().manifesto("{\"versione\":").tar()), "manifesto_non_valido: "},
      {"manifesto_corto",
       comprimi_gzip(CostruttoreTar().voce("manifesto.json", '\0', "{}", 0, 4096).senza_fine().tar()),
       "manifesto_illeggibile: "},
      {"nome_non_utf8", comprimi_gzip(CostruttoreTar().manifesto(m).file("dati/app/\xff.txt", "x").tar()),
       "percorso_illeggibile: "},
      {"intestazione_rotta",
       comprimi_gzip(CostruttoreTar()
                         .manifesto(m)
                         .intestazione("dati/app/b", 0, '\0', [](auto& h) { h[148] = 'x'; }, false)
                         .tar()),
       "voce_illeggibile: "},
      // The manifest's error comes first, whatever follows it.
      {"manifesto_rotto_poi_intestazione_rotta",
       comprimi_gzip(CostruttoreTar()
                         .manifesto("{\"versione\":")
                         .intestazione("dati/app/b", 0, '\0', [](auto& h) { h[148] = 'x'; }, false)
                         .tar()),
       "manifesto_non_valido: "},
      {"manifesto_rotto_poi_nome_non_utf8",
       comprimi_gzip(CostruttoreTar().manifesto(m + std::string(40u << 20, ' ') + "x").file("dati/\xff", "x").tar()),
       "manifesto_non_valido: "},
  };
  // The case's name is also the file's name, with no extension, so the kind of archive has to be
  // told from the bytes. Every case gets the password "giusta", the plain gzip ones too.
  for (const auto& c : casi) {
    const fs::path p = archivi() / c.nome;
    scrivi_file(p, c.contenuto);
    auto r = import::esamina_archivio(p, "giusta", dest());
    ASSERT_FALSE(r.ok()) << c.nome;
    // An expected text ending in ": " is compared as a prefix, since a variable detail follows it;
    // otherwise the whole error must match. So "voce_illeggibile: " accepts any detail, while
    // "manifesto_mancante" accepts none.
    if (c.atteso.size() > 2 && c.atteso.substr(c.atteso.size() - 2) == ": ")
      EXPECT_EQ(r.errore().rfind(c.atteso, 0), 0u) << c.nome << ": " << r.errore();
    else
      EXPECT_EQ(r.errore(), c.atteso) << c.nome;
  }
  auto r = import::esamina_archivio(archivi() / "non_esiste.age", "", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("archivio_non_apribile: ", 0), 0u) << r.errore();
}

TEST_F(Anteprima, ContaRamiESoloIlPrimoManifesto) {
  ManifestoLetto primo = manifesto("2024-01-01_10-00");
  ManifestoLetto secondo = manifesto("2099-12-31_23-59");
  // The second manifest differs from the first in both date and roots, so the comparison below
  // fails if the later one replaces or alters the first.
  secondo.radici = {RadiceLetta{"altro", "C:\\x", std::nullopt, {}}};
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(primo))
                                          .file("dati/app/a.txt", "ciao")
                                          .file("dati\\app\\b.txt", "xy")
                                          .file("note.txt", "n")
                                          .file("/assoluto", "")
                                          .file("x/manifesto.json", "abc")
                                          .voce("dati/app/cartella/", '5')
                                          .manifesto(testo_manifesto(secondo)));
  // The archive is plain gzip, so a password that fits nothing must not make it fail.
  auto r = import::esamina_archivio(p, "ignorata", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->manifesto, primo);
  // A folder entry is no file: it is counted nowhere.
  EXPECT_EQ(r->file_totali, 5u);
  // The sum of the five files: "ciao" 4, "xy" 2, "n" 1, "/assoluto" 0 and "abc" 3. Neither
  // manifest at the top adds to it, but x/manifesto.json does, being an ordinary file.
  EXPECT_EQ(r->bytes_totali, 10u);
  // A branch is what stands before the first separator, slash or backslash, so both files under
  // dati share one. "/assoluto" has nothing before its slash and goes under the empty name; a file
  // at the top is its own branch. The pairs are expected in name order.
  const std::vector<std::pair<std::string, std::uint64_t>> rami = {{"", 1}, {"dati", 2}, {"note.txt", 1}, {"x", 1}};
  EXPECT_EQ(r->per_ramo, rami);
  // With no destination given there is nothing to compare against, so both lists stay empty.
  EXPECT_TRUE(r->sovrascriverebbe.empty());
  EXPECT_TRUE(r->sovrascriverebbe_memoria.empty());
}

// A manifest of many read-ahead blocks, its text lent to the thread that
// interprets it while the walk goes on over the entries after it, plain and
// encrypted: the manifest comes as written, every entry after it counted;
// a broken one deep in its text is still the answer.
TEST_F(Anteprima, UnManifestoDiMoltiBlocchiPrestatoMentreIlCamminoProsegue) {
  ManifestoLetto m = manifesto();
  for (int i = 0; i < 80000; ++i)
    m.indice.push_back({"dati/app/cartella" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".txt",
                        static_cast<std::uint64_t>(i), 1700000000u + static_cast<std::uint64_t>(i)});
  const std::string testo = testo_manifesto(m);
  // Guards the test's own premise: 80000 entries need about 105 bytes each to pass 8 MiB. If the
  // manifest's text became more compact, the test would stop here instead of quietly covering a
  // small manifest.
  ASSERT_GT(testo.size(), std::size_t{8} << 20);
  CostruttoreTar tar;
  tar.manifesto(testo);
  for (int i = 0; i < 3000; ++i) tar.file("dati/app/f" + std::to_string(i), std::string(static_cast<std::size_t>(i % 700), 'x'));
  std::uint64_t bytes = 0;
  // Worked out apart from the archive: four full rounds of 0 to 699 give 978600, the last 200
  // files 19900, so 998500 bytes. Files such as f0 and f700 are empty and still count as files.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<std::uint64_t>(i % 700);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    const auto p = archivio(password.empty() ? "grande.tar.gz" : "grande.age", tar, password);
    auto r = import::esamina_archivio(p, password, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.errore();
    // Compared as a bool, so a mismatch does not print two manifests of 80000 entries.
    EXPECT_TRUE(r->manifesto == m);
    EXPECT_EQ(r->file_totali, 3000u);
    EXPECT_EQ(r->bytes_totali, bytes);
  }
  std::string rotto = testo;
  // A raw 0x01 is invalid in JSON both inside a string and outside one, so the text is broken
  // wherever this byte lands. Being 4096 bytes from the end, it is met only after megabytes of
  // good text.
  rotto[rotto.size() - 4096] = '\x01';
  const auto p = archivio("rotto.tar.gz", CostruttoreTar().manifesto(rotto).file("dati/app/a", "x"));
  auto r = import::esamina_archivio(p, "", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().rfind("manifesto_non_valido: ", 0), 0u) << r.errore();
}

TEST_F(Anteprima, CosaSovrascriverebbeEJson) {
  ManifestoLetto m = manifesto();
  // Nothing exists at this root's place in the destination, so it must not be listed among what
  // would be overwritten.
  m.radici.push_back(RadiceLetta{"nuova", "C:\\dev\\nuova", std::nullopt, {}});
  // Only "proj" has a folder in the memory directory. "assente" has none, and "../.." points above
  // that directory, so it must not be reported whatever exists there.
  m.memoria = {{"proj", "C:\\Users\\anna\\.claude\\projects\\proj"}, {"assente", "C:\\y"}, {"../..", "C:\\z"}};
  // The quotes and the tab in a name must be escaped in JSON, and must survive being written and
  // read back.
  m.indice = {{"dati/app/a.txt", 4, 1717171717}, {"dati/app/\"b\"\t.txt", 0, 0}};
  m.eliminati = {"dati/app/vecchio.txt", "dati/app/\xC3\xA8"};
  // A plain file standing where the root's folder would go counts as overwritten too.
  scrivi_testo(dest() / "app", "un file dove andrebbe la cartella");
  fs::create_directories(memoria() / "proj");
  const auto p = archivio("a.age", CostruttoreTar().manifesto(testo_manifesto(m)).file("dati/app/a.txt", "ciao"),
                          "pw");
  auto r = import::esamina_archivio(p, "pw", dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->sovrascriverebbe, std::vector<std::string>{piattaforma::testo_percorso(dest() / "app")});
  EXPECT_EQ(r->sovrascriverebbe_memoria, std::vector<std::string>{piattaforma::testo_percorso(memoria() / "proj")});

  const std::string j = json_compatto(import::json_anteprima_archivio(*r));
  EXPECT_EQ(j.rfind("{\"manifesto\":{\"versione\":1,\"modo\":\"completo\",", 0), 0u) << j;
  // Fixes the order of the fields after the manifest. The text stops at the opening quote of the
  // user's name, which depends on the machine.
  EXPECT_NE(j.find("},\"file_totali\":1,\"bytes_totali\":4,\"per_ramo\":[[\"dati\",1]],\"utente_attuale\":\""),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"sovrascriverebbe_memoria\":["), std::string::npos);
  EXPECT_NE(json_indentato(import::json_anteprima_archivio(*r)).find("\n  \"file_totali\": 1,\n"), std::string::npos);
  // Written in pieces, the same text in both forms.
  for (bool indentato : {false, true}) {
    // The pieces are joined as they come; where they are cut does not matter, only that the whole
    // equals the text built in one go.
    std::string scritto;
    import::scrivi_anteprima_archivio(*r, indentato, [&](std::string_view t) { scritto += t; });
    EXPECT_EQ(scritto, indentato ? json_indentato(import::json_anteprima_archivio(*r)) : j);
  }
}

// ------------------------------------------------------------------ chains

class Catena : public ProvaImport {
 protected:
  // Archive `nome` made against `base` (none for a full archive).
  fs::path anello(const std::string& nome, const std::string& creato, const std::string& base = "",
                  const std::string& base_creato = "", std::uint32_t progressivo = 0,
                  const std::string& password = "") {
    ManifestoLetto m = manifesto(creato);
    // Without a base the chain data stays unset, which is what makes the archive a full one. The
    // base's name and creation time are copied as given and not checked, so tests can build links
    // that do not fit.
    if (!base.empty()) m.catena = CatenaLetta{"incrementale", base, base_creato, progressivo};
    return archivio(nome, CostruttoreTar().manifesto(testo_manifesto(m)), password);
  }
};

TEST_F(Catena, PienoDifferenzialeIncrementale) {
  const auto pieno = anello("p.tar.gz", "2024-01-01_10-00");
  // A full archive resolves to a chain of one, with progressive 0.
  auto solo = import::risolvi_catena(pieno, "");
  ASSERT_TRUE(solo.ok()) << solo.errore();
  EXPECT_EQ(*solo, (std::vector<import::AnelloCatena>{{"p.tar.gz", "pieno", "2024-01-01_10-00", 0, {"app"}}}));

  anello("d.tar.gz", "2024-01-02_10-00", "p.tar.gz", "2024-01-01_10-00", 1);
  const auto ultimo = anello("i.tar.gz", "2024-01-03_10-00", "d.tar.gz", "2024-01-02_10-00", 2);
  auto r = import::risolvi_catena(ultimo, "");
  ASSERT_TRUE(r.ok()) << r.errore();
  // The walk starts from the newest archive and goes back through the bases, but the result lists
  // the full archive first, the order a restore needs.
  EXPECT_EQ(json_compatto(import::json_catena(*r)),
            "[{\"file\":\"p.tar.gz\",\"tipo\":\"pieno\",\"creato\":\"2024-01-01_10-00\",\"progressivo\":0,"
            "\"radici\":[\"app\"]},"
            "{\"file\":\"d.tar.gz\",\"tipo\":\"incrementale\",\"creato\":\"2024-01-02_10-00\",\"progressivo\":1,"
            "\"radici\":[\"app\"]},"
            "{\"file\":\"i.tar.gz\",\"tipo\":\"incrementale\",\"creato\":\"2024-01-03_10-00\",\"progressivo\":2,"
            "\"radici\":[\"app\"]}]");
}

TEST_F(Catena, BaseMancanteSbagliataOFuoriCartella) {
  // A folder carrying the name of an archive: existing is not enough for a base.
  fs::create_directories(archivi() / "cartella.age");
  fs::create_directories(radice() / "fuori");
  ManifestoLetto fuori = manifesto("2024-01-01_10-00");
  // This base is a good archive with the creation time the link asks for, so only its place
  // outside the folder can make it refused.
  scrivi_archivio(radice() / "fuori" / "base.tar.gz", CostruttoreTar().manifesto(testo_manifesto(fuori)).tar());
  anello("p.tar.gz", "2024-01-01_10-00");
  anello("altra_pw.age", "2024-01-01_10-00", "", "", 0, "altra");
  archivio("rotto.tar.gz", CostruttoreTar().manifesto("{non json"));
  struct Caso {
    std::string base;
    std::string creato;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"manca.tar.gz", "x", "anello_mancante: manca.tar.gz"},
      {"cartella.age", "x", "anello_mancante: cartella.age"},
      {"p.tar.gz", "2024-01-01_10-01", "anello_sbagliato: p.tar.gz"},
      {"../fuori/base.tar.gz", "2024-01-01_10-00", "anello_mancante: ../fuori/base.tar.gz"},
      {"..", "2024-01-01_10-00", "anello_mancante: .."},
      // A base's failure names the base.
      {"altra_pw.age", "2024-01-01_10-00", "password_errata_anello: altra_pw.age"},
      {"rotto.tar.gz", "2024-01-01_10-00", "anello_fallito: rotto.tar.gz: manifesto_non_valido: "},
  };
  for (const auto& c : casi) {
    // The link is rewritten for each case under the same name and opens with "pw", so the failure
    // comes from its base. For p.tar.gz the link asks for 10-01 while the archive says 10-00.
    const auto p = anello("d.age", "2024-01-02_10-00", c.base, c.creato, 1, "pw");
    auto r = import::risolvi_catena(p, "pw");
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.errore().substr(0, c.atteso.size()), c.atteso);
  }
}

// A link made with another password than its base (the export lets them
// differ) resolves with the base's password given too: every archive is
// opened with the first of the two that opens it.
TEST_F(Catena, DuePassword) {
  anello("p.age", "t0", "", "", 0, "della base");
  anello("d.age", "t1", "p.age", "t0", 1, "dell'anello");
  const auto i = anello("i.age", "t2", "d.age", "t1", 2, "della base");
  // The last archive opens with this password, but its base d.age does not, so the error names
  // d.age.
  auto senza = import::risolvi_catena(i, "della base");
  ASSERT_FALSE(senza.ok());
  EXPECT_EQ(senza.errore(), "password_errata_anello: d.age");
  std::vector<bool> con_base;
  auto r = import::risolvi_catena(i, import::PasswordCatena{"della base", "dell'anello"}, nullptr, &con_base);
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->size(), 3u);
  // In chain order, true marks the archive that needed the second password: here only d.age.
  EXPECT_EQ(con_base, (std::vector<bool>{false, true, false}));
  // The starting archive too.
  auto dal_secondo =
      import::risolvi_catena(archivi() / "d.age", import::PasswordCatena{"della base", "dell'anello"}, nullptr);
  ASSERT_TRUE(dal_secondo.ok()) << dal_secondo.errore();
  // When the starting archive itself opens with neither password, the error is the plain one, with
  // no link named.
  auto nessuna = import::risolvi_catena(i, import::PasswordCatena{"nessuna", "altra"}, nullptr);
  ASSERT_FALSE(nessuna.ok());
  EXPECT_EQ(nessuna.errore(), "password_errata_o_archivio_corrotto");
}

TEST_F(Catena, LimiteDi201AnelliECicli) {
  anello("a0.tar.gz", "t0");
  for (int i = 1; i <= 201; ++i)
    anello("a" + std::to_string(i) + ".tar.gz", "t" + std::to_string(i), "a" + std::to_string(i - 1) + ".tar.gz",
           "t" + std::to_string(i - 1), static_cast<std::uint32_t>(i));
  // a200 back to a0 makes 201 archives, the longest chain accepted; starting from a201 makes 202
  // and is refused.
  auto lunga201 = import::risolvi_catena(archivi() / "a200.tar.gz", "");
  ASSERT_TRUE(lunga201.ok()) << lunga201.errore();
  EXPECT_EQ(lunga201->size(), 201u);
  EXPECT_EQ(lunga201->front().file, "a0.tar.gz");
  auto lunga202 = import::risolvi_catena(archivi() / "a201.tar.gz", "");
  ASSERT_FALSE(lunga202.ok());
  EXPECT_EQ(lunga202.errore(), "catena_troppo_lunga");

  anello("x.tar.gz", "tx", "y.tar.gz", "ty", 1);
  anello("y.tar.gz", "ty", "x.tar.gz", "tx", 1);
  auto ciclo = import::risolvi_catena(archivi() / "x.tar.gz", "");
  ASSERT_FALSE(ciclo.ok());
  EXPECT_EQ(ciclo.errore(), "catena_troppo_lunga");
}

// A base that is already a link of the chain ends the resolution at once:
// from there it would only go round to the bound, reading each archive of
// the cycle (however large) a hundred times over. The error is the one the
// bound gives, and a link of the cycle that does not fit still says so.
TEST_F(Catena, UnCicloFinisceAlPrimoRitorno) {
  const fs::path x = anello("x.tar.gz", "tx", "y.tar.gz", "ty", 1);
  const fs::path y = anello("y.tar.gz", "ty", "x.tar.gz", "tx", 1);
  const fs::path se_stesso = anello("s.tar.gz", "ts", "s.tar.gz", "ts", 1);
  anello("u.tar.gz", "tu", "v.tar.gz", "tv", 1);
  // v asks for a base u created at "altro", while u says "tu". The names close a cycle, but the
  // mismatch must be reported before the cycle is.
  anello("v.tar.gz", "tv", "u.tar.gz", "altro", 2);
  Guasti guasti;
  // Turned on after the archives are made, so only the openings done by the resolution are
  // counted. No fault is set.
  guasti.attiva();
  for (const auto& p : {x, se_stesso}) {
    auto r = import::risolvi_catena(p, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore(), "catena_troppo_lunga");
  }
  // x may be opened twice, as the starting archive and again as y's base, whereas y needs one
  // opening. Going round to the bound of 201 would open each about a hundred times.
  EXPECT_LE(guasti.aperture(x), 2u);
  EXPECT_LE(guasti.aperture(y), 1u);
  EXPECT_LE(guasti.aperture(se_stesso), 2u);
  auto sbagliato = import::risolvi_catena(archivi() / "u.tar.gz", "");
  ASSERT_FALSE(sbagliato.ok());
  EXPECT_EQ(sbagliato.errore(), "anello_sbagliato: u.tar.gz");
}

TEST_F(Catena, UnaSessioneTieneLeChiaviDiOgniAnello) {
  anello("p.age", "t0", "", "", 0, "pw");
  const auto d = anello("d.age", "t1", "p.age", "t0", 1, "pw");
  SessioneArchivio sessione;
  auto r = import::risolvi_catena(d, "pw", &sessione);
  ASSERT_TRUE(r.ok()) << r.errore();
  // The session is filled during the resolution and must hold a key for the base as well as for
  // the starting archive, so that later work on the chain can find both.
  EXPECT_TRUE(sessione.chiave(d, "pw").has_value());
  EXPECT_TRUE(sessione.chiave(archivi() / "p.age", "pw").has_value());
}

}  // namespace
}  // namespace parvex::test
