#include "esporta/esporta.h"

#include <chrono>

#include "archivio/lettore.h"
#include "archivio/nomi.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex {
namespace {
namespace fs = std::filesystem;
namespace pf = piattaforma;
using Cronometro = std::chrono::steady_clock;
}  // namespace

ModoEsporta modo_da_parola(const std::string& p) {
  if (p == "differenziale") return ModoEsporta::differenziale;
  if (p == "incrementale") return ModoEsporta::incrementale;
  if (p == "completo") return ModoEsporta::completo;
  return ModoEsporta::intelligente;
}

BaseCatena base_da_manifesto(const std::string& percorso_base, const ManifestoLetto& m) {
  BaseCatena b;
  const auto nome = pf::percorso_da_testo(percorso_base).filename();
  b.base_file = nome.empty() ? percorso_base : pf::testo_percorso(nome);
  b.base_creato = m.creato;
  b.base_id = m.id;
  for (const auto& v : m.indice) b.indice[std::string(v.percorso)] = {v.bytes, v.modificato};
  b.progressivo = m.catena ? m.catena->progressivo : 0;
  for (const auto& r : m.radici) b.radici.emplace_back(r.slug, r.percorso_origine);
  b.esterni = m.percorsi_esterni;
  // The chain's names are known when the base knew all of its own.
  if (!m.catena || m.catena->archivi.size() == m.catena->progressivo) {
    if (m.catena) b.archivi = m.catena->archivi;
    b.archivi.push_back(b.base_file);
  }
  return b;
}

namespace {

// A chain is found again from its last link's folder alone: the base must
// be there under its file name, the very archive (by its id, or by its
// stamp when it has none), when the new link is written into another
// folder than the base's.
Esito base_accanto(const std::string& testo_base, const std::string& destinazione, const ManifestoLetto& m,
                   const std::string& password) {
  const fs::path base = pf::percorso_da_testo(testo_base), dest = pf::percorso_da_testo(destinazione);
  // A destination that names no file is the writer's to refuse.
  if (pf::percorso_con_nul(dest) || pf::percorso_con_nul(base)) return {};
  std::error_code ec;
  if (fs::equivalent(base.has_parent_path() ? base.parent_path() : fs::path("."), dest, ec)) return {};
  const fs::path copia = dest / base.filename();
  if (!base.filename().empty() && fs::is_regular_file(copia, ec)) {
    auto c = leggi_manifesto(copia, password);
    if (c && (m.id.empty() ? c->creato == m.creato : c->id == m.id)) return {};
  }
  const std::string nome = pf::testo_percorso(base.filename());
  return errore("base_in_altra_cartella", nome.empty() ? testo_base : nome);
}

}  // namespace

Risultato<EsitoEsporta> esporta(const ArgomentiEsporta& a) {
  const auto inizio = Cronometro::now();
  imposta_stop(false);
  if (a.registra)
    scrivi_log("info", "esporta: avvio, radici=" + lista_per_log(a.radici) +
                           " esterni=" + std::to_string(a.esterni.size()) + " destinazione=" + a.destinazione +
                           " nome=" + testo_per_log(a.nome) + " flag(segreti=" + testo_vero_falso(a.includi_segreti) +
                           " media=" + testo_vero_falso(a.includi_media) +
                           " specchio=" + testo_vero_falso(a.includi_copie_specchio) +
                           " memoria=" + testo_vero_falso(a.includi_memoria) + ")");

  // A path that ends a name in a dot or a blank would be two folders at once
  // (nomi_file.h): refused before anything is read or made.
  std::vector<std::string> dati = a.radici;
  dati.insert(dati.end(), a.esterni.begin(), a.esterni.end());
  dati.push_back(a.destinazione);
  if (a.base) dati.push_back(*a.base);
  for (const auto& t : dati)
    if (auto e = pf::percorso_dato_non_tenibile(pf::percorso_da_testo(t))) {
      if (a.registra) scrivi_log("errore", "esporta: FALLITO: " + e->testo);
      return *e;
    }

  // A root travels by its path as text (the manifest, the guide, the
  // analysis): one whose name text cannot spell (bytes that are not UTF-8
  // on Linux) would be looked for under another name, and is refused as
  // what it is before anything is written.
  for (const auto& r : a.radici)
    if (pf::percorso_da_testo(pf::testo_percorso(pf::percorso_da_testo(r))) != pf::percorso_da_testo(r))
      return errore("radice_nome_non_valido", pf::testo_percorso(pf::percorso_da_testo(r)));

  // The password's key is derived while the roots are analysed.
  ChiaveInAnticipo chiave(a.password);
  std::vector<analisi::RadiceAnalizzata> rapporti;
  {
    // Every root as an absolute path before anything is judged: a link into
    // the project by an absolute target is known for one (and comes back
    // inside the restored root) whichever folder the export is started from.
    std::vector<fs::path> radici;
    for (const auto& p : pf::percorsi_da_testi(a.radici)) radici.push_back(radice_assoluta(p));
    ContestoAvanzamento contesto(a.avanzamento);
    rapporti = a.avanzamento ? analisi::analizza_elenco_radici(radici, contesto) : analisi::analizza_radici(radici);
  }
  if (a.dopo_analisi) a.dopo_analisi(rapporti);
  std::uint64_t totale = 0;
  for (const auto& r : rapporti) totale += r.bytes_da_archiviare;
  if (a.registra)
    scrivi_log("info", "esporta: scansione conclusa in " + testo_durata(Cronometro::now() - inizio) + ", " +
                           std::to_string(totale) + " byte da archiviare");

  const auto esterni = pf::percorsi_da_testi(a.esterni);
  std::optional<BaseCatena> base;
  if (a.base) {
    auto m = leggi_manifesto(pf::percorso_da_testo(*a.base), a.base_password.value_or(""));
    if (!m) return Errore{a.prefisso_errore_base + m.errore()};
    const std::uint32_t progressivo = m->catena ? m->catena->progressivo : 0;
    if (a.modo == ModoEsporta::differenziale && progressivo != 0) return errore("base_non_e_un_pieno");
    PARVEX_PROPAGA(base_accanto(*a.base, a.destinazione, *m, a.base_password.value_or("")));
    if (a.registra)
      scrivi_log("info", "esporta: aggancio a " + *a.base + " (progressivo " + std::to_string(progressivo) + ", " +
                             std::to_string(m->indice.size()) + " file nell'indice)");
    base = base_da_manifesto(*a.base, *m);
  }

  ContestoAvanzamento scrittura(a.avanzamento);
  // The user's choices as given, then what the driver made of the rest.
  OpzioniEsporta o{a};
  if (a.lingua_da_impostazioni) o.lingua = a.lingua_da_impostazioni();
  o.destinazione = pf::percorso_da_testo(a.destinazione);
  o.data_ora = data_ora_per_nome();
  o.base = base ? &*base : nullptr;
  o.avanzamento = &scrittura;
  o.chiave_in_anticipo = &chiave;
  auto esito = crea_archivio(rapporti, esterni, o);
  if (!a.registra) return esito;
  if (!esito) {
    scrivi_log("errore", "esporta: FALLITO dopo " + testo_durata(Cronometro::now() - inizio) + ": " + esito.errore());
    return esito;
  }
  scrivi_log("info", "esporta: FATTO in " + testo_durata(Cronometro::now() - inizio) + ", " +
                         std::to_string(esito->file_archiviati) + " file, " + std::to_string(esito->bytes_scritti) +
                         " byte scritti, " + std::to_string(esito->saltati_per_flag) + " saltati per flag, archivio=" +
                         esito->archivio);
  return esito;
}

}  // namespace parvex
