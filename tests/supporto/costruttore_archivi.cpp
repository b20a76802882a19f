/*
 * Builds tar bytes in memory and wraps them in gzip and age for tests. Each CostruttoreTar call
 * appends whole records to one buffer, so call order is archive order, and tar() hands out a copy
 * with the end marker. Plain entries and the outer layers go through the program's own writers,
 * while crafted entries are put together from a header and raw bytes. nomi_delle_voci goes the
 * other way and reads an archive back through the program's reader.
 */
#include "supporto/costruttore_archivi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "comune/json.h"
#include "archivio/lettore.h"
#include "piattaforma/piattaforma.h"
#include "strati/age.h"
#include "strati/flusso.h"
#include "strati/gzip.h"
#include "strati/tar.h"

namespace parvex::test {

namespace {

void aggiungi(Byte& a, std::span<const std::uint8_t> b) { a.insert(a.end(), b.begin(), b.end()); }

// The outer modulo turns a full block of padding into none: 5 bytes get 507 zeros, 512 bytes get
// 0.
void aggiungi_con_riempimento(Byte& a, std::string_view dati) {
  a.insert(a.end(), dati.begin(), dati.end());
  a.resize(a.size() + (strati::BLOCCO_TAR - dati.size() % strati::BLOCCO_TAR) % strati::BLOCCO_TAR, 0);
}

}  // namespace

Byte byte_di(std::string_view testo) { return Byte(testo.begin(), testo.end()); }

CostruttoreTar& CostruttoreTar::file(std::string_view nome, std::string_view dati, std::uint64_t mtime) {
  // The writer fills a sink of its own, and the finished entry is then appended after whatever
  // earlier calls left.
  strati::ScrittoreMemoria m;
  strati::ScrittoreTar t(m);
  EXPECT_TRUE(t.inizia_voce(nome, dati.size(), mtime).ok());
  EXPECT_TRUE(t.scrivi_dati(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(dati.data()),
                                                          dati.size()))
                  .ok());
  EXPECT_TRUE(t.fine_voce().ok());
  aggiungi(dati_, m.dati);
  return *this;
}

CostruttoreTar& CostruttoreTar::manifesto(std::string_view dati) { return file("manifesto.json", dati, 0); }

CostruttoreTar& CostruttoreTar::voce(std::string_view nome_campo, char tipo, std::string_view dati,
                                     std::uint64_t mtime, std::optional<std::uint64_t> dimensione) {
  // Only the header takes `dimensione`; the padding follows the real data. With 4 bytes and a
  // `dimensione` of 1000, the header says 1000 but a single block follows.
  aggiungi(dati_, strati::intestazione_tar(nome_campo, dimensione.value_or(dati.size()), mtime, tipo));
  aggiungi_con_riempimento(dati_, dati);
  return *this;
}

CostruttoreTar& CostruttoreTar::nome_lungo(std::string_view nome) {
  std::string corpo(nome);
  // The record's size counts the closing NUL, so a name of 120 bytes gives 121.
  corpo += '\0';
  return voce("././@LongLink", 'L', corpo);
}

CostruttoreTar& CostruttoreTar::pax(const std::vector<std::pair<std::string, std::string>>& campi) {
  std::string corpo;
  for (const auto& [chiave, valore] : campi) {
    // "<length> <key>=<value>\n", the length counting its own digits.
    const std::string resto = " " + chiave + "=" + valore + "\n";
    // Starts from a one-digit length and grows until the number agrees with itself. For path=a/b
    // `resto` has 10 bytes: 11 fails, since 2 digits and 10 bytes make 12, and 12 holds.
    std::size_t n = resto.size() + 1;
    while (std::to_string(n).size() + resto.size() != n) ++n;
    corpo += std::to_string(n) + resto;
  }
  return voce("././@PaxHeader", 'x', corpo);
}

CostruttoreTar& CostruttoreTar::grezzi(std::span<const std::uint8_t> dati) {
  aggiungi(dati_, dati);
  return *this;
}

CostruttoreTar& CostruttoreTar::intestazione(std::string_view nome_campo, std::uint64_t dimensione, char tipo,
                                             const std::function<void(std::array<std::uint8_t, 512>&)>& modifica,
                                             bool ricalcola) {
  auto h = strati::intestazione_tar(nome_campo, dimensione, 0, tipo);
  if (modifica) modifica(h);
  if (ricalcola) {
    // The tar checksum is summed with its own field, 8 bytes at offset 148, taken as spaces, so
    // the old value must be blanked first.
    std::memset(h.data() + 148, ' ', 8);
    unsigned somma = 0;
    for (auto b : h) somma += b;
    char campo[9];
    // Seven octal digits and the NUL fill the 8 bytes exactly. The largest sum, 512 * 255 =
    // 130560, needs only six digits.
    std::snprintf(campo, sizeof campo, "%07o", somma);
    std::memcpy(h.data() + 148, campo, 8);
  }
  aggiungi(dati_, h);
  return *this;
}

