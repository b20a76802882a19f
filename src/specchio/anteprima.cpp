// The preview of a mirror run, and the checks on roots and destination that
// keep a run inside its own subfolders.

#include <map>
#include <system_error>
#include <thread>

#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"

namespace parvex::specchio {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace interno;

namespace {

// The absolute path with links in its existing part resolved, as elements
// ready for comparison.
std::vector<std::string> elementi_assoluti(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  fs::path c = fs::weakly_canonical(a, ec);
  if (ec) c = a.lexically_normal();
  std::vector<std::string> out;
  for (const auto& parte : c) {
    if (parte.empty() || parte == ".") continue;
    out.push_back(confrontabile(pf::testo_percorso(parte)));
  }
  return out;
}

// a is b or lies below it.
bool dentro(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool ultimo_nome_improprio(const fs::path& radice) {
  fs::path ultimo;
  for (const auto& parte : radice)
    if (!parte.empty()) ultimo = parte;
  return ultimo == "." || ultimo == "..";
}

}  // namespace

Esito controlla_radici_e_destinazione(const std::vector<fs::path>& radici, const std::string& destinazione) {
  if (destinazione.empty()) return errore("destinazione_vuota");
  for (const auto& r : radici)
    if (ultimo_nome_improprio(r)) return errore("radice_senza_nome", pf::testo_percorso(r));

  const fs::path dest = pf::percorso_da_testo(destinazione);
  const auto dest_el = elementi_assoluti(dest);
  std::vector<std::vector<std::string>> radici_el;
  std::map<std::string, std::string> nomi;  // comparable name -> root
  std::vector<std::vector<std::string>> sottocartelle_el;
  for (const auto& r : radici) {
    radici_el.push_back(elementi_assoluti(r));
    const std::string nome = nome_sottocartella(r);
    auto [it, nuovo] = nomi.emplace(confrontabile(nome), pf::testo_percorso(r));
    if (!nuovo) return errore("radici_stesso_nome", nome);
    sottocartelle_el.push_back(elementi_assoluti(dest / pf::percorso_da_testo(nome)));
  }
  for (std::size_t i = 0; i < radici.size(); ++i) {
    if (dentro(dest_el, radici_el[i])) return errore("destinazione_dentro_radice", pf::testo_percorso(radici[i]));
    for (const auto& s : sottocartelle_el)
      if (dentro(radici_el[i], s)) return errore("radice_dentro_destinazione", pf::testo_percorso(radici[i]));
  }
  return {};
}

namespace interno {

namespace {

// A root and its copy listed side by side: the copy on a thread of its own
// with a silent reporter (records reach the caller from its own thread only).
void elenca_entrambi(const fs::path& radice, bool salta_cache, const fs::path& sotto, ContestoAvanzamento& ctx,
                     std::uint64_t base, Elenco& sorgente, Elenco& copia) {
  if (!e_cartella(sotto)) {
    sorgente = elenca_file(radice, salta_cache, ctx, base);
    return;
  }
  std::thread filo;
  try {
    filo = std::thread([&] {
      auto muto = avanzamento_muto();
      copia = elenca_file(sotto, false, muto, 0);
    });
  } catch (const std::system_error&) {
    sorgente = elenca_file(radice, salta_cache, ctx, base);
    copia = elenca_file(sotto, false, ctx, base + sorgente.size());
    return;
  }
  sorgente = elenca_file(radice, salta_cache, ctx, base);
  filo.join();
}

}  // namespace

Piano pianifica(const std::vector<fs::path>& radici, const std::string& destinazione, bool con_cache, bool cifra,
                ContestoAvanzamento& ctx, bool conserva) {
  Piano piano;
  AnteprimaSpecchio& a = piano.anteprima;
  segnala_fase(ctx, "analisi");
  const fs::path dest = pf::percorso_da_testo(destinazione);
  std::uint64_t contati = 0;
  for (std::size_t r = 0; r < radici.size(); ++r) {
    const fs::path& radice = radici[r];
    if (!e_cartella(radice)) continue;
    if (fermato_richiesto()) {
      a.fermata = true;
      return piano;
    }
    const fs::path sotto = dest / pf::percorso_da_testo(nome_sottocartella(radice));
    ElenchiRadice elenchi{r, {}, {}};
    const Elenco& sorgente = elenchi.sorgente;
    const Elenco& copia = elenchi.copia;
    elenca_entrambi(radice, !con_cache, sotto, ctx, contati, elenchi.sorgente, elenchi.copia);
    // A listing cut short by a stop is never compared.
    if (fermato_richiesto()) {
      a.fermata = true;
      return piano;
    }
    for (const auto& [chiave, voce] : sorgente) {
      const VoceSpecchio* c = controparte(copia, chiave, cifra);
      if (!c) {
        ++a.nuovi;
        a.bytes_da_scrivere += voce.bytes;
      } else if (corrisponde(voce, *c, cifra)) {
        ++a.invariati;
      } else {
        ++a.aggiornati;
        a.bytes_da_scrivere += voce.bytes;
      }
    }
    for (const auto& [chiave, voce] : copia) {
      if (!sorgente.count(std::string(chiave_sorgente(chiave, cifra))))
        a.da_eliminare.push_back(pf::testo_percorso(sotto / pf::percorso_da_testo(chiave)));
    }
    contati += sorgente.size();
    if (conserva) piano.elenchi.push_back(std::move(elenchi));
  }
  return piano;
}

}  // namespace interno

AnteprimaSpecchio anteprima_specchio(const std::vector<fs::path>& radici, const std::string& destinazione,
                                     bool con_cache, bool cifra, ContestoAvanzamento& ctx) {
  return interno::pianifica(radici, destinazione, con_cache, cifra, ctx, false).anteprima;
}

Json json_anteprima_specchio(const AnteprimaSpecchio& a) {
  return a;
}

Json json_esito_specchio(const EsitoSpecchio& e) {
  return e;
}

}  // namespace parvex::specchio
