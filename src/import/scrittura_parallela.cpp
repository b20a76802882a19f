#include "import/scrittura_parallela.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr std::size_t PEZZO = 1 << 20;  // data handed to a writer in pieces of this size at most

// A name beside the target for the file being written: it is renamed to the
// target only once whole, so a write that fails part-way never leaves a
// truncated file under the entry's name. It is locked while written, so a
// later import can tell one left by a killed import from a live one.
// The names need only differ (the file is created exclusively): each
// writing thread draws them from a generator seeded once from the system's
// random source, not with one system call per file.
fs::path nome_temporaneo(const fs::path& destinazione) {
  thread_local std::mt19937_64 generatore = [] {
    std::uint8_t seme[8] = {};
    (void)pf::byte_casuali(seme);
    std::uint64_t v = 0;
    for (auto b : seme) v = v << 8 | b;
    std::random_device rd;
    return std::mt19937_64(v ^ (std::uint64_t{rd()} << 32 | rd()));
  }();
  std::uint64_t caso = generatore();
  std::string n = ".parvex-";
  for (int i = 0; i < 16; ++i, caso <<= 4) n += "0123456789abcdef"[caso >> 60];
  n += ".tmp";
  return destinazione.parent_path() / n;
}

struct Lavoro {
  fs::path destinazione;
  std::uint64_t modificato = 0;
  std::size_t filo = 0;
  bool accodato = false;
  // Guarded by the mutex of its thread.
  std::deque<std::vector<std::uint8_t>> pezzi;
  bool completo = false;
};

// One writing thread and its queue of files.
struct Filo {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Lavoro>> coda;
  bool chiuso = false;
};

}  // namespace

struct ScrittoriFile::Stato {
  std::size_t limite = 0;
  std::vector<std::unique_ptr<Filo>> fili;
  std::vector<std::thread> scrittori;

  std::mutex m;  // guards what follows
  std::condition_variable cv_spazio;
  std::size_t in_volo = 0;   // bytes handed over, not yet written
  std::size_t in_corso = 0;  // files handed over, not yet done
  std::optional<Errore> guasto;
  // The reader waits for room, or attendi() for the end. The writers wake
  // it once a quarter of the bound is free (or all of it), not at every
  // file written: waking it per file costs more than the writing.
  bool lettore_attende = false;

  bool da_svegliare() const {
    return lettore_attende && (in_volo == 0 || in_corso == 0 || guasto || in_volo + PEZZO <= limite - limite / 4);
  }

  // The reader's side.
  std::shared_ptr<Lavoro> corrente;
  std::vector<std::uint8_t> accumulo;  // the current file's data not yet handed over

  // The next piece of `l`; nullopt when the file is whole, an empty piece
  // when the reader stopped before its end.
  std::optional<std::vector<std::uint8_t>> prossimo_pezzo(Filo& f, Lavoro& l) {
    std::unique_lock<std::mutex> lk(f.m);
    f.cv.wait(lk, [&] { return !l.pezzi.empty() || l.completo || f.chiuso; });
    if (l.pezzi.empty()) {
      if (l.completo) return std::nullopt;
      return std::vector<std::uint8_t>{};
    }
    auto p = std::move(l.pezzi.front());
    l.pezzi.pop_front();
    return p;
  }

  void rilascia(std::size_t n) {
    bool sveglia;
    {
      std::lock_guard<std::mutex> lk(m);
      in_volo -= n;
      sveglia = da_svegliare();
    }
    if (sveglia) cv_spazio.notify_all();
  }

  bool fallito() {
    std::lock_guard<std::mutex> lk(m);
    return guasto.has_value();
  }

