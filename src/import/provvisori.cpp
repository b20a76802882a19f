#include "import/provvisori.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <optional>
#include <system_error>

#include "comune/fili.h"
#include "comune/su_piu_thread.h"
#include "comune/utf8.h"
#include "import/scrittura_parallela.h"
#include "piattaforma/cartella_sicura.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::import {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

std::string testo(const fs::path& p) { return pf::testo_percorso(p); }

// Files placed per thread, at least: fewer are renamed sooner by one.
constexpr std::size_t FILE_PER_FILO = 4096;

}  // namespace

// ---------------------------------------------------------------- missing folders

void CartelleMancanti::nota(const fs::path& cartella) {
  std::vector<fs::path> nuove;
  for (fs::path p = cartella; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
    if (std::find(mancanti_.begin(), mancanti_.end(), p) == mancanti_.end()) nuove.push_back(p);
    if (p == p.parent_path()) break;
  }
  mancanti_.insert(mancanti_.end(), nuove.rbegin(), nuove.rend());
}

void CartelleMancanti::togli() const {
  for (auto it = mancanti_.rbegin(); it != mancanti_.rend(); ++it) {
    std::error_code ec;
    // Only a folder, never a link or a file that came there meanwhile; one
    // that holds something stays.
    if (fs::symlink_status(*it, ec).type() != fs::file_type::directory) continue;
    if (fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
  }
}

// ---------------------------------------------------------------- what the pass leaves

// ---------------------------------------------------------------- replaced roots

Sostituzione::~Sostituzione() = default;

bool Sostituzione::sostituisce(std::string_view slug) const {
  return std::find(radici_.begin(), radici_.end(), slug) != radici_.end();
}

std::optional<std::string> Sostituzione::fatta(std::string_view slug) const {
  for (const auto& [s, nome] : nuove_)
    if (s == slug) return nome;
  return std::nullopt;
}

bool Sostituzione::nuova(std::string_view nome) const {
  return std::any_of(nuove_.begin(), nuove_.end(), [&](const auto& n) { return n.second == nome; });
}

Risultato<std::string> Sostituzione::cartella(const std::string& slug) {
  if (auto n = fatta(slug)) return *n;
  auto d = pf::Cartella::apri(destinazione_);
  if (!d) return errore(testo(destinazione_), d.dettaglio_errore());
  // A name no folder has: one found there already is another run's.
  for (int tentativo = 0;; ++tentativo) {
    const fs::path nome = nome_temporaneo(numero_temporaneo());
    bool creata = false;
    auto c = d->sotto(nome, true, &creata);
    if (!c) return errore(testo(destinazione_ / nome), Errore{c.errore()}.dettaglio());
    if (creata) {
      nuove_.emplace_back(slug, testo(nome));
      return nuove_.back().second;
    }
    if (tentativo == 8) return errore(testo(destinazione_ / nome), "esiste già");
  }
}

std::string Sostituzione::nome_vecchia(std::string_view slug, std::uint64_t numero) {
  // Within the 255 bytes a file system holds in a name (and so within its
  // 255 UTF-16 units), whatever the root's name: the root's name cut on a
  // whole character, then the suffix.
  std::string n(taglia_utf8(slug, NOME_MASSIMO_BYTE - SUFFISSO_VECCHIA.size() - 16));
  n += SUFFISSO_VECCHIA;
  for (int i = 0; i < 16; ++i, numero <<= 4) n += "0123456789abcdef"[numero >> 60];
  return n;
}

bool Sostituzione::e_nome_vecchia(std::string_view nome) {
  if (nome.size() <= SUFFISSO_VECCHIA.size() + 16) return false;
  const std::string_view cifre = nome.substr(nome.size() - 16);
  const std::string_view prima = nome.substr(0, nome.size() - 16);
  if (!prima.ends_with(SUFFISSO_VECCHIA)) return false;
  return std::all_of(cifre.begin(), cifre.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> Sostituzione::vecchie_in(const fs::path& destinazione) {
  std::vector<std::string> trovate;
  auto d = pf::Cartella::apri(destinazione);
  if (!d) return trovate;
  auto voci = d->elenca();
  if (!voci) return trovate;
  for (const auto& v : *voci)
    if ((v.cartella || v.collegamento) && e_nome_vecchia(testo(v.nome))) trovate.push_back(testo(destinazione / v.nome));
  std::sort(trovate.begin(), trovate.end());
  return trovate;
}

Esito Sostituzione::scambia() {
  auto d = pf::Cartella::apri(destinazione_);
  if (!d) {
    togli();
    return errore("estrazione_fallita", testo(destinazione_) + ": " + d.dettaglio_errore());
  }
  // Each step done so far, undone in reverse order when a later one fails.
  struct Scambio {
    fs::path radice, vecchia, nuova;  // names in the destination; empty: not moved
  };
  std::vector<Scambio> fatti;
  // Every root back under its name; one that cannot go back is named in
  // the error, where it stays aside.
  auto rimetti = [&](Errore e) -> Esito {
    for (auto it = fatti.rbegin(); it != fatti.rend(); ++it) {
      if (!it->nuova.empty()) (void)d->rinomina(it->radice, *d, it->nuova);
      if (it->vecchia.empty()) continue;
      if (auto r = d->rinomina(it->vecchia, *d, it->radice); !r) {
        e.testo += "; la cartella di prima resta in " + testo(destinazione_ / it->vecchia);
        scrivi_log("errore", "importa: la cartella " + testo(destinazione_ / it->radice) +
                                 " non si è potuta rimettere al suo posto, resta in " +
                                 testo(destinazione_ / it->vecchia) + ": " + r.errore());
      }
    }
    togli();
    return e;
  };
  for (const auto& slug : radici_) {
    Scambio s;
    s.radice = pf::percorso_da_testo(slug);
    // The old root (or a link in its place, moved as a link) aside first.
    if (d->attributi(s.radice)) {
      for (int tentativo = 0;; ++tentativo) {
        const fs::path vecchia = pf::percorso_da_testo(nome_vecchia(slug, numero_temporaneo()));
        if (d->attributi(vecchia)) {
          if (tentativo < 8) continue;
          return rimetti(errore("non_cancellabile", testo(destinazione_ / s.radice) + ": " + testo(vecchia) + " esiste già"));
        }
        if (auto r = d->rinomina(s.radice, *d, vecchia); !r)
          return rimetti(errore("non_cancellabile", testo(destinazione_ / s.radice) + ": " + r.errore()));
        s.vecchia = vecchia;
        break;
      }
    }
    fatti.push_back(s);
    if (auto nuova = fatta(slug)) {
      const fs::path n = pf::percorso_da_testo(*nuova);
      if (auto r = d->rinomina(n, *d, s.radice); !r)
        return rimetti(errore("estrazione_fallita", testo(destinazione_ / s.radice) + ": " + r.errore()));
      fatti.back().nuova = n;
    }
  }
  nuove_.clear();
  // Every root has its new content: the old ones go.
  for (const auto& s : fatti) {
    if (s.vecchia.empty()) continue;
    if (auto r = rimuovi_albero(*d, s.vecchia); !r)
      scrivi_log("avviso", "importa: la cartella sostituita " + testo(destinazione_ / s.vecchia) +
                               " non si è potuta togliere: " + r.errore());
  }
  return {};
}

void Sostituzione::togli() {
  for (const auto& [slug, nome] : nuove_) (void)rimuovi_albero(destinazione_ / pf::percorso_da_testo(nome));
  nuove_.clear();
}

std::uint32_t Provvisori::indice_cartella(std::vector<Cartella>& dove, const fs::path& base,
                                          const std::vector<std::string>& pezzi, std::size_t quanti) {
  if (!dove.empty()) {
    // Most files share the last one's folder. Its pieces first, then its
    // base as spelled (one of the few the import writes below, each spelled
    // one way), not piece by piece as paths compare.
    const Cartella& u = dove.back();
    if (u.pezzi.size() == quanti && std::equal(u.pezzi.begin(), u.pezzi.end(), pezzi.begin()) &&
        u.base.native() == base.native())
      return static_cast<std::uint32_t>(dove.size() - 1);
  }
  dove.push_back(Cartella{base, std::vector<std::string>(pezzi.begin(), pezzi.begin() + quanti)});
  return static_cast<std::uint32_t>(dove.size() - 1);
}

void Provvisori::file(std::uint64_t ordine, const fs::path& base, const std::vector<std::string>& pezzi,
                      std::shared_ptr<const pf::Cartella> cartella) {
  File f;
  const std::size_t prima = cartelle_.size();
  f.cartella = indice_cartella(cartelle_, base, pezzi, pezzi.size() - 1);
  if (cartelle_.size() > prima && tenute_ < CARTELLE_TENUTE) {
    cartelle_.back().aperta = std::move(cartella);
    ++tenute_;
  }
  f.ordine = ordine;
  f.inizio_nome = nomi_.size();
  f.lunghezza_nome = static_cast<std::uint32_t>(pezzi.back().size());
  nomi_.aggiungi(pezzi.back().data(), pezzi.back().size());
  file_.push_back(f);
}

void Provvisori::da_ripulire(const fs::path& base, const std::vector<std::string>& pezzi, std::size_t quanti) {
  (void)indice_cartella(da_ripulire_, base, pezzi, quanti);
}

void Provvisori::temporanei(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& t) {
  auto f = file_.begin();
  for (const auto& [ordine, numero] : t) {
    f = std::lower_bound(f, file_.end(), ordine, [](const File& a, std::uint64_t o) { return a.ordine < o; });
    if (f == file_.end()) break;
    if (f->ordine != ordine) continue;
    f->numero = numero;
    f->temporaneo = true;
  }
}

// ---------------------------------------------------------------- placement

Risultato<std::shared_ptr<const pf::Cartella>> Provvisori::apri(const Cartella& c, CartelleDiEstrazione& aperte) {
  if (c.aperta) return c.aperta;
  auto p = aperte.prepara(c.base, c.pezzi, c.pezzi.size(), false);
  if (!p) return p.errore_da_passare();
  if (p->collegamento) return errore("collegamento_nel_percorso");
  return p->cartella;
}

Esito Provvisori::posa(std::vector<std::string>& rifiutati) {
  // The old roots give way only now, with everything new already on the
  // disk beside them.
  if (scambia_in_posa())
    if (auto r = propria_.scambia(); !r) {
      togli();
      return r;
    }
  // The renames go on several threads. A target's files are on one of
  // them, in the archive's order, so a later entry of a target stays after
  // an earlier one. A folder's files go to one thread (a folder is known by
  // its spelling, which the extraction keeps one for each), so that threads
  // in different folders do not wait on each other's folder; the folders
  // are dealt to the threads by their count of files, the largest first,
  // each to the thread with the fewest so far. A folder of more files than
  // FILE_PER_FILO has them spread over every thread by their names, rather
  // than all of them waiting on one thread after the others have ended.
  const unsigned fili = file_.size() < FILE_PER_FILO || file_.size() > UINT32_MAX
                            ? 1u
                            : static_cast<unsigned>(std::clamp<std::size_t>(file_.size() / FILE_PER_FILO, 1,
                                                                           fili::posa()));
  constexpr std::uint32_t SPARSA = UINT32_MAX;  // a folder spread by names
  std::vector<std::uint32_t> filo_di(cartelle_.size(), 0);
  std::vector<std::vector<std::uint32_t>> di_filo(fili);
  if (fili > 1) {
    // The records of one folder (come back to after others, it has several)
    // under one key.
    std::unordered_map<fs::path::string_type, std::uint32_t> gruppi;
    std::vector<std::uint32_t> gruppo_di(cartelle_.size());
    for (std::size_t c = 0; c < cartelle_.size(); ++c) {
      fs::path::string_type chiave = cartelle_[c].base.native();
      for (const auto& p : cartelle_[c].pezzi) {
        chiave += fs::path::preferred_separator;
        chiave += pf::percorso_da_testo(p).native();
      }
      gruppo_di[c] = gruppi.try_emplace(std::move(chiave), static_cast<std::uint32_t>(gruppi.size())).first->second;
    }
    std::vector<std::uint64_t> file_del_gruppo(gruppi.size(), 0);
    for (std::size_t i = 0; i < file_.size(); ++i)
      if (file_[i].temporaneo) ++file_del_gruppo[gruppo_di[file_[i].cartella]];
    std::vector<std::uint32_t> per_numero(gruppi.size());
    std::iota(per_numero.begin(), per_numero.end(), std::uint32_t{0});
    std::stable_sort(per_numero.begin(), per_numero.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return file_del_gruppo[a] > file_del_gruppo[b]; });
    std::vector<std::uint64_t> carico(fili, 0);
    std::vector<std::uint32_t> filo_del_gruppo(gruppi.size(), 0);
    for (const std::uint32_t g : per_numero) {
      if (file_del_gruppo[g] > FILE_PER_FILO) {
        filo_del_gruppo[g] = SPARSA;
        for (auto& c : carico) c += file_del_gruppo[g] / fili;
        continue;
      }
      const auto meno = static_cast<std::size_t>(std::min_element(carico.begin(), carico.end()) - carico.begin());
      filo_del_gruppo[g] = static_cast<std::uint32_t>(meno);
      carico[meno] += file_del_gruppo[g];
    }
    for (std::size_t c = 0; c < cartelle_.size(); ++c) filo_di[c] = filo_del_gruppo[gruppo_di[c]];
    // Each thread's records, in the archive's order, listed once here rather
    // than each thread passing over all of them.
    for (auto& d : di_filo) d.reserve(file_.size() / fili + file_.size() / (4 * fili) + 16);
    for (std::size_t i = 0; i < file_.size(); ++i) {
      if (!file_[i].temporaneo) continue;
      std::uint32_t t = filo_di[file_[i].cartella];
      if (t == SPARSA) t = static_cast<std::uint32_t>(std::hash<std::string_view>{}(nome(file_[i])) % fili);
      di_filo[t].push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::atomic<unsigned> prossimo{0};
  std::atomic<bool> fermo{false};
  std::mutex m;
  std::optional<std::pair<std::size_t, Errore>> guasto;        // the first by the archive's order
  std::vector<std::pair<std::size_t, std::string>> refusi;      // by the archive's order once sorted
  auto lavoro = [&] {
    const unsigned io = prossimo++;
    CartelleDiEstrazione aperte;
    const std::vector<std::uint32_t>& miei = di_filo[io];
    const std::size_t quanti = fili > 1 ? miei.size() : file_.size();
    for (std::size_t k = 0; k < quanti && !fermo.load(std::memory_order_relaxed); ++k) {
      // Only this thread's own records are looked at: another thread writes
      // `temporaneo` of its own meanwhile.
      const std::size_t i = fili > 1 ? miei[k] : k;
      File& f = file_[i];
      if (!f.temporaneo) continue;
      const Cartella& c = cartelle_[f.cartella];
      const fs::path nome = pf::percorso_da_testo(this->nome(f));
      std::string motivo;
      auto p = apri(c, aperte);
      if (!p) {
        motivo = p.errore();
      } else if (auto r = (*p)->rinomina(nome_temporaneo(f.numero), **p, nome); !r) {
        // A name the file system refuses (a rule no check foresaw) is that
        // file's alone: it is left out, the others go on.
        if (pf::nome_non_ammesso(r.errore_da_passare())) {
          (void)(*p)->rimuovi(nome_temporaneo(f.numero));
          f.temporaneo = false;
          std::lock_guard<std::mutex> lk(m);
          refusi.emplace_back(i, testo(unisci(c.base, c.pezzi) / nome) + ": " + r.errore());
          continue;
        }
        motivo = r.errore();
      }
      if (!motivo.empty()) {
        std::lock_guard<std::mutex> lk(m);
        if (!guasto || i < guasto->first)
          guasto.emplace(i, errore("estrazione_fallita", testo(unisci(c.base, c.pezzi) / nome) + ": " + motivo));
        fermo = true;
        return;
      }
      f.temporaneo = false;
    }
  };
  su_piu_thread(fili, lavoro);
  if (guasto) {
    togli();
    return guasto->second;
  }
  std::sort(refusi.begin(), refusi.end());
  for (auto& [i, r] : refusi) rifiutati.push_back(std::move(r));
  lascia_cartelle();
  return {};
}

void Provvisori::lascia_cartelle() {
  for (auto& c : cartelle_) c.aperta.reset();
}

void Provvisori::togli_file(std::size_t da) {
  CartelleDiEstrazione aperte;
  for (std::size_t i = da; i < file_.size(); ++i) {
    File& f = file_[i];
    if (!f.temporaneo) continue;
    f.temporaneo = false;
    const Cartella& c = cartelle_[f.cartella];
    if (auto p = apri(c, aperte)) (void)(*p)->rimuovi(nome_temporaneo(f.numero));
  }
}

void Provvisori::togli_create() {
  for (auto it = create_.rbegin(); it != create_.rend(); ++it) {
    auto sopra = apri_senza_collegamenti(it->base, it->pezzi, it->pezzi.size() - 1);
    if (sopra) (void)sopra->rimuovi_cartella(pf::percorso_da_testo(it->pezzi.back()));  // fails while it holds something
  }
  create_.clear();
}

void Provvisori::togli() {
  togli_file(0);
  lascia_cartelle();
  propria_.togli();
  togli_create();
}

std::size_t Provvisori::ripulisci(const std::function<bool(std::string_view)>& abbandonato) {
  std::size_t tolti = 0;
  CartelleDiEstrazione aperte;
  for (const auto& c : da_ripulire_) {
    auto p = aperte.prepara(c.base, c.pezzi, c.pezzi.size(), false);
    if (p && !p->collegamento) tolti += p->cartella->rimuovi_abbandonati(abbandonato).size();
  }
  // The new folder of a replaced root, left by a killed import: no live
  // import has one, since this one holds the destination's lock (a chain
  // holds it for all its links).
  if (auto d = pf::Cartella::apri(destinazione_)) {
    if (auto voci = d->elenca()) {
      for (const auto& v : *voci) {
        if (!v.cartella || v.collegamento) continue;
        const std::string n = testo(v.nome);
        // A chain's new folders are no leftovers while it runs.
        if (!nome_temporaneo_degli_scrittori(n) || !abbandonato(n) || sostituzione_->nuova(n)) continue;
        if (rimuovi_albero(destinazione_ / v.nome)) ++tolti;
      }
    }
  }
  return tolti;
}

}  // namespace parvex::import
