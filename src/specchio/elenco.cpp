// The listing every mirror operation compares, and the subfolder names.

#include <string_view>
#include <utility>
#include <vector>

#include "archivio/nomi.h"
#include "comune/cartelle_cache.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"
#include "specchio/specchio.h"

namespace parvex::specchio {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

// \\server\share with nothing after it: the root of a share, which has no
// name of its own.
bool radice_di_condivisione(const std::string& t) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (t.size() < 3 || !sep(t[0]) || !sep(t[1]) || sep(t[2]) || t[2] == '?' || t[2] == '.') return false;
  std::size_t parti = 0;
  bool dentro = false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (sep(t[i])) {
      dentro = false;
    } else if (!dentro) {
      dentro = true;
      ++parti;
    }
  }
  return parti <= 2;
}

}  // namespace

std::string nome_sottocartella(const fs::path& data) {
  // A root given as "." or ".." is named by the folder it is.
  const fs::path radice = con_nome_proprio(data);
  // The last element that is not the empty one a trailing separator leaves.
  fs::path ultimo;
  for (const auto& parte : radice)
    if (!parte.empty()) ultimo = parte;
  std::size_t nomi = 0;
  for (const auto& parte : radice.relative_path())
    if (!parte.empty()) ++nomi;
  const bool solo_radice = nomi == 0;
  const bool condivisione = pf::radici_di_condivisione() && radice_di_condivisione(pf::testo_percorso(radice));
  const bool normale = !solo_radice && !condivisione && ultimo != "." && ultimo != "..";
  if (normale) return pf::testo_percorso(ultimo);
  return trattini_al_posto_dei_separatori(pf::testo_percorso(radice), U":\\/");
}

Elenco elenca_file(const fs::path& cartella, bool salta_cache, ContestoAvanzamento& ctx, std::uint64_t base,
                   DettagliElenco* dettagli) {
  struct Livello {
    fs::path assoluto;
    fs::path::string_type relativo;
    std::string chiave;  // "" for the listed folder, else "a/b"
  };
  Elenco elenco;
  std::vector<Livello> pila;
  // The listed folder itself may be a link (a root given through one): it
  // is listed where it leads. Only what lies below it is never followed.
  fs::path inizio = cartella;
  if (auto a = pf::attributi(cartella); a && a->collegamento) {
    std::error_code ec;
    fs::path vero = fs::canonical(cartella, ec);
    if (!ec) inizio = std::move(vero);
  }
  pila.push_back({inizio, {}, std::string()});
  while (!pila.empty()) {
    Livello livello = std::move(pila.back());
    pila.pop_back();
    if (fermato_richiesto()) return elenco;
    auto voci = pf::elenca_cartella(livello.assoluto);
    if (!voci) {
      // Missing from the listing, but never taken for gone: callers keep
      // what they hold below it.
      if (dettagli) dettagli->illeggibili.push_back({livello.chiave, livello.assoluto, voci.errore()});
      continue;
    }
    ctx.file = base + elenco.size();
    if (ctx.e_ora_di_segnalare())
      segnala_avanzamento(ctx, "analisi", pf::testo_percorso(livello.assoluto), 0, 0);
    for (auto& voce : *voci) {
      // The listing reads each entry's own attributes without following
      // links: any link or reparse point is skipped, whatever it points to.
      if (voce.collegamento) continue;
      std::string chiave = livello.chiave;
      if (!chiave.empty()) chiave += '/';
      const std::size_t inizio_nome = chiave.size();
      chiave += pf::testo_percorso(voce.nome);
      const std::string_view nome = std::string_view(chiave).substr(inizio_nome);
      fs::path::string_type relativo = livello.relativo;
      if (!relativo.empty()) relativo += fs::path::preferred_separator;
      relativo += voce.nome.native();
      if (voce.cartella) {
        if (salta_cache && e_cartella_cache(nome)) continue;
        pila.push_back({livello.assoluto / voce.nome, std::move(relativo), std::move(chiave)});
        continue;
      }
      // A copy in progress is no file of the mirror, nor of a root; a file
      // of that name that no run holds may be anyone's.
      if (interno::e_nome_provvisorio(nome)) {
        const fs::path p = livello.assoluto / voce.nome;
        if (pf::bloccato_da_altri(p)) continue;
        if (dettagli) dettagli->provvisori.push_back({chiave, p});
      }
      elenco.insert_or_assign(std::move(chiave), VoceSpecchio{voce.dimensione, voce.modificato, std::move(relativo)});
    }
  }
  return elenco;
}

}  // namespace parvex::specchio
