/*
 * Builds tar archives in memory, compresses and at times encrypts them, writes them to a temporary
 * folder and reads them back. Most checks go through the call that returns just the manifest and
 * compare either the record or the exact error text; one walks the entries and reads their data.
 * The fixture shares the folder, a sample manifest and its JSON among the helpers of a test. The
 * session test adds state that outlives one opening: a key kept for a path and password, which
 * must give way when the archive is replaced.
 */
#include "archivio/lettore.h"

#include <gtest/gtest.h>

#include "supporto/cartella_temporanea.h"
#include "supporto/costruttore_archivi.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
using test::Byte;
using test::CostruttoreTar;

// GoogleTest builds a new fixture for each test, so files of the same name in different tests do
// not meet.
class LettoreArchivio : public ::testing::Test {
 protected:
  fs::path scrivi(const std::string& nome, std::span<const std::uint8_t> dati) {
    const fs::path p = cartella.percorso() / nome;
    test::scrivi_file(p, dati);
    return p;
  }
  // Folds the result into one string, empty for success, so that tables can compare outcomes as
  // plain text.
  std::string esito(const fs::path& p, std::string_view password = "") {
    auto r = leggi_manifesto(p, password);
    return r.ok() ? "" : r.errore();
  }
  test::CartellaTemporanea cartella;
  const ManifestoLetto m = test::manifesto_di_prova();
  // Must stay below m: members are initialised in the order they are declared, and this one is
  // computed from it.
  const std::string json = test::testo_manifesto(m);
};

TEST_F(LettoreArchivio, ArchivioBuonoConESenzaPassword) {
  const Byte tar = CostruttoreTar().manifesto(json).file("dati/app/a.txt", "ciao", 1700000000).tar();
  const fs::path semplice = cartella.percorso() / "a.tar.gz";
  const fs::path cifrato = cartella.percorso() / "a.age";
  test::scrivi_archivio(semplice, tar);
  // The blanks at both ends belong to the password; the reads below pass them too, so trimming on
  // one side alone would break the opening.
  test::scrivi_archivio(cifrato, tar, " parola segreta ");

  // The first element is spelt as a pair to fix the type of the list. The second case gives a
  // password to an archive that is not encrypted, which must read all the same.
  for (const auto& [p, pw] : {std::pair{semplice, ""}, {semplice, "ignorata"}, {cifrato, " parola segreta "}}) {
    auto r = leggi_manifesto(p, pw);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(*r, m);
  }

  // The whole walk, with the data of the file entry.
  auto f = apri_archivio(cifrato, " parola segreta ");
  ASSERT_TRUE(f.ok()) << f.errore();
  EXPECT_TRUE((*f)->cifrato());
  CamminoVoci c(**f);
  auto primo = c.prossima();
  // Two conditions: the step did not fail, and there is an entry. The end of the archive is a
  // success without an entry, as the last check shows.
  ASSERT_TRUE(primo.ok() && *primo);
  EXPECT_EQ((*primo)->nome, "manifesto.json");
  auto secondo = c.prossima();
  ASSERT_TRUE(secondo.ok() && *secondo);
  EXPECT_EQ((*secondo)->nome, "dati/app/a.txt");
  EXPECT_EQ((*secondo)->dimensione, 4u);
  EXPECT_EQ((*secondo)->modificato, 1700000000u);
  std::uint8_t buf[16];
  // The buffer has room for 16 bytes and the entry holds 4, so the count returned shows that
  // reading stops at the end of the entry's data and not in the padding of its tar block.
  auto n = c.leggi_dati(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "ciao");
  auto fine = c.prossima();
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(*fine);
}

