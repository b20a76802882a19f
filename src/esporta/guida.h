#pragma once
// The restore guide: a short Markdown file beside every archive that tells a
// person how to bring the projects back on another PC.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archivio/manifesto.h"

namespace parvex {

// The fixed texts of one language, numbered from 1: the guide's first 25,
// then those of a chain's archives (26 to 29), of the memory (30) and of
// git worktrees (31 to 34).
struct TestiGuida {
  std::array<const char*, 34> t;
  const char* operator[](std::size_t numero) const { return t[numero - 1]; }  // 1-based
};

// "en" English, "es" Spanish, anything else Italian (compared whole and
// case-sensitive).
const TestiGuida& testi_guida(std::string_view lingua);

// The git worktrees of an archive's roots, as the analysis found them. A
// worktree and its repository name each other by absolute paths, so once
// restored elsewhere each must be told where the other now is; the guide
// gives the commands for the roots' new places.
struct WorktreeGuida {
  // (repository's root, worktree's root): both in the archive, by their
  // names in it.
  std::vector<std::pair<std::string, std::string>> da_riparare;
  // (worktree's root, its repository's path on the source PC): the
  // repository is not in the archive.
  std::vector<std::pair<std::string, std::string>> senza_repository;
  // (repository's root, the paths of its linked worktrees not in the archive).
  std::vector<std::pair<std::string, std::string>> worktree_fuori;
  bool empty() const { return da_riparare.empty() && senza_repository.empty() && worktree_fuori.empty(); }
};

// The guide of an archive; `nome_archivio` is the archive's file name. Each
// sentence holds for that archive: the command restores the whole chain of
// an archive made against a base, naming every archive of it; the links, the
// memory and the build caches are spoken of where the archive has them or
// left them out; each root is shown where the command puts it, and so are
// the steps that put its git worktrees back in touch with their repositories.
std::string scrivi_guida(const Manifesto& manifesto, std::string_view nome_archivio, std::string_view lingua,
                         const WorktreeGuida& worktree);
// The same for an archive whose roots hold no git worktree.
std::string scrivi_guida(const Manifesto& manifesto, std::string_view nome_archivio, std::string_view lingua);

}  // namespace parvex
