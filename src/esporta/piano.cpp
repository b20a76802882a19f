#include "esporta/archivio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "archivio/nomi.h"
#include "comune/utf8.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "strati/hkdf.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// A root's folder under "dati/" and at the destination, as every system
// holds it: a name a root may have on one system that another cannot hold
// (a backslash, which an archive's entry names and Windows read as a
// separator, and the other characters Windows refuses; a dot or blank at
// its end; a device name) is spelled with "-" in their place, so that its
// files never land in another folder.
std::string slug_portabile(const std::string& naturale) {
  const pf::RegoleNomi ovunque{.senza_maiuscole = false, .ristretti = true};
  if (!pf::nome_non_tenibile(naturale, ovunque)) return naturale;
  std::string s = pulisci_nome(naturale);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.back() = '-';
  if (s.empty() || s == "." || s == "..") s = "radice";
  if (pf::nome_non_tenibile(s, ovunque)) s += "-";
  return s;
}

// A folder to walk, also when it is reached through a link (the walk starts
// where the link leads).
bool cartella_seguendo(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// The archive's identity: a digest of its manifest (where its roots come
// from, by whom, with what options, its chain record, its index and
// deletions). Two archives of the same name and minute (two projects, or
// two PCs, backed up by one script) never share it by accident, while the
// same tree exported twice still gives the same bytes. Without it (the
// digest could not be made) the archive's links know it by its stamp, as
// those of an archive written before ids were.
std::string id_archivio(const Manifesto& m) {
  // The long lists folded into one number as they are, never written out:
  // eight bytes at a time, each word multiplied in and its high half folded
  // down, so that every byte reaches every bit (a byte at a time this was
  // 70 ms of a million-file export on one thread). Each text goes in after
  // its length, so the zeros that fill its last word are never ambiguous.
  std::uint64_t h = 14695981039346656037ull;
  auto parola = [&](std::uint64_t w) {
    h ^= w;
    h *= 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  };
  auto testo = [&](std::string_view t) {
    parola(t.size());
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      parola(w);
    }
    if (i < t.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, t.data() + i, t.size() - i);
      parola(w);
    }
  };
  for (const auto& v : m.indice) {
    testo(v.percorso);
    parola(v.bytes);
    parola(v.modificato);
  }
  for (const auto& e : m.eliminati) testo(e);
  std::string dati = json_compatto(json_manifesto_letto_senza_liste(m));
  dati += ' ';
  dati += std::to_string(h) + ' ' + std::to_string(m.indice.size()) + ' ' + std::to_string(m.eliminati.size());
  auto d = strati::hmac_sha256({}, std::span(reinterpret_cast<const std::uint8_t*>(dati.data()), dati.size()));
  if (!d) {
    scrivi_log("avviso", "esporta: nessun identificativo per l'archivio: " + d.errore());
    return {};
  }
  std::string id;
  for (std::size_t i = 0; i < 16; ++i) {
    id += "0123456789abcdef"[(*d)[i] >> 4];
    id += "0123456789abcdef"[(*d)[i] & 15];
  }
  return id;
}

namespace {

// The same folder even when given with a separator at its end.
bool stessa_cartella_scritta(std::string_view a, std::string_view b) {
  auto senza_fine = [](std::string_view t) {
    while (t.size() > 1 && (t.back() == '/' || t.back() == '\\') && t[t.size() - 2] != ':') t.remove_suffix(1);
    return t;
  };
  return senza_fine(a) == senza_fine(b);
}

// A folder of the base's, as its manifest records it, and one of this
// export: a base written before roots were recorded as absolute paths may
// hold one as given then, relative to the folder it was made from.
bool stessa_radice(const std::string& della_base, const std::string& percorso) {
  if (stessa_cartella_scritta(della_base, percorso)) return true;
  const fs::path b = pf::percorso_da_testo(della_base);
  return !b.empty() && b.is_relative() && stessa_cartella_scritta(pf::testo_percorso(radice_assoluta(b)), percorso);
}

// The names of one export's folders in the archive. Every folder of one
// export gets its own prefix: two roots (or a root and an external folder)
// with the same last name would otherwise overwrite each other's files on
// restore. Against a base, a folder the base had (the same root, the same
// external folder) keeps the name it had there, so that it is compared with
// its own files; another folder never takes one of the base's names, whose
// files it would take for its own.
class NomiCartelle {
 public:
  explicit NomiCartelle(const BaseCatena* base) {
    if (!base) return;
    for (const auto& [nome, p] : base->radici) della_base_.insert(nome);
    for (const auto& [nome, p] : base->esterni) della_base_.insert(nome);
  }

