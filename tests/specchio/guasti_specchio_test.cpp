// The mirror run and the decryption under file faults: a full disk, reads
// that fail, sources that disappear, renames that fail. The failing file is
// listed with its reason, the older copy stays as it was, no temporary file
// is left, and the next run without faults brings the copy up to date.

#include "specchio/banco_specchio.h"
#include "specchio/interno.h"
#include "strati/age.h"
#include "supporto/guasti.h"

namespace parvex::specchio::test {
namespace {

using parvex::test::Guasti;
using Op = piattaforma::OperazioneFile;

// The test picks the way by size and password: a_blocchi gets a file of SOGLIA_BYTES_FILE bytes,
// the other two get 300000, and cifrata alone runs with a password and finds its copies under an
// added ".age".
enum class Via { intera, a_blocchi, cifrata };
enum class Caso { disco_pieno, lettura_fallita, sorgente_sparita, rinomina_fallita };

const char* nome_via(Via v) { return v == Via::intera ? "intera" : v == Via::a_blocchi ? "a_blocchi" : "cifrata"; }

// Faults go through a hook that outlives the object arming it, so a test arms it just before a run
// and clears it right after. The case's name is the folder holding its root "r", its mirror "dest"
// and its decrypted tree "chiaro".
class GuastiSpecchio : public Specchio {
 protected:
  void SetUp() override {
    Specchio::SetUp();
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    // Cleared here too, for a test left by an exception before its own reset: a hook may hold
    // references to that test's locals. It goes before the base TearDown, which must not run under
    // faults.
    piattaforma::imposta_guasti_per_prova({});
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    Specchio::TearDown();
  }
  // An empty password means a mirror in the clear. A file that fails does not fail the result: it
  // shows up in `falliti`.
  Risultato<EsitoSpecchio> corri(const std::string& caso, bool cifra) {
    auto ctx = avanzamento_muto();
    return esegui_specchio({percorso(caso + "/r")}, testo(caso + "/dest"), false, true, cifra ? "segreta" : "",
                           ctx);
  }
  // Uses the same password as `corri`, so it can read back what that wrote with `cifra` set.
  Risultato<EsitoSpecchio> decifra(const std::string& caso, const std::string& origine) {
    auto ctx = avanzamento_muto();
    return decifra_specchio(testo(caso + "/" + origine), testo(caso + "/chiaro"), "segreta", ctx);
  }
};

// One file of the mirror is being replaced when its copy fails; another,
// new, file is copied all the same.
TEST_F(GuastiSpecchio, CorsaConUnFileCheFallisce) {
  // The last three texts are handed to Guasti as the error to raise. This first one is only
  // expected in the outcome, since `disco_pieno` is given a byte count and no text.
  const std::string disco_pieno = "scrittura_fallita: No space left on device";
  const std::string io = "lettura_fallita: Input/output error";
  const std::string sparito = "file_non_apribile: No such file or directory";
  const std::string negato = "rinomina_fallita: Permission denied";
  // What the run lists for the file, by the way it is copied.
  const struct {
    Caso caso;
    // The same fault is worded differently by each way: the injected "rinomina_fallita: Permission
    // denied" is listed as "Permission denied" by intera and as "scrittura_fallita: Permission
    // denied" by the other two.
    std::string intera, a_blocchi, cifrata;
  } attesi[] = {
      {Caso::disco_pieno, "No space left on device", disco_pieno, "copia_fallita: " + disco_pieno},
      {Caso::lettura_fallita, "Input/output error", io, "copia_fallita: " + io},
      {Caso::sorgente_sparita, "No such file or directory", "lettura_fallita: No such file or directory",
       "lettura_fallita: No such file or directory"},
      {Caso::rinomina_fallita, "Permission denied", "scrittura_fallita: Permission denied",
       "scrittura_fallita: Permission denied"},
  };
  int n = 0;
  for (const Via via : {Via::intera, Via::a_blocchi, Via::cifrata}) {
    for (const auto& a : attesi) {
      // Three ways by four faults give folders c0 to c11, so no case finds the copies of an
      // earlier one.
      const std::string c = "c" + std::to_string(n++);
      SCOPED_TRACE(c + " " + nome_via(via));
      const bool cifra = via == Via::cifrata;
      const std::size_t dimensione = via == Via::a_blocchi ? SOGLIA_BYTES_FILE : 300000;
      const std::string age = cifra ? ".age" : "";
      scrivi(percorso(c + "/r/cambia/dati.bin"), parvex::test::dati_casuali(dimensione, 1), ORA);
      scrivi(percorso(c + "/r/altro.txt"), "altro", ORA);
      ASSERT_TRUE(corri(c, cifra).ok());
      const fs::path copia = percorso(c + "/dest/r/cambia/dati.bin" + age);
      // The bytes as they lie on disk, ciphertext for cifrata. age draws a new file key for each
      // encryption, so even the same content encrypted again would differ from these.
      const std::string prima = leggi(copia);
      const std::vector<std::string> file_prima = file_sotto(percorso(c + "/dest"));

      // Same length, other seed: the size cannot tell the two versions apart, the time ORA + 10
      // can.
      const std::string nuovo = parvex::test::dati_casuali(dimensione, 2);
      scrivi(percorso(c + "/r/cambia/dati.bin"), nuovo, ORA + 10);
      scrivi(percorso(c + "/r/nuovo.txt"), "nuovo", ORA);
      const fs::path sorgente = percorso(c + "/r/cambia/dati.bin");
      Guasti g;
      switch (a.caso) {
        case Caso::disco_pieno:
          // The limit is set on the temporary file beside the copy, in dest/r/cambia. The one for
          // nuovo.txt is made in dest/r and so is not touched. With 300000 bytes the limit is
          // 100000, which the copy passes partway.
          g.disco_pieno(Guasti::in_cartella(copia.parent_path(), ".parvex-", ".tmp"), dimensione / 3);
          break;
        case Caso::lettura_fallita: g.letture(Guasti::percorso(sorgente), 1, 1, io); break;
        // The source stays on disk and only its opening fails, so the listing still finds it and
        // the run has a failure to report.
        case Caso::sorgente_sparita: g.fallisce(Op::apri, Guasti::percorso(sorgente), sparito); break;
        // Matched on the final name, which is the target of the rename: the new content is already
        // written when this fails.
        case Caso::rinomina_fallita: g.fallisce(Op::rinomina, Guasti::percorso(copia), negato); break;
      }
      g.attiva();
      auto e = corri(c, cifra);
      // Cleared before the checks, which read files themselves, and before an ASSERT can leave the
      // test.
      piattaforma::imposta_guasti_per_prova({});
      ASSERT_TRUE(e.ok()) << e.errore();
      const std::string& motivo = via == Via::intera ? a.intera : via == Via::a_blocchi ? a.a_blocchi : a.cifrata;
      EXPECT_EQ(e->falliti, (std::vector<std::string>{testo_chiave(c + "/r", "cambia/dati.bin") + ": " + motivo}));
      // The one copied is nuovo.txt; altro.txt is unchanged since the first run and does not
      // count.
      EXPECT_EQ(e->copiati, 1u) << "the other file is copied all the same";
      EXPECT_EQ(leggi(copia), prima) << "the older copy stays as it was";
      // Had the old content taken the time ORA + 10, the next run would take it for up to date.
      EXPECT_EQ(modificato(copia), ORA);
      // The whole listing is compared, so a leftover ".tmp" would show as an extra name.
      std::vector<std::string> attesi_dopo = file_prima;
      attesi_dopo.push_back("r/nuovo.txt" + age);
      std::sort(attesi_dopo.begin(), attesi_dopo.end());
      EXPECT_EQ(file_sotto(percorso(c + "/dest")), attesi_dopo) << "no temporary file is left";

      auto dopo = corri(c, cifra);
      ASSERT_TRUE(dopo.ok()) << dopo.errore();
      EXPECT_TRUE(dopo->falliti.empty());
      // Only dati.bin is still behind: nuovo.txt was copied in the run with the fault.
      EXPECT_EQ(dopo->copiati, 1u);
      if (cifra) {
        auto d = decifra(c, "dest");
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(d->falliti.empty());
        EXPECT_EQ(leggi(percorso(c + "/chiaro/r/cambia/dati.bin")), nuovo);
      } else {
        EXPECT_EQ(leggi(copia), nuovo);
      }
      EXPECT_EQ(modificato(copia), ORA + 10);
    }
  }
}

// A source that shrinks while it is copied: the copy holds what the file
// held when its end was read, and carries the time of the listing, so the
// next run sees the source's new time and copies it again.
TEST_F(GuastiSpecchio, SorgenteCheSiAccorciaDuranteLaCopia) {
  int n = 0;
  for (const Via via : {Via::intera, Via::a_blocchi, Via::cifrata}) {
    const std::string c = "s" + std::to_string(n++);
    SCOPED_TRACE(nome_via(via));
    const bool cifra = via == Via::cifrata;
    const std::size_t dimensione = via == Via::a_blocchi ? SOGLIA_BYTES_FILE : 300000;
    const fs::path sorgente = percorso(c + "/r/dati.bin");
    const std::string dati = parvex::test::dati_casuali(dimensione, 1);
    scrivi(sorgente, dati, ORA);
    // The file is cut to a third when its first read comes.
    piattaforma::imposta_guasti_per_prova([&, tagliato = false](Op op, const fs::path& p) mutable {
      // The hook returns no fault, so the read goes on against the shortened file. By the first
      // read the listing is done, with the full size and the time ORA.
      if (op == Op::leggi && p == sorgente && !tagliato) {
        tagliato = true;
        fs::resize_file(p, dimensione / 3);
      }
      return std::optional<piattaforma::Guasto>{};
    });
    auto e = corri(c, cifra);
    piattaforma::imposta_guasti_per_prova({});
    ASSERT_TRUE(e.ok()) << e.errore();
    EXPECT_TRUE(e->falliti.empty());
    // Counts plain bytes, so cifrata gives 100000 as well, though its age file is longer.
    EXPECT_EQ(e->bytes_scritti, dimensione / 3);
    const std::string age = cifra ? ".age" : "";
    EXPECT_EQ(file_sotto(percorso(c + "/dest")), (std::vector<std::string>{"r/dati.bin" + age}));
    if (!cifra) {
      EXPECT_EQ(leggi(percorso(c + "/dest/r/dati.bin")), dati.substr(0, dimensione / 3));
    }

    // The cut moved the source's time: the next run copies it again.
    ASSERT_TRUE(piattaforma::imposta_modificato(sorgente, ORA + 20).ok());
    auto dopo = corri(c, cifra);
    ASSERT_TRUE(dopo.ok());
    EXPECT_EQ(dopo->copiati, 1u);
    // The time was set by hand because the cut leaves the clock's time on the source, which cannot
    // be compared exactly.
    EXPECT_EQ(modificato(percorso(c + "/dest/r/dati.bin" + age)), ORA + 20);
  }
}

// The decryption writes over a plain file of the same name only once the
// new content is whole and authenticated.
TEST_F(GuastiSpecchio, DecifraturaConUnFileCheFallisce) {
  const std::string disco_pieno = "scrittura_fallita: No space left on device";
  const std::string io = "lettura_fallita: Input/output error";
  const struct {
    const char* nome;
    // Arms the faults for one case, on the encrypted source or on the plain output.
    std::function<void(Guasti&, const fs::path& sorgente, const fs::path& uscita)> guasto;
    std::string motivo;  // empty: only its first word is checked
    // Start of the reason, compared when `motivo` is empty and the rest of the text is left open.
    std::string inizio;
  } casi[] = {
      {"disco pieno",
       [](Guasti& g, const fs::path&, const fs::path& u) {
         // Again just the folder of b.bin: a.txt is written one level up and must still succeed.
         g.disco_pieno(Guasti::in_cartella(u.parent_path(), ".parvex-", ".tmp"), 100000);
       },
       "copia_fallita: " + disco_pieno, ""},
      {"lettura fallita",
       [&](Guasti& g, const fs::path& s, const fs::path&) { g.letture(Guasti::percorso(s), 2, 2, io); },
       "", "copia_fallita: "},
      {"intestazione illeggibile",
       [&](Guasti& g, const fs::path& s, const fs::path&) { g.letture(Guasti::percorso(s), 1, 0, io); },
       "lettura_fallita: Input/output error", ""},
      {"sorgente sparita",
       [](Guasti& g, const fs::path& s, const fs::path&) {
         g.fallisce(Op::apri, Guasti::percorso(s), "file_non_apribile: No such file or directory");
       },
       "lettura_fallita: No such file or directory", ""},
      {"sorgente accorciata",
       [](Guasti& g, const fs::path& s, const fs::path&) { g.letture(Guasti::percorso(s), 2, 2); }, "",
       "copia_fallita: "},
      {"rinomina fallita",
       [](Guasti& g, const fs::path&, const fs::path& u) {
         g.fallisce(Op::rinomina, Guasti::percorso(u), "rinomina_fallita: Permission denied");
       },
       "scrittura_fallita: Permission denied", ""},
  };
  int n = 0;
  for (const auto& caso : casi) {
    const std::string c = "d" + std::to_string(n++);
    SCOPED_TRACE(caso.nome);
    scrivi(percorso(c + "/r/a.txt"), "alfa", ORA);
    // age seals data in pieces of 65536 bytes, so this takes five: four make 262144 and 37856 are
    // left. A fault can thus come after earlier pieces were decrypted, and the old output must
    // survive that too.
    const std::string grande = parvex::test::dati_casuali(300000, 3);
    scrivi(percorso(c + "/r/sub/b.bin"), grande, ORA);
    ASSERT_TRUE(corri(c, true).ok());
    const fs::path uscita = percorso(c + "/chiaro/r/sub/b.bin");
    // Carries the same time as the source, yet the last run below must still replace it.
    scrivi(uscita, "vecchio", ORA);

    const fs::path sorgente = percorso(c + "/dest/r/sub/b.bin.age");
    Guasti g;
    caso.guasto(g, sorgente, uscita);
    g.attiva();
    auto d = decifra(c, "dest");
    piattaforma::imposta_guasti_per_prova({});
    ASSERT_TRUE(d.ok()) << d.errore();
    ASSERT_EQ(d->falliti.size(), 1u);
    // The failure is listed under the encrypted source's path, not the output's.
    const std::string inizio = testo_chiave(c + "/dest", "r/sub/b.bin.age") + ": ";
    if (!caso.motivo.empty()) {
      EXPECT_EQ(d->falliti[0], inizio + caso.motivo);
    } else {
      // `rfind` from position 0 can match only at the start, so 0 means "begins with".
      EXPECT_EQ(d->falliti[0].rfind(inizio + caso.inizio, 0), 0u) << d->falliti[0];
    }
    EXPECT_EQ(d->copiati, 1u);
    EXPECT_EQ(leggi(uscita), "vecchio") << "the plain file of that name stays as it was";
    EXPECT_EQ(file_sotto(percorso(c + "/chiaro")), (std::vector<std::string>{"r/a.txt", "r/sub/b.bin"}))
        << "no temporary file is left";

    // The same mirror and output folder, now without faults: the failed run must leave nothing
    // that hinders this one.
    auto dopo = decifra(c, "dest");
    ASSERT_TRUE(dopo.ok());
    EXPECT_TRUE(dopo->falliti.empty());
    EXPECT_EQ(leggi(uscita), grande);
  }
}

}  // namespace
}  // namespace parvex::specchio::test