CostruttoreTar& CostruttoreTar::senza_fine() {
  fine_ = false;
  return *this;
}

Byte CostruttoreTar::tar() const {
  // The marker goes on a copy, so tar() can be called again and more entries added afterwards.
  Byte t = dati_;
  if (fine_) t.resize(t.size() + 2 * strati::BLOCCO_TAR, 0);
  return t;
}

Byte comprimi_gzip(std::span<const std::uint8_t> dati) {
  strati::ScrittoreMemoria m;
  auto g = strati::CompressoreGzip::crea(m, 1);
  EXPECT_TRUE(g->scrivi(dati).ok());
  // Must come before m.dati is read: the gzip trailer can be written only once all the input is
  // in.
  EXPECT_TRUE(g->chiudi().ok());
  return m.dati;
}

Byte cifra_age(std::span<const std::uint8_t> dati, std::string_view password, int log2_n) {
  strati::ScrittoreMemoria m;
  auto c = strati::CifratoreAge::crea(m, password, log2_n);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.errore());
  // EXPECT_TRUE lets the function go on, so this return keeps the failed result from being
  // dereferenced.
  if (!c.ok()) return {};
  EXPECT_TRUE((*c)->scrivi(dati).ok());
  EXPECT_TRUE((*c)->chiudi().ok());
  return m.dati;
}

// Each "A" stands for six zero bits, and adding 5 rounds the division up: 1 byte gives 13 / 6 = 2
// characters.
std::string base64_zeri(std::size_t byte) { return std::string((byte * 8 + 5) / 6, 'A'); }

Byte age_con_intestazione(std::string_view stanze, std::span<const std::uint8_t> dopo) {
  Byte b = byte_di("age-encryption.org/v1\n" + std::string(stanze) + "--- " + base64_zeri(32) + "\n");
  b.resize(b.size() + 16, 0x42);  // payload nonce
  aggiungi(b, dopo);
  return b;
}

Byte tronca(std::span<const std::uint8_t> dati, std::size_t n) {
  return Byte(dati.begin(), dati.begin() + static_cast<std::ptrdiff_t>(std::min(n, dati.size())));
}

// A failed ASSERT returns from this function alone; the caller carries on unless it checks for the
// failure.
void scrivi_file(const std::filesystem::path& percorso, std::span<const std::uint8_t> dati) {
  auto f = piattaforma::File::apri(percorso, piattaforma::File::Modo::crea_o_tronca);
  ASSERT_TRUE(f.ok()) << f.errore();
  ASSERT_TRUE(f->scrivi(dati.data(), dati.size()).ok());
  ASSERT_TRUE(f->chiudi().ok());
}

void scrivi_archivio(const std::filesystem::path& percorso, std::span<const std::uint8_t> tar,
                     std::string_view password) {
  Byte gz = comprimi_gzip(tar);
  if (password.empty()) {
    scrivi_file(percorso, gz);
  } else {
    scrivi_file(percorso, cifra_age(gz, password));
  }
}

std::string testo_manifesto(const ManifestoLetto& m) { return json_indentato(json_manifesto_letto(m)); }

std::vector<std::string> nomi_delle_voci(const std::filesystem::path& archivio, std::string_view password,
                                         bool solo_file) {
  std::vector<std::string> n;
  auto f = apri_archivio(archivio, password);
  EXPECT_TRUE(f.ok()) << f.errore();
  if (!f.ok()) return n;
  CamminoVoci c(**f);
  for (;;) {
    auto v = c.prossima();
    EXPECT_TRUE(v.ok()) << v.errore();
    // Stops at an error, already reported above, or at the empty optional that marks the end;
    // either way the names gathered so far are returned.
    if (!v.ok() || !*v) return n;
    // Old tar headers mark a regular file with a NUL typeflag instead of '0'.
    if (!solo_file || (*v)->tipo == '0' || (*v)->tipo == '\0') n.push_back((*v)->nome);
  }
}

ManifestoLetto manifesto_di_prova(std::string creato) {
  ManifestoLetto m;
  m.versione = 1;
  m.modo = "completo";
  m.creato = std::move(creato);
  m.utente_origine = "dev";
  m.radici = {RadiceLetta{"app", "C:\\Users\\dev\\app", std::nullopt, {}}};
  // Goes with a tar entry made by file("dati/app/a.txt", "ciao", 1700000000), whose data is 4
  // bytes long.
  m.indice = {VoceIndiceLetta{"dati/app/a.txt", 4, 1700000000}};
  return m;
}

}  // namespace parvex::test
