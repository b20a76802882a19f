#pragma once
// A link's target as the analysis reports it: its text, and whether it lies
// inside the roots analysed together. The walks of the analysis and of the
// export judge their links by these.

#include <filesystem>
#include <string>
#include <vector>

namespace parvex::analisi {

// The text of a link's target as reports show it: every "\\?\" removed.
std::string testo_destinazione(const std::filesystem::path& destinazione);

// `destinazione` lies inside one of `radici`, compared part by part (letter
// case counts, except a drive letter's).
bool destinazione_interna(const std::filesystem::path& destinazione,
                          const std::vector<std::filesystem::path>& radici);

// The two paths name the same folder: both made absolute and lexically
// normal, a separator at the end aside; links are not resolved. A git
// worktree and its repository are matched with the roots by this.
bool stessa_cartella(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace parvex::analisi
