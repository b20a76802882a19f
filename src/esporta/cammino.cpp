#include "esporta/cammino.h"

#include <algorithm>

#include "piattaforma/piattaforma.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr std::size_t BUFFER_LETTURA = 1 << 20;

bool escluso(const std::string& relativo, const std::vector<std::string>& esclusioni) {
  for (const auto& e : esclusioni) {
    if (relativo == e) return true;
    if (relativo.size() > e.size() && relativo.compare(0, e.size(), e) == 0 && relativo[e.size()] == '/')
      return true;
  }
  return false;
}

// One covered file as the walk hands it on.
struct FileTrovato {
  fs::path percorso;
  std::string nome;  // the entry name
  std::uint64_t bytes;
  std::uint64_t modificato;
  bool invariato;    // equal to the base's entry: not written
};

// The walk itself, shared by both passes: every rule of what is covered
// lives here once.
template <class F>
void cammina(const Cammino& c, ContestoAvanzamento& avanzamento, F&& per_file) {
  struct Cartella {
    fs::path percorso;
    std::string relativo;  // "" for the walked folder itself
  };
  std::vector<Cartella> pila{{c.cartella, ""}};
  while (!pila.empty()) {
    Cartella corrente = std::move(pila.back());
    pila.pop_back();
    auto voci = pf::elenca_cartella(corrente.percorso);
    if (!voci) continue;  // a folder that cannot be listed is passed over
    for (auto& v : *voci) {
      // Links and every other reparse point are never followed nor carried
      // (the listing's attributes are the entry's own).
      if (v.collegamento) continue;
      const std::string nome = pf::testo_percorso(v.nome);
      std::string relativo = corrente.relativo.empty() ? nome : corrente.relativo + "/" + nome;
      std::replace(relativo.begin(), relativo.end(), '\\', '/');
      if (escluso(relativo, c.esclusioni)) {
        ++avanzamento.saltati_per_flag;
        continue;
      }
      if (v.cartella) {
        if (c.salta_cache && e_cartella_cache(nome)) {
          ++avanzamento.saltati_per_flag;
          continue;
        }
        pila.push_back({corrente.percorso / v.nome, std::move(relativo)});
        continue;
      }
      // FIFOs, sockets and devices are not files: opening a FIFO would hang.
      if (!v.regolare) continue;
      if (!c.propri.empty() && std::any_of(c.propri.begin(), c.propri.end(), [&](const fs::path& p) {
            if (p.filename() != v.nome) return false;
            std::error_code ec;
            return fs::absolute(corrente.percorso / v.nome, ec).lexically_normal() == p;
          }))
        continue;
      FileTrovato f{corrente.percorso / v.nome, c.prefisso + "/" + relativo, v.dimensione, v.modificato, false};
      if (c.base) {
        const auto it = c.base->find(f.nome);
        f.invariato = it != c.base->end() && it->second.first == f.bytes && it->second.second == f.modificato;
      }
      per_file(f);
    }
  }
}

}  // namespace

void indicizza_cartella(const Cammino& c, IndiceManifesto& indice, ContestoAvanzamento& avanzamento,
                        std::vector<std::string>& non_apribili) {
  cammina(c, avanzamento, [&](const FileTrovato& f) {
    if (!f.invariato && !pf::File::apri(f.percorso, pf::File::Modo::lettura).ok()) {
      non_apribili.push_back(f.nome);
      return;
    }
    indice.push_back({f.nome, f.bytes, f.modificato});
  });
}

Esito archivia_cartella(ScrittoreVoci& scrittore, const Cammino& c, ContestoAvanzamento& avanzamento,
                        std::vector<std::string>& cambiati) {
  std::vector<std::uint8_t> buffer(BUFFER_LETTURA);
  Esito esito;
  cammina(c, avanzamento, [&](const FileTrovato& f) {
    if (!esito.ok()) return;
    if (f.invariato) {
      ++avanzamento.saltati_per_flag;
      return;
    }
    auto file = pf::File::apri(f.percorso, pf::File::Modo::lettura);
    if (!file) return;  // passed over; the first pass left it out of the index too
    if (auto r = scrittore.inizia_voce(f.nome, f.bytes, f.modificato); !r) {
      esito = r;
      return;
    }
    const std::uint64_t totale_file = bytes_file_totali_per(f.bytes);
    std::uint64_t rimanenti = f.bytes, letti = 0;
    bool cambiato = false, finito = false;
    while (rimanenti > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rimanenti, buffer.size()));
      std::size_t k = 0;
      if (!finito) {
        auto r = file->leggi(buffer.data(), n);
        if (r && *r > 0) {
          k = *r;
        } else {
          // Shrunk, or unreadable from here on: the listed size is kept and
          // the rest is zeros, so the tar stream stays well-formed.
          finito = true;
          cambiato = true;
        }
      }
      if (finito) {
        std::fill_n(buffer.begin(), n, 0);
        k = n;
      }
      if (auto r = scrittore.scrivi_dati(std::span<const std::uint8_t>(buffer.data(), k)); !r) {
        esito = r;
        return;
      }
      rimanenti -= k;
      letti += k;
      avanzamento.bytes += k;
      segnala_se_e_ora(avanzamento, "archiviazione", f.nome, letti, totale_file);
    }
    if (auto r = scrittore.fine_voce(); !r) {
      esito = r;
      return;
    }
    if (cambiato) {
      ++avanzamento.cambiati_durante;
      cambiati.push_back(f.nome);
    }
    ++avanzamento.file;
    segnala_se_e_ora(avanzamento, "archiviazione", f.nome);
  });
  return esito;
}

}  // namespace parvex
