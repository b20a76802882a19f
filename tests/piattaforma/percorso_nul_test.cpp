#include "piattaforma/percorso_nul.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/console.h"
#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::piattaforma {
namespace {

// A path that, read up to its NUL, is `prima` (an existing file or folder,
// or a free name), followed by `dopo`.
fs::path con_nul(const fs::path& prima, const std::string& dopo) {
  fs::path::string_type s = prima.native();
  s.push_back(fs::path::value_type{0});
  s += percorso_da_testo(dopo).native();
  return fs::path(s);
}

std::string dettaglio(const std::string& errore) {
  const auto i = errore.find(": ");
  return i == std::string::npos ? "" : errore.substr(i + 2);
}

// Every call that takes a path refuses one holding a NUL with its own code
// and the same detail; without the refusal each would act on the path up to
// the NUL, which exists (or, for the creating calls, would be made).
TEST(PercorsoConNul, OgniChiamataLoRifiuta) {
  test::CartellaTemporanea t;
  const fs::path cartella = t.percorso() / "radice";
  fs::create_directories(cartella / "sotto");
  const fs::path file = t.percorso() / "a.txt";
  ASSERT_TRUE(scrivi_file_atomico(file, "ciao").ok());
  // A link for the calls that read or remove one, where the system makes
  // folder links (wine does not): the refusal needs none to be there.
  const bool con_collegamento = crea_collegamento_cartella(t.percorso() / "link", cartella).ok();
  const fs::path nuovo = t.percorso() / "nuovo";

  struct Caso {
    std::string nome;
    std::string codice;
    std::function<std::string()> chiama;  // the error, "" when the call succeeded
  };
  auto errore_di = [](const auto& r) { return r.ok() ? std::string() : r.errore(); };
  const std::vector<Caso> casi = {
      {"elenca_cartella", "cartella_illeggibile", [&] { return errore_di(elenca_cartella(con_nul(cartella, "/sotto"))); }},
      {"attributi", "percorso_illeggibile", [&] { return errore_di(attributi(con_nul(file, "/x"))); }},
      {"leggi_collegamento", "collegamento_illeggibile",
       [&] { return errore_di(leggi_collegamento(con_nul(t.percorso() / "link", "/x"))); }},
      {"crea_collegamento_cartella", "collegamento_non_creabile",
       [&] { return errore_di(crea_collegamento_cartella(con_nul(nuovo, "/x"), cartella)); }},
      {"crea_collegamento_cartella (destinazione)", "collegamento_non_creabile",
       [&] { return errore_di(crea_collegamento_cartella(nuovo, con_nul(cartella, "/x"))); }},
      {"rimuovi_collegamento", "non_cancellabile",
       [&] { return errore_di(rimuovi_collegamento(con_nul(t.percorso() / "link", "/x"))); }},
      {"imposta_modificato", "data_non_impostabile",
       [&] { return errore_di(imposta_modificato(con_nul(file, "/x"), 1000000000)); }},
      {"rinomina (da)", "rinomina_fallita", [&] { return errore_di(rinomina(con_nul(file, "/x"), nuovo)); }},
      {"rinomina (a)", "rinomina_fallita", [&] { return errore_di(rinomina(file, con_nul(nuovo, "/x"))); }},
      {"copia_file (da)", "copia_fallita", [&] { return errore_di(copia_file(con_nul(file, "/x"), nuovo)); }},
      {"copia_file (a)", "copia_fallita", [&] { return errore_di(copia_file(file, con_nul(nuovo, "/x"))); }},
      {"File::apri lettura", "file_non_apribile",
       [&] { return errore_di(File::apri(con_nul(file, "/x"), File::Modo::lettura)); }},
      {"File::apri crea_esclusivo", "file_non_apribile",
       [&] { return errore_di(File::apri(con_nul(nuovo, "/x"), File::Modo::crea_esclusivo)); }},
      {"File::apri crea_o_tronca", "file_non_apribile",
       [&] { return errore_di(File::apri(con_nul(file, "/x"), File::Modo::crea_o_tronca)); }},
      {"File::apri aggiunta", "file_non_apribile",
       [&] { return errore_di(File::apri(con_nul(file, "/x"), File::Modo::aggiunta)); }},
      {"leggi_file", "file_non_apribile", [&] { return errore_di(leggi_file(con_nul(file, "/x"))); }},
      {"scrivi_file_atomico", "file_non_apribile",
       [&] { return errore_di(scrivi_file_atomico(con_nul(nuovo, "/x"), "no")); }},
      {"spazio_libero", "spazio_non_leggibile", [&] { return errore_di(spazio_libero(con_nul(cartella, "/x"))); }},
      {"esegui_processo (cartella)", "processo_non_avviabile",
       [&] {
         const auto programma = strumento_di_sistema("cmd") ? strumento_di_sistema("cmd") : trova_in_path("true");
         if (!programma) return std::string("nessun programma per la prova: ");
         OpzioniProcesso o;
         o.cartella = con_nul(cartella, "/x");
         return errore_di(esegui_processo(*programma, {}, o));
       }},
      {"apri_console (cartella)", "console_non_avviabile",
       [&] { return errore_di(apri_console("exit 0", con_nul(cartella, "/x"), t.percorso() / "uscita.txt")); }},
  };
  for (const auto& c : casi) {
    const std::string e = c.chiama();
    EXPECT_EQ(e.substr(0, e.find(':')), c.codice) << c.nome << ": " << e;
    EXPECT_EQ(dettaglio(e), PERCORSO_CON_NUL) << c.nome << ": " << e;
  }
  EXPECT_FALSE(rimuovi_se_abbandonato(con_nul(file, "/x")));
  EXPECT_FALSE(percorso_con_nul(file));
  EXPECT_TRUE(percorso_con_nul(con_nul(file, "")));

  // Nothing was made, changed or removed at the paths up to the NUL.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(nuovo, ec))) << "made at the path before the NUL";
  EXPECT_EQ(*leggi_file(file), "ciao");
  EXPECT_NE(attributi(file)->modificato, 1000000000u);
  if (con_collegamento) {
    EXPECT_TRUE(attributi(t.percorso() / "link")->collegamento);
  }
}

// A child process is refused before anything starts when its program, one
// of its arguments or its working folder holds a NUL: the system would
// start it with the text up to the NUL, which here would run and succeed.
TEST(PercorsoConNul, ProcessoNonAvviato) {
  test::CartellaTemporanea t;
  const bool windows = sistema_windows();
  const auto programma = windows ? strumento_di_sistema("cmd") : trova_in_path("sh");
  ASSERT_TRUE(programma) << "nessun interprete per la prova";
  const std::vector<std::string> prima = windows ? std::vector<std::string>{"/d", "/c"} : std::vector<std::string>{"-c"};
  auto argomenti = [&](const std::string& comando) {
    auto a = prima;
    a.push_back(comando);
    return a;
  };
  OpzioniProcesso nella_cartella;
  nella_cartella.cartella = t.percorso();
  // Without a NUL the same start runs.
  auto buono = esegui_processo(*programma, argomenti("exit 0"), nella_cartella);
  ASSERT_TRUE(buono.ok()) << buono.errore();
  EXPECT_EQ(buono->codice, 0);

  struct Caso {
    std::string nome;
    fs::path programma;
    std::vector<std::string> argomenti;
    std::optional<fs::path> cartella;
    std::string dettaglio;
  };
  const std::string argomento_nul = "un argomento contiene un carattere NUL";
  const std::vector<Caso> casi = {
      {"programma", con_nul(*programma, "x"), argomenti("exit 0"), t.percorso(), PERCORSO_CON_NUL},
      {"cartella", *programma, argomenti("exit 0"), con_nul(t.percorso(), "x"), PERCORSO_CON_NUL},
      {"argomento", *programma, argomenti(std::string("exit 0\0 1", 9)), t.percorso(), argomento_nul},
      {"primo argomento", *programma, [&] {
         auto a = argomenti("exit 0");
         a.front() += std::string("\0x", 2);
         return a;
       }(), t.percorso(), argomento_nul},
  };
  for (const auto& c : casi) {
    OpzioniProcesso o;
    o.cartella = c.cartella;
    auto r = esegui_processo(c.programma, c.argomenti, o);
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_EQ(r.errore().substr(0, r.errore().find(':')), "processo_non_avviabile") << c.nome << ": " << r.errore();
    EXPECT_EQ(dettaglio(r.errore()), c.dettaglio) << c.nome << ": " << r.errore();
  }
}

}  // namespace
}  // namespace parvex::piattaforma
