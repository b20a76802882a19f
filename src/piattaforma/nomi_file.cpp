/*
 * Decides which names a file system can hold, which spellings of a name clash, and how a Windows
 * path is written in extended form. The checks return a reason or nothing, and take their rules as
 * an argument, so one system's rules can be applied on another. NomiSenzaMaiuscole keeps a tree of
 * path components keyed by parent and folded name: offri fills it, then altra_grafia compares a
 * path with the spellings kept there. The folding goes through UTF-16, one unit at a time.
 */
#include "piattaforma/nomi_file.h"

#include <type_traits>

#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

RegoleNomi regole_nomi() { return RegoleNomi{nomi_senza_maiuscole(), nomi_ristretti()}; }

namespace {

// A device name stays a device whatever extension follows it, and blanks
// before the extension do not count.
bool nome_di_dispositivo(std::string_view nome) {
  // The cut is at the first dot, not the last: "nul.tar.gz" becomes "nul", and "con .txt" becomes
  // "con " and then "con".
  nome = nome.substr(0, nome.find('.'));
  while (!nome.empty() && nome.back() == ' ') nome.remove_suffix(1);
  std::string n(nome);
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (n == "CON" || n == "PRN" || n == "AUX" || n == "NUL" || n == "CONIN$" || n == "CONOUT$") return true;
  // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
  return n.size() == 4 && (n.rfind("COM", 0) == 0 || n.rfind("LPT", 0) == 0) && n[3] >= '1' && n[3] <= '9';
}

}  // namespace

std::optional<Errore> nome_non_tenibile(std::string_view nome, const RegoleNomi& regole) {
  // These two are refused under both sets of rules: a slash would split the name in two, and a NUL
  // would end it early in a system call.
  for (unsigned char c : nome)
    if (c == '\0' || c == '/') return errore("carattere_non_ammesso");
  if (regole.ristretti) {
    for (unsigned char c : nome)
      if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '\\' || c == '|' || c == '?' || c == '*')
        return errore("carattere_non_ammesso");
    if (nome_di_dispositivo(nome)) return errore("nome_riservato");
    if (!nome.empty() && nome != "." && nome != ".." && (nome.back() == '.' || nome.back() == ' '))
      return errore("fine_non_ammessa");
    // The count is in UTF-16 units, not bytes: 200 letters "è" are 400 bytes of UTF-8 but 200
    // units, so they pass here and would fail the byte limit of the other branch.
    if (utf16_da_utf8(nome).size() > NOME_MASSIMO) return errore("nome_troppo_lungo");
  } else if (nome.size() > NOME_MASSIMO) {
    return errore("nome_troppo_lungo");
  }
  return std::nullopt;
}

std::optional<Errore> percorso_non_tenibile(std::string_view relativo, const RegoleNomi& regole) {
  for (std::size_t inizio = 0;;) {
    const std::size_t fine = relativo.find('/', inizio);
    // For the last component `fine` is npos, and substr cuts the huge length down to the end of
    // the text. An empty component, as in "a//b", passes.
    if (auto e = nome_non_tenibile(relativo.substr(inizio, fine - inizio), regole)) return e;
    if (fine == std::string_view::npos) return std::nullopt;
    inizio = fine + 1;
  }
}

std::optional<Errore> percorso_dato_non_tenibile(std::string_view percorso, const RegoleNomi& regole) {
  if (!regole.ristretti) return std::nullopt;
  // A path that ends in a separator leaves `inizio` equal to the size, which gives one last empty
  // name; after a last name it is size + 1 and the loop ends. "C:\p\a." is read as "C:", "p" and
  // "a.", and the third is refused.
  for (std::size_t inizio = 0; inizio <= percorso.size();) {
    std::size_t fine = percorso.find_first_of("/\\", inizio);
    if (fine == std::string_view::npos) fine = percorso.size();
    const std::string_view nome = percorso.substr(inizio, fine - inizio);
    if (!nome.empty() && nome != "." && nome != ".." && (nome.back() == '.' || nome.back() == ' '))
      return errore("percorso_fine_non_ammessa", std::string(percorso));
    inizio = fine + 1;
  }
  return std::nullopt;
}

std::optional<Errore> percorso_dato_non_tenibile(const std::filesystem::path& percorso) {
  return percorso_dato_non_tenibile(testo_percorso(percorso), regole_nomi());
}

std::optional<Errore> nome_non_trasportabile(const std::filesystem::path& nome) {
  return nome_non_trasportabile(nome, testo_percorso(nome));
}

namespace {

// Whether `testo`, the text of a name, names it again. Where names are
// bytes, it does exactly when it kept every byte (percorso_da_testo takes
// them as they are): no path is made for the look, which a walk takes at
// every entry.
template <class Nativo>
bool torna_uguale(const std::string& testo, const Nativo& nativo) {
  if constexpr (std::is_same_v<Nativo, std::string>) return testo == nativo;
  else return percorso_da_testo(testo).native() == nativo;
}

}  // namespace

