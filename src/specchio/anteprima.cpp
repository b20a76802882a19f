// The preview of a mirror run, and the checks on roots and destination that
// keep a run inside its own subfolders.

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "archivio/nomi.h"
#include "comune/eccezioni.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"

namespace parvex::specchio {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace interno;

namespace {

// A last name that is still "." or ".." once resolved: the path could not
// be made absolute.
bool ultimo_nome_improprio(const fs::path& radice) {
  fs::path ultimo;
  for (const auto& parte : con_nome_proprio(radice))
    if (!parte.empty()) ultimo = parte;
  return ultimo == "." || ultimo == "..";
}

}  // namespace

Esito controlla_radici_e_destinazione(const std::vector<fs::path>& radici, const std::string& destinazione) {
  if (destinazione.empty()) return errore("destinazione_vuota");
  // A path that ends a name in a dot or a blank would be two folders at once
  // (nomi_file.h): refused before anything is made.
  if (auto e = pf::percorso_dato_non_tenibile(pf::percorso_da_testo(destinazione))) return *e;
  for (const auto& r : radici) {
    if (auto e = pf::percorso_dato_non_tenibile(r)) return *e;
    if (ultimo_nome_improprio(r)) return errore("radice_senza_nome", pf::testo_percorso(r));
    // A root that is not there, or that cannot be read at all, would be
    // mirrored as nothing: the run names it instead of ending as if done.
    if (!e_cartella(r)) return errore("radice_inesistente", pf::testo_percorso(r));
    if (auto voci = pf::elenca_cartella(pf::partenza_cammino(r)); !voci)
      return errore("radice_illeggibile", pf::testo_percorso(r) + ": " + voci.dettaglio_errore());
  }

  const fs::path dest = pf::percorso_da_testo(destinazione);
  std::map<std::string, std::string> nomi;  // comparable name -> root
  std::vector<fs::path> sottocartelle;
  for (const auto& r : radici) {
    const std::string nome = nome_sottocartella(r);
    auto [it, nuovo] = nomi.emplace(confrontabile(nome), pf::testo_percorso(r));
    if (!nuovo) return errore("radici_stesso_nome", nome);
    sottocartelle.push_back(dest / pf::percorso_da_testo(nome));
  }
  for (const auto& r : radici) {
    if (pf::dentro_cartella(dest, r)) return errore("destinazione_dentro_radice", pf::testo_percorso(r));
    for (const auto& s : sottocartelle)
      if (pf::dentro_cartella(r, s)) return errore("radice_dentro_destinazione", pf::testo_percorso(r));
  }
  return {};
}

namespace interno {

namespace {

// A root and its copy listed side by side: the copy on a thread of its own
// with a silent reporter (records reach the caller from its own thread only).
void elenca_entrambi(const fs::path& radice, bool salta_cache, const fs::path& sotto, ContestoAvanzamento& ctx,
                     std::uint64_t base, Elenco& sorgente, Elenco& copia, DettagliElenco& ds, DettagliElenco& dc) {
  if (!e_cartella(sotto)) {
    sorgente = elenca_file(radice, salta_cache, ctx, base, &ds);
    return;
  }
  // What either listing throws (memory exhausted, say) is thrown here once
  // both have ended, never on the thread.
  std::exception_ptr dal_filo, qui;
  std::thread filo;
  try {
    filo = std::thread([&] {
      trattieni_eccezioni(dal_filo, [&] {
        auto muto = avanzamento_muto();
        copia = elenca_file(sotto, false, muto, 0, &dc);
      });
    });
  } catch (const std::exception&) {
    sorgente = elenca_file(radice, salta_cache, ctx, base, &ds);
    copia = elenca_file(sotto, false, ctx, base + sorgente.size(), &dc);
    return;
  }
  trattieni_eccezioni(qui, [&] { sorgente = elenca_file(radice, salta_cache, ctx, base, &ds); });
  filo.join();
  if (qui) std::rethrow_exception(qui);
  if (dal_filo) std::rethrow_exception(dal_filo);
}

// `copia` is the copy of `sorgente` (whose key is `chiave`) under its own
// name: always where the key is valid text, and for a name that is not
// valid Unicode (its key holds U+FFFD) when the names are the same.
bool copia_di(std::string_view chiave, const VoceSpecchio& sorgente, const VoceSpecchio& copia, bool cifra) {
  if (chiave.find("\xEF\xBF\xBD") == std::string_view::npos) return true;
  const auto& n = copia.nativo;
  const std::size_t atteso = sorgente.nativo.size() + (cifra ? SUFFISSO_AGE.size() : 0);
  return n.size() == atteso && n.compare(0, sorgente.nativo.size(), sorgente.nativo) == 0;
}

// The files of the root whose copies this system cannot hold under their
// names: those not valid Unicode, those the rules refuse (the copy's name,
// ".age" included when encrypted), and where names differ in case alone
// every spelling but the kept one of a file or a folder. Each goes to
// `p.rifiutati` with its reason; the keys refused are returned.
std::unordered_set<const Elenco::value_type*> rifiuta_nomi(PianoRadice& p, const fs::path& radice, bool cifra,
                                                          const DettagliElenco& dettagli_sorgente) {
  std::unordered_set<const Elenco::value_type*> rifiutate;
  for (const auto& n : dettagli_sorgente.non_validi)
    p.rifiutati.push_back(testo_sotto(radice, n.chiave) + ": nome_non_valido");
  auto nome_copia = [cifra](const std::string& chiave) { return cifra ? chiave + std::string(SUFFISSO_AGE) : chiave; };
  auto rifiuta = [&](const Elenco::value_type& coppia, const Errore& motivo) {
    rifiutate.insert(&coppia);
    p.rifiutati.push_back(testo_sotto(radice, coppia.first) + ": " + motivo.testo);
  };
  GrafieDelSistema grafie(p.sotto);
  for (const auto& coppia : p.sorgente) {
    if (auto e = nome_non_scrivibile(nome_copia(coppia.first))) rifiuta(coppia, *e);
    else grafie.offri(nome_copia(coppia.first));
  }
  for (const auto& coppia : p.sorgente) {
    if (rifiutate.count(&coppia)) continue;
    if (auto e = grafie.conflitto(nome_copia(coppia.first))) rifiuta(coppia, *e);
  }
  std::sort(p.rifiutati.begin(), p.rifiutati.end());
  return rifiutate;
}

// The plan of one root from its two listings. Where the file system ignores
// letter case, names that differ in case alone are one file: a source
// renamed in case alone is matched with its old copy, which is neither
// copied again nor deleted.
void confronta(PianoRadice& p, const fs::path& radice, bool cifra, const DettagliElenco& dettagli_sorgente,
               AnteprimaSpecchio& a) {
  const bool piega = pf::nomi_senza_maiuscole();
  const auto rifiutate = rifiuta_nomi(p, radice, cifra, dettagli_sorgente);
  std::unordered_map<std::string, const VoceSpecchio*> copie_piegate;
  std::unordered_set<std::string> sorgenti_piegate;
  if (piega) {
    for (const auto& [chiave, voce] : p.copia) copie_piegate.emplace(pf::piega_maiuscole(chiave), &voce);
    for (const auto& [chiave, voce] : p.sorgente) sorgenti_piegate.insert(pf::piega_maiuscole(chiave));
  }
  for (const auto& coppia : p.sorgente) {
    const auto& [chiave, voce] = coppia;
    if (rifiutate.count(&coppia)) continue;
    const VoceSpecchio* c = controparte(p.copia, chiave, cifra);
    // A name that is not valid Unicode shares its key with its copy only:
    // a copy under another such name is no copy of it.
    if (c && !copia_di(chiave, voce, *c, cifra)) c = nullptr;
    if (!c && piega) {
      auto it = copie_piegate.find(pf::piega_maiuscole(cifra ? chiave + std::string(SUFFISSO_AGE) : chiave));
      if (it != copie_piegate.end()) c = it->second;
    }
    if (c && corrisponde(voce, *c, cifra)) {
      ++a.invariati;
      continue;
    }
    ++(c ? a.aggiornati : a.nuovi);
    a.bytes_da_scrivere += voce.bytes;
    p.da_copiare.push_back(&coppia);
  }
  // Below a folder of the root that could not be listed nothing is known
  // to be gone.
  std::unordered_set<std::string> illeggibili;
  for (const auto& i : dettagli_sorgente.illeggibili) illeggibili.insert(confrontabile(i.chiave));
  std::unordered_set<std::string> non_validi;
  for (const auto& n : dettagli_sorgente.non_validi) non_validi.insert(n.chiave);
  auto sotto_illeggibile = [&](std::string chiave) {
    if (illeggibili.empty()) return false;
    chiave = confrontabile(chiave);
    if (illeggibili.count("") || illeggibili.count(chiave)) return true;
    for (auto barra = chiave.find('/'); barra != std::string::npos; barra = chiave.find('/', barra + 1))
      if (illeggibili.count(chiave.substr(0, barra))) return true;
    return false;
  };
  for (const auto& coppia : p.copia) {
    const std::string& chiave = coppia.first;
    const std::string stante(chiave_sorgente(chiave, cifra));
    if (auto f = p.sorgente.find(stante); f != p.sorgente.end() && copia_di(stante, f->second, coppia.second, cifra))
      continue;
    // The copy of a file left out for its name stays as it is.
    if (non_validi.count(stante)) continue;
    if (piega && !p.sorgente.count(stante) && sorgenti_piegate.count(pf::piega_maiuscole(stante))) continue;
    if (sotto_illeggibile(stante)) continue;
    p.da_eliminare.push_back(&coppia);
    a.da_eliminare.push_back(testo_sotto(p.sotto, chiave));
  }
}

}  // namespace

Piano pianifica(const std::vector<fs::path>& radici, const std::string& destinazione, bool con_cache, bool cifra,
                ContestoAvanzamento& ctx, bool conserva) {
  Piano piano;
  AnteprimaSpecchio& a = piano.anteprima;
  segnala_fase(ctx, "analisi");
  const fs::path dest = pf::percorso_da_testo(destinazione);
  std::uint64_t contati = 0;
  // Keys are kept by address: the roots' plans never move once made.
  piano.radici.reserve(radici.size());
  for (std::size_t r = 0; r < radici.size(); ++r) {
    const fs::path& radice = radici[r];
    if (!e_cartella(radice)) continue;
    if (fermato_richiesto()) {
      a.fermata = true;
      return piano;
    }
    PianoRadice p;
    p.radice = r;
    p.sotto = dest / pf::percorso_da_testo(nome_sottocartella(radice));
    // A link (or anything but a folder) where the root's copy folder should
    // be: the run never writes or removes through it, so nothing of this
    // root is copied or deleted, and the plan says so as the run does.
    if (auto at = pf::attributi(p.sotto); at && (at->collegamento || !at->cartella)) {
      const std::string sotto = pf::testo_percorso(p.sotto);
      p.illeggibili.push_back(sotto + ": " + (at->collegamento ? "collegamento_nel_percorso: " : "non_cartella: ") +
                              sotto);
      a.illeggibili.push_back(p.illeggibili.back());
      if (conserva) piano.radici.push_back(std::move(p));
      continue;
    }
    DettagliElenco ds, dc;
    elenca_entrambi(radice, !con_cache, p.sotto, ctx, contati, p.sorgente, p.copia, ds, dc);
    // A listing cut short by a stop is never compared.
    if (fermato_richiesto()) {
      a.fermata = true;
      return piano;
    }
    for (const auto* d : {&ds, &dc})
      for (const auto& i : d->illeggibili) p.illeggibili.push_back(pf::testo_percorso(i.percorso) + ": " + i.errore);
    a.illeggibili.insert(a.illeggibili.end(), p.illeggibili.begin(), p.illeggibili.end());
    // In the copy, a file named as a temporary file is a killed run's
    // leftover unless it stands for a file of the root (the copy of a
    // user's file of that name): a leftover is neither compared nor
    // deleted as a file of the mirror, but removed as what it is.
    for (auto& t : dc.provvisori) {
      if (p.sorgente.count(std::string(chiave_sorgente(t.chiave, cifra)))) continue;
      p.copia.erase(t.chiave);
      p.provvisori.push_back(std::move(t.percorso));
    }
    contati += p.sorgente.size();
    PianoRadice* confrontato = &p;
    if (conserva) {
      piano.radici.push_back(std::move(p));
      confrontato = &piano.radici.back();
    }
    confronta(*confrontato, radice, cifra, ds, a);
    a.rifiutati.insert(a.rifiutati.end(), confrontato->rifiutati.begin(), confrontato->rifiutati.end());
  }
  return piano;
}

Esito verifica_corsa(const std::vector<fs::path>& radici, const std::string& destinazione) {
  if (radici.empty()) return errore("nessuna_radice");
  PARVEX_PROPAGA(controlla_radici_e_destinazione(radici, destinazione));
  // The run creates the destination: it cannot where a file stands on its way.
  std::error_code ec;
  for (fs::path p = fs::absolute(pf::percorso_da_testo(destinazione), ec); !ec && !p.empty(); p = p.parent_path()) {
    const auto stato = fs::status(p, ec);
    if (ec) {
      ec.clear();
      if (p == p.parent_path()) break;
      continue;
    }
    if (!fs::is_directory(stato))
      return errore("destinazione_non_scrivibile", std::make_error_code(std::errc::not_a_directory).message());
    break;
  }
  return {};
}

}  // namespace interno

Risultato<AnteprimaSpecchio> anteprima_verificata(const std::vector<fs::path>& radici,
                                                  const std::string& destinazione, bool con_cache, bool cifra,
                                                  ContestoAvanzamento& ctx) {
  PARVEX_PROPAGA(verifica_corsa(radici, destinazione));
  return interno::pianifica(radici, destinazione, con_cache, cifra, ctx, false).anteprima;
}

AnteprimaSpecchio anteprima_specchio(const std::vector<fs::path>& radici, const std::string& destinazione,
                                     bool con_cache, bool cifra, ContestoAvanzamento& ctx) {
  auto a = anteprima_verificata(radici, destinazione, con_cache, cifra, ctx);
  return a ? std::move(*a) : AnteprimaSpecchio{};
}

Json json_anteprima_specchio(const AnteprimaSpecchio& a) {
  return a;
}

Json json_esito_specchio(const EsitoSpecchio& e) {
  return e;
}

}  // namespace parvex::specchio