  // The folder at `percorso`: the name it has among `della` (the base's
  // folders of its kind, none without a base) while no other folder took it,
  // else `naturale`, or the first of "{naturale}-2", "-3"... that neither
  // this export nor the base gave a folder.
  std::string nome_di(const std::vector<CoppiaTesti>* della, const std::string& percorso, const std::string& naturale) {
    if (della)
      for (const auto& [nome, p] : *della)
        if (stessa_radice(p, percorso) && !nome.empty() && !usati_.count(nome)) {
          usati_.insert(nome);
          return nome;
        }
    std::string s = naturale;
    for (int n = 2; usati_.count(s) || della_base_.count(s); ++n) s = naturale + "-" + std::to_string(n);
    usati_.insert(s);
    return s;
  }

 private:
  std::set<std::string> usati_;
  std::set<std::string> della_base_;
};

// The manifest's head: the mode, the version, when, by whom, the options.
Manifesto testa_del_manifesto(const OpzioniEsporta& o) {
  Manifesto m;
  m.modo = parola_modo(o.modo);
  m.versione = 1;
  m.creato = o.data_ora;
  m.utente_origine = pf::nome_utente().value_or("sconosciuto");
  // The smart mode never carries the build caches under the roots.
  m.opzioni = {o.includi_segreti, o.includi_media, o.includi_copie_specchio, o.includi_memoria,
               o.modo != ModoEsporta::intelligente && o.con_cache};
  return m;
}

// The manifest's folders, each under its name in the archive: the roots
// (with their remotes and, in the smart mode, the links the analysis found),
// the programs they require, in the smart mode the memory folders, each
// once, and the external folders.
void cartelle_del_manifesto(Manifesto& m, const std::vector<analisi::RadiceAnalizzata>& radici,
                            const std::vector<fs::path>& esterni, const OpzioniEsporta& o) {
  const bool intelligente = o.modo == ModoEsporta::intelligente;
  NomiCartelle nomi(o.base);
  std::set<std::string> chiavi_memoria;
  for (const auto& r : radici) {
    Radice mr;
    mr.slug = nomi.nome_di(o.base ? &o.base->radici : nullptr, r.radice,
                           slug_portabile(nome_sicuro(pf::percorso_da_testo(r.radice))));
    mr.percorso_origine = r.radice;
    mr.git_remote = r.git.remote;
    // The smart mode records the links the analysis found; the other modes
    // those their walk meets (build caches carried included).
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
  for (const auto& e : esterni)
    m.percorsi_esterni.push_back(
        {nomi.nome_di(o.base ? &o.base->esterni : nullptr, pf::testo_percorso(e), nome_sicuro(e)),
         pf::testo_percorso(e)});
}

// The folders the walk covers, in order: the roots' first, one a root in
// the order of `radici`, then the memory and the external folders.
struct ElencoCammini {
  std::vector<Cammino> cammini;
  // By their prefixes, those this export covers, with the walk that covers
  // them (none for a folder that is not there: all that it had is gone).
  std::map<std::string, std::optional<std::size_t>> copertura;
  // The roots' paths, by which the walks outside the smart mode judge the
  // links they meet: held on their own, so that the walks' pointer to them
  // stays good when the list moves.
  std::unique_ptr<const std::vector<fs::path>> percorsi_radici;
};

// The walk list of the manifest's folders. `propri` are the archive's own
// files, which no walk carries.
ElencoCammini elenca_cammini(const Manifesto& m, const std::vector<analisi::RadiceAnalizzata>& radici,
                             const std::vector<fs::path>& esterni, const OpzioniEsporta& o,
                             const std::vector<fs::path>& propri) {
  const bool intelligente = o.modo == ModoEsporta::intelligente;
  ElencoCammini elenco;
  const IndiceBase* base = o.base ? &o.base->indice : nullptr;
  auto percorsi_radici = std::make_unique<std::vector<fs::path>>();
  for (const auto& r : radici) percorsi_radici->push_back(pf::percorso_da_testo(r.radice));
  for (std::size_t i = 0; i < radici.size(); ++i) {
    const auto& r = radici[i];
    Cammino c{pf::percorso_da_testo(r.radice), std::string(PREFISSO_DATI) + m.radici[i].slug, {}, !o.con_cache, base, {}};
    c.aspetto_all_apertura = !base;
    if (intelligente) {
      c.esclusioni = esclusioni_per_flag(r.da_portare, o);
      c.salta_cache = true;
    } else {
      c.radici_dei_collegamenti = percorsi_radici.get();
    }
    elenco.copertura.emplace(c.prefisso, elenco.cammini.size());
    elenco.cammini.push_back(std::move(c));
  }
  elenco.percorsi_radici = std::move(percorsi_radici);
  // A memory or external folder that is not there is covered whole too.
  auto cartella_in_piu = [&](const fs::path& cartella, std::string prefisso) {
    if (!cartella_seguendo(cartella)) {
      elenco.copertura.emplace(std::move(prefisso), std::nullopt);
      return;
    }
    elenco.copertura.emplace(prefisso, elenco.cammini.size());
    elenco.cammini.push_back({cartella, std::move(prefisso), {}, true, base, {}});
    elenco.cammini.back().aspetto_all_apertura = !base;
  };
  if (intelligente && o.includi_memoria)
    for (const auto& [chiave, percorso] : m.memoria)
      cartella_in_piu(pf::percorso_da_testo(percorso), std::string(PREFISSO_MEMORIA) + chiave);
  if (intelligente)
    for (std::size_t i = 0; i < esterni.size(); ++i)
      cartella_in_piu(esterni[i], std::string(PREFISSO_ESTERNI) + m.percorsi_esterni[i].first);

  // The archive never carries itself, nor its temporary file.
  std::vector<fs::path> assoluti;
  for (const auto& p : propri) {
    std::error_code ec;
    assoluti.push_back(fs::absolute(p, ec).lexically_normal());
  }
  for (auto& c : elenco.cammini) c.propri = assoluti;
  return elenco;
}

// What the walk did not see or could not open: none of it is gone.
struct NonVisti {
  std::vector<std::string> non_apribili;            // files that would be written but did not open
  std::vector<std::string> cartelle_non_leggibili;  // folders that could not be listed
  std::vector<std::string> nomi_non_validi;         // files and folders left out for their names
};

// The files, folders and links the walk left out for their names: logged,
// and named in the plan with their reasons.
void lascia_fuori_per_nome(PianoArchivio& piano, std::vector<NomeNonValido>& non_validi,
                           std::vector<std::string>& nomi) {
  for (auto& n : non_validi) {
    scrivi_log("avviso", std::string(n.motivo == "barra_rovesciata_nel_nome"
                                         ? "esporta: nome con una barra rovesciata, lasciato fuori: "
                                         : "esporta: nome non valido in Unicode, lasciato fuori: ") +
                             testo_per_log(n.nome));
    piano.per_nome.push_back(n.nome + ": " + n.motivo);
    nomi.push_back(std::move(n.nome));
  }
}

// One walk over the folders, then the first pass: the index. What either
// leaves out is logged and counted in the plan; a root that cannot be
// listed at all fails the plan.
Risultato<NonVisti> cammina_e_indicizza(PianoArchivio& piano, const ElencoCammini& elenco, ContestoAvanzamento& av) {
  Manifesto& m = piano.manifesto;
  NonVisti non;
  std::vector<NomeNonValido> non_validi;
  for (std::size_t k = 0; k < elenco.cammini.size(); ++k) {
    const Cammino& c = elenco.cammini[k];
    StrutturaCammino struttura;
    auto non_leggibili = elenca_coperti(c, piano.coperti, av, &non_validi, &struttura);
    if (c.radici_dei_collegamenti) m.radici[k].junction = std::move(struttura.collegamenti);
    for (auto& v : struttura.cartelle_vuote) piano.cartelle_vuote.push_back(std::move(v));
    for (auto& n : non_leggibili) {
      // A root that cannot be listed at all would travel as an empty folder,
      // and against a base as the deletion of every file it had.
      if (n.radice && c.prefisso.rfind(PREFISSO_DATI, 0) == 0)
        return errore("radice_illeggibile", pf::testo_percorso(c.cartella) + ": " + Errore{n.dettaglio}.dettaglio());
      scrivi_log("avviso", "esporta: cartella non leggibile, lasciata fuori: " + n.nome + " (" +
                               Errore{n.dettaglio}.dettaglio() + ")");
      non.cartelle_non_leggibili.push_back(std::move(n.nome));
    }
  }
  lascia_fuori_per_nome(piano, non_validi, non.nomi_non_validi);
  indicizza(piano.coperti, m.indice, non.non_apribili, &piano.contenuti);
  for (const auto& n : non.non_apribili) scrivi_log("avviso", "esporta: file non leggibile, lasciato fuori: " + n);
  piano.lasciati_fuori = non.non_apribili.size() + non.cartelle_non_leggibili.size() + non.nomi_non_validi.size();
  for (const auto* nomi : {&non.non_apribili, &non.cartelle_non_leggibili})
    piano.nomi_lasciati_fuori.insert(piano.nomi_lasciati_fuori.end(), nomi->begin(), nomi->end());
  return non;
}

// Against a base: the link to it, and what the base had and this archive
// has not. A file that is there but cannot be read is not gone, nor is
// anything below a folder that could not be listed: the restore keeps the
// base's copies of them. Their rows, and those of what this export does not
// cover, are carried from the base: the next link compares with them, so
// that a deletion made while a part was left out is recorded once that part
// is archived again.
void contro_la_base(Manifesto& m, const BaseCatena& base, ModoEsporta modo, const ElencoCammini& elenco,
                    const NonVisti& non) {
  std::set<std::string> nel_nuovo;
  for (const auto& v : m.indice) nel_nuovo.insert(std::string(v.percorso));
  const std::set<std::string> illeggibili(non.non_apribili.begin(), non.non_apribili.end());
  // Nor is what the walk did not see: what is below a folder it could not
  // list, and what was left out for its name, a file or a whole folder.
  std::set<std::string> non_visti(non.cartelle_non_leggibili.begin(), non.cartelle_non_leggibili.end());
  non_visti.insert(non.nomi_non_validi.begin(), non.nomi_non_validi.end());
  auto non_visto = [&](const std::string& nome) {
    if (non_visti.count(nome)) return true;
    for (auto barra = nome.find('/'); barra != std::string::npos; barra = nome.find('/', barra + 1))
      if (non_visti.count(nome.substr(0, barra))) return true;
    return false;
  };
  // Nor is what this export does not cover: a root it does not export, a
  // build cache or a category it leaves out, a branch it does not write.
  auto coperto = [&](const std::string& nome) {
    const auto s1 = nome.find('/');
    const auto s2 = s1 == std::string::npos ? s1 : nome.find('/', s1 + 1);
    if (s2 == std::string::npos) return false;
    const auto it = elenco.copertura.find(nome.substr(0, s2));
    if (it == elenco.copertura.end()) return false;
    return !it->second || copre(elenco.cammini[*it->second], std::string_view(nome).substr(s2 + 1));
  };
  for (const auto& [nome, numeri] : base.indice) {
    if (nel_nuovo.count(nome)) continue;
    if (illeggibili.count(nome) || (!non_visti.empty() && non_visto(nome)) || !coperto(nome))
      m.indice.push_back({nome, numeri.first, numeri.second});
    else
      m.eliminati.push_back(nome);
  }
  m.catena =
      Catena{parola_modo(modo), base.base_file, base.base_creato, base.progressivo + 1, base.archivi, base.base_id};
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

Esito controlla_cartelle(const std::vector<analisi::RadiceAnalizzata>& radici, const std::vector<fs::path>& esterni,
                         const OpzioniEsporta& o) {
  const bool intelligente = o.modo == ModoEsporta::intelligente;
  // The folders the walk will read, which must not hold the destination:
  // each export would carry the archives and guides written before it
  // there, and each restore would put them back.
  std::vector<std::pair<fs::path, std::string>> letti;
  for (const auto& r : radici) {
    const fs::path p = pf::percorso_da_testo(r.radice);
    // A root that is not there (moved, renamed, on a drive unplugged since
    // it was chosen) or that cannot be listed at all would travel as no
    // files, and against a base as the deletion of all it had.
    // One whose existence cannot even be told (a folder above it that
    // cannot be searched) is not known to be gone.
    if (pf::percorso_con_nul(p)) return errore("radice_inesistente", r.radice);
    std::error_code ec;
    const fs::file_status s = fs::status(p, ec);
    if (!fs::status_known(s)) return errore("radice_illeggibile", r.radice + ": " + ec.message());
    if (!r.esiste || !fs::is_directory(s)) return errore("radice_inesistente", r.radice);
    if (auto voci = pf::elenca_cartella(pf::partenza_cammino(p)); !voci)
      return errore("radice_illeggibile", r.radice + ": " + voci.dettaglio_errore());
    letti.emplace_back(p, r.radice);
  }
  // The smart mode leaves out what git ignores by its switches; of a root
  // that git would not read, or whose query was ended, that is not known,
  // and what a switch leaves out could travel as any other file.
  if (intelligente && !(o.includi_segreti && o.includi_media && o.includi_copie_specchio))
    for (const auto& r : radici)
      for (const auto& a : r.avvisi)
        if (a.codice == "repo_git_rifiutato" || a.codice == "git_scaduto" || a.codice == "git_interrotto")
          return errore("git_non_interrogabile", r.radice);
  if (intelligente) {
    for (const auto& e : esterni)
      if (cartella_seguendo(e)) letti.emplace_back(e, pf::testo_percorso(e));
    if (o.includi_memoria)
      for (const auto& r : radici)
        if (r.memoria && cartella_seguendo(pf::percorso_da_testo(r.memoria->percorso)))
          letti.emplace_back(pf::percorso_da_testo(r.memoria->percorso), r.memoria->percorso);
  }
  for (const auto& [cartella, testo] : letti)
    if (pf::dentro_cartella(o.destinazione, cartella)) return errore("destinazione_dentro_radice", testo);
  return {};
}

Esito controlla_archivio(const std::vector<analisi::RadiceAnalizzata>& radici, const std::vector<fs::path>& esterni,
                         const OpzioniEsporta& o) {
  PARVEX_PROPAGA(controlla_esportazione(o));
  return controlla_cartelle(radici, esterni, o);
}

Risultato<PianoArchivio> pianifica_controllato(const std::vector<analisi::RadiceAnalizzata>& radici,
                                               const std::vector<fs::path>& esterni, const OpzioniEsporta& o,
                                               ContestoAvanzamento& av, const std::vector<fs::path>& propri) {
  PianoArchivio piano;
  piano.manifesto = testa_del_manifesto(o);
  cartelle_del_manifesto(piano.manifesto, radici, esterni, o);
  const ElencoCammini elenco = elenca_cammini(piano.manifesto, radici, esterni, o, propri);
  auto non_visti = cammina_e_indicizza(piano, elenco, av);
  if (!non_visti) return non_visti.errore_da_passare();
  if (o.base) contro_la_base(piano.manifesto, *o.base, o.modo, elenco, *non_visti);
  piano.manifesto.id = id_archivio(piano.manifesto);
  return piano;
}

Risultato<PianoArchivio> pianifica_archivio(const std::vector<analisi::RadiceAnalizzata>& radici,
                                            const std::vector<fs::path>& esterni, const OpzioniEsporta& o,
                                            ContestoAvanzamento& av, const std::vector<fs::path>& propri) {
  PARVEX_PROPAGA(controlla_archivio(radici, esterni, o));
  return pianifica_controllato(radici, esterni, o, av, propri);
}

}  // namespace parvex
