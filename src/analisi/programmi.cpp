#include "analisi/programmi.h"

#include <utility>

#include "analisi/cammino.h"
#include "piattaforma/piattaforma.h"

namespace parvex::analisi {

namespace pf = piattaforma;

Marcatore marcatore_di(const fs::path& nome) {
  static const NomeNativo cargo = nativo("Cargo.toml"), package = nativo("package.json"),
                          composer = nativo("composer.json"), pyproject = nativo("pyproject.toml"),
                          requirements = nativo("requirements.txt"), php = nativo(".php"), py = nativo(".py");
  if (nome_uguale(nome, cargo)) return Marcatore::rust;
  if (nome_uguale(nome, package)) return Marcatore::node;
  if (nome_uguale(nome, composer)) return Marcatore::php;
  if (nome_uguale(nome, pyproject) || nome_uguale(nome, requirements)) return Marcatore::python;
  // ".php" alone is 4 characters and ".py" alone 3, so the endings settle it.
  if (finisce_con(nome, php)) return Marcatore::php;
  if (finisce_con(nome, py)) return Marcatore::python;
  return Marcatore::nessuno;
}

void aggiungi_programma(Marcatore m, std::set<std::string>& programmi) {
  switch (m) {
    case Marcatore::nessuno: return;
    case Marcatore::rust: programmi.insert(ID_RUST); return;
    case Marcatore::node: programmi.insert(ID_NODE); return;
    case Marcatore::python: programmi.insert(ID_PYTHON); return;
    case Marcatore::php: programmi.insert(id_winget_php()); return;
  }
}

std::vector<std::string> rileva_programmi_richiesti(const fs::path& radice, std::uint64_t massimo_cartelle) {
  std::set<std::string> programmi;
  std::vector<fs::path> pila{radice};
  std::uint64_t cartelle = 0;
  while (!pila.empty()) {
    const fs::path cartella = std::move(pila.back());
    pila.pop_back();
    if (++cartelle > massimo_cartelle) break;
    auto voci = pf::elenca_cartella(cartella);
    if (!voci) continue;
    for (const auto& v : *voci) {
      if (v.collegamento) continue;
      if (e_sottocartella(v)) {
        if (!nomi_non_percorsi().contiene(v.nome)) pila.push_back(cartella / v.nome);
      } else {
        aggiungi_programma(marcatore_di(v.nome), programmi);
      }
    }
  }
  return {programmi.begin(), programmi.end()};
}

bool winget_trova(const std::string& sottocomando, const std::string& id) {
  const auto programma = pf::trova_in_path("winget");
  if (!programma) return false;
  auto r = pf::esegui_processo(*programma, {sottocomando, "--id", id, "--exact"});
  return r && r->codice == 0 && r->uscita.find(id) != std::string::npos;
}

std::string cerca_id_winget_php() {
  static const char* const candidati[] = {"PHP.PHP.8.4", "PHP.PHP.8.3", "PHP.PHP.8.2"};
  for (const char* sotto : {"list", "search"})
    for (const char* id : candidati)
      if (winget_trova(sotto, id)) return id;
  return ID_PHP_PREDEFINITO;
}

std::string id_winget_php() {
  // A function-local static: the first caller computes it, concurrent first
  // callers wait for that one computation.
  static const std::string id = cerca_id_winget_php();
  return id;
}

}  // namespace parvex::analisi
