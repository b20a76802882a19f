// Every command that takes a path, called with a path that holds a NUL byte:
// such a path names no file, so each answers as for a path that does not
// exist or cannot be read, and nothing is made, changed or removed at the
// path the text names up to the NUL. Each call runs in a child process under
// a cap on its memory, so that a walk that runs away fails the test instead
// of taking the machine.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "comandi/banco_comandi.h"
#include "installazione/ambiente_prova.h"
#include "registro/avanzamento.h"
#include "strati/age.h"

namespace parvex::test {
namespace {

const std::string SEGRETO = "PAROLA-SEGRETISSIMA-7431";

// Room for the call beyond what the process already takes.
constexpr std::uint64_t MEMORIA_IN_PIU = 1ull << 30;
// A call that has not answered by then never will.
constexpr unsigned SECONDI_AL_MASSIMO = 300;

struct Esito {
  bool finito = false;  // the child answered and ended by itself
  bool errore = false;
  std::string testo;
  std::string come;  // how the child ended, when it did not answer
};

std::uint64_t memoria_del_processo() {
  std::ifstream f("/proc/self/statm");
  std::uint64_t pagine = 0;
  f >> pagine;
  return pagine * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `chiamata` in a child process whose address space is capped and
// hands back its answer.
Esito in_un_figlio(const std::function<std::pair<bool, std::string>()>& chiamata) {
  int tubo[2];
  if (::pipe(tubo) != 0) return {false, false, "", "pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) return {false, false, "", "fork"};
  if (pid == 0) {
    ::close(tubo[0]);
    // Few malloc arenas, so that the cap measures what the call allocates.
    ::mallopt(M_ARENA_MAX, 2);
    const rlim_t limite = memoria_del_processo() + MEMORIA_IN_PIU;
    const rlimit r{limite, limite};
    ::setrlimit(RLIMIT_AS, &r);
    ::alarm(SECONDI_AL_MASSIMO);
    const auto [errore, testo] = chiamata();
    const std::string out = (errore ? "E" : "O") + testo;
    for (std::size_t i = 0; i < out.size();) {
      const ssize_t n = ::write(tubo[1], out.data() + i, out.size() - i);
      if (n <= 0) ::_exit(3);
      i += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string letto;
  char buf[4096];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    letto.append(buf, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  int stato = 0;
  ::waitpid(pid, &stato, 0);
  Esito e;
  if (WIFEXITED(stato) && WEXITSTATUS(stato) == 0 && !letto.empty()) {
    e.finito = true;
    e.errore = letto[0] == 'E';
    e.testo = letto.substr(1);
  } else {
    e.come = WIFSIGNALED(stato) ? "segnale " + std::to_string(WTERMSIG(stato))
                                : "uscita " + std::to_string(WEXITSTATUS(stato));
  }
  return e;
}

std::string con_nul(const fs::path& p) { return pf::testo_percorso(p) + std::string(1, '\0') + "/x"; }

std::string codice(const std::string& errore) { return errore.substr(0, errore.find(':')); }

class PercorsiConNul : public AmbienteInstallazione {
 protected:
  void SetUp() override {
    AmbienteInstallazione::SetUp();
    var_.imposta("HOME", pf::testo_percorso(t_.percorso() / "casa"));
    var_.imposta("USERPROFILE", pf::testo_percorso(t_.percorso() / "casa"));
    fs::create_directories(t_.percorso() / "casa");
    // A root with folders below it: read up to the NUL, each level would
    // list the same folder again.
    radice_ = t_.percorso() / "progetto";
    scrivi(radice_ / "leggimi.txt", "ciao");
    scrivi(radice_ / "src" / "main.c", "int main(void) { return 0; }\n");
    scrivi(radice_ / "web" / "package.json", "{}");
    // A destination that holds a copy of the project, which no call may touch.
    piena_ = t_.percorso() / "piena";
    scrivi(piena_ / "progetto" / "tenuto.txt", "resta");
    archivi_ = t_.percorso() / "archivi";
    fs::create_directories(archivi_);
    imposta_stop(false);
    // Derivations small enough for the cap.
    strati::imposta_fattore_lavoro_per_test(10);
  }
  void TearDown() override {
    strati::imposta_fattore_lavoro_per_test(std::nullopt);
    imposta_stop(false);
    AmbienteInstallazione::TearDown();
  }

  std::string testo(const fs::path& p) const { return pf::testo_percorso(p); }

  Json esporta(const Json& radici, const Json& esterni, const std::string& destinazione, const std::string& modo,
               const Json& base = nullptr) {
    return {{"radici", radici},      {"esterni", esterni},          {"destinazione", destinazione},
            {"password", SEGRETO},   {"nome", "prova"},             {"modo", modo},
            {"conCache", false},     {"base", base},                {"basePassword", SEGRETO},
            {"includiSegreti", true}, {"includiMedia", true},       {"includiCopieSpecchio", true},
            {"includiMemoria", false}, {"lingua", "it"}};
  }
  Json importa(const std::string& archivio, const std::string& destinazione) {
    return {{"archivio", archivio},      {"password", SEGRETO}, {"destinazione", destinazione},
            {"ripristinaMemoria", false}, {"sostituisci", true}};
  }

  Esito chiama(const std::string& comando, const Json& argomenti) {
    return in_un_figlio([&] {
      BancoComandi banco;
      auto e = banco.invia(comando, argomenti);
      banco.esecutore->esegui_tutti();
      if (e.risposta->risposte() != 1) return std::make_pair(true, std::string("risposte: ") +
                                                                        std::to_string(e.risposta->risposte()));
      return std::make_pair(e.risposta->e_errore(), e.risposta->testo());
    });
  }

  fs::path radice_, piena_, archivi_;
};

// The answer a call must give: an error of this code, or success with this
// check of its JSON.
struct Atteso {
  std::string errore;
  std::function<void(const Json&)> controlla = [](const Json&) {};
};

TEST_F(PercorsiConNul, OgniComandoRispondeComePerUnPercorsoCheNonCe) {
  // An archive and an encrypted mirror of the project, made before any call.
  std::string archivio;
  {
    BancoComandi banco;
    const auto e = banco.ok("esporta", esporta({testo(radice_)}, Json::array(), testo(archivi_), "completo"));
    archivio = Json::parse(e)["archivio"];
  }
  const fs::path specchio = t_.percorso() / "specchio";
  {
    BancoComandi banco;
    banco.ok("specchio_esegui", {{"radici", {testo(radice_)}},
                                 {"destinazione", testo(specchio)},
                                 {"conCache", false},
                                 {"elimina", false},
                                 {"password", SEGRETO}});
  }
  const std::string radice_nul = con_nul(radice_);
  const std::string nuova_nul = con_nul(t_.percorso() / "nuova");
  const std::string piena_nul = con_nul(piena_);
  const std::string archivio_nul = con_nul(pf::percorso_da_testo(archivio));
  const std::string dest_ok = testo(t_.percorso() / "altrove");
  const std::string manca = testo(t_.percorso() / "manca");

  auto vuota = [](const Json& j) { EXPECT_EQ(j, Json::array()); };
  struct Caso {
    std::string nome;
    std::string comando;
    Json argomenti;
    Atteso atteso;
    // The same call with a path that does not exist, where it must fail the same way.
    std::optional<Json> mancante = std::nullopt;
  };
  const std::vector<Caso> casi = {
      {"scansiona radici", "scansiona", {{"radici", {radice_nul}}},
       {"", [&](const Json& j) {
          ASSERT_EQ(j.size(), 1u);
          EXPECT_EQ(j[0]["radice"], radice_nul);
          EXPECT_EQ(j[0]["esiste"], false);
          ASSERT_EQ(j[0]["avvisi"].size(), 1u);
          EXPECT_EQ(j[0]["avvisi"][0]["codice"], "cartella_inesistente");
        }}},
      {"percorsi_esterni radici", "percorsi_esterni", {{"radici", {radice_nul}}}, {"", vuota}},
      {"dipendenze_progetto radici", "dipendenze_progetto", {{"radici", {radice_nul}}}, {"", vuota}},
      {"esegui_dipendenza cartella", "esegui_dipendenza",
       {{"genere", "npm"}, {"cartella", con_nul(radice_ / "web")}}, {"cartella_non_valida"}},
      {"esporta radici", "esporta", esporta({radice_nul}, Json::array(), dest_ok, "completo"),
       {"radice_inesistente"}, esporta({manca}, Json::array(), dest_ok, "completo")},
      {"esporta esterni", "esporta", esporta({testo(radice_)}, {radice_nul}, dest_ok, "intelligente"),
       {"", [](const Json& j) { EXPECT_EQ(j["file_archiviati"], 3u); }}},
      {"esporta destinazione", "esporta", esporta({testo(radice_)}, Json::array(), nuova_nul, "completo"),
       {"destinazione_non_scrivibile"}},
      {"esporta base", "esporta", esporta({testo(radice_)}, Json::array(), dest_ok, "differenziale", archivio_nul),
       {"archivio_non_apribile"}, esporta({testo(radice_)}, Json::array(), dest_ok, "differenziale", manca)},
      {"ispeziona_archivio archivio", "ispeziona_archivio", {{"archivio", archivio_nul}, {"password", SEGRETO}},
       {"archivio_non_apribile"}, Json{{"archivio", manca}, {"password", SEGRETO}}},
      {"ispeziona_archivio destinazione", "ispeziona_archivio",
       {{"archivio", archivio}, {"password", SEGRETO}, {"destinazione", piena_nul}},
       {"", [](const Json& j) { EXPECT_EQ(j["sovrascriverebbe"], Json::array()); }}},
      {"catena_archivio archivio", "catena_archivio", {{"archivio", archivio_nul}, {"password", SEGRETO}},
       {"archivio_non_apribile"}, Json{{"archivio", manca}, {"password", SEGRETO}}},
      {"importa_archivio archivio", "importa_archivio", importa(archivio_nul, dest_ok), {"archivio_non_apribile"},
       importa(manca, dest_ok)},
      {"importa_archivio destinazione", "importa_archivio", importa(archivio, piena_nul), {"cartella_non_creabile"}},
      {"importa_catena archivio", "importa_catena", importa(archivio_nul, dest_ok), {"archivio_non_apribile"},
       importa(manca, dest_ok)},
      {"importa_catena destinazione", "importa_catena", importa(archivio, piena_nul), {"cartella_non_creabile"}},
      {"specchio_anteprima radici", "specchio_anteprima",
       {{"radici", {radice_nul}}, {"destinazione", dest_ok}, {"conCache", false}, {"cifra", false}},
       {"radice_inesistente"},
       Json{{"radici", {manca}}, {"destinazione", dest_ok}, {"conCache", false}, {"cifra", false}}},
      {"specchio_anteprima destinazione", "specchio_anteprima",
       {{"radici", {testo(radice_)}}, {"destinazione", piena_nul}, {"conCache", false}, {"cifra", false}},
       {"", [](const Json& j) {
          EXPECT_EQ(j["nuovi"], 3u);
          EXPECT_EQ(j["invariati"], 0u);
        }}},
      {"specchio_esegui radici", "specchio_esegui",
       {{"radici", {radice_nul}}, {"destinazione", dest_ok}, {"conCache", false}, {"elimina", true}, {"password", ""}},
       {"radice_inesistente"},
       Json{{"radici", {manca}}, {"destinazione", dest_ok}, {"conCache", false}, {"elimina", true}, {"password", ""}}},
      {"specchio_esegui destinazione", "specchio_esegui",
       {{"radici", {testo(radice_)}}, {"destinazione", piena_nul}, {"conCache", false}, {"elimina", true},
        {"password", ""}},
       {"destinazione_non_scrivibile"}},
      {"specchio_decifra origine", "specchio_decifra",
       {{"origine", con_nul(specchio)}, {"destinazione", dest_ok}, {"password", SEGRETO}}, {"origine_non_trovata"},
       Json{{"origine", manca}, {"destinazione", dest_ok}, {"password", SEGRETO}}},
      {"specchio_decifra destinazione", "specchio_decifra",
       {{"origine", testo(specchio)}, {"destinazione", nuova_nul}, {"password", SEGRETO}},
       {"destinazione_non_scrivibile"}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const Esito e = chiama(c.comando, c.argomenti);
    ASSERT_TRUE(e.finito) << "nessuna risposta: " << e.come;
    if (c.atteso.errore.empty()) {
      ASSERT_FALSE(e.errore) << e.testo;
      c.atteso.controlla(Json::parse(e.testo));
    } else {
      ASSERT_TRUE(e.errore) << e.testo;
      EXPECT_EQ(codice(e.testo), c.atteso.errore) << e.testo;
    }
    if (c.mancante) {
      const Esito m = chiama(c.comando, *c.mancante);
      ASSERT_TRUE(m.finito && m.errore) << m.come << m.testo;
      EXPECT_EQ(codice(m.testo), c.atteso.errore) << m.testo;
    }
    // Nothing made or removed where the text ends at its NUL.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(t_.percorso() / "nuova", ec)));
    EXPECT_TRUE(fs::exists(piena_ / "progetto" / "tenuto.txt"));
    EXPECT_TRUE(fs::exists(radice_ / "src" / "main.c"));
  }
}

}  // namespace
}  // namespace parvex::test
