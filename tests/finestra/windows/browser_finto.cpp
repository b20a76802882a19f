// A stand-in for the browser in the tests of the Windows window (run under
// wine): registered where the program looks for Edge or Chrome (App Paths, or
// as the handler of web addresses for the default browser), it appends its
// arguments and the LOCALAPPDATA it was given, as one JSON object per line
// ({"argomenti": [...], "localappdata": "..."}), to the file that the
// variable PARVEX_BROWSER_FINTO names, and ends. It opens nothing: the test
// opens the address itself, with a browser it drives.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string json(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

}  // namespace

int wmain() {
  int n = 0;
  wchar_t** v = CommandLineToArgvW(GetCommandLineW(), &n);
  std::string riga = "{\"argomenti\":[";
  for (int i = 0; v != nullptr && i < n; ++i) riga += (i ? "," : "") + json(utf8(v[i]));
  wchar_t locale[4096];
  const DWORD l = GetEnvironmentVariableW(L"LOCALAPPDATA", locale, 4096);
  riga += "],\"localappdata\":" + json(l > 0 && l < 4096 ? utf8(locale) : std::string()) + "}\n";
  wchar_t dove[4096];
  const DWORD k = GetEnvironmentVariableW(L"PARVEX_BROWSER_FINTO", dove, 4096);
  if (k == 0 || k >= 4096) return 2;
  HANDLE f = CreateFileW(dove, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD scritti = 0;
  const BOOL ok = WriteFile(f, riga.data(), static_cast<DWORD>(riga.size()), &scritti, nullptr);
  CloseHandle(f);
  return ok ? 0 : 4;
}
