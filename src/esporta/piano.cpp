#include "esporta/archivio.h"

#include <algorithm>
#include <set>

#include "archivio/nomi.h"
#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// A folder to walk, also when it is reached through a link (the walk starts
// where the link leads).
bool cartella_seguendo(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

Esito controlla_esportazione(const OpzioniEsporta& o) {
  if (o.base) {
    if (o.modo == ModoEsporta::differenziale && o.base->progressivo != 0) return errore("base_non_e_un_pieno");
  } else if (o.modo == ModoEsporta::differenziale || o.modo == ModoEsporta::incrementale) {
    return errore("riferimento_mancante");
  }
  if (o.modo == ModoEsporta::intelligente && taglia_spazi(o.password).empty()) return errore("password_obbligatoria");
  return {};
}

Risultato<PianoArchivio> pianifica_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                                            const std::vector<fs::path>& esterni, const OpzioniEsporta& o,
                                            ContestoAvanzamento& av, const std::vector<fs::path>& propri) {
  PARVEX_PROPAGA(controlla_esportazione(o));
  const bool intelligente = o.modo == ModoEsporta::intelligente;
  PianoArchivio piano;

  // The manifest's head.
  Manifesto& m = piano.manifesto;
  m.modo = parola_modo(o.modo);
  m.versione = 1;
  m.creato = o.data_ora;
  m.utente_origine = pf::nome_utente().value_or("sconosciuto");
  m.opzioni = {o.includi_segreti, o.includi_media, o.includi_copie_specchio, o.includi_memoria,
               !intelligente && o.con_cache};

  // Every folder of one export gets its own prefix: two roots (or a root and
  // an external folder) with the same last name would otherwise overwrite
  // each other's files on restore.
  std::set<std::string> prefissi_usati;
  auto slug_libero = [&](const std::string& base) {
    std::string s = base;
    for (int n = 2; prefissi_usati.count(s); ++n) s = base + "-" + std::to_string(n);
    prefissi_usati.insert(s);
    return s;
  };

  std::set<std::string> chiavi_memoria;
  for (const auto& r : radici) {
    Radice mr;
    mr.slug = slug_libero(nome_sicuro(pf::percorso_da_testo(r.radice)));
    mr.percorso_origine = r.radice;
    mr.git_remote = r.git.remote;
    // The smart mode records the links the analysis found; the other modes
    // those their walk meets, below (build caches carried included).
    if (intelligente) {
      for (const auto& j : r.junction) {
        std::string percorso = j.percorso;
        std::replace(percorso.begin(), percorso.end(), '\\', '/');
        mr.junction.push_back({std::move(percorso), j.destinazione, j.destinazione_interna});
      }
    }
    m.radici.push_back(std::move(mr));
    for (const auto& id : r.programmi_richiesti)
      if (std::find(m.programmi.begin(), m.programmi.end(), id) == m.programmi.end()) m.programmi.push_back(id);
    if (intelligente && o.includi_memoria && r.memoria && chiavi_memoria.insert(r.memoria->chiave).second)
      m.memoria.push_back({r.memoria->chiave, r.memoria->percorso});
  }
  std::vector<std::string> slug_esterni;
  for (const auto& e : esterni) {
    slug_esterni.push_back(slug_libero(nome_sicuro(e)));
    m.percorsi_esterni.push_back({slug_esterni.back(), pf::testo_percorso(e)});
  }

  // The folders the walk covers, in order; for a root's, its place in `radici`.
  std::vector<Cammino> cammini;
  std::vector<std::size_t> radice_del_cammino;
  const IndiceBase* base = o.base ? &o.base->indice : nullptr;
  std::vector<fs::path> percorsi_radici;
  for (const auto& r : radici) percorsi_radici.push_back(pf::percorso_da_testo(r.radice));
  for (std::size_t i = 0; i < radici.size(); ++i) {
    const auto& r = radici[i];
    if (!r.esiste) {
      // A root that is not there is written with no files; one whose
      // existence cannot even be told (a folder above it that cannot be
      // searched) is not known to be gone, and an archive made against a
      // base would record all its files as deleted.
      std::error_code ec;
      const fs::file_status s = fs::status(pf::percorso_da_testo(r.radice), ec);
      if (ec && !fs::status_known(s)) return errore("radice_illeggibile", r.radice + ": " + ec.message());
      continue;
    }
    Cammino c{pf::percorso_da_testo(r.radice), std::string(PREFISSO_DATI) + m.radici[i].slug, {}, !o.con_cache, base, {}};
    if (intelligente) {
      c.esclusioni = esclusioni_per_flag(r.da_portare, o);
      c.salta_cache = true;
    } else {
      c.radici_dei_collegamenti = &percorsi_radici;
    }
    cammini.push_back(std::move(c));
    radice_del_cammino.push_back(i);
  }
  if (intelligente && o.includi_memoria) {
    for (const auto& [chiave, percorso] : m.memoria) {
      const fs::path cartella = pf::percorso_da_testo(percorso);
      if (cartella_seguendo(cartella))
        cammini.push_back({cartella, std::string(PREFISSO_MEMORIA) + chiave, {}, true, base, {}});
    }
  }
  if (intelligente) {
    for (std::size_t i = 0; i < esterni.size(); ++i) {
      if (cartella_seguendo(esterni[i]))
        cammini.push_back({esterni[i], std::string(PREFISSO_ESTERNI) + slug_esterni[i], {}, true, base, {}});
    }
  }

  // The archive never carries itself, nor its temporary file.
  {
    std::vector<fs::path> assoluti;
    for (const auto& p : propri) {
      std::error_code ec;
      assoluti.push_back(fs::absolute(p, ec).lexically_normal());
    }
    for (auto& c : cammini) c.propri = assoluti;
  }

  // One walk over the folders, then the first pass: the index.
  std::vector<std::string> cartelle_non_leggibili;
  std::vector<std::string> nomi_non_validi;
  for (std::size_t k = 0; k < cammini.size(); ++k) {
    const Cammino& c = cammini[k];
    StrutturaCammino struttura;
    auto non_leggibili = elenca_coperti(c, piano.coperti, av, &nomi_non_validi, &struttura);
    if (c.radici_dei_collegamenti) m.radici[radice_del_cammino[k]].junction = std::move(struttura.collegamenti);
    for (auto& v : struttura.cartelle_vuote) piano.cartelle_vuote.push_back(std::move(v));
    for (auto& n : non_leggibili) {
      // A root that cannot be listed at all would travel as an empty folder,
      // and against a base as the deletion of every file it had.
      if (n.radice && c.prefisso.rfind(PREFISSO_DATI, 0) == 0)
        return errore("radice_illeggibile", pf::testo_percorso(c.cartella) + ": " + Errore{n.dettaglio}.dettaglio());
      scrivi_log("avviso", "esporta: cartella non leggibile, lasciata fuori: " + n.nome + " (" +
                               Errore{n.dettaglio}.dettaglio() + ")");
      cartelle_non_leggibili.push_back(std::move(n.nome));
    }
  }
  for (const auto& n : nomi_non_validi)
    scrivi_log("avviso", "esporta: nome non valido in Unicode, lasciato fuori: " + testo_per_log(n));
  std::vector<std::string> non_apribili;
  indicizza(piano.coperti, m.indice, non_apribili);
  for (const auto& n : non_apribili) scrivi_log("avviso", "esporta: file non leggibile, lasciato fuori: " + n);
  piano.lasciati_fuori = non_apribili.size() + cartelle_non_leggibili.size() + nomi_non_validi.size();

  // What the base had and this archive has not. A file that is there but
  // cannot be read is not gone, nor is anything below a folder that could
  // not be listed: the restore keeps the base's copies of them.
  if (o.base) {
    std::set<std::string> presenti(non_apribili.begin(), non_apribili.end());
    for (const auto& v : m.indice) presenti.insert(std::string(v.percorso));
    // Nor is what the walk did not see: what is below a folder it could not
    // list, and what was left out for its name, a file or a whole folder.
    std::set<std::string> non_visti(cartelle_non_leggibili.begin(), cartelle_non_leggibili.end());
    non_visti.insert(nomi_non_validi.begin(), nomi_non_validi.end());
    auto non_visto = [&](const std::string& nome) {
      if (non_visti.count(nome)) return true;
      for (auto barra = nome.find('/'); barra != std::string::npos; barra = nome.find('/', barra + 1))
        if (non_visti.count(nome.substr(0, barra))) return true;
      return false;
    };
    for (const auto& [nome, _] : o.base->indice)
      if (!presenti.count(nome) && (non_visti.empty() || !non_visto(nome))) m.eliminati.push_back(nome);
    m.catena = Catena{parola_modo(o.modo), o.base->base_file, o.base->base_creato, o.base->progressivo + 1,
                      o.base->archivi};
  }
  return piano;
}

}  // namespace parvex
