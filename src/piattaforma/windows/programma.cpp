// Windows implementation of the program's own place on the system.

#include "piattaforma/windows/win.h"

#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "piattaforma/programma.h"

namespace parvex::piattaforma {

using win::larga;
using win::stretta;

// Finds the program's own path, identifies files, makes Start Menu shortcuts, removes a folder
// after exit and lower-cases text. Shortcuts and removal are handed to system tools, located by
// strumento_di_sistema and driven by a generated command text. crea_collegamento passes its script
// to esegui_processo, while rimuovi_cartella_dopo_uscita starts cmd itself and returns without
// waiting, since the work must happen later.
Risultato<fs::path> percorso_eseguibile() {
  std::wstring buf(512, L'\0');
  while (true) {
    SetLastError(0);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return errore("eseguibile_sconosciuto", win::ultimo_errore());
    // A truncated path fills the buffer and returns its full size, so only a strictly smaller n is
    // a whole path. The buffer doubles from 512 up to 32768, the longest a Windows path can need,
    // before giving up.
    if (n < buf.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return errore("eseguibile_sconosciuto", "percorso troppo lungo");
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> file_accanto_eseguibile() { return {}; }

std::optional<IdentitaFile> identita_file(const fs::path& percorso) {
  // Backup semantics are what let CreateFileW open a folder. Asking for attributes only, with full
  // sharing, avoids conflicts with programs that have the file open.
  HANDLE h = CreateFileW(win::esteso(percorso).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The index comes in two halves: high 1 and low 2 give 0x100000002. It is unique only within a
  // volume, hence the serial number beside it.
  return IdentitaFile{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<fs::path> cartella_collegamenti() {
  auto roaming = cartella_dati_roaming();
  if (!roaming || !roaming->is_absolute()) return std::nullopt;
  return *roaming / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs";
}

// The suffix is appended, not set as an extension, so "Nome 1.2" becomes "Nome 1.2.lnk" and keeps
// its ".2".
fs::path nome_collegamento(std::string_view prodotto) { return fs::path(larga(prodotto) + L".lnk"); }

Esito crea_collegamento(const fs::path& file, const fs::path& destinazione,
                        const fs::path& cartella_lavoro, std::string_view descrizione) {
  const auto powershell = strumento_di_sistema("powershell");
  if (!powershell) return errore("processo_non_avviabile", "powershell non trovato");
  const std::string script = script_collegamento_powershell(
      testo_percorso(file), testo_percorso(destinazione), testo_percorso(cartella_lavoro), descrizione);
  auto r = esegui_processo(*powershell, {"-NoProfile", "-NonInteractive", "-Command", script});
  if (!r) return r.errore_da_passare();
  return {};
}

Esito rimuovi_cartella_dopo_uscita(const fs::path& cartella) {
  const std::string testo_cartella = testo_percorso(cartella);
  // The folder becomes part of a cmd command line, so a path that cmd would not take literally is
  // refused before anything starts.
  if (!percorso_letterale_per_cmd(testo_cartella)) return errore("percorso_non_sicuro", testo_cartella);
  const auto cmd = strumento_di_sistema("cmd");
  // Two seconds: timeout where the system has it, else three pings of the
  // loopback address, one second apart.
  auto attesa = strumento_di_sistema("timeout");
  std::string argomenti_attesa = "/t 2 /nobreak";
  if (!attesa) {
    attesa = strumento_di_sistema("ping");
    argomenti_attesa = "-n 3 127.0.0.1";
  }
  if (!cmd || !attesa) return errore("processo_non_avviabile", "cmd o timeout non trovati");
  const auto testo = comando_rimozione_cmd(testo_percorso(*attesa), argomenti_attesa, testo_cartella);
  if (!testo) return errore("percorso_non_sicuro", testo_percorso(*attesa));

  // cmd gets the text verbatim: /s strips only the outer pair of quotes, /d
  // skips AutoRun commands, /v:off keeps "!" a plain character.
  std::wstring riga = L"\"" + cmd->native() + L"\" /d /v:off /s /c \"" + larga(*testo) + L"\"";
  wchar_t sistema[MAX_PATH];
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed. Hence both bounds in the call below.
  const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The working folder is the system folder: never the folder being removed
  // (it could not go while in use) nor one where a planted tool could be found.
  const BOOL ok = CreateProcessW(cmd->c_str(), riga.data(), nullptr, nullptr, FALSE,
                                 CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 (n > 0 && n < MAX_PATH) ? sistema : nullptr, &si, &pi);
  if (!ok) return errore("processo_non_avviabile", win::ultimo_errore());
  // Closing the handles does not end cmd, which goes on after this process has exited.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

std::string minuscole(std::string_view testo) {
  const std::wstring w = larga(testo);
  if (w.empty()) return std::string();
  // The first call only measures. The source length is explicit, so no terminator is counted in n.
  // The invariant locale gives the same result for all users: "I" becomes "i" even under Turkish
  // settings.
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return stretta(w);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()), out.data(), n,
                nullptr, nullptr, 0);
  return stretta(out);
}

}  // namespace parvex::piattaforma
