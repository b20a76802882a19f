// Trees made by the other system's rules, mirrored (plain and encrypted)
// and decrypted: every file copied under its own name, or left out and
// listed in `falliti` with its reason; never one copy for two files, never
// a copy over another one.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "comune/utf8.h"
#include "piattaforma/nomi_file.h"
#include "specchio/banco_specchio.h"
#include "strati/age.h"
#include "supporto/albero_linux.h"
#include "supporto/costruttore_archivi.h"

namespace parvex::specchio::test {
namespace {

namespace pf = piattaforma;
using parvex::test::AlberoLinux;

struct Riga {
  std::string nome;  // below the root, "/"-separated, the bytes as they are
  std::string contenuto;
  // The reason it is left out, by this system's rules ("" when it is copied).
  std::string motivo_windows, motivo_linux;
};

// The tree of a Linux machine.
const std::vector<Riga>& albero() {
  static const std::vector<Riga> r = {
      {"README.md", "uno", "", ""},
      {"Readme.md", "due", "maiuscole_in_conflitto", ""},
      {"Src/a.txt", "a", "", ""},
      {"src/b.txt", "b", "maiuscole_in_conflitto", ""},
      {"CON", "c", "nome_riservato", ""},
      {"con.txt", "c2", "nome_riservato", ""},
      {"punto.", "p", "fine_non_ammessa", ""},
      {"spazio ", "s", "fine_non_ammessa", ""},
      {"a?b", "q", "carattere_non_ammesso", ""},
      {"a|b", "v", "carattere_non_ammesso", ""},
      {"a:b", "d", "carattere_non_ammesso", ""},
      {"a\\b", "barra", "carattere_non_ammesso", ""},
      {"a/b", "vera", "", ""},
      // Names that are not UTF-8 (a Linux machine alone holds them): two
      // that read as one text are left out, one on its own is kept as it is.
      {"x\xff", "ff", "", "nome_non_valido"},
      {"x\xfe", "fe", "", "nome_non_valido"},
      {"y\xfd", "fd", "", ""},
      {"ok.txt", "ok", "", ""},
      // A name that fits, and whose encrypted copy (".age" appended) does not.
      {"l/" + std::string(252, 'l'), "lungo", "", ""},
  };
  return r;
}

class SpecchioAltroSistema : public Specchio {
 protected:
  void SetUp() override {
    Specchio::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
    if (!radice_.disponibile()) GTEST_SKIP() << "no Linux shell to make the tree with";
    for (const auto& r : albero()) {
      // Names that are not UTF-8 cannot be handed to the shell through the
      // Windows calls: wine would not show them as they are either.
      if (!presente(r)) continue;
      radice_.scrivi(r.nome, r.contenuto, ORA);
    }
  }
  void TearDown() override {
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    Specchio::TearDown();
  }

  static bool troppo_lungo_cifrato(const Riga& r) {
    return r.nome.size() - (r.nome.rfind('/') + 1) + 4 > pf::NOME_MASSIMO;
  }
  // Encrypted, a copy's name ends in ".age": a dot or blank at the end of
  // the file's own name is no longer at the end of the copy's.
  static std::string motivo(const Riga& r, bool cifrato = false) {
    const std::string& m = pf::sistema_windows() ? r.motivo_windows : r.motivo_linux;
    if (cifrato && m.empty() && troppo_lungo_cifrato(r)) return "nome_troppo_lungo";
    return cifrato && m == "fine_non_ammessa" ? std::string() : m;
  }
  static bool presente(const Riga& r) { return !pf::sistema_windows() || utf8_valido(r.nome); }

  Risultato<EsitoSpecchio> specchia(const std::string& password) {
    auto ctx = avanzamento_muto();
    return esegui_specchio({radice_.percorso()}, testo("dest"), false, true, password, ctx);
  }

  // The failures by the name below the folder `cartella`, each with its code.
  static std::multimap<std::string, std::string> motivi(const std::vector<std::string>& falliti, const fs::path& cartella) {
    std::multimap<std::string, std::string> out;
    const std::string inizio = pf::testo_percorso(cartella) + std::string(1, fs::path::preferred_separator);
    for (const auto& f : falliti) {
      if (f.rfind(inizio, 0) != 0) {
        ADD_FAILURE() << "not a path below " << inizio << ": " << f;
        out.emplace(f, "?");
        continue;
      }
      const std::string resto = f.substr(inizio.size());
      // "{name}: {code}[: {detail}]": the name may hold ": " itself.
      for (std::size_t i = resto.find(": "); i != std::string::npos; i = resto.find(": ", i + 1)) {
        const std::string codice = Errore{resto.substr(i + 2)}.codice();
        if (codice.find('_') != std::string::npos) {
          out.emplace(resto.substr(0, i), codice);
          break;
        }
      }
    }
    return out;
  }

  std::multimap<std::string, std::string> attesi(bool cifrato = false) const {
    std::multimap<std::string, std::string> out;
    for (const auto& r : albero())
      if (presente(r) && !motivo(r, cifrato).empty())
        out.emplace(pf::testo_percorso(pf::percorso_da_testo(r.nome)), motivo(r, cifrato));
    return out;
  }