TEST_F(LettoreArchivio, TestiDiErrore) {
  const Byte buono = CostruttoreTar().manifesto(json).tar();
  const Byte gz = test::comprimi_gzip(buono);
  const Byte age = test::cifra_age(gz, "pw");
  Byte age_guasto = age;
  // The last 16 bytes of an age chunk are its authentication tag, so 20 from the end is
  // ciphertext. The header is untouched: the password is accepted and the failure appears only
  // when the payload is read.
  age_guasto[age_guasto.size() - 20] ^= 0x01;  // inside the only payload chunk
  // One character of the header MAC changed (not the last, so the base64 stays canonical).
  Byte mac_guasto = age;
  const std::string_view testo(reinterpret_cast<const char*>(mac_guasto.data()), mac_guasto.size());
  // The marker is five characters long, so adding 5 lands on the first character of the MAC.
  // Swapping A and B there guarantees a change whatever the character was.
  const auto riga_mac = testo.find("\n--- ") + 5;
  mac_guasto[riga_mac] = mac_guasto[riga_mac] == 'A' ? 'B' : 'A';
  // 16 and 32 bytes are the sizes age uses for the scrypt salt and the wrapped key. The headers
  // built from them are therefore well formed, and the cases end in the password error, not in the
  // invalid header one.
  const std::string sale = test::base64_zeri(16), chiave = test::base64_zeri(32);
  const Byte nome_non_utf8 = CostruttoreTar().file("dati/\xFF.txt", "x").manifesto(json).tar();
  // Data that do not compress, before the manifest: the walk passes over them.
  std::string rumore(256 * 1024, '\0');
  std::uint32_t x = 12345;
  // A fixed seed makes the bytes the same on every run. The unsigned product wraps by definition,
  // and the top byte is taken because the low bits of such a generator repeat after short cycles.
  for (auto& ch : rumore) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const Byte gz_lungo = test::comprimi_gzip(CostruttoreTar().file("dati/app/rumore", rumore).manifesto(json).tar());
  // Without the end marker the walk reads up to the gzip trailer, which lies.
  Byte coda_guasta = test::comprimi_gzip(CostruttoreTar().file("dati/app/a.txt", "ciao").senza_fine().tar());
  // A gzip stream ends with four bytes of CRC and four of length, so the fifth byte from the end
  // is the last of the CRC. The data still inflate; the mismatch shows only at the trailer.
  coda_guasta[coda_guasta.size() - 5] ^= 0xFF;

  struct Caso {
    const char* nome;
    Byte file;
    std::string password;
    std::string errore;  // "...*" : only the start is compared
  };
  // Where the reading stops decides the code: an unknown signature, an entry, or the manifest
  // itself. A wrong password, a public key recipient, a refused work factor and a changed header
  // MAC share one code. For the incomplete nonce, taking away the gzip size and the 16-byte tag
  // leaves the header and a 16-byte nonce, and 8 less cuts that nonce in half. The huge manifest
  // announces 600 shifted by 20, that is 629145600 bytes, and is refused for its size although
  // just two bytes follow.
  const Caso casi[] = {
      {"vuoto", {}, "", "archivio_non_valido: firma sconosciuta"},
      {"un byte", {0x1F}, "", "archivio_non_valido: firma sconosciuta"},
      {"20 byte della firma age", test::byte_di("age-encryption.org/v"), "", "archivio_non_valido: firma sconosciuta"},
      {"age in armatura", test::byte_di("-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n"),
       "", "archivio_non_valido: firma sconosciuta"},
      {"zip", test::byte_di("PK\x03\x04 not an archive of ours"), "", "archivio_non_valido: firma sconosciuta"},
      {"gzip corto", {0x1F, 0x8B, 0x08, 0x00}, "", "voce_illeggibile: gzip_troncato*"},
      {"gzip troncato", test::tronca(gz_lungo, gz_lungo.size() / 2), "", "voce_illeggibile: gzip_troncato*"},
      {"gzip troncato nel manifesto", test::tronca(gz, gz.size() / 2), "", "manifesto_illeggibile: gzip_troncato*"},
      {"coda gzip guasta", coda_guasta, "", "voce_illeggibile: gzip_corrotto*"},
      {"gzip senza dati", test::comprimi_gzip({}), "", "manifesto_mancante"},
      {"intestazione age guasta", test::byte_di("age-encryption.org/v1\n-> scrypt\n"), "pw",
       "archivio_non_valido: age_intestazione_non_valida*"},
      {"nonce incompleto", test::tronca(age, age.size() - gz.size() - 16 - 8), "pw",
       "archivio_non_valido: age_intestazione_non_valida*"},
      {"password errata", age, "PW", "password_errata_o_archivio_corrotto"},
      {"password vuota", age, "", "password_errata_o_archivio_corrotto"},
      {"password con blank in coda", age, "pw ", "password_errata_o_archivio_corrotto"},
      {"chiave pubblica", test::age_con_intestazione("-> X25519 " + chiave + "\n" + chiave + "\n"), "pw",
       "password_errata_o_archivio_corrotto"},
      {"fattore di lavoro eccessivo", test::age_con_intestazione("-> scrypt " + sale + " 23\n" + chiave + "\n"), "pw",
       "password_errata_o_archivio_corrotto"},
      {"fattore di lavoro 21", test::age_con_intestazione("-> scrypt " + sale + " 21\n" + chiave + "\n"), "pw",
       "password_errata_o_archivio_corrotto"},
      {"chiave avvolta che non si apre", test::age_con_intestazione("-> scrypt " + sale + " 10\n" + chiave + "\n"), "pw",
       "password_errata_o_archivio_corrotto"},
      {"mac dell'intestazione errato", mac_guasto, "pw", "password_errata_o_archivio_corrotto"},
      {"payload age guasto", age_guasto, "pw", "voce_illeggibile: age_payload_corrotto*"},
      {"checksum tar errato",
       test::comprimi_gzip(CostruttoreTar()
                               .intestazione("manifesto.json", 0, '\0', [](auto& h) { h[148] = '9'; }, false)
                               .tar()),
       "", "voce_illeggibile: tar_intestazione_corrotta*"},
      {"nome non UTF-8", test::comprimi_gzip(nome_non_utf8), "", "percorso_illeggibile: *"},
      {"dati del manifesto troncati",
       test::comprimi_gzip(CostruttoreTar().voce("manifesto.json", '\0', "{}", 0, 4000).senza_fine().tar()), "",
       "manifesto_illeggibile: tar_troncato*"},
      {"manifesto enorme annunciato",
       test::comprimi_gzip(CostruttoreTar().voce("manifesto.json", '\0', "{}", 0, 600u << 20).senza_fine().tar()), "",
       "manifesto_non_valido: manifest too large: 629145600 bytes"},
      {"testo dopo il manifesto", test::comprimi_gzip(CostruttoreTar().manifesto(json + "\n{}").tar()), "",
       "manifesto_non_valido: trailing characters at line *"},
      {"manifesto non UTF-8", test::comprimi_gzip(CostruttoreTar().manifesto("{\"modo\":\"\xC3\"}").tar()), "",
       "manifesto_non_valido: invalid UTF-8 in string at line 1 column 10"},
      {"manifesto incompleto", test::comprimi_gzip(CostruttoreTar().manifesto("{\"versione\":1}").tar()), "",
       "manifesto_non_valido: missing field `creato` at line 1 column 14"},
      {"senza manifesto", test::comprimi_gzip(CostruttoreTar().file("dati/app/a.txt", "ciao").tar()), "",
       "manifesto_mancante"},
  };
  int i = 0;
  for (const auto& c : casi) {
    const fs::path p = scrivi("caso" + std::to_string(i++), c.file);
    const std::string e = esito(p, c.password);
    const std::string atteso = c.errore;
    // The emptiness test must come first, since back() on an empty string is undefined. The star
    // itself is dropped from the comparison.
    if (!atteso.empty() && atteso.back() == '*')
      EXPECT_EQ(e.substr(0, atteso.size() - 1), atteso.substr(0, atteso.size() - 1)) << c.nome << ": " << e;
    else
      EXPECT_EQ(e, atteso) << c.nome;
  }
}

