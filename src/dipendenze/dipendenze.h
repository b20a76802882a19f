#pragma once
// Dependency steps of the projects under a list of roots: one step per kind
// of package manager a project folder uses (npm, cargo, pip, pyproject),
// whether it already looks done, the command that does it and what is
// missing. Nothing here installs anything.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comune/json.h"
#include "dipendenze/esame_toml.h"
#include "dipendenze/script_console.h"

namespace parvex {

struct PassoDipendenza {
  std::string genere;   // "npm", "cargo", "pip" or "pyproject"
  std::string cartella; // the project folder as text
  std::string comando;  // the command as shown to the user
  bool soddisfatto = false;
  bool lungo = false;   // true for cargo
  std::string dettaglio;
};
PARVEX_JSON_RECORD(PassoDipendenza, genere, cartella, comando, soddisfatto, lungo, dettaglio)

Json json_passo_dipendenza(const PassoDipendenza& passo);
Json json_passi_dipendenza(const std::vector<PassoDipendenza>& passi);
std::string serializza_passo_dipendenza(const PassoDipendenza& passo);
std::string serializza_passo_dipendenza_indentato(const PassoDipendenza& passo);

// Every step of the project folders up to four levels below each root.
std::vector<PassoDipendenza> rileva_dipendenze(const std::vector<std::filesystem::path>& radici);

// What the dependency list of the command line and of the command is given.
struct ArgomentiDipendenze {
  std::vector<std::string> radici;
  // The summary line (steps, and those still to do): the command writes it,
  // the command line writes no line of its own.
  bool registra = true;
};

// rileva_dipendenze over the root texts; never fails.
std::vector<PassoDipendenza> dipendenze_progetto(const ArgomentiDipendenze& a);

// The check of one step, run again from scratch; false for an unknown kind.
bool ricontrolla_passo(std::string_view genere, const std::filesystem::path& cartella);

// The command the console runs for a step (nothing for an unknown kind or a
// "pyproject" folder without pyproject.toml).
std::optional<std::string> comando_passo(std::string_view genere, const std::filesystem::path& cartella);
std::optional<ComandoConsole> comando_console_passo(std::string_view genere,
                                                    const std::filesystem::path& cartella);

// The pieces of the checks, for the callers and the tests.
using PacchettiInstallati = std::set<std::string>;
std::string normalizza_pacchetto(std::string_view nome);
std::string nome_requisito(std::string_view riga);
// The packages a pyproject.toml names (project.dependencies by requirement
// name, the keys of tool.poetry.dependencies but python), in file order;
// nothing for a file that does not parse or that toml_da_non_leggere refuses.
std::vector<std::string> dipendenze_pyproject(std::string_view testo);
std::optional<std::string> trova_python();
PacchettiInstallati pacchetti_installati();
// The set from the output of `pip list --format=freeze`: of each line the part
// before "==", trimmed and brought to normal form; empty ones left out.
PacchettiInstallati pacchetti_da_elenco_pip(std::string_view uscita);
// Whether a dependency name of package.json can be an installed folder of
// node_modules: a plain name or "@scope/name", nothing absolute, no "..",
// no backslash.
bool nome_npm_valido(std::string_view nome);

PassoDipendenza passo_npm(const std::filesystem::path& cartella);
PassoDipendenza passo_cargo(const std::filesystem::path& cartella);
PassoDipendenza passo_pip(const std::filesystem::path& cartella, const PacchettiInstallati& installati);
PassoDipendenza passo_pyproject(const std::filesystem::path& cartella, const PacchettiInstallati& installati);

}  // namespace parvex
