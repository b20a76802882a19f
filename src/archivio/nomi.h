#pragma once
// How the archive names its entries, folders and files: the names the
// writer gives and the reader routes by, and the safe names of folders.

#include <filesystem>
#include <string>
#include <string_view>

namespace parvex {

// The manifest: the archive's first entry.
inline constexpr std::string_view VOCE_MANIFESTO = "manifesto.json";

// Every other entry lies below one of three branches, then one folder per
// root (its slug), per memory folder (its key) or per external folder (its
// safe name): "dati/app/src/main.rs".
inline constexpr std::string_view PREFISSO_DATI = "dati/";
inline constexpr std::string_view PREFISSO_MEMORIA = "memoria/";
inline constexpr std::string_view PREFISSO_ESTERNI = "esterni/";

// Every occurrence of any of `caratteri` replaced by "-".
std::string trattini_al_posto_dei_separatori(std::string_view testo, std::u32string_view caratteri);
// The folder a path names, in a form whose last name is that folder's own:
// a path whose last part is "." or ".." (".", "..", "a/.") becomes the
// absolute path with its links resolved; any other is kept as given.
std::filesystem::path con_nome_proprio(const std::filesystem::path& cartella);

// A root as an absolute path, as the export judges and records it: made
// absolute against the working folder, its "." parts dropped; one with a
// ".." part resolved as the system resolves it (links on its way followed),
// as con_nome_proprio names it.
std::filesystem::path radice_assoluta(const std::filesystem::path& radice);
// The folder's last name (of con_nome_proprio); for a drive root, the whole
// path with ":", "\" and "/" turned into "-" and "-" trimmed off.
std::string nome_sicuro(const std::filesystem::path& cartella);
// The nine characters a file name cannot hold and the control characters
// replaced by "-", one for one.
std::string pulisci_nome(std::string_view testo);

}  // namespace parvex