std::optional<Errore> nome_non_trasportabile(const std::filesystem::path& nome, const std::string& testo) {
  if (!torna_uguale(testo, nome.native())) return errore("nome_non_valido");
  if (testo.find('\\') != std::string::npos) return errore("barra_rovesciata_nel_nome");
  return std::nullopt;
}

namespace {

// The small form of one UTF-16 unit, where the system's table has one.
char16_t piccola(char16_t c) {
  auto tra = [c](char16_t a, char16_t b) { return c >= a && c <= b; };
  // Pairs of a capital and its small letter side by side, the capital first
  // at even (or, where `dispari`, odd) units.
  auto coppia = [c](bool dispari) { return (c % 2 == 1) == dispari ? static_cast<char16_t>(c + 1) : c; };
  // Adding 32 or pairing is applied range by range, because the offset between capital and small
  // letter changes from block to block. With coppia(false), 0x100 becomes 0x101 and 0x101 stays;
  // with coppia(true), 0x139 becomes 0x13A.
  if (tra(u'A', u'Z')) return static_cast<char16_t>(c + 32);
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign, which has no case; adding 32 would turn it into the division
  // sign.
  if (tra(0xC0, 0xDE) && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (tra(0x100, 0x137) || tra(0x14A, 0x177)) return coppia(false);
  if (tra(0x139, 0x148) || tra(0x179, 0x17E)) return coppia(true);
  // The small form of this letter lies back in the Latin-1 range, so neither a pair nor a fixed
  // step of its block reaches it.
  if (c == 0x178) return 0xFF;
  if (tra(0x1CD, 0x1DC)) return coppia(true);
  if (tra(0x1DE, 0x1EF) || tra(0x1F8, 0x21F) || tra(0x222, 0x233) || tra(0x246, 0x24F)) return coppia(false);
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (tra(0x388, 0x38A)) return static_cast<char16_t>(c + 37);
  if (c == 0x38C) return 0x3CC;
  if (tra(0x38E, 0x38F)) return static_cast<char16_t>(c + 63);
  // The gap at 0x3A2 is a code point with no letter assigned.
  if (tra(0x391, 0x3A1) || tra(0x3A3, 0x3AB)) return static_cast<char16_t>(c + 32);
  if (tra(0x3D8, 0x3EF)) return coppia(false);
  // Cyrillic.
  if (tra(0x400, 0x40F)) return static_cast<char16_t>(c + 80);
  if (tra(0x410, 0x42F)) return static_cast<char16_t>(c + 32);
  if (tra(0x460, 0x481) || tra(0x48A, 0x4BF) || tra(0x4D0, 0x52F)) return coppia(false);
  if (tra(0x4C1, 0x4CE)) return coppia(true);
  // Armenian.
  if (tra(0x531, 0x556)) return static_cast<char16_t>(c + 48);
  // Latin Extended Additional, Greek and Latin with marks.
  if (tra(0x1E00, 0x1E95) || tra(0x1EA0, 0x1EFF)) return coppia(false);
  // Roman numerals, circled letters, fullwidth Latin.
  if (tra(0x2160, 0x216F)) return static_cast<char16_t>(c + 16);
  if (tra(0x24B6, 0x24CF)) return static_cast<char16_t>(c + 26);
  if (tra(0xFF21, 0xFF3A)) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

std::string piega_maiuscole(std::string_view testo) {
  std::u16string u = utf16_da_utf8(testo);
  bool cambiato = false;
  for (char16_t& c : u) {
    const char16_t p = piccola(c);
    cambiato |= p != c;
    c = p;
  }
  // A text with nothing to fold comes back with its own bytes, without the conversion back from
  // UTF-16.
  return cambiato ? utf8_da_utf16(u) : std::string(testo);
}

std::size_t NomiSenzaMaiuscole::Hash::operator()(const Chiave& c) const {
  // The parent takes part in the hash as it does in equality, so that the same name under many
  // folders does not fall on one value.
  return std::hash<std::string>()(c.piegato) * 31 + c.sopra;
}

void NomiSenzaMaiuscole::offri(std::string_view relativo) { aggiungi(relativo, true); }

std::uint32_t NomiSenzaMaiuscole::aggiungi(std::string_view relativo, bool prima_in_ordine) {
  std::uint32_t sopra = NESSUNO;
  for (std::size_t inizio = 0;;) {
    const std::size_t fine = relativo.find('/', inizio);
    const std::string_view nome = relativo.substr(inizio, fine - inizio);
    // The index stored is the place the new node is about to take, so the push_back must follow
    // before anything else grows `nodi_`.
    auto [it, nuovo] = indice_.try_emplace(Chiave{sopra, piega_maiuscole(nome)}, static_cast<std::uint32_t>(nodi_.size()));
    if (nuovo) {
      nodi_.push_back(Nodo{sopra, std::string(nome)});
    } else if (prima_in_ordine && nome < nodi_[it->second].nome) {
      // Only the spelling changes; the node keeps its index and so its children. After "Foto/a",
      // offering "FOTO/b" finds the same folder node and renames it "FOTO", since 'O' comes before
      // 'o' in byte order, and both files then hang below it.
      nodi_[it->second].nome = std::string(nome);
    }
    sopra = it->second;
    if (fine == std::string_view::npos) return sopra;
    inizio = fine + 1;
  }
}

std::string NomiSenzaMaiuscole::percorso_di(std::uint32_t nodo) const {
  std::vector<const std::string*> nomi;
  // Climbs from the node to the top, so the names are gathered last first and joined in reverse.
  for (; nodo != NESSUNO; nodo = nodi_[nodo].sopra) nomi.push_back(&nodi_[nodo].nome);
  std::string p;
  for (auto it = nomi.rbegin(); it != nomi.rend(); ++it) {
    if (!p.empty()) p += '/';
    p += **it;
  }
  return p;
}

std::optional<std::string> NomiSenzaMaiuscole::altra_grafia(std::string_view relativo) {
  // What was never offered takes its place as it comes: a spelling kept
  // (and perhaps written) already is never displaced by it.
  aggiungi(relativo, false);
  std::uint32_t sopra = NESSUNO;
  for (std::size_t inizio = 0;;) {
    const std::size_t fine = relativo.find('/', inizio);
    const std::string_view nome = relativo.substr(inizio, fine - inizio);
    // The lookup cannot miss: aggiungi has just made a node for each component of this very path.
    const std::uint32_t nodo = indice_.find(Chiave{sopra, piega_maiuscole(nome)})->second;
    // The walk stops at the first component spelled otherwise and returns the path down to there:
    // with "Foto/a" kept, "foto/a" yields "Foto", not "Foto/a".
    if (nodi_[nodo].nome != nome) return percorso_di(nodo);
    sopra = nodo;
    if (fine == std::string_view::npos) return std::nullopt;
    inizio = fine + 1;
  }
}

bool nome_non_ammesso(const Errore& e) { return e.codice() == "nome_non_ammesso"; }

std::u16string forma_estesa_windows(std::u16string_view p) {
  auto sep = [](char16_t c) { return c == u'\\' || c == u'/'; };
  auto lettera = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  std::u16string out;
  std::size_t inizio = 0;
  // The separator after the colon is required: "C:a" depends on the drive's current folder, is not
  // absolute, and comes back unchanged.
  if (p.size() >= 3 && lettera(p[0]) && p[1] == u':' && sep(p[2])) {
    out = u"\\\\?\\";
    out += p.substr(0, 2);
    inizio = 3;
  } else if (p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    // A device or extended path is already taken literally, so a second prefix would change its
    // meaning.
    if ((p[2] == u'?' || p[2] == u'.') && (p.size() == 3 || sep(p[3]))) return std::u16string(p);
    out = u"\\\\?\\UNC";
    // The server and the share are the root: ".." never goes above them.
    inizio = 2;
    // Two rounds copy the server and the share: "\\srv\dati\a" gives "\\?\UNC\srv\dati" and leaves
    // `inizio` at "a".
    for (int parte = 0; parte < 2; ++parte) {
      std::size_t fine = inizio;
      while (fine < p.size() && !sep(p[fine])) ++fine;
      if (fine == inizio) return std::u16string(p);  // no share: no path to a file
      out += u'\\';
      out += p.substr(inizio, fine - inizio);
      inizio = fine;
      while (inizio < p.size() && sep(p[inizio])) ++inizio;
    }
  } else {
    return std::u16string(p);
  }
  const std::size_t radice = out.size();
  std::vector<std::size_t> parti;  // where each name kept begins in `out`
  while (inizio < p.size()) {
    std::size_t fine = inizio;
    while (fine < p.size() && !sep(p[fine])) ++fine;
    const std::u16string_view nome = p.substr(inizio, fine - inizio);
    inizio = fine + 1;
    if (nome.empty() || nome == u".") continue;
    if (nome == u"..") {
      // The start of each kept name is where `out` is cut back: "C:\a\.\b\..\c" grows to
      // "\\?\C:\a\b", shrinks to "\\?\C:\a" and ends as "\\?\C:\a\c". With no name left, ".." is
      // dropped, so the root is never cut.
      if (!parti.empty()) {
        out.resize(parti.back());
        parti.pop_back();
      }
      continue;
    }
    parti.push_back(out.size());
    out += u'\\';
    out += nome;
  }
  // Names bring their separator in front, so a path reduced to its root has none yet: "C:\a\.."
  // must become "\\?\C:\", since without the final separator it would name the drive and not its
  // root folder.
  if (out.size() == radice) out += u'\\';  // a drive's or share's root ends in its separator
  return out;
}

}  // namespace parvex::piattaforma
