/*
 * Reads and writes the per-user settings by running the registry tool and parsing the text it
 * prints. Reads go through leggi_valore_registro, which turns a failed run, a nonzero exit code
 * and a missing name alike into nullopt; writes go through scrivi_registro, which turns the first
 * two into an error. Both meet in esegui_reg, where a replacement set for tests takes over from
 * the real tool. The first-run state is put together from such reads, and the choice to stay
 * portable is a series of writes.
 */
#include "installazione/preferenze.h"

#include <mutex>

#include "piattaforma/registro_sistema.h"
#include "registro/log.h"

namespace parvex {

namespace pf = piattaforma;

namespace {

std::mutex blocco_esecutore;
// Built on first use; callers hold blocco_esecutore while they touch the reference.
EsecutoreReg& esecutore_di_prova() {
  static EsecutoreReg e;
  return e;
}

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string senza_spazi_ai_lati(std::string s) {
  std::size_t a = 0, b = s.size();
  while (a < b && spazio(s[a])) ++a;
  while (b > a && spazio(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

Risultato<pf::EsitoProcesso> esegui_reg(const std::vector<std::string>& argomenti) {
  EsecutoreReg prova;
  {
    // Copied under the lock and called outside it: the call may take long, and a replacement that
    // sets another one would otherwise deadlock.
    std::lock_guard<std::mutex> g(blocco_esecutore);
    prova = esecutore_di_prova();
  }
  if (prova) return prova(argomenti);
  return pf::esegui_reg(argomenti);
}

void imposta_reg_per_prova(EsecutoreReg esecutore) {
  std::lock_guard<std::mutex> g(blocco_esecutore);
  esecutore_di_prova() = std::move(esecutore);
}

std::optional<std::string> valore_da_uscita_reg(const std::string& uscita, const std::string& nome) {
  std::size_t inizio = 0;
  while (inizio <= uscita.size()) {
    std::size_t fine = uscita.find('\n', inizio);
    if (fine == std::string::npos) fine = uscita.size();
    std::string riga = uscita.substr(inizio, fine - inizio);
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    if (riga.find(nome) != std::string::npos) {
      // Walks back from the line's end: "    Lingua    REG_SZ    it" gives "it".
      std::size_t b = riga.size();
      while (b > 0 && spazio(riga[b - 1])) --b;
      std::size_t a = b;
      while (a > 0 && !spazio(riga[a - 1])) --a;
      return riga.substr(a, b - a);
    }
    if (fine == uscita.size()) break;
    inizio = fine + 1;
  }
  return std::nullopt;
}

std::optional<std::string> leggi_valore_registro(const std::string& nome) {
  auto r = esegui_reg({"query", CHIAVE_IMPOSTAZIONI, "/v", nome});
  if (!r || r->codice != 0) return std::nullopt;
  return valore_da_uscita_reg(r->uscita, nome);
}

Esito scrivi_registro(const std::vector<std::string>& argomenti) {
  auto r = esegui_reg(argomenti);
  if (!r) return errore("registro_non_scrivibile", r.dettaglio_errore());
  if (r->codice != 0) return errore("registro_non_scrivibile", senza_spazi_ai_lati(r->errori));
  return {};
}

Esito scrivi_valore_registro(const std::string& chiave, const std::string& nome, const std::string& valore) {
  // /f overwrites an existing value without the question reg would otherwise ask.
  return scrivi_registro({"add", chiave, "/v", nome, "/t", "REG_SZ", "/d", valore, "/f"});
}

Json json_stato_avvio(const StatoAvvio& s) {
  return s;
}

StatoAvvio stato_avvio() {
  StatoAvvio s;
  if (auto l = leggi_valore_registro("Lingua"); l && (*l == "it" || *l == "en" || *l == "es")) s.lingua = *l;
  // The mere presence of "Scelto" ends the first run; its value is not compared.
  s.primo_avvio = !leggi_valore_registro("Scelto").has_value();
  s.installato = leggi_valore_registro("Installato") == std::optional<std::string>("si");
  s.cartella = pf::testo_percorso(cartella_installazione_predefinita());
  return s;
}

Esito scegli_portable(const std::string& lingua) {
  scrivi_log("info", "scelta: resta portable (lingua " + lingua + ")");
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Lingua", lingua));
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Installato", "no"));
  // Written last: if an earlier write fails, a first run still counts as one at the next start.
  PARVEX_PROPAGA(scrivi_valore_registro(CHIAVE_IMPOSTAZIONI, "Scelto", "si"));
  return {};
}

std::filesystem::path cartella_installazione_predefinita() {
  auto base = pf::cartella_dati_locali();
  // A relative value would put the program under whatever folder is current.
  // Under the temporary folder, the user's own part of it (shared on POSIX).
  if (!base || !base->is_absolute()) {
    auto tmp = pf::cartella_temporanea_utente();
    base = tmp ? *tmp : pf::cartella_temporanea();
  }
  return *base / "Programs" / "Parvex ZN";
}

}  // namespace parvex
