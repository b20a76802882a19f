// The rules of the names a file system holds, as pure code: one table of
// names, judged by the Linux rules and by the Windows rules on every system.

#include "piattaforma/nomi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {
namespace {

// Drives the name and path rules from tables that pair an input with its expected answer. Single
// names and whole paths are judged by a RegoleNomi passed in, so both sets of rules run on one
// system. Later cases cover case folding, spellings that differ only in case, whose answers depend
// on what NomiSenzaMaiuscole has already met, and the extended Windows form of a path. cjk builds
// names whose byte and UTF-16 lengths differ, which tells the two length limits apart.
std::string cjk(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xE6\xBC\xA2";  // 3 bytes, one UTF-16 unit
  return s;
}

TEST(NomiFile, TabellaDeiNomi) {
  const RegoleNomi linux_{false, false}, windows{true, true};
  struct Riga {
    std::string nome;
    const char *linux_, *windows;  // the reason's code, "" when the name is held
  };
  // A reserved word counts in any case, up to the first dot and without the spaces before it:
  // "lpt9.tar.gz" and "con .txt" are refused, while "COM10" and "CONSOLE" are other words. Length
  // is capped at 255, counted in bytes for Linux and in UTF-16 units for Windows, so 86 characters
  // of 3 bytes fail only the first.
  const std::vector<Riga> righe = {
      {"README.md", "", ""},
      {"CON", "", "nome_riservato"},
      {"con", "", "nome_riservato"},
      {"NUL", "", "nome_riservato"},
      {"AUX", "", "nome_riservato"},
      {"PRN.log", "", "nome_riservato"},
      {"COM1", "", "nome_riservato"},
      {"lpt9.tar.gz", "", "nome_riservato"},
      {"con .txt", "", "nome_riservato"},
      {"CONOUT$", "", "nome_riservato"},
      {"COM0", "", ""},
      {"COM10", "", ""},
      {"CONSOLE", "", ""},
      {"icon.txt", "", ""},
      {"punto.", "", "fine_non_ammessa"},
      {"spazio ", "", "fine_non_ammessa"},
      {".gitignore", "", ""},
      {"a?b", "", "carattere_non_ammesso"},
      {"a|b", "", "carattere_non_ammesso"},
      {"a<b", "", "carattere_non_ammesso"},
      {"a>b", "", "carattere_non_ammesso"},
      {"a*b", "", "carattere_non_ammesso"},
      {"a\"b", "", "carattere_non_ammesso"},
      {"a:b", "", "carattere_non_ammesso"},
      {"a\\b", "", "carattere_non_ammesso"},
      {"a\tb", "", "carattere_non_ammesso"},
      {"a/b", "carattere_non_ammesso", "carattere_non_ammesso"},
      {std::string("a\0b", 3), "carattere_non_ammesso", "carattere_non_ammesso"},
      {std::string(255, 'x'), "", ""},
      {std::string(256, 'x'), "nome_troppo_lungo", "nome_troppo_lungo"},
      {cjk(85), "", ""},                     // 255 bytes
      {cjk(86), "nome_troppo_lungo", ""},    // 258 bytes, 86 units
      {cjk(100), "nome_troppo_lungo", ""},   // 300 bytes
      {cjk(256), "nome_troppo_lungo", "nome_troppo_lungo"},
  };
  for (const auto& r : righe) {
    for (const auto& [regole, atteso] : {std::pair{linux_, r.linux_}, std::pair{windows, r.windows}}) {
      // An empty result means the name can be held; it is turned into "" to match the table.
      const auto e = nome_non_tenibile(r.nome, regole);
      EXPECT_EQ(e ? e->codice() : std::string(), atteso) << r.nome << (regole.ristretti ? " (Windows)" : " (Linux)");
    }
  }
  // A path is judged piece by piece, so a reserved folder in the middle is enough to refuse it.
  EXPECT_EQ(percorso_non_tenibile("src/aux/main.c", windows)->codice(), "nome_riservato");
  EXPECT_FALSE(percorso_non_tenibile("src/aux/main.c", linux_));
  EXPECT_FALSE(percorso_non_tenibile("src/main.c", windows));
  // This system's rules are the platform's decisions.
  EXPECT_EQ(regole_nomi().ristretti, nomi_ristretti());
  EXPECT_EQ(regole_nomi().senza_maiuscole, nomi_senza_maiuscole());
}

TEST(NomiFile, PercorsiDatiConUnaFineCheWindowsToglie) {
  const RegoleNomi windows{true, true}, linux{false, false};
  // Each piece is checked, not just the last, with either separator. "." and ".." are steps rather
  // than names and pass, but "..." is a name ending in a dot and is refused. A closing separator
  // adds no piece.
  const struct {
    const char* percorso;
    bool rifiutato;
  } casi[] = {
      {"C:\\p\\proj", false},   {"C:\\p\\proj.", true}, {"C:\\p\\proj ", true},          {"C:\\d\\out.\\sotto", true},
      {"C:\\p\\a.b\\c", false}, {"C:\\p\\.\\a", false}, {"C:\\p\\..\\a", false},         {"C:\\p\\proj\\", false},
      {"C:/p/proj./x", true},   {"C:\\p\\...", true},   {"\\\\server\\share\\a", false}, {"C:\\a.age", false},
      {"C:\\a.age.", true},     {"C:\\", false},
  };
  for (const auto& c : casi) {
    const auto e = percorso_dato_non_tenibile(c.percorso, windows);
    EXPECT_EQ(e.has_value(), c.rifiutato) << c.percorso;
    if (e) {
      // The error repeats the path exactly as given, after the code.
      EXPECT_EQ(e->testo, std::string("percorso_fine_non_ammessa: ") + c.percorso) << c.percorso;
    }
    EXPECT_FALSE(percorso_dato_non_tenibile(c.percorso, linux)) << c.percorso;
  }
}

TEST(NomiFile, MaiuscolePiegate) {
  // The rows pick letters where a fixed offset goes wrong. × lies among the Latin capitals, and
  // adding 0x20 as for É would make it ÷. Ÿ folds down to a code below its own, and Σ changes its
  // first byte as well as its second. Characters without case come back unchanged.
  const std::vector<std::pair<std::string, std::string>> righe = {
      {"README.md", "readme.md"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},            // ÉTÉ
      {"\xC3\x97", "\xC3\x97"},                              // × stays
      {"\xC5\x81\xC3\x93" "D\xC5\xB9", "\xC5\x82\xC3\xB3" "d\xC5\xBA"},  // ŁÓDŹ
      {"\xC5\xB8", "\xC3\xBF"},                              // Ÿ
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ
      {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6"},              // ЁЖ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                      // fullwidth A
      {"\xE6\xBC\xA2", "\xE6\xBC\xA2"},
  };
  for (const auto& [da, a] : righe) EXPECT_EQ(piega_maiuscole(da), a) << da;
}

TEST(NomiFile, DueGrafieDiUnNome) {
  NomiSenzaMaiuscole n;
  // Offered in any order: the spelling first in byte order is kept.
  for (const char* p : {"app/Readme.md", "app/src/b.txt", "app/README.md", "app/Src/a.txt", "app/src/c/d.txt",
                        "app/x.txt", "app/x.txt"})
    n.offri(p);
  EXPECT_FALSE(n.altra_grafia("app/README.md"));
  // "README.md" sorts before "Readme.md" because 'E' (0x45) is below 'e' (0x65), so it is the one
  // kept, and the other spelling gets it as the answer.
  EXPECT_EQ(n.altra_grafia("app/Readme.md"), "app/README.md");
  EXPECT_FALSE(n.altra_grafia("app/Src/a.txt"));
  // The answer stops at the first piece that clashes: b.txt has no rival of its own, but its
  // folder "src" loses to "Src", so the folder is returned and not the file's path.
  EXPECT_EQ(n.altra_grafia("app/src/b.txt"), "app/Src");
  EXPECT_EQ(n.altra_grafia("app/src/c/d.txt"), "app/Src");
  EXPECT_FALSE(n.altra_grafia("app/x.txt")) << "the same name twice is no clash";
  // Not offered: the first met is kept, and a kept spelling is never displaced.
  EXPECT_FALSE(n.altra_grafia("app/nuovo/b.txt"));
  // The query just above recorded "nuovo", so these calls must stay in this order. "Nuovo" would
  // come first in byte order, yet it arrives too late to take the place.
  EXPECT_EQ(n.altra_grafia("app/Nuovo/c.txt"), "app/nuovo");
  EXPECT_FALSE(n.altra_grafia("app/Src/e.txt"));
  EXPECT_EQ(n.altra_grafia("APP/q"), "app");
}

// Paths in the form the Windows calls take at any length and as written.
TEST(NomiFile, FormaEstesaDiWindows) {
  // Longer than the classic 260-character path limit of Windows, and than a single name may be:
  // the conversion does not judge length.
  const std::u16string lungo(300, u'x');
  // The extended prefix turns off Windows' own tidying, so slashes, doubled separators, "." and
  // ".." are resolved in the text first, while final dots and spaces stay. ".." stops at the root,
  // which for a share is server plus share: in "//srv/quota/x/../.." the first ".." removes x and
  // the second has nothing left to remove.
  const std::vector<std::pair<std::u16string, std::u16string>> righe = {
      {u"C:\\a\\b", u"\\\\?\\C:\\a\\b"},
      {u"C:/a/b/", u"\\\\?\\C:\\a\\b"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"c:\\a\\.\\b\\..\\c", u"\\\\?\\c:\\a\\c"},
      {u"C:\\..\\a", u"\\\\?\\C:\\a"},
      {u"C:\\a\\\\b", u"\\\\?\\C:\\a\\b"},
      {u"C:\\a\\punto.", u"\\\\?\\C:\\a\\punto."},
      {u"C:\\a\\spazio ", u"\\\\?\\C:\\a\\spazio "},
      {u"C:\\a\\...", u"\\\\?\\C:\\a\\..."},
      {u"Z:\\tmp\\" + lungo + u"\\f", u"\\\\?\\Z:\\tmp\\" + lungo + u"\\f"},
      {u"\\\\srv\\quota\\x", u"\\\\?\\UNC\\srv\\quota\\x"},
      {u"//srv/quota/x/../..", u"\\\\?\\UNC\\srv\\quota\\"},
      {u"\\\\srv\\quota", u"\\\\?\\UNC\\srv\\quota\\"},
      // Already in a device or extended form, or not absolute: as it is.
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},
      {u"\\\\?\\UNC\\srv\\q", u"\\\\?\\UNC\\srv\\q"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {u"\\??\\C:\\x", u"\\??\\C:\\x"},
      {u"a\\b", u"a\\b"},
      {u"\\a", u"\\a"},
      {u"C:a", u"C:a"},
      {u"\\\\srv", u"\\\\srv"},
      {u"\\\\srv\\", u"\\\\srv\\"},
      {u"", u""},
  };
  for (const auto& [da, a] : righe)
    EXPECT_TRUE(forma_estesa_windows(da) == a) << testo_percorso(std::filesystem::path(std::u16string(da)));
}

TEST(NomiFile, PercorsoEstesoDelSistema) {
  // On Windows the mixed separators and "b\.." are resolved and the final dot survives; elsewhere
  // the path comes back as it was, ".." included.
  const std::filesystem::path p = percorso_da_testo(sistema_windows() ? "C:\\a/b\\..\\c." : "/a/b/../c.");
  EXPECT_EQ(testo_percorso(percorso_esteso(p)), sistema_windows() ? "\\\\?\\C:\\a\\c." : "/a/b/../c.");
}

}  // namespace
}  // namespace parvex::piattaforma