TEST_F(LettoreArchivio, FileCheNonSiApre) {
  // rfind from position 0 is a test of the prefix; what follows the code is left free.
  EXPECT_EQ(esito(cartella.percorso() / "manca.age").rfind("archivio_non_apribile: ", 0), 0u);
  // A folder where the archive should be.
  fs::create_directory(cartella.percorso() / "cartella.age");
  EXPECT_EQ(esito(cartella.percorso() / "cartella.age").rfind("archivio_non_apribile: ", 0), 0u);
}

TEST_F(LettoreArchivio, SoloIlPrimoManifestoAllaRadiceConta) {
  ManifestoLetto secondo = m;
  secondo.creato = "secondo";
  const fs::path p = cartella.percorso() / "a.tar.gz";
  // The decoys differ from the root name by a leading dot, a folder, a capital or a backslash.
  // Their content is no manifest, so taking any of them would give an error instead of the
  // expected date.
  test::scrivi_archivio(p, CostruttoreTar()
                               .file("./manifesto.json", "x")
                               .file("dati/manifesto.json", "x")
                               .file("Manifesto.json", "x")
                               .file("x\\manifesto.json", "x")
                               .file("dati/app/a.txt", "ciao")
                               .manifesto(json)
                               .manifesto(test::testo_manifesto(secondo))
                               // Nothing after the first manifest is read, not even a damaged header.
                               .grezzi(Byte(512, 0x55))
                               .tar());
  auto r = leggi_manifesto(p, "");
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->creato, m.creato);

  const fs::path senza = cartella.percorso() / "b.tar.gz";
  // Here the decoys hold a valid manifest, so they are turned down for their names alone. The
  // backslash name is listed with a slash, which places it in a folder.
  test::scrivi_archivio(senza, CostruttoreTar()
                                   .file("./manifesto.json", json)
                                   .file("dati/manifesto.json", json)
                                   .file("Manifesto.json", json)
                                   .file("x\\manifesto.json", json)
                                   .tar());
  EXPECT_EQ(esito(senza), "manifesto_mancante");
  EXPECT_EQ(test::nomi_delle_voci(senza), (std::vector<std::string>{"./manifesto.json", "dati/manifesto.json", "Manifesto.json",
                                                   "x/manifesto.json"}));
}

