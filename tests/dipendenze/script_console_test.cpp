/*
 * Pins down, character by character, the scripts that run a step in a console window, without
 * starting any shell. Both the PowerShell and the POSIX builder take a command, an optional folder
 * and the same set of parameters, and both scripts follow one path: note the process id, enter the
 * folder, run the command, write its exit code to a file, and pause on failure. The quoting and
 * the base64 encoding are checked on their own.
 */
#include "dipendenze/script_console.h"

#include <gtest/gtest.h>

#include "piattaforma/console.h"

namespace parvex {
namespace {

// The pause is not set, so the 900 seconds in the PowerShell text are the default.
ParametriScript parametri() {
  ParametriScript p;
  p.file_pid = "C:\\T\\parvex_pid_7_0.txt";
  p.file_esito = "C:\\T\\parvex_esito_7_0.txt";
  p.messaggio_errore = "NON RIUSCITO. Il messaggio di errore e qui sopra.";
  p.messaggio_chiusura = "Chiudi pure questa finestra quando hai finito di leggere.";
  return p;
}

TEST(ScriptConsole, PowerShellTestoEsatto) {
  const std::string cartella = "C:\\Progetti\\l'app";
  // $c starts at 1 and is set to 1 again in the catch, so a failed Set-Location counts as a
  // failure. $LASTEXITCODE stays null when no external program ran; then $? decides between 0 and
  // 1.
  EXPECT_EQ(script_powershell("npm.cmd install", &cartella, parametri()),
            "$PID | Set-Content -LiteralPath 'C:\\T\\parvex_pid_7_0.txt' -Encoding ascii; $c = 1; try { "
            "$env:Path = [Environment]::GetEnvironmentVariable('Path','Machine') + ';' + "
            "[Environment]::GetEnvironmentVariable('Path','User'); "
            "Set-Location -LiteralPath 'C:\\Progetti\\l''app' -ErrorAction Stop; "
            "npm.cmd install; $ok = $?; $c = $LASTEXITCODE; if ($null -eq $c) { if ($ok) { $c = 0 } else { $c = 1 } "
            "} } catch { Write-Host $_ -ForegroundColor Red; $c = 1 }; Set-Content -LiteralPath "
            "'C:\\T\\parvex_esito_7_0.txt' -Value $c -Encoding ascii; if ($c -ne 0) { Write-Host ''; Write-Host "
            "'NON RIUSCITO. Il messaggio di errore e qui sopra.' -ForegroundColor Red; Write-Host 'Chiudi pure questa "
            "finestra quando hai finito di leggere.'; Start-Sleep -Seconds 900 }; exit $c");
  // Without a folder the Set-Location part is absent.
  const std::string senza = script_powershell("winget install --id A.B", nullptr, parametri());
  EXPECT_EQ(senza.find("Set-Location"), std::string::npos);
  EXPECT_NE(senza.find("[Environment]::GetEnvironmentVariable('Path','User'); winget install --id A.B; $ok"),
            std::string::npos);
}

TEST(ScriptConsole, ApiciPowerShellRaddoppiaTuttiICinqueSegni) {
  // Some literals are split before "b" because b is a hex digit and would otherwise be read as
  // part of the \x escape.
  const struct {
    const char* testo;
    const char* atteso;
  } casi[] = {
      {"semplice", "'semplice'"},
      {"l'app", "'l''app'"},
      {"a\xE2\x80\x98" "b", "'a\xE2\x80\x98\xE2\x80\x98" "b'"},
      {"\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x99\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
      {"$(calc) `n \"x\"", "'$(calc) `n \"x\"'"},
      {"\xE2\x80\x9C", "'\xE2\x80\x9C'"},  // a double quotation mark ends nothing here
  };
  for (const auto& c : casi) EXPECT_EQ(apici_powershell(c.testo), c.atteso) << c.testo;
}

TEST(ScriptConsole, PosixTestoEsatto) {
  ParametriScript p = parametri();
  p.file_pid = "/tmp/u/parvex_pid_7_0.txt";
  p.file_esito = "/tmp/u/parvex_esito_7_0.txt";
  p.pausa_errore_secondi = 0;
  const std::string cartella = "/home/a/l'app";
  // The parentheses open a subshell, so "exit 1" and exec end only that one, and the outer shell
  // still writes the outcome file.
  EXPECT_EQ(script_posix({"npm", "install"}, &cartella, p),
            "echo $$ > '/tmp/u/parvex_pid_7_0.txt'; c=1; ( cd -- '/home/a/l'\\''app' || exit 1; exec 'npm' 'install' ); "
            "c=$?; echo \"$c\" > '/tmp/u/parvex_esito_7_0.txt'; if [ \"$c\" -ne 0 ]; then echo; echo 'NON "
            "RIUSCITO. Il messaggio di errore e qui sopra.'; echo 'Chiudi pure questa finestra quando hai finito di "
            "leggere.'; sleep 0; fi; exit \"$c\"");
  // Closes the quotes, adds an escaped quote and opens them again.
  EXPECT_EQ(apici_posix("a'b"), "'a'\\''b'");
}

TEST(ScriptConsole, ComandoCodificatoBase64Utf16) {
  // "é" is U+00E9: bytes E9 00.
  EXPECT_EQ(piattaforma::base64_utf16le("ab"), "YQBiAA==");
  // Three characters make six bytes, a multiple of three, so no "=" padding follows; the four
  // bytes of "ab" need two.
  EXPECT_EQ(piattaforma::base64_utf16le("abc"), "YQBiAGMA");
  EXPECT_EQ(piattaforma::base64_utf16le("\xC3\xA9"), "6QA=");
  EXPECT_EQ(piattaforma::base64_utf16le(""), "");
}

}  // namespace
}  // namespace parvex
