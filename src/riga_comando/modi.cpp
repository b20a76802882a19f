#include "riga_comando/modi.h"

#include "analisi/analisi.h"
#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "esporta/esporta.h"
#include "import/anteprima.h"
#include "import/lettore_archivio.h"
#include "import/ripristino.h"
#include "installazione/preferenze.h"
#include "riga_comando/uscita.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "riconoscitori/percorsi_esterni.h"
#include "specchio/specchio.h"

namespace parvex::riga_comando {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

const char* USO_LISTE = "Uso: parvex --scan|--esterni|--dipendenze <cartella> [altra cartella ...]";
const char* USO_SPECCHIO = "Uso: parvex --specchio <dest> --radici <cartella> [...]";
const char* USO_ESPORTA = "Uso: parvex --esporta <dest> --password <pw> --radici <cartella> [...]";
const char* USO_DIPENDENZA = "Uso: parvex --esegui-dipendenza npm|cargo|pip|pyproject <cartella>";

using analisi::percorsi_da_testi;

// A mirror run or decryption prints what it did; with files or folders
// left undone (`falliti`) it ends with the failure code as well.
int stampa_esito_specchio(const Risultato<specchio::EsitoSpecchio>& r) {
  const int codice = stampa(r, specchio::json_esito_specchio);
  return codice == USCITA_OK && !r.valore().falliti.empty() ? USCITA_ERRORE : codice;
}

int modo_decifra_specchio(const Argomenti& a) {
  ContestoAvanzamento muto = avanzamento_muto();
  return stampa_esito_specchio(specchio::decifra_specchio(a.valore_o("--decifra-specchio", ""),
                                                          a.valore_o("--in", ""), a.valore_o("--password", ""), muto));
}

int modo_specchio(const Argomenti& a) {
  const std::string destinazione = a.valore_o("--specchio", "");
  const auto radici = a.lista("--radici");
  if (radici.empty()) return stampa_uso(USO_SPECCHIO);
  const bool con_cache = a.presente("--con-cache");
  ContestoAvanzamento muto = avanzamento_muto();
  if (a.presente("--anteprima")) {
    // What the run would refuse, the preview refuses with the same error.
    return stampa(specchio::anteprima_verificata(percorsi_da_testi(radici), destinazione, con_cache,
                                                 a.presente("--password"), muto),
                  specchio::json_anteprima_specchio);
  }
  return stampa_esito_specchio(specchio::esegui_specchio(percorsi_da_testi(radici), destinazione, con_cache,
                                                         !a.presente("--senza-eliminare"),
                                                         a.valore_o("--password", ""), muto));
}

int modo_esporta(const Argomenti& a) {
  const std::string destinazione = a.valore_o("--esporta", "");
  const auto radici = a.lista("--radici");
  if (destinazione.empty() || radici.empty()) return stampa_uso(USO_ESPORTA);

  OpzioniEsporta o;
  o.includi_segreti = true;
  o.includi_media = !a.presente("--senza-media");
  o.includi_copie_specchio = true;
  o.includi_memoria = true;
  // The roots are analysed before any further option is read; the
  // password's key is derived meanwhile, which shows in nothing but the time.
  ChiaveInAnticipo chiave(a.valore_o("--password", ""));
  const auto rapporti = analisi::analizza_radici(percorsi_da_testi(radici));
  o.nome = a.valore_o("--nome", "");
  o.con_cache = a.presente("--con-cache");
  o.modo = a.presente("--differenziale")  ? ModoEsporta::differenziale
           : a.presente("--incrementale") ? ModoEsporta::incrementale
           : a.presente("--completo")     ? ModoEsporta::completo
                                          : ModoEsporta::intelligente;
  std::optional<BaseCatena> base;
  if (auto percorso_base = a.valore("--base")) {
    auto m = leggi_manifesto(pf::percorso_da_testo(*percorso_base), a.valore_o("--base-password", ""));
    if (!m) return stampa_errore("base illeggibile: " + m.errore());
    base = base_da_manifesto(*percorso_base, *m);
  }
  o.lingua = stato_avvio().lingua.value_or("it");
  o.data_ora = data_ora_per_nome();
  o.destinazione = pf::percorso_da_testo(destinazione);
  o.password = a.valore_o("--password", "");
  o.chiave_in_anticipo = &chiave;
  o.base = base ? &*base : nullptr;
  ContestoAvanzamento muto = avanzamento_muto();
  o.avanzamento = &muto;
  return stampa(crea_archivio(rapporti, {}, o), json_esito_esporta);
}

int modo_archivio(const Argomenti& a, const std::string& opzione) {
  const fs::path archivio = pf::percorso_da_testo(a.valore_o(opzione, ""));
  const std::string password = a.valore_o("--password", "");
  const auto in = a.valore("--in");
  if (opzione == "--ispeziona") {
    std::optional<fs::path> destinazione;
    if (in) destinazione = pf::percorso_da_testo(*in);
    auto anteprima = esamina_archivio(archivio, password, destinazione);
    if (!anteprima) return stampa_errore(anteprima.errore());
    // Written in pieces: the index of a large archive is never held as JSON.
    scrivi_anteprima_archivio(*anteprima, true, [](std::string_view t) { pf::scrivi_stdout(t); });
    pf::scrivi_stdout("\n");
    return USCITA_OK;
  }
  const fs::path destinazione = pf::percorso_da_testo(in.value_or("."));
  const bool memoria = a.presente("--con-memoria"), sostituisci = a.presente("--sostituisci");
  ContestoAvanzamento muto = avanzamento_muto();
  auto esito = a.presente("--catena") ? ripristina_catena(archivio, password, destinazione, memoria, sostituisci, muto)
                                      : ripristina_archivio(archivio, password, destinazione, memoria, sostituisci, muto);
  return stampa(esito, json_esito_import);
}

int modo_esegui_dipendenza(const Argomenti& a) {
  const auto dopo = a.lista("--esegui-dipendenza");
  if (dopo.size() < 2) return stampa_uso(USO_DIPENDENZA);
  const std::string& genere = dopo[0];
  const fs::path cartella = pf::percorso_da_testo(dopo[1]);
  auto finestra = avvia_passo(genere, cartella);
  if (!finestra) return stampa_errore(finestra.errore());
  const EsitoAttesa esito = attendi_passo(*finestra, LIMITE_PASSO, genere, cartella);
  pf::scrivi_stdout(riga_esito_passo(esito) + "\n");
  return esito.soddisfatto ? USCITA_OK : USCITA_ERRORE;
}

}  // namespace

