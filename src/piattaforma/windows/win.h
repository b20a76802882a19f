#pragma once
// Shared helpers of the Windows implementation (not part of the interface).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "comune/risultato.h"
#include "comune/utf8.h"
#include "piattaforma/nomi_file.h"

namespace parvex::piattaforma::win {

inline std::wstring larga(std::string_view s) {
  const std::u16string u = utf16_da_utf8(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string stretta(std::wstring_view w) {
  return utf8_da_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The path as the file-system calls take it at any length and exactly as
// written (forma_estesa_windows): every call of the walks and the writers
// that takes a path takes it through this.
inline std::wstring esteso(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  const std::u16string e = forma_estesa_windows(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
  return std::wstring(e.begin(), e.end());
}

// The system's message for an error code, as UTF-8 on one line.
inline std::string testo_errore(DWORD codice) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, codice, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n && buf) {
    s = stretta(std::wstring_view(buf, n));
    LocalFree(buf);
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "errore di sistema " + std::to_string(codice);
  return s;
}
inline std::string ultimo_errore() { return testo_errore(GetLastError()); }

// Quotes one argument by the rules that CommandLineToArgvW and the C runtime
// read back, so that every argument arrives as one, unchanged.
inline void aggiungi_argomento(std::wstring& riga, const std::wstring& a) {
  if (!riga.empty()) riga += L' ';
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    riga += a;
    return;
  }
  riga += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t barre = 0;
    while (i < a.size() && a[i] == L'\\') { ++i; ++barre; }
    if (i == a.size()) {
      riga.append(barre * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      riga.append(barre * 2 + 1, L'\\');
      riga += L'"';
    } else {
      riga.append(barre, L'\\');
      riga += a[i];
    }
  }
  riga += L'"';
}

// FILETIME (100 ns since 1601) to whole seconds since 1970, 0 before.
inline std::uint64_t secondi_da_filetime(const FILETIME& ft) {
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t epoca = 116444736000000000ull;
  return t > epoca ? (t - epoca) / 10000000ull : 0;
}
inline FILETIME filetime_da_secondi(std::uint64_t s) {
  const std::uint64_t t = s * 10000000ull + 116444736000000000ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// The target of the link whose own reparse point `h` is open on, read from
// its reparse data ("collegamento_illeggibile" and why, when it cannot be);
// the handle stays open.
Risultato<std::filesystem::path> destinazione_collegamento(HANDLE h);

}  // namespace parvex::piattaforma::win
