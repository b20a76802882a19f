#include "riga_comando/modi.h"

#include "analisi/analisi.h"
#include "comune/eccezioni.h"
#include "comune/utf8.h"
#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "esporta/esporta.h"
#include "import/lavori.h"
#include "installazione/preferenze.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "riconoscitori/percorsi_esterni.h"
#include "riga_comando/uscita.h"
#include "specchio/lavori.h"

namespace parvex::riga_comando {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

const char* USO_LISTE = "Uso: parvex --scan|--esterni|--dipendenze <cartella> [altra cartella ...]";
const char* USO_SPECCHIO = "Uso: parvex --specchio <dest> --radici <cartella> [...]";
// The smart export (no mode given) always encrypts and needs the password;
// the other modes take one when given.
const char* USO_ESPORTA =
    "Uso: parvex --esporta <dest> (--password <pw> | (--completo|--differenziale|--incrementale) [--password <pw>])"
    " --radici <cartella> [...]";
const char* USO_DIPENDENZA = "Uso: parvex --esegui-dipendenza npm|cargo|pip|pyproject <cartella>";

// A mirror run or decryption prints what it did; with files or folders
// left undone (`falliti`) it ends with the failure code as well.
int stampa_esito_specchio(const Risultato<specchio::EsitoSpecchio>& r) {
  const int codice = stampa(r, specchio::json_esito_specchio);
  return codice == USCITA_OK && !r.valore().falliti.empty() ? USCITA_ERRORE : codice;
}

int modo_decifra_specchio(const Argomenti& a) {
  specchio::ArgomentiDecifraSpecchio d;
  d.origine = a.valore_o("--decifra-specchio", "");
  d.destinazione = a.valore_o("--in", "");
  d.password = a.valore_o("--password", "");
  d.registra = false;
  return stampa_esito_specchio(specchio::specchio_decifra(d));
}

int modo_specchio(const Argomenti& a) {
  const std::string destinazione = a.valore_o("--specchio", "");
  const auto radici = a.lista("--radici");
  if (radici.empty()) return stampa_uso(USO_SPECCHIO);
  if (a.presente("--anteprima")) {
    specchio::ArgomentiAnteprimaSpecchio p;
    p.radici = radici;
    p.destinazione = destinazione;
    p.con_cache = a.presente("--con-cache");
    // Only whether a password is given: its value is not read.
    p.cifra = a.presente("--password");
    p.registra = false;
    return stampa(specchio::specchio_anteprima(p), specchio::json_anteprima_specchio);
  }
  specchio::ArgomentiSpecchio s;
  s.radici = radici;
  s.destinazione = destinazione;
  s.con_cache = a.presente("--con-cache");
  s.elimina = !a.presente("--senza-eliminare");
  s.password = a.valore_o("--password", "");
  s.registra = false;
  return stampa_esito_specchio(specchio::specchio_esegui(s));
}

// The page's warning of a root whose secrets are among the files git does
// not have, in the settings' language.
std::string testo_cifratura_obbligatoria(const std::string& lingua) {
  if (lingua == "en")
    return "Credentials or personal data are among the files git doesn't have: the archive must be encrypted.";
  if (lingua == "es")
    return "Entre los archivos que git no tiene hay credenciales o datos personales: el archivo debe cifrarse.";
  return "Fra i file che git non ha ci sono credenziali o dati personali: l'archivio va cifrato.";
}

int modo_esporta(const Argomenti& a) {
  ArgomentiEsporta e;
  e.destinazione = a.valore_o("--esporta", "");
  e.radici = a.lista("--radici");
  if (e.destinazione.empty() || e.radici.empty()) return stampa_uso(USO_ESPORTA);
  // The command line adds no external folders and every category but the
  // media, which it leaves out on request.
  e.includi_media = !a.presente("--senza-media");
  e.password = a.valore_o("--password", "");
  e.nome = a.valore_o("--nome", "");
  e.con_cache = a.presente("--con-cache");
  e.modo = a.presente("--differenziale")  ? ModoEsporta::differenziale
           : a.presente("--incrementale") ? ModoEsporta::incrementale
           : a.presente("--completo")     ? ModoEsporta::completo
                                          : ModoEsporta::intelligente;
  e.base = a.valore("--base");
  e.base_password = a.valore("--base-password");
  e.lingua_da_impostazioni = [] { return stato_avvio().lingua.value_or("it"); };
  e.registra = false;
  e.prefisso_errore_base = "base illeggibile: ";
  // An archive in the clear of a root that holds secrets: the page says so
  // beside the root, the command line on standard error before writing.
  const bool in_chiaro = taglia_spazi(e.password).empty() && e.modo != ModoEsporta::intelligente;
  e.dopo_analisi = [in_chiaro](const std::vector<analisi::RadiceAnalizzata>& rapporti) {
    if (!in_chiaro) return;
    for (const auto& r : rapporti)
      for (const auto& avviso : r.avvisi)
        if (avviso.codice == "cifratura_obbligatoria")
          pf::scrivi_stderr("avviso: " + r.radice + ": " +
                            testo_cifratura_obbligatoria(stato_avvio().lingua.value_or("it")) + "\n");
  };
  return stampa(esporta(e), json_esito_esporta);
}

int modo_archivio(const Argomenti& a, const std::string& opzione) {
  const std::string archivio = a.valore_o(opzione, "");
  const std::string password = a.valore_o("--password", "");
  const auto in = a.valore("--in");
  if (opzione == "--ispeziona") {
    import::ArgomentiIspezione i;
    i.archivio = archivio;
    i.password = password;
    i.destinazione = in;
    i.registra = false;
    auto anteprima = import::ispeziona_archivio(i);
    if (!anteprima) return stampa_errore(anteprima.errore());
    // Written in pieces: the index of a large archive is never held as JSON.
    import::scrivi_anteprima_archivio(*anteprima, true, [](std::string_view t) { pf::scrivi_stdout(t); });
    pf::scrivi_stdout("\n");
    return USCITA_OK;
  }
  import::ArgomentiImport i;
  i.archivio = archivio;
  i.password = password;
  i.destinazione = in.value_or(".");
  i.ripristina_memoria = a.presente("--con-memoria");
  i.sostituisci = a.presente("--sostituisci");
  // A chain whose base was made with another password, as the export allows.
  i.password_base = a.valore("--base-password");
  i.registra = false;
  return stampa(a.presente("--catena") ? import::importa_catena(i) : import::importa_archivio(i),
                import::json_esito_import);
}

int modo_lista(const std::string& opzione, const std::vector<std::string>& cartelle) {
  if (opzione == "--scan") {
    analisi::ArgomentiScansione s;
    s.radici = cartelle;
    s.registra = false;
    return stampa_risultato(analisi::json_radici_analizzate(analisi::scansiona(s)));
  }
  if (opzione == "--esterni") {
    ArgomentiPercorsiEsterni p;
    p.radici = cartelle;
    p.registra = false;
    return stampa_risultato(json_percorsi_esterni(percorsi_esterni(p)));
  }
  ArgomentiDipendenze d;
  d.radici = cartelle;
  d.registra = false;
  return stampa_risultato(json_passi_dipendenza(dipendenze_progetto(d)));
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

std::optional<int> esegui_modo_scelto(const Argomenti& a) {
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
    return modo_lista(*lista, cartelle);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> esegui_modo(const Argomenti& a) {
  // A mode that runs out of memory ends with an error, as the window's job
  // does, not with the process torn down.
  try {
    return esegui_modo_scelto(a);
  } catch (...) {
    return stampa_errore(errore_da_eccezione(std::current_exception()).testo);
  }
}

}  // namespace parvex::riga_comando