std::optional<int> esegui_modo(const Argomenti& a) {
  // The modes that print JSON send the log lines of their operation to
  // standard error, so that standard output carries the result alone; the
  // dependency step keeps its launch line before its outcome line.
  const auto in_json = [] { imposta_eco_log(EcoLog::errori); };
  if (a.presente("--decifra-specchio")) return in_json(), modo_decifra_specchio(a);
  if (a.presente("--specchio")) return in_json(), modo_specchio(a);
  if (a.presente("--esporta")) return in_json(), modo_esporta(a);
  if (auto opzione = a.prima_fra({"--importa", "--ispeziona"})) return in_json(), modo_archivio(a, *opzione);
  if (a.presente("--esegui-dipendenza")) return modo_esegui_dipendenza(a);
  if (auto lista = a.prima_fra({"--dipendenze", "--esterni", "--scan"})) {
    in_json();
    const auto cartelle = a.lista(*lista);
    if (cartelle.empty()) return stampa_uso(USO_LISTE);
    const auto percorsi = percorsi_da_testi(cartelle);
    if (*lista == "--scan") return stampa_risultato(analisi::json_radici_analizzate(analisi::analizza_radici(percorsi)));
    if (*lista == "--esterni") return stampa_risultato(json_percorsi_esterni(trova_percorsi_esterni(percorsi)));
    return stampa_risultato(json_passi_dipendenza(rileva_dipendenze(percorsi)));
  }
  return std::nullopt;
}

}  // namespace parvex::riga_comando
