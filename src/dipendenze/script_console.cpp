/*
 * Builds the one-line scripts that run a command in a console and record its outcome in files.
 * Each script writes its process id first and the exit code once the command ends, before any
 * pause, so the result can be read while a failed run is still on screen. Paths and messages go
 * through the quoting function of their shell, while the PowerShell command text goes in exactly
 * as given.
 */
#include "dipendenze/script_console.h"

namespace parvex {

std::string apici_powershell(std::string_view t) {
  std::string out = "'";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\'') {
      out += "''";
    } else if (i + 2 < t.size() && t[i] == '\xE2' && t[i + 1] == '\x80' &&
               static_cast<unsigned char>(t[i + 2]) >= 0x98 && static_cast<unsigned char>(t[i + 2]) <= 0x9B) {
      // U+2018 LEFT, U+2019 RIGHT, U+201A LOW-9, U+201B HIGH-REVERSED-9 single quotation marks.
      const std::string_view segno = t.substr(i, 3);
      // The mark is three bytes in UTF-8, so it is doubled whole; doubling single bytes would
      // break the encoding.
      out += segno;
      out += segno;
      i += 2;
    } else {
      out += t[i];
    }
  }
  out += '\'';
  return out;
}

std::string apici_posix(std::string_view t) {
  std::string out = "'";
  for (char c : t) {
    // Closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string script_powershell(const std::string& comando, const std::string* cartella,
                              const ParametriScript& p) {
  std::string s = "$PID | Set-Content -LiteralPath " + apici_powershell(p.file_pid) +
                  " -Encoding ascii; $c = 1; try { ";
  s += "$env:Path = [Environment]::GetEnvironmentVariable('Path','Machine') + ';' + "
       "[Environment]::GetEnvironmentVariable('Path','User'); ";
  // Stop sends a missing folder to the catch, so the command never runs elsewhere.
  if (cartella) s += "Set-Location -LiteralPath " + apici_powershell(*cartella) + " -ErrorAction Stop; ";
  s += comando;
  // $? is saved first because the next statement resets it. $LASTEXITCODE is null when no native
  // program has run, and $ok then decides between 0 and 1.
  s += "; $ok = $?; $c = $LASTEXITCODE; if ($null -eq $c) { if ($ok) { $c = 0 } else { $c = 1 } } } "
       "catch { Write-Host $_ -ForegroundColor Red; $c = 1 }; Set-Content -LiteralPath " +
       apici_powershell(p.file_esito) +
       " -Value $c -Encoding ascii; if ($c -ne 0) { Write-Host ''; Write-Host " +
       apici_powershell(p.messaggio_errore) + " -ForegroundColor Red; Write-Host " +
       apici_powershell(p.messaggio_chiusura) + "; Start-Sleep -Seconds " +
       std::to_string(p.pausa_errore_secondi) + " }; exit $c";
  return s;
}

std::string script_posix(const std::vector<std::string>& parole, const std::string* cartella,
                         const ParametriScript& p) {
  // The command runs in a subshell so that whatever it does to the shell
  // (exit included) still leaves the exit code to be written.
  std::string s = "echo $$ > " + apici_posix(p.file_pid) + "; c=1; ( ";
  // A folder that cannot be entered gives 1, as in the PowerShell form.
  if (cartella) s += "cd -- " + apici_posix(*cartella) + " || exit 1; ";
  s += "exec";
  for (const auto& w : parole) s += " " + apici_posix(w);
  s += " ); c=$?; echo \"$c\" > " + apici_posix(p.file_esito) + "; if [ \"$c\" -ne 0 ]; then echo; echo " +
       apici_posix(p.messaggio_errore) + "; echo " + apici_posix(p.messaggio_chiusura) + "; sleep " +
       std::to_string(p.pausa_errore_secondi) + "; fi; exit \"$c\"";
  return s;
}

}  // namespace parvex
