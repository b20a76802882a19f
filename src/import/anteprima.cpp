#include "import/anteprima.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "analisi/analisi.h"
#include "archivio/nomi.h"
#include "archivio/lettore.h"
#include "import/percorsi_sicuri.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace fs = std::filesystem;

std::string ramo_voce(const std::string& nome) { return nome.substr(0, nome.find('/')); }

std::optional<fs::path> cartella_memoria_assistente() {
  auto profilo = piattaforma::profilo_utente();
  if (!profilo || profilo->empty()) return std::nullopt;
  return *profilo / ".claude" / "projects";
}

namespace {

constexpr std::size_t NOME_MASSIMO = 255;  // the longest file name the systems hold, in bytes or units

std::string chiave_di(std::string_view percorso) {
  return analisi::chiave_memoria(piattaforma::percorso_da_testo(std::string(percorso)));
}

// Whether `chiave` is the key of the root `origine` (0), of a folder above
// it (1), or of neither (2). The folders above are read off the text, at
// either separator, so that a path of the other system reads as well.
int legame(std::string_view origine, std::string_view chiave) {
  if (chiave_di(origine) == chiave) return 0;
  for (std::size_t i = 0; i < origine.size(); ++i) {
    if (origine[i] != '\\' && origine[i] != '/') continue;
    // "C:" and "C:\", "" and "/": the drive's or the system's root either way.
    if (chiave_di(origine.substr(0, i)) == chiave || chiave_di(origine.substr(0, i + 1)) == chiave) return 1;
  }
  return 2;
}

}  // namespace

ChiaviMemoria::ChiaviMemoria(const ManifestoLetto& m, const fs::path& destinazione) {
  std::error_code ec;
  const fs::path dest = fs::absolute(destinazione, ec).lexically_normal();
  for (const auto& coppia : m.memoria) {
    const std::string& chiave = coppia.first;
    if (std::any_of(coppie_.begin(), coppie_.end(), [&](const auto& c) { return c.first == chiave; })) continue;
    const RadiceLetta* scelta = nullptr;
    for (int grado = 0; grado < 2 && !scelta; ++grado)
      for (const auto& r : m.radici)
        if (import::nome_semplice(r.slug) && legame(r.percorso_origine, chiave) == grado) {
          scelta = &r;
          break;
        }
    std::string nuova = chiave;
    if (scelta && !ec) {
      std::string k = analisi::chiave_memoria(dest / piattaforma::percorso_da_testo(scelta->slug));
      const bool presa = std::any_of(coppie_.begin(), coppie_.end(), [&](const auto& c) { return c.second == k; });
      if (!presa && import::componente_sicuro(k) && k.size() <= NOME_MASSIMO) nuova = std::move(k);
    }
    coppie_.emplace_back(chiave, std::move(nuova));
  }
}

std::string_view ChiaviMemoria::nuova(std::string_view chiave) const {
  for (const auto& [vecchia, nuova] : coppie_)
    if (vecchia == chiave) return nuova;
  return chiave;
}

namespace {

// Something exists at the path, links followed (a broken link does not count).
bool esiste(const fs::path& p) {
  std::error_code ec;
  return !piattaforma::percorso_con_nul(p) && fs::exists(p, ec);
}

}  // namespace

Risultato<AnteprimaArchivio> esamina_archivio(const fs::path& archivio, const std::string& password,
                                              const std::optional<fs::path>& destinazione) {
  SessioneArchivio sessione;
  return esamina_archivio(archivio, password, destinazione, &sessione);
}

