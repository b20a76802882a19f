// Decryption of an encrypted mirror back into plain files.
//
// The folder to decrypt is outside input: whatever its names, only plain
// relative names below the destination are written, never through a link.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "piattaforma/memoria.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "specchio/interno.h"

namespace parvex::specchio {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace interno;

namespace {

fs::path senza_age(const fs::path& relativo) {
  auto nome = relativo.filename().native();
  nome.resize(nome.size() - SUFFISSO_AGE.size());
  fs::path out = relativo;
  out.replace_filename(fs::path(nome));
  return out;
}

}  // namespace

Risultato<EsitoSpecchio> decifra_specchio(const std::string& origine, const std::string& destinazione,
                                          const std::string& password, ContestoAvanzamento& ctx) {
  const fs::path o = pf::percorso_da_testo(origine);
  // A path that ends a name in a dot or a blank would be two folders at once
  // (nomi_file.h): refused before anything is made.
  if (auto e = pf::percorso_dato_non_tenibile(o)) return *e;
  if (origine.empty() || !e_cartella(o)) return errore("origine_non_trovata");
  if (destinazione.empty()) return errore("destinazione_vuota");
  if (auto e = pf::percorso_dato_non_tenibile(pf::percorso_da_testo(destinazione))) return *e;
  const fs::path dest = pf::percorso_da_testo(destinazione);
  if (pf::percorso_con_nul(dest)) return errore("destinazione_non_scrivibile", pf::PERCORSO_CON_NUL);
  // The plain files would stand beside the encrypted ones, and every later
  // run of the mirror would keep them there.
  if (pf::dentro_cartella(dest, o)) return errore("destinazione_dentro_origine", pf::testo_percorso(o));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return errore("destinazione_non_scrivibile", ec.message());
  if (!e_cartella(dest))
    return errore("destinazione_non_scrivibile", std::make_error_code(std::errc::not_a_directory).message());

  EsitoSpecchio esito;
  esito.cartelle.push_back(destinazione);
  segnala_fase(ctx, "analisi");
  DettagliElenco dettagli;
  const Elenco elenco = elenca_file(o, false, ctx, 0, &dettagli);
  std::uint64_t totale = 0;
  for (const auto& [k, v] : elenco) totale += v.bytes;
  ctx.bytes_totali = totale;
  ctx.file_totali = elenco.size();
  ctx.file = 0;
  ctx.bytes = 0;
  if (fermato_richiesto()) {
    // The listing was cut short: it is not taken for the whole mirror.
    esito.fermato = true;
    segnala_fase(ctx, "chiusura");
    return esito;
  }

  struct Lavoro {
    const std::string* chiave;
    const VoceSpecchio* voce;
    std::string uscita;  // output key
    fs::path relativo;   // output path below the destination
  };
  std::vector<Lavoro> lavori;
  lavori.reserve(elenco.size());
  // Failures by path, whatever order the workers end in: folders that could
  // not be listed, files left out for their names and files that could not
  // be decrypted alike.
  std::vector<std::pair<std::string, std::string>> falliti;
  for (const auto& i : dettagli.illeggibili) falliti.emplace_back(pf::testo_percorso(i.percorso), i.errore);
  for (const auto& n : dettagli.non_validi) falliti.emplace_back(testo_sotto(o, n.chiave), "nome_non_valido");
  auto rifiuta = [&](const Lavoro& l, const std::string& motivo) {
    falliti.emplace_back(testo_sotto(o, *l.chiave), motivo);
  };
  // A name is written only as it stands: one this system cannot hold, or
  // another spelling (in case alone) of one kept, is left out with its reason.
  GrafieDelSistema grafie(dest);
  std::vector<Lavoro> candidati;
  for (const auto& [chiave, voce] : elenco) {
    const bool age = finisce_con_age(chiave);
    Lavoro l{&chiave, &voce, age ? chiave.substr(0, chiave.size() - SUFFISSO_AGE.size()) : chiave,
             age ? senza_age(voce.relativo()) : voce.relativo()};
    if (auto e = nome_non_scrivibile(l.uscita)) {
      rifiuta(l, e->testo);
    } else if (!nome_sicuro(l.relativo)) {
      rifiuta(l, errore("nome_non_sicuro").testo);
    } else {
      grafie.offri(l.uscita);
      candidati.push_back(std::move(l));
    }
  }
  // Files that end under one name (a and a.age) are decrypted in key order
  // by one worker, so the later key's content is what remains.
  std::map<std::string, std::size_t> gruppo_di;
  std::vector<std::vector<std::size_t>> gruppi;
  for (auto& l : candidati) {
    if (auto e = grafie.conflitto(l.uscita)) {
      rifiuta(l, e->testo);
      continue;
    }
    auto [it, nuovo] = gruppo_di.emplace(l.uscita, gruppi.size());
    if (nuovo) gruppi.emplace_back();
    gruppi[it->second].push_back(lavori.size());
    lavori.push_back(std::move(l));
  }
  // The files left out for their names take no part in the progress.
  ctx.file_totali = lavori.size();
  ctx.bytes_totali = 0;
  for (const auto& l : lavori) ctx.bytes_totali += l.voce->bytes;
  segnala_fase(ctx, "archiviazione");

  CartelleSicure cartelle(dest);
  std::mutex cartelle_m;
  std::set<fs::path> ripulite;  // folders cleared of a killed run's temporary files
  // What this decryption writes is never taken for a leftover, whatever its name.
  std::set<fs::path> uscite;
  for (const auto& l : lavori) uscite.insert(dest / l.relativo);
  const auto tieni = [&uscite](const fs::path& p) { return uscite.count(p) > 0; };
  // A file of the origin named as a temporary file may be a killed mirror
  // run's leftover, an age file cut short: when it does not decrypt it is
  // passed over as that. One that decrypts is a file like any other.
  std::set<std::string> forse_avanzi;
  for (const auto& t : dettagli.provvisori) forse_avanzi.insert(t.chiave);
  MemoriaDerivazioni memoria(pf::memoria_disponibile());
  auto esegui = [&](std::size_t i, Sorveglianza&) -> EsitoLavoro {
    const Lavoro& l = lavori[i];
    Posto posto;
    {
      std::lock_guard<std::mutex> lk(cartelle_m);
      auto p = cartelle.prepara_genitori(l.relativo);
      if (!p) return EsitoLavoro{Stato::fallito, 0, p.errore()};
      posto = std::move(*p);
      // What a decryption that was killed left where this one writes.
      const fs::path genitore = (dest / l.relativo).parent_path();
      if (ripulite.insert(genitore).second) togli_provvisori_altrui(*posto.cartella, tieni);
    }
    return decifra_file(o / l.voce->relativo(), posto, password, memoria);
  };
  auto raccogli = [&](std::size_t i, const EsitoLavoro& e) {
    const Lavoro& l = lavori[i];
    if (e.stato == Stato::fatto) {
      ++esito.copiati;
      esito.bytes_scritti += e.bytes;
      ++ctx.file;
      ctx.bytes += l.voce->bytes;
      segnala_se_e_ora(ctx, "archiviazione", l.uscita);
    } else if (!forse_avanzi.count(*l.chiave)) {
      falliti.emplace_back(testo_sotto(o, *l.chiave), e.errore);
    }
  };
  // Once the listing is complete the decryption runs to its end.
  esegui_in_parallelo(gruppi, false, esegui, raccogli, [](const std::vector<Sorveglianza>&) {});
  std::sort(falliti.begin(), falliti.end());
  for (const auto& [percorso, errore] : falliti) esito.falliti.push_back(percorso + ": " + errore);
  segnala_fase(ctx, "chiusura");
  return esito;
}

}  // namespace parvex::specchio
