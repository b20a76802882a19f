// The readers of the system tools' output, on the input as a child's standard
// output (decoded as every child's is): the package list of `pip list
// --format=freeze`; the answers of `reg query` as the preferences, the start
// state and the file association read them (the registry tool replaced by
// the input); and the process-id and exit-code files that the console
// writes for its waiter (read against the standard library's reading).
#include <charconv>
#include <cstdlib>

#include "comune/utf8.h"
#include "dipendenze/console.h"
#include "dipendenze/dipendenze.h"
#include "installazione/associazione.h"
#include "installazione/preferenze.h"
#include "registro/log.h"
#include "supporto_fuzz.h"

namespace {

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parvex::fuzz::profilo_di_prova(parvex::fuzz::cartella_del_processo() / "casa");
  parvex::fuzz::senza_eco_del_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  namespace fz = parvex::fuzz;
  const std::string_view grezzo = fz::testo(d, n);
  const std::string uscita = parvex::ripara_utf8(grezzo);
  if (!parvex::utf8_valido(uscita)) std::abort();

  for (const std::string& p : parvex::pacchetti_da_elenco_pip(uscita))
    if (p.empty() || parvex::normalizza_pacchetto(p) != p) std::abort();

  // reg: the input as its output and error output; it fails when the input
  // ends with the byte 01.
  const int codice = n > 0 && d[n - 1] == 1 ? 1 : 0;
  parvex::imposta_reg_per_prova([&](const std::vector<std::string>&) -> parvex::Risultato<parvex::piattaforma::EsitoProcesso> {
    parvex::piattaforma::EsitoProcesso e;
    e.codice = codice;
    e.uscita = uscita;
    e.errori = uscita;
    return e;
  });
  for (const char* nome : {"Lingua", "Scelto", "Installato", "(Default)"}) {
    if (auto v = parvex::valore_da_uscita_reg(uscita, nome)) {
      if (v->empty()) continue;
      for (char c : *v)
        if (spazio(c)) std::abort();
    }
  }
  const parvex::StatoAvvio stato = parvex::stato_avvio();
  if (stato.lingua && *stato.lingua != "it" && *stato.lingua != "en" && *stato.lingua != "es") std::abort();
  (void)parvex::associazione_attiva();
  (void)parvex::disassocia_file();
  (void)parvex::scegli_portable("it");
  parvex::imposta_reg_per_prova({});

  // The console's files.
  static const std::filesystem::path esito = fz::cartella_del_processo() / "esito.txt";
  static const std::filesystem::path pid = fz::cartella_del_processo() / "pid.txt";
  fz::scrivi(esito, grezzo);
  fz::scrivi(pid, grezzo);
  const auto letto = parvex::leggi_esito(esito);
  std::optional<std::int32_t> atteso;
  if (parvex::utf8_valido(grezzo)) {
    std::string_view s = parvex::taglia_spazi(grezzo);
    const bool piu = !s.empty() && s[0] == '+';
    if (piu) s.remove_prefix(1);
    std::int32_t v = 0;
    const auto [fine, e] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && e == std::errc() && fine == s.data() + s.size() && !(piu && s[0] == '-')) atteso = v;
  }
  if (letto != atteso) std::abort();
  parvex::FinestraPowerShell finestra{esito, pid, parvex::Orologio::now()};
  (void)parvex::processo_terminato(finestra);
  parvex::svuota_log();
  return 0;
}
