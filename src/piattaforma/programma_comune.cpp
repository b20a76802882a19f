// The parts of the program's own place on the system that are the same
// everywhere: file identity compared, and the text builders of the shortcut
// and of the delayed removal.

#include <string>

#include "comune/utf8.h"
#include "piattaforma/programma.h"

namespace parvex::piattaforma {

namespace {

bool ha_controlli(std::string_view t) {
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// U+2018..U+201B in UTF-8: E2 80 98..9B.
bool apice_tipografico(std::string_view t, std::size_t i) {
  return i + 2 < t.size() && static_cast<unsigned char>(t[i]) == 0xE2 &&
         static_cast<unsigned char>(t[i + 1]) == 0x80 && static_cast<unsigned char>(t[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(t[i + 2]) <= 0x9B;
}

// A plain absolute Windows path: "X:\..." or "\\server\share\...", with
// something below the root.
bool percorso_windows_assoluto(std::string_view p) {
  if (p.size() >= 4 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      p[2] == '\\')
    return p.find_first_not_of('\\', 3) != std::string_view::npos;
  if (p.size() >= 5 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\' && p[2] != '?' && p[2] != '.') {
    // \\server\share\folder: at least one folder below the share.
    const auto s1 = p.find('\\', 2);
    if (s1 == std::string_view::npos) return false;
    const auto s2 = p.find('\\', s1 + 1);
    return s2 != std::string_view::npos && p.find_first_not_of('\\', s2) != std::string_view::npos;
  }
  return false;
}

}  // namespace

bool stesso_file(const fs::path& a, const fs::path& b) {
  const auto ia = identita_file(a);
  const auto ib = identita_file(b);
  return ia && ib && *ia == *ib;
}

bool percorso_letterale_per_cmd(std::string_view p) {
  if (!utf8_valido(p) || ha_controlli(p)) return false;
  if (p.find_first_of("\"%") != std::string_view::npos) return false;
  if (p.find("\xEF\xBF\xBD") != std::string_view::npos) return false;  // a path part that was not text
  return percorso_windows_assoluto(p);
}

namespace {

// A value of a desktop entry's string key: backslash and the line characters
// escaped, as the desktop entry format reads them back.
std::string valore_desktop(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of a desktop entry's Exec key: in double quotes, with the
// characters that the Exec rules reserve escaped, and "%" written twice
// (field codes); the whole then goes through the string escaping above.
std::string argomento_exec(std::string_view t) {
  std::string a = "\"";
  for (char c : t) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') a += '\\';
    if (c == '%') a += '%';
    a += c;
  }
  a += '"';
  return valore_desktop(a);
}

}  // namespace

std::string stringa_powershell(std::string_view testo) {
  std::string out = "'";
  for (std::size_t i = 0; i < testo.size(); ++i) {
    if (testo[i] == '\'') {
      out += "''";
    } else if (apice_tipografico(testo, i)) {
      out.append(testo.substr(i, 3));
      out.append(testo.substr(i, 3));
      i += 2;
    } else {
      out += testo[i];
    }
  }
  out += '\'';
  return out;
}

std::string script_collegamento_powershell(std::string_view file, std::string_view destinazione,
                                           std::string_view cartella_lavoro,
                                           std::string_view descrizione) {
  std::string s = "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + stringa_powershell(file) + ");";
  s += " $s.TargetPath = " + stringa_powershell(destinazione) + ";";
  s += " $s.WorkingDirectory = " + stringa_powershell(cartella_lavoro) + ";";
  s += " $s.Description = " + stringa_powershell(descrizione) + ";";
  s += " $s.Save()";
  return s;
}

std::optional<std::string> voce_desktop(std::string_view nome, std::string_view destinazione,
                                        std::string_view cartella_lavoro,
                                        std::string_view descrizione) {
  for (auto t : {nome, destinazione, cartella_lavoro, descrizione})
    if (ha_controlli(t)) return std::nullopt;
  std::string v = "[Desktop Entry]\n";
  v += "Type=Application\n";
  v += "Name=" + valore_desktop(nome) + "\n";
  v += "Comment=" + valore_desktop(descrizione) + "\n";
  v += "Exec=" + argomento_exec(destinazione) + "\n";
  v += "Path=" + valore_desktop(cartella_lavoro) + "\n";
  v += "Terminal=false\n";
  return v;
}

std::optional<std::string> comando_rimozione_cmd(std::string_view attesa, std::string_view argomenti_attesa,
                                                 std::string_view cartella) {
  if (!percorso_letterale_per_cmd(attesa) || !percorso_letterale_per_cmd(cartella)) return std::nullopt;
  std::string c = "\"";
  c += attesa;
  c += "\" ";
  c += argomenti_attesa;
  c += " >nul & rmdir /s /q \"";
  c += cartella;
  c += "\"";
  return c;
}

}  // namespace parvex::piattaforma