  // The copy of each file that is copied, byte for byte, and nothing else;
  // `decifrate`: the files of an encrypted mirror, decrypted.
  void copie_intere(const fs::path& cartella, const std::string& suffisso, bool cifrate, bool decifrate = false) {
    std::vector<std::string> attese;
    for (const auto& r : albero()) {
      if (!presente(r) || !motivo(r, cifrate).empty() || (decifrate && !motivo(r, true).empty())) continue;
      attese.push_back(r.nome + suffisso);
      const fs::path copia = cartella / pf::percorso_da_testo(r.nome + suffisso);
      if (cifrate) {
        auto dati = pf::leggi_file(copia);
        ASSERT_TRUE(dati.ok()) << r.nome;
        EXPECT_EQ(dati->rfind("age-encryption.org/v1", 0), 0u) << r.nome;
      } else {
        EXPECT_EQ(leggi(copia), r.contenuto) << r.nome;
      }
    }
    std::sort(attese.begin(), attese.end());
    EXPECT_EQ(file_sotto(cartella), attese);
  }

  AlberoLinux radice_;
};

TEST_F(SpecchioAltroSistema, InChiaro) {
  auto e = specchia("");
  ASSERT_TRUE(e.ok()) << e.errore();
  const fs::path sotto = percorso("dest") / pf::percorso_da_testo(nome_sottocartella(radice_.percorso()));
  EXPECT_EQ(motivi(e->falliti, radice_.percorso()), attesi());
  copie_intere(sotto, "", false);
  // The next run finds the same: nothing taken for copied, nothing deleted.
  auto di_nuovo = specchia("");
  ASSERT_TRUE(di_nuovo.ok());
  EXPECT_EQ(di_nuovo->copiati, 0u);
  EXPECT_EQ(di_nuovo->eliminati, 0u);
  EXPECT_EQ(motivi(di_nuovo->falliti, radice_.percorso()), attesi());
  copie_intere(sotto, "", false);
}

TEST_F(SpecchioAltroSistema, CifratoEDecifrato) {
  auto e = specchia("segreta");
  ASSERT_TRUE(e.ok()) << e.errore();
  const fs::path sotto = percorso("dest") / pf::percorso_da_testo(nome_sottocartella(radice_.percorso()));
  EXPECT_EQ(motivi(e->falliti, radice_.percorso()), attesi(true));
  copie_intere(sotto, ".age", true);
  auto ctx = avanzamento_muto();
  auto d = decifra_specchio(pf::testo_percorso(sotto), testo("chiaro"), "segreta", ctx);
  ASSERT_TRUE(d.ok()) << d.errore();
  // What the encrypted copy could hold and a plain file cannot.
  std::multimap<std::string, std::string> attesi_age;
  for (const auto& r : albero())
    if (presente(r) && motivo(r, true).empty() && !motivo(r).empty())
      attesi_age.emplace(pf::testo_percorso(pf::percorso_da_testo(r.nome + ".age")), motivo(r));
  EXPECT_EQ(motivi(d->falliti, sotto), attesi_age);
  copie_intere(percorso("chiaro"), "", false, true);
}

// A mirror made on Linux, decrypted here: the names this system cannot hold
// are left out with their reasons, never one written over another.
TEST_F(SpecchioAltroSistema, DecifraUnoSpecchioDiLinux) {
  AlberoLinux di_linux;
  for (const auto& r : albero()) {
    if (!presente(r) || troppo_lungo_cifrato(r)) continue;
    const auto age = parvex::test::cifra_age(parvex::test::byte_di(r.contenuto), "segreta");
    di_linux.scrivi(r.nome + ".age", std::string(age.begin(), age.end()), ORA);
  }
  auto ctx = avanzamento_muto();
  auto d = decifra_specchio(pf::testo_percorso(di_linux.percorso()), testo("chiaro"), "segreta", ctx);
  ASSERT_TRUE(d.ok()) << d.errore();
  std::multimap<std::string, std::string> attesi_age;
  for (const auto& r : albero())
    if (presente(r) && !troppo_lungo_cifrato(r) && !motivo(r).empty())
      attesi_age.emplace(pf::testo_percorso(pf::percorso_da_testo(r.nome + ".age")), motivo(r));
  EXPECT_EQ(motivi(d->falliti, di_linux.percorso()), attesi_age);
  copie_intere(percorso("chiaro"), "", false, true);
}

// A name that is not UTF-8, renamed to another such name that reads as the
// same text: the copy under the old name is no copy of it. The file is
// copied under its new name, the old copy deleted as gone.
TEST_F(SpecchioAltroSistema, NomeNonUtf8RinominatoCopiatoDiNuovo) {
  if (pf::sistema_windows()) GTEST_SKIP() << "names that are not UTF-8 are Linux names";
  auto e = specchia("");
  ASSERT_TRUE(e.ok()) << e.errore();
  const fs::path sotto = percorso("dest") / pf::percorso_da_testo(nome_sottocartella(radice_.percorso()));
  fs::rename(radice_.percorso() / fs::path("y\xfd"), radice_.percorso() / fs::path("y\xfc"));
  auto di_nuovo = specchia("");
  ASSERT_TRUE(di_nuovo.ok());
  EXPECT_EQ(di_nuovo->copiati, 1u);
  EXPECT_EQ(di_nuovo->eliminati, 1u);
  EXPECT_EQ(leggi(sotto / fs::path("y\xfc")), "fd");
  EXPECT_FALSE(fs::exists(sotto / fs::path("y\xfd")));
}

}  // namespace
}  // namespace parvex::specchio::test
