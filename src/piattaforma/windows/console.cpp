// Windows console launcher: PowerShell, by its absolute path in the system
// folder, in a new console window, the script passed encoded so that no
// character of it goes through any command-line parsing.

#include "piattaforma/windows/win.h"

#include "piattaforma/console.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

std::uint32_t id_processo() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

Risultato<std::uint32_t> apri_console(const std::string& script, const std::filesystem::path& cartella,
                                      const std::filesystem::path&) {
  if (percorso_con_nul(cartella))
    return errore("console_non_avviabile", PERCORSO_CON_NUL);
  // The new console has handles of its own: nothing is inherited.
  const auto powershell = strumento_di_sistema("powershell");
  if (!powershell) return errore("console_non_avviabile", "powershell.exe non trovato nella cartella di sistema");
  std::wstring riga = L"\"" + powershell->native() + L"\" -NoProfile -ExecutionPolicy Bypass -EncodedCommand " +
                      win::larga(base64_utf16le(script));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cartella.native();
  if (!CreateProcessW(powershell->c_str(), riga.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE, nullptr, dir.c_str(), &si, &pi))
    return errore("console_non_avviabile", win::ultimo_errore());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<std::uint32_t>(pi.dwProcessId);
}

bool processo_attivo(std::uint32_t pid) {
  if (pid == 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool attivo = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return attivo;
}

}  // namespace parvex::piattaforma
