#include "analisi/programmi.h"

#include "dipendenze/programmi.h"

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
    case Marcatore::php: programmi.insert(parvex::id_winget_php()); return;
  }
}

std::vector<std::string> rileva_programmi_richiesti(const fs::path& radice, std::uint64_t massimo_cartelle) {
  std::set<std::string> programmi;
  std::uint64_t cartelle = 0;
  // A folder that can't be opened still counts.
  cammina(
      piattaforma::partenza_cammino(radice), [&](const fs::path&) { return ++cartelle <= massimo_cartelle; }, [](const fs::path&) {},
      [&](const fs::path&, const VoceCartella& v) {
        if (v.collegamento) return Passo::avanti;
        if (e_sottocartella(v)) return nomi_non_percorsi().contiene(v.nome) ? Passo::avanti : Passo::entra;
        aggiungi_programma(marcatore_di(v.nome), programmi);
        return Passo::avanti;
      });
  return {programmi.begin(), programmi.end()};
}

}  // namespace parvex::analisi
