/*
 * Runs the command-line modes that list external paths, list dependency steps, or start one
 * dependency step and wait for its outcome. esegui_modo picks the mode and answers its exit code,
 * or nullopt when it finds none of its options, so that the caller can go on with something else.
 */
#include "lib/modi.h"

#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "lib/uscita.h"
#include "piattaforma/piattaforma.h"
#include "riconoscitori/percorsi_esterni.h"

namespace parvex::riga_comando {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

const char* USO_LISTE = "Uso: parvex --scan|--esterni|--dipendenze <cartella> [altra cartella ...]";
const char* USO_DIPENDENZA = "Uso: parvex --esegui-dipendenza npm|cargo|pip|pyproject <cartella>";

// Folder texts become paths one for one, unchanged and in order.
std::vector<fs::path> percorsi(const std::vector<std::string>& testi) {
  std::vector<fs::path> out;
  out.reserve(testi.size());
  for (const auto& t : testi) out.push_back(pf::percorso_da_testo(t));
  return out;
}

int modo_esegui_dipendenza(const Argomenti& a) {
  const auto dopo = a.lista("--esegui-dipendenza");
  // Both the kind and the folder are required; words after these two are ignored.
  if (dopo.size() < 2) return stampa_uso(USO_DIPENDENZA);
  const std::string& genere = dopo[0];
  const fs::path cartella = pf::percorso_da_testo(dopo[1]);
  auto finestra = avvia_passo(genere, cartella);
  if (!finestra) return stampa_errore(finestra.errore());
  const EsitoAttesa esito = attendi_passo(*finestra, LIMITE_PASSO, genere, cartella);
  pf::scrivi_stdout(riga_esito_passo(esito) + "\n");
  // The outcome line is printed either way; the exit code alone tells success from failure.
  return esito.soddisfatto ? USCITA_OK : USCITA_ERRORE;
}

}  // namespace

std::optional<int> esegui_modo(const Argomenti& a) {
  // Tested first, so it wins over a listing option given beside it.
  if (a.presente("--esegui-dipendenza")) return modo_esegui_dipendenza(a);
  if (auto lista = a.prima_fra({"--dipendenze", "--esterni"})) {
    const auto cartelle = a.lista(*lista);
    if (cartelle.empty()) return stampa_uso(USO_LISTE);
    if (*lista == "--esterni") return stampa_risultato(json_percorsi_esterni(trova_percorsi_esterni(percorsi(cartelle))));
    return stampa_risultato(json_passi_dipendenza(rileva_dipendenze(percorsi(cartelle))));
  }
  // "--scan" alone ends here too, although USO_LISTE names it.
  return std::nullopt;
}

}  // namespace parvex::riga_comando