  void fallisci(const fs::path& d, const std::string& e) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (!guasto) guasto = errore("estrazione_fallita", pf::testo_percorso(d) + ": " + e);
    }
    cv_spazio.notify_all();
  }

  void scrivi_lavoro(Filo& filo, Lavoro& l) {
    const fs::path tmp = nome_temporaneo(l.destinazione);
    std::optional<pf::File> f;
    if (!fallito()) {
      auto aperto = pf::File::apri(tmp, pf::File::Modo::crea_esclusivo,
                                   pf::File::Opzioni{.senza_seguire_collegamenti = true, .bloccato = true});
      if (aperto) {
        f = std::move(*aperto);
      } else {
        fallisci(l.destinazione, aperto.errore());
      }
    }
    auto togli = [&](const std::string& e) {
      (void)f->chiudi();
      f.reset();
      std::error_code ec;
      fs::remove(tmp, ec);
      if (!e.empty()) fallisci(l.destinazione, e);
    };
    for (;;) {
      auto p = prossimo_pezzo(filo, l);
      if (!p) break;
      const std::size_t n = p->size();
      if (n == 0) {
        // The reader stopped before the file's end: nothing of it stays.
        if (f) togli("");
        return;
      }
      if (f) {
        if (auto w = f->scrivi(p->data(), n); !w) togli(w.errore());
      }
      rilascia(n);
    }
    if (!f) return;
    if (auto c = f->chiudi(); !c) return togli(c.errore());
    if (auto t = pf::imposta_modificato(tmp, l.modificato == 0 ? 1 : l.modificato); !t) return togli(t.errore());
    if (auto r = pf::rinomina(tmp, l.destinazione); !r) return togli(r.errore());
  }

  void lavora(Filo& filo) {
    for (;;) {
      std::shared_ptr<Lavoro> l;
      {
        std::unique_lock<std::mutex> lk(filo.m);
        filo.cv.wait(lk, [&] { return filo.chiuso || !filo.coda.empty(); });
        if (filo.coda.empty()) return;
        l = std::move(filo.coda.front());
        filo.coda.pop_front();
      }
      scrivi_lavoro(filo, *l);
      std::size_t rimasti = 0;
      {
        // What an abandoned file still held goes back to the bound.
        std::lock_guard<std::mutex> lk(filo.m);
        for (const auto& p : l->pezzi) rimasti += p.size();
        l->pezzi.clear();
      }
      bool sveglia;
      {
        std::lock_guard<std::mutex> lk(m);
        in_volo -= rimasti;
        --in_corso;
        sveglia = da_svegliare();
      }
      if (sveglia) cv_spazio.notify_all();
    }
  }

  Esito esito() {
    std::lock_guard<std::mutex> lk(m);
    if (guasto) return *guasto;
    return {};
  }

  // Hands the accumulated data of the current file to its writer (and the
  // file itself, the first time), waiting while the bound is reached.
  Esito consegna(bool completo) {
    const std::size_t n = accumulo.size();
    {
      std::unique_lock<std::mutex> lk(m);
      auto ce_posto = [&] { return guasto || in_volo == 0 || in_volo + n <= limite; };
      if (!ce_posto()) {
        lettore_attende = true;
        cv_spazio.wait(lk, ce_posto);
        lettore_attende = false;
      }
      if (guasto) return *guasto;
      in_volo += n;
      if (!corrente->accodato) ++in_corso;
    }
    Filo& f = *fili[corrente->filo];
    {
      std::lock_guard<std::mutex> lk(f.m);
      if (n) corrente->pezzi.push_back(std::move(accumulo));
      if (completo) corrente->completo = true;
      if (!corrente->accodato) {
        corrente->accodato = true;
        f.coda.push_back(corrente);
      }
    }
    f.cv.notify_one();
    accumulo = {};
    return {};
  }
};

ScrittoriFile::ScrittoriFile(unsigned thread, std::size_t limite_bytes) : s_(std::make_unique<Stato>()) {
  s_->limite = std::max(limite_bytes, PEZZO);
  if (thread == 0) thread = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < thread; ++t) {
    auto f = std::make_unique<Filo>();
    Filo* p = f.get();
    Stato* st = s_.get();
    try {
      s_->scrittori.emplace_back([st, p] { st->lavora(*p); });
    } catch (const std::system_error&) {
      if (t > 0) break;
      throw;  // not even one writer
    }
    s_->fili.push_back(std::move(f));
  }
}

ScrittoriFile::~ScrittoriFile() {
  for (auto& f : s_->fili) {
    {
      std::lock_guard<std::mutex> lk(f->m);
      f->chiuso = true;
    }
    f->cv.notify_all();
  }
  for (auto& t : s_->scrittori) t.join();
}

Esito ScrittoriFile::inizia(const fs::path& destinazione, std::uint64_t modificato) {
  Stato& s = *s_;
  PARVEX_PROPAGA(s.esito());
  s.corrente = std::make_shared<Lavoro>();
  s.corrente->destinazione = destinazione;
  s.corrente->modificato = modificato;
  s.corrente->filo = fs::hash_value(destinazione) % s.fili.size();
  return {};
}

Esito ScrittoriFile::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  while (!dati.empty()) {
    if (s.accumulo.capacity() == 0) s.accumulo.reserve(std::min(PEZZO, std::max(dati.size(), std::size_t{4096})));
    const std::size_t n = std::min(dati.size(), PEZZO - s.accumulo.size());
    s.accumulo.insert(s.accumulo.end(), dati.begin(), dati.begin() + static_cast<std::ptrdiff_t>(n));
    dati = dati.subspan(n);
    if (s.accumulo.size() == PEZZO) PARVEX_PROPAGA(s.consegna(false));
  }
  return {};
}

Esito ScrittoriFile::fine() {
  Stato& s = *s_;
  PARVEX_PROPAGA(s.consegna(true));
  s.corrente.reset();
  return s.esito();
}

Esito ScrittoriFile::attendi() {
  Stato& s = *s_;
  std::unique_lock<std::mutex> lk(s.m);
  s.lettore_attende = true;
  s.cv_spazio.wait(lk, [&] { return s.in_corso == 0 || s.guasto; });
  s.lettore_attende = false;
  if (s.guasto) {
    // The files already handed over are done or dropped by the destructor.
    return *s.guasto;
  }
  return {};
}

}  // namespace parvex::import