Risultato<AnteprimaArchivio> esamina_archivio(const fs::path& archivio, const std::string& password,
                                              const std::optional<fs::path>& destinazione, SessioneArchivio* sessione) {
  // The manifest's text is handed to its thread lent by the read-ahead.
  auto aperto = apri_archivio_anticipato(archivio, password, sessione, ManifestoAParte::ANTICIPO);
  if (!aperto) return aperto.errore_da_passare();
  const std::uint64_t capienza = capienza_tar(archivio);
  CamminoVoci tar(**aperto, capienza);

  AnteprimaArchivio a;
  std::map<std::string, std::uint64_t> rami;
  std::string ultimo_ramo;
  std::uint64_t* conta = nullptr;  // the count of ultimo_ramo in rami
  // The manifest is interpreted on a thread of its own while the walk goes
  // on; its error comes before any of the entries after it.
  std::unique_ptr<ManifestoAParte> manifesto;
  const auto errore_voci = [&](Errore e) -> Errore {
    if (manifesto)
      if (auto m = manifesto->prendi(); !m) return m.errore_da_passare();
    return e;
  };
  // One record for every entry, its name's memory used again.
  strati::VoceTar v;
  for (;;) {
    if (manifesto && manifesto->fallito()) break;  // its error is the answer
    auto c = tar.prossima(v);
    if (!c) return errore_voci(c.errore_da_passare());
    if (!*c) break;
    const std::string& nome = v.nome;
    if (nome == VOCE_MANIFESTO) {
      // Only the first counts: a later one could otherwise replace what the
      // check showed with something else.
      if (manifesto) continue;
      auto m = leggi_manifesto_a_parte(tar, v.dimensione, capienza,
                                       sessione ? sessione->manifesto_massimo() : DIMENSIONE_MASSIMA_MANIFESTO);
      if (!m) return m.errore_da_passare();
      manifesto = std::move(*m);
      continue;
    }
    if (v.tipo == '5') continue;  // a folder: no file
    a.bytes_totali += v.dimensione;
    // Entries of one branch come together: the branch of the entry before
    // is counted again without a look in the map.
    const std::string_view ramo = std::string_view(nome).substr(0, nome.find('/'));
    if (!conta || ramo != ultimo_ramo) {
      ultimo_ramo.assign(ramo);
      conta = &rami[ultimo_ramo];
    }
    ++*conta;
    ++a.file_totali;
  }
  aperto->reset();
  if (!manifesto) return errore("manifesto_mancante");
  auto m = manifesto->prendi();
  if (!m) return m.errore_da_passare();
  a.manifesto = std::move(*m);

  a.utente_attuale = piattaforma::nome_utente().value_or("sconosciuto");
  if (a.utente_attuale.empty()) a.utente_attuale = "sconosciuto";
  if (destinazione) {
    for (const auto& r : a.manifesto.radici) {
      const fs::path p = *destinazione / piattaforma::percorso_da_testo(r.slug);
      if (esiste(p)) a.sovrascriverebbe.push_back(piattaforma::testo_percorso(p));
    }
    if (auto memoria = cartella_memoria_assistente()) {
      const ChiaviMemoria chiavi(a.manifesto, *destinazione);
      for (const auto& [registrata, nome] : chiavi.coppie()) {
        if (!import::nome_semplice(nome)) continue;  // would look outside the memory folder
        const fs::path p = *memoria / piattaforma::percorso_da_testo(nome);
        if (esiste(p)) a.sovrascriverebbe_memoria.push_back(piattaforma::testo_percorso(p));
      }
    }
  }
  a.per_ramo.assign(rami.begin(), rami.end());
  return a;
}

Json json_anteprima_archivio(const AnteprimaArchivio& a) {
  Json j = a;
  togli_identita_vuote(j["manifesto"], a.manifesto);
  return j;
}

void scrivi_anteprima_archivio(const AnteprimaArchivio& a, bool indentato, const ScritturaTesto& scrivi) {
  // The record as declared, its manifest without the two long lists, which
  // are then written row by row in their places.
  const AnteprimaArchivio senza_liste{
      .manifesto = manifesto_senza_liste(a.manifesto),
      .file_totali = a.file_totali,
      .bytes_totali = a.bytes_totali,
      .per_ramo = a.per_ramo,
      .utente_attuale = a.utente_attuale,
      .sovrascriverebbe = a.sovrascriverebbe,
      .sovrascriverebbe_memoria = a.sovrascriverebbe_memoria,
  };
  Json j = senza_liste;
  togli_identita_vuote(j["manifesto"], a.manifesto);
  // The manifest's keys stand at the second level.
  scrivi_con_liste_manifesto(indentato ? json_indentato(j) : json_compatto(j), a.manifesto,
                             indentato ? std::optional<std::size_t>(4) : std::nullopt, scrivi);
}

}  // namespace parvex::import
