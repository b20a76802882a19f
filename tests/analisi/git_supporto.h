#pragma once
// Real git repositories for the analysis tests, isolated from the machine's
// and the user's git configuration.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::analisi::test_git {

namespace fs = std::filesystem;

// Points git at no global or system configuration for the whole process, so
// that the analysis' own git runs see only the fixtures' settings.
inline void isola_git() {
  piattaforma::imposta_variabile("GIT_CONFIG_GLOBAL", "/dev/null");
  piattaforma::imposta_variabile("GIT_CONFIG_NOSYSTEM", "1");
  piattaforma::imposta_variabile("GIT_TERMINAL_PROMPT", "0");
}

// Runs git in `cartella`; fails the test when git fails. Returns its output.
inline std::string git(const fs::path& cartella, std::vector<std::string> argomenti) {
  const auto programma = piattaforma::trova_in_path("git");
  EXPECT_TRUE(programma) << "git is needed";
  if (!programma) return {};
  std::vector<std::string> args{"-c", "user.name=Prova", "-c", "user.email=prova@example.org",
                                "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  args.insert(args.end(), argomenti.begin(), argomenti.end());
  piattaforma::OpzioniProcesso opz;
  opz.cartella = cartella;
  auto r = piattaforma::esegui_processo(*programma, args, opz);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.errore());
  if (!r.ok()) return {};
  EXPECT_EQ(r->codice, 0) << "git " << argomenti.front() << ": " << r->errori;
  return r->uscita;
}

inline void nuovo_repo(const fs::path& cartella) {
  std::error_code ec;
  fs::create_directories(cartella, ec);
  git(cartella, {"init", "-q"});
}

inline void commit_tutto(const fs::path& cartella, const std::string& messaggio) {
  git(cartella, {"add", "-A"});
  git(cartella, {"commit", "-q", "--allow-empty", "-m", messaggio});
}

}  // namespace parvex::analisi::test_git
