#pragma once
// How the archive names folders and files.

#include <filesystem>
#include <string>
#include <string_view>

namespace parvex {

// Every occurrence of any of `caratteri` replaced by "-".
std::string trattini_al_posto_dei_separatori(std::string_view testo, std::u32string_view caratteri);
// The folder's last name; for a drive root or a path ending in "..", the
// whole path with ":", "\" and "/" turned into "-" and "-" trimmed off.
std::string nome_sicuro(const std::filesystem::path& cartella);
// The nine characters a file name cannot hold and the control characters
// replaced by "-", one for one.
std::string pulisci_nome(std::string_view testo);

}  // namespace parvex
