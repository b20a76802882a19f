#pragma once
// The analysis of project root folders: git state, links, git-ignored content
// to carry, build caches left out, required programs, the coding assistant's
// memory, the bytes an export would carry, and warnings. It only reads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analisi/rapporto.h"
#include "registro/avanzamento.h"

namespace parvex::analisi {

namespace fs = std::filesystem;

// The key of a folder under the assistant's "projects" folder: the path as
// text with every ":", "\" and "/" turned into "-".
std::string chiave_memoria(const fs::path& cartella);

// The memory folder of `radice` under <profile>/.claude/projects: the key of
// the root, or of the nearest ancestor, that names an existing folder there.
std::optional<MemoriaAssistente> trova_memoria(const fs::path& radice);

// The report of one root; `radici` are all the roots analysed together (the
// root among them), against which link targets are judged. Never fails.
RadiceAnalizzata analizza_radice(const fs::path& radice, const std::vector<fs::path>& radici,
                                 ContestoAvanzamento& avanzamento);

// One report per root, in order, all through the same reporter.
std::vector<RadiceAnalizzata> analizza_elenco_radici(const std::vector<fs::path>& radici,
                                                     ContestoAvanzamento& avanzamento);

// Each root with a fresh silent reporter, judged against the whole list.
std::vector<RadiceAnalizzata> analizza_radici(const std::vector<fs::path>& radici);

// What the scan of the command line and of the command is given.
struct ArgomentiScansione {
  std::vector<std::string> radici;
  // The log lines: the start, each root's outcome (a missing root's warning
  // first) and the end. The command writes them; the command line writes no
  // line of its own.
  bool registra = true;
  // The "analisi" records, all through one reporter; without it every root
  // gets a silent reporter of its own.
  std::function<void(const Avanzamento&)> avanzamento;
};

// The scan: clears the stop flag and returns one report per root, in order.
std::vector<RadiceAnalizzata> scansiona(const ArgomentiScansione& a);

}  // namespace parvex::analisi