TEST_F(LettoreArchivio, NomiLunghiEPaxRisolti) {
  const std::string lungo = "dati/app/" + std::string(120, 'n') + "/file.txt";
  const fs::path p = cartella.percorso() / "a.tar.gz";
  // Four ways for a name to arrive: the builder's own handling of a long one, 138 bytes here, a
  // GNU long name record before a shortened header, a directory entry, and a pax path that
  // replaces the header's name. The manifest is reachable only through the last, so the search has
  // to use resolved names.
  test::scrivi_archivio(p, CostruttoreTar()
                               .file(lungo, "abc")
                               .nome_lungo("dati/app/lungo-a-mano.txt")
                               .voce("dati/app/lungo-a-", '0', "x")
                               .voce("dati/app/cartella/", '5')
                               .pax({{"path", "manifesto.json"}})
                               .voce("PaxHeaders/altro", '0', json)
                               .tar());
  EXPECT_EQ(test::nomi_delle_voci(p), (std::vector<std::string>{lungo, "dati/app/lungo-a-mano.txt", "dati/app/cartella/",
                                               "manifesto.json"}));
  auto r = leggi_manifesto(p, "");
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(*r, m);
}

TEST_F(LettoreArchivio, SessioneRiusaLaChiaveDelloStessoArchivio) {
  const Byte tar = CostruttoreTar().manifesto(json).tar();
  const fs::path p = cartella.percorso() / "a.age";
  test::scrivi_archivio(p, tar, "pw");

  SessioneArchivio sessione;
  ASSERT_TRUE(leggi_manifesto(p, "pw", &sessione).ok());
  // The lookup takes path and password together; the next line shows that the same path with
  // another password finds nothing.
  ASSERT_TRUE(sessione.chiave(p, "pw").has_value());
  EXPECT_FALSE(sessione.chiave(p, "altra").has_value());
  // A wrong password never borrows the key of the right one.
  EXPECT_EQ(leggi_manifesto(p, "altra", &sessione).errore(), "password_errata_o_archivio_corrotto");

  // Second opening with the key kept: the same manifest.
  auto r = leggi_manifesto(p, "pw", &sessione);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(*r, m);

  // The archive replaced by another with the same password: the kept key no
  // longer fits, the password is tried afresh and the new key kept.
  const auto vecchia = *sessione.chiave(p, "pw");
  ManifestoLetto nuovo = m;
  nuovo.creato = "nuovo";
  test::scrivi_archivio(p, CostruttoreTar().manifesto(test::testo_manifesto(nuovo)).tar(), "pw");
  auto r2 = leggi_manifesto(p, "pw", &sessione);
  ASSERT_TRUE(r2.ok()) << r2.errore();
  EXPECT_EQ(r2->creato, "nuovo");
  EXPECT_NE(*sessione.chiave(p, "pw"), vecchia);
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

// A small archive whose manifest claims more bytes than the whole file can
// inflate to is refused at its header, with the reason, before any of it is
// held in memory.
TEST_F(LettoreArchivio, ManifestoOltreLaCapienzaDellArchivio) {
  // 64 shifted by 20 is 67108864, the figure expected in the message, while the entry really holds
  // two bytes.
  const std::uint64_t dichiarati = std::uint64_t{64} << 20;
  const Byte tar = CostruttoreTar().voce("manifesto.json", '0', "{}", 0, dichiarati).tar();
  const fs::path p = scrivi("piccolo.tar.gz", test::comprimi_gzip(tar));
  // Checks the premise: were the capacity as large as the declared size, the refusal tested below
  // would not apply.
  ASSERT_LT(capienza_tar(fs::file_size(p)), dichiarati);
  const std::string e = esito(p);
  // The comparison stops at the parenthesis because the capacity that follows depends on the size
  // of the compressed file.
  EXPECT_EQ(e.rfind("manifesto_non_valido: manifest of 67108864 bytes, more than the archive can hold (", 0), 0u)
      << e;
  // Half the range, expanded by any factor above two, no longer fits in 64 bits; the result must
  // then stay at the maximum, or a huge archive would seem to hold very little.
  EXPECT_EQ(capienza_tar(~std::uint64_t{0} / 2), ~std::uint64_t{0}) << "saturates, never wraps";
}

}  // namespace
}  // namespace parvex
