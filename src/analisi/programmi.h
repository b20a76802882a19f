#pragma once
// The programs a project needs, as winget package identifiers, from the
// marker files found in its tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace parvex::analisi {

namespace fs = std::filesystem;

// The walk for markers reads at most this many folders (the root included).
inline constexpr std::uint64_t MASSIMO_CARTELLE_PROGRAMMI = 5000;

inline constexpr const char* ID_RUST = "Rustlang.Rustup";
inline constexpr const char* ID_NODE = "OpenJS.NodeJS";
inline constexpr const char* ID_PYTHON = "Python.Python.3.12";
inline constexpr const char* ID_PHP_PREDEFINITO = "PHP.PHP.8.4";

// What a file name stands for: none, a fixed winget id, or PHP (whose id
// depends on what winget knows).
enum class Marcatore { nessuno, rust, node, python, php };
Marcatore marcatore_di(const fs::path& nome_file);

// Adds the id of a marker to the set (PHP through id_winget_php).
void aggiungi_programma(Marcatore m, std::set<std::string>& programmi);

// Winget ids of the programs the project under `radice` needs, ascending;
// at most `massimo_cartelle` folders are read.
std::vector<std::string> rileva_programmi_richiesti(const fs::path& radice,
                                                    std::uint64_t massimo_cartelle = MASSIMO_CARTELLE_PROGRAMMI);

// The PHP id and the winget queries come from the dependency side
// (dipendenze/programmi.h): one search per process for the whole program.

}  // namespace parvex::analisi
