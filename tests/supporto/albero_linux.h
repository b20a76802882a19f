#pragma once
// A folder whose files are made by the Linux rules: any bytes but "/" and
// NUL in a name, letter case kept apart. Natively the names go to the
// system as they are. The Windows build runs its tests under wine, whose
// Windows calls fold letter case and refuse such names: there the files are
// made by the Linux shell (Z:\bin\sh, which wine starts as a Linux program)
// in a folder under Z:\tmp, so that the program meets the tree a Linux
// machine (a shared folder, a Linux file system) would hand it. On a Windows
// without wine there is no such shell: disponibile() is false.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "supporto/cartella_temporanea.h"
#include "supporto/file_prova.h"

namespace parvex::test {

class AlberoLinux {
 public:
  AlberoLinux() {
    if (!piattaforma::sistema_windows()) {
      percorso_ = tmp_.percorso();
      return;
    }
    if (!sotto_wine()) return;
    std::uint8_t caso[6];
    (void)piattaforma::byte_casuali(caso);
    std::string nome = "parvex-albero-";
    for (auto b : caso) nome += "0123456789abcdef"[b & 15];
    unix_ = "/tmp/" + nome;
    percorso_ = std::filesystem::path(L"Z:\\tmp") / nome;
    shell("mkdir -p \"$1\"", {unix_});
  }
  ~AlberoLinux() {
    if (!unix_.empty()) shell("rm -rf \"$1\" \"$1\".dati-* \"$1\".comando-*", {unix_});
  }
  AlberoLinux(const AlberoLinux&) = delete;
  AlberoLinux& operator=(const AlberoLinux&) = delete;

  bool disponibile() const { return !percorso_.empty(); }
  // The Windows build runs under wine (the Linux shell is at hand).
  static bool sotto_wine() {
    return piattaforma::sistema_windows() && piattaforma::attributi(std::filesystem::path(L"Z:\\bin\\sh")).ok();
  }
  const std::filesystem::path& percorso() const { return percorso_; }

  // The file at `relativo` ("/"-separated, the name's bytes as they are),
  // its folders made, with this content and last-write time.
  void scrivi(const std::string& relativo, const std::string& contenuto, std::uint64_t modificato) {
    if (unix_.empty()) {
      std::filesystem::path p = percorso_;
      for (std::size_t i = 0; i <= relativo.size();) {
        const std::size_t j = std::min(relativo.find('/', i), relativo.size());
        p /= std::filesystem::path(relativo.substr(i, j - i));  // the bytes, unconverted
        i = j + 1;
      }
      scrivi_datato(p, contenuto, modificato);
      return;
    }
    // The content goes through a file of a plain name beside the folder
    // (it may hold any bytes, NUL too, which no argument can carry).
    const std::string n = std::to_string(++scritti_);
    const std::string dati = unix_ + ".dati-" + n;
    {
      std::filesystem::path via = percorso_;
      via += ".dati-" + n;
      scrivi_sul_posto(via, contenuto);
      if (::testing::Test::HasFatalFailure()) return;
    }
    shell("mkdir -p \"$(dirname \"$1\")\" && mv \"$2\" \"$1\" && touch -d @\"$3\" \"$1\"",
          {unix_ + "/" + relativo, dati, std::to_string(modificato)});
  }

 private:
  // Runs `comando` in the Linux shell and waits for it. Wine neither waits
  // for a Linux program nor reports its exit code: the command leaves a mark
  // of a plain name beside the folder when it is done, which is waited for
  // (at most 20 s) and removed; what it made is checked by the test itself.
  //
  // The shell is started by wine's start.exe, never by this process: for a
  // Linux program wine's CreateProcessW hands back handles it never set
  // (whatever was on its stack), which esegui_processo then closes, and with
  // them handles of this process that later calls need (the folder of named
  // objects, where every later named mutex is then "not found"). In
  // start.exe they close what is its own. start.exe joins its arguments
  // without escaping any quote: the command goes in a script beside the
  // folder, and the arguments (each quoted if it holds a space) after it.
  void shell(const std::string& comando, const std::vector<std::string>& argomenti) {
    const std::string n = std::to_string(++comandi_);
    const std::string fatto = ".fatto-" + n;
    {
      std::filesystem::path script = percorso_;
      script += ".comando-" + n;
      scrivi_sul_posto(script, "(" + comando + "); : > \"" + unix_ + fatto + "\"\n");
      if (::testing::Test::HasFatalFailure()) return;
    }
    for (const auto& x : argomenti) ASSERT_EQ(x.find('"'), std::string::npos) << "start.exe cannot pass a quote: " << x;
    std::vector<std::string> a{"/unix", "/bin/sh", unix_ + ".comando-" + n};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    auto r = piattaforma::esegui_processo(L"C:\\windows\\system32\\start.exe", a);
    ASSERT_TRUE(r.ok()) << r.errore();
    std::filesystem::path segno = percorso_;
    segno += fatto;
    for (int i = 0; i < 2000 && !piattaforma::attributi(segno).ok(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(piattaforma::attributi(segno).ok()) << "the Linux shell did not end: " << comando;
    std::error_code ec;
    std::filesystem::remove(segno, ec);
  }

  CartellaTemporanea tmp_;
  std::filesystem::path percorso_;
  std::string unix_;
  unsigned scritti_ = 0, comandi_ = 0;
};

}  // namespace parvex::test
