#include "strati/gzip_parallelo.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "comune/eccezioni.h"
#include "piattaforma/memoria.h"
#include "strati/gzip_formato.h"

namespace parvex::strati {

// ------------------------------------------------------------- writing

namespace {

using Buffer = BufferDeflate;

// Lent bytes (Scrittore::presta) that belong at `dove` in a block's input:
// its worker copies them there, on its own thread.
struct Prestito {
  std::size_t dove = 0;
  const std::uint8_t* dati = nullptr;
  std::size_t n = 0;
  std::shared_ptr<const void> custode;
};

// One of the records kept for use again, or none when all are in use.
template <class T>
std::unique_ptr<T> dai_liberi(std::vector<std::unique_ptr<T>>& liberi) {
  if (liberi.empty()) return nullptr;
  std::unique_ptr<T> t = std::move(liberi.back());
  liberi.pop_back();
  return t;
}

// One block of input on its way through a worker.
struct Blocco {
  Buffer ingresso;  // with room for the lent bytes, which the worker fills
  std::vector<Prestito> prestiti;
  std::size_t prestati = 0;  // their bytes
  bool riempito = false;  // the lent bytes are in `ingresso` (under the mutex)
  // The block before it in the stream, whose input ends in this one's
  // dictionary (none for the first and after a marker). It is taken from
  // there by the worker: a copy per block on the writing thread, 32 KiB
  // twice over, came to a quarter of the data once more. The block before
  // is not used again until this one is done (scarica_primo).
  const Blocco* precedente = nullptr;
  bool ultimo = false;
  bool ripartenza = false;  // deflated without the input before it, after the marker
  Buffer uscita;
  std::uint32_t crc = 0;
  bool fatto = false;
  std::string errore;  // empty unless deflate failed
  std::exception_ptr eccezione;  // what the worker met instead (memory exhausted, say)
};

// Deflates one block as a piece of the common stream: primed with the input
// before it, ended on a byte boundary (or finished, for the last block).
void comprimi_blocco(DeflateBlocchi& d, Blocco& b) {
  b.crc = crc32_gzip(0, b.ingresso.dati.get(), b.ingresso.usati);
  // Only the last block can be shorter than the window: a block before
  // another is whole, and longer than the window.
  std::span<const std::uint8_t> dizionario;
  if (b.precedente) {
    const Buffer& prima = b.precedente->ingresso;
    const std::size_t n = std::min(FINESTRA_GZIP, prima.usati);
    dizionario = std::span<const std::uint8_t>(prima.dati.get() + prima.usati - n, n);
  }
  b.errore = d.comprimi(dizionario, std::span<const std::uint8_t>(b.ingresso.dati.get(), b.ingresso.usati), b.ultimo,
                        b.uscita);
}

// CompressioneParallela's workers and blocks in flight.
struct CompressioneInBlocchi final : CompressioneParallela {
  CompressioneInBlocchi(UscitaGzip& u, std::size_t b) : uscita(u), blocco(b) {}
  ~CompressioneInBlocchi() override {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_lavoro.notify_all();
    cv_riempito.notify_all();
    for (auto& t : lavoratori) t.join();
  }

  UscitaGzip& uscita;
  // Workers take blocks from `da_fare`; the caller's thread writes the
  // finished blocks of `in_volo` in order.
  std::vector<std::thread> lavoratori;
  std::mutex m;
  std::condition_variable cv_lavoro, cv_fatto, cv_riempito;
  std::deque<Blocco*> da_fare;
  bool stop = false;
  std::deque<std::unique_ptr<Blocco>> in_volo;
  std::vector<std::unique_ptr<Blocco>> liberi;
  std::unique_ptr<Blocco> corrente;
  const Blocco* ultimo_dato = nullptr;     // the last block handed to the workers
  std::unique_ptr<Blocco> ultimo_scritto;  // written, kept while the next one may read it
  // Two bounds on the caller. Blocks not yet written: deflate takes from a
  // third to several times the median on some blocks (the data, a worker
  // put off by the system), and the blocks after a slow one, written only
  // after it, must keep the other workers busy meanwhile. Lent bytes in
  // the blocks of `da_fare` (under the mutex): they stay held until a
  // worker takes their block, and the reading that lent them waits on
  // what it holds; copied bytes hold nothing.
  std::size_t massimo_in_volo = 0;
  std::size_t massimo_prestati_in_coda = 0;
  std::size_t prestati_in_coda = 0;
  // What the caller waits for (under the mutex), so that a worker wakes it
  // only then: the oldest block in flight done, or room for lent bytes.
  const Blocco* atteso = nullptr;
  bool attende_coda = false;
  std::size_t blocco;
  std::uint64_t blocchi = 0;  // handed to the workers so far

  void lavora() {
    // Nothing a worker meets ends the process: its block carries it to the
    // caller's thread, which fails the stream.
    std::unique_ptr<DeflateBlocchi> motore;
    std::exception_ptr senza_motore;
    trattieni_eccezioni(senza_motore, [&] { motore = DeflateBlocchi::crea(); });
    for (;;) {
      Blocco* b;
      bool sveglia;
      {
        std::unique_lock<std::mutex> l(m);
        cv_lavoro.wait(l, [&] { return stop || !da_fare.empty(); });
        if (stop) break;
        b = da_fare.front();
        da_fare.pop_front();
        prestati_in_coda -= b->prestati;
        sveglia = attende_coda && prestati_in_coda < massimo_prestati_in_coda;
      }
      if (sveglia) cv_fatto.notify_one();
      // The lent bytes first (given back once copied), then the block
      // before, which gives the dictionary, must have its own: it was taken
      // before this one, by a worker that fills its block before it waits.
      for (const Prestito& p : b->prestiti) std::memcpy(b->ingresso.dati.get() + p.dove, p.dati, p.n);
      b->prestiti.clear();
      {
        std::unique_lock<std::mutex> l(m);
        b->riempito = true;
        cv_riempito.notify_all();
        if (b->precedente) {
          cv_riempito.wait(l, [&] { return stop || b->precedente->riempito; });
          if (stop) break;
        }
      }
      if (senza_motore) b->eccezione = senza_motore;
      else trattieni_eccezioni(b->eccezione, [&] { comprimi_blocco(*motore, *b); });
      {
        std::lock_guard<std::mutex> l(m);
        b->fatto = true;
        sveglia = atteso == b;
      }
      if (sveglia) cv_fatto.notify_one();
    }
  }

  std::unique_ptr<Blocco> prendi_blocco() {
    std::unique_ptr<Blocco> b = dai_liberi(liberi);
    if (!b) {
      b = std::make_unique<Blocco>();
      b->ingresso.riserva(blocco);
    }
    b->ingresso.usati = 0;
    b->prestiti.clear();
    b->prestati = 0;
    b->riempito = false;
    b->ultimo = false;
    b->fatto = false;
    b->errore.clear();
    b->eccezione = nullptr;
    return b;
  }

  // Writes the oldest block in flight once it is done; without `attendi`
  // only when it already is. Returns false when there was nothing to write.
  Risultato<bool> scarica_primo(bool attendi) {
    if (in_volo.empty()) return false;
    Blocco* b = in_volo.front().get();
    {
      std::unique_lock<std::mutex> l(m);
      if (!b->fatto) {
        if (!attendi) return false;
        atteso = b;
        cv_fatto.wait(l, [&] { return b->fatto; });
        atteso = nullptr;
      }
    }
    if (b->eccezione) return static_cast<Errore>(uscita.fallisci(errore_da_eccezione(b->eccezione)).errore_da_passare());
    if (!b->errore.empty()) {
      return static_cast<Errore>(uscita.fallisci(errore_gzip(b->errore)).errore_da_passare());
    }
    if (b->ripartenza) {
      auto r = uscita.scrivi_sotto(SEGNO_RIPARTENZA_GZIP, sizeof SEGNO_RIPARTENZA_GZIP);
      if (!r) return r.errore_da_passare();
    }
    auto r = uscita.scrivi_sotto(b->uscita.dati.get(), b->uscita.usati);
    if (!r) return r.errore_da_passare();
    uscita.crc = crc32_combine(uscita.crc, b->crc, static_cast<z_off_t>(b->ingresso.usati));
    // This one is done: the one before it, whose input gave its
    // dictionary, may be used again.
    if (ultimo_scritto) liberi.push_back(std::move(ultimo_scritto));
    ultimo_scritto = std::move(in_volo.front());
    in_volo.pop_front();
    return true;
  }

  // Hands the current block to the workers, then writes what is finished,
  // waiting while too many blocks are in flight.
  Esito sottometti(bool ultimo) {
    auto b = std::move(corrente);
    b->ultimo = ultimo;
    // Every so many blocks one starts afresh, behind the marker, so that a
    // reader can inflate the stretches between markers on several threads.
    b->ripartenza = blocchi > 0 && blocchi % BLOCCHI_PER_RIPARTENZA == 0;
    ++blocchi;
    b->precedente = b->ripartenza ? nullptr : ultimo_dato;
    ultimo_dato = b.get();
    {
      std::lock_guard<std::mutex> l(m);
      da_fare.push_back(b.get());
      prestati_in_coda += b->prestati;
    }
    in_volo.push_back(std::move(b));
    cv_lavoro.notify_one();
    if (!ultimo) corrente = prendi_blocco();
    for (;;) {
      auto r = scarica_primo(false);
      if (!r) return r.errore_da_passare();
      if (*r) continue;
      if (in_volo.size() >= massimo_in_volo) {
        r = scarica_primo(true);
        if (!r) return r.errore_da_passare();
        continue;
      }
      // Room for more, unless too many lent bytes wait for a worker: then
      // until a block is taken, or the oldest is done and can be written.
      std::unique_lock<std::mutex> l(m);
      if (prestati_in_coda < massimo_prestati_in_coda) break;
      const Blocco* primo = in_volo.front().get();
      atteso = primo;
      attende_coda = true;
      cv_fatto.wait(l, [&] { return primo->fatto || prestati_in_coda < massimo_prestati_in_coda; });
      atteso = nullptr;
      attende_coda = false;
    }
    return {};
  }

  Esito scrivi(std::span<const std::uint8_t> dati) override {
    while (!dati.empty()) {
      Buffer& in = corrente->ingresso;
      const std::size_t n = std::min(dati.size(), blocco - in.usati);
      std::memcpy(in.dati.get() + in.usati, dati.data(), n);
      in.usati += n;
      dati = dati.subspan(n);
      if (in.usati == blocco) PARVEX_PROPAGA(sottometti(false));
    }
    return {};
  }

  Esito presta(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) override {
    while (!dati.empty()) {
      Buffer& in = corrente->ingresso;
      const std::size_t n = std::min(dati.size(), blocco - in.usati);
      corrente->prestiti.push_back({in.usati, dati.data(), n, custode});
      corrente->prestati += n;
      in.usati += n;
      dati = dati.subspan(n);
      if (in.usati == blocco) PARVEX_PROPAGA(sottometti(false));
    }
    return {};
  }

  Esito chiudi() override {
    PARVEX_PROPAGA(sottometti(true));
    while (!in_volo.empty()) {
      auto r = scarica_primo(true);
      if (!r) return r.errore_da_passare();
    }
    return {};
  }

  unsigned thread_attivi() const override { return static_cast<unsigned>(lavoratori.size()); }
};

}  // namespace

std::unique_ptr<CompressioneParallela> CompressioneParallela::avvia(UscitaGzip& uscita, unsigned thread,
                                                                    std::size_t blocco) {
  auto p = std::make_unique<CompressioneInBlocchi>(uscita, blocco);
  // On a copy of /usr/share (about 4,000 blocks, 15 workers) a block took
  // 0.35 ms at the tenth percentile, 0.7 at the median, 1.1 at the ninetieth
  // and 2.5 to 5 at the hundredth; with two blocks a worker in flight the
  // workers were half idle behind the slow ones, and with four the
  // compressor alone (bench_gzip -a) took about a third less time there
  // (more gave little more).
  p->massimo_in_volo = 4 * static_cast<std::size_t>(thread) + 2;
  // As many lent bytes waiting as whole blocks of them, one a worker, and
  // two more.
  p->massimo_prestati_in_coda = (static_cast<std::size_t>(thread) + 2) * blocco;
  p->corrente = p->prendi_blocco();
  CompressioneInBlocchi* q = p.get();
  for (unsigned i = 0; i < thread; ++i) {
    try {
      p->lavoratori.emplace_back([q] { q->lavora(); });
    } catch (const std::exception&) {
      break;  // fewer threads than asked: the ones started do the work
    }
  }
  if (p->lavoratori.empty()) return nullptr;
  return p;
}

// ------------------------------------------------------------- reading

namespace {

// The rest of a member from a block boundary on: raw deflate with the
// output before it as dictionary, then the member's trailer, checked
// against the CRC-32 and length of the whole output.
class InflateDalConfine final : public InflateGzip {
 public:
  InflateDalConfine(std::span<const std::uint8_t> dizionario, std::uint32_t crc, std::uint64_t lunghezza)
      : grezzo_(InflateGrezzo::crea(dizionario)), crc_(crc), lunghezza_(lunghezza) {}

  Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) override {
    Passo p;
    if (!in_coda_) {
      const auto g = grezzo_->passo(ingresso, uscita);
      crc_ = crc32_gzip(crc_, uscita.data(), g.prodotti);
      lunghezza_ += g.prodotti;
      p.consumati = g.consumati;
      p.prodotti = g.prodotti;
      p.messaggio = g.messaggio;
      switch (g.stato) {
        case InflateGrezzo::Stato::avanti: return p;
        case InflateGrezzo::Stato::corrotto: p.stato = Stato::corrotto; return p;
        case InflateGrezzo::Stato::errore: p.stato = Stato::errore; return p;
        case InflateGrezzo::Stato::fine: in_coda_ = true; break;
      }
      ingresso = ingresso.subspan(g.consumati);
      for (std::uint8_t b : grezzo_->dopo_la_fine())
        if (raccolti_ < sizeof coda_) coda_[raccolti_++] = b;
    }
    const std::size_t k = std::min(ingresso.size(), sizeof coda_ - raccolti_);
    std::memcpy(coda_ + raccolti_, ingresso.data(), k);
    raccolti_ += k;
    p.consumati += k;
    if (raccolti_ < sizeof coda_) return p;
    const auto le = [&](std::size_t i) {
      return static_cast<std::uint32_t>(coda_[i]) | static_cast<std::uint32_t>(coda_[i + 1]) << 8 |
             static_cast<std::uint32_t>(coda_[i + 2]) << 16 | static_cast<std::uint32_t>(coda_[i + 3]) << 24;
    };
    const bool crc_giusto = le(0) == crc_;
    if (!crc_giusto || le(4) != static_cast<std::uint32_t>(lunghezza_)) {
      p.stato = Stato::corrotto;
      p.messaggio = InflateGrezzo::coda_errata(crc_giusto);
    } else {
      p.stato = Stato::fine;
    }
    return p;
  }

 private:
  std::unique_ptr<InflateGrezzo> grezzo_;
  std::uint32_t crc_;
  std::uint64_t lunghezza_;
  bool in_coda_ = false;
  std::uint8_t coda_[8] = {};
  std::size_t raccolti_ = 0;
};

constexpr std::size_t LETTURA_DIVISORE = 256 * 1024;  // asked of the layer below at once
constexpr std::size_t MASSIMO_TRATTO = 8 << 20;       // a stretch's input at most: cut beyond
// A stretch's output inflated ahead at most: the writer's stretches give
// BLOCCHI_PER_RIPARTENZA blocks, 4 MiB.
constexpr std::size_t USCITA_TRATTO = 8 << 20;

// Where the first marker in d[da, n) begins, or n. Boyer-Moore-Horspool on
// the marker's two byte values: most bytes of deflate data are neither and
// move the look on by the marker's whole length.
std::size_t trova_segno(const std::uint8_t* d, std::size_t da, std::size_t n) {
  constexpr std::size_t L = sizeof SEGNO_RIPARTENZA_GZIP;
  static_assert(SEGNO_RIPARTENZA_GZIP[L - 1] == 0xFF && SEGNO_RIPARTENZA_GZIP[L - 2] == 0xFF &&
                SEGNO_RIPARTENZA_GZIP[L - 3] == 0x00);
  for (std::size_t i = da + L - 1; i < n;) {
    const std::uint8_t c = d[i];
    if (c == 0xFF) {
      if (std::memcmp(d + i + 1 - L, SEGNO_RIPARTENZA_GZIP, L) == 0) return i + 1 - L;
      i += 1;  // the last FF before the end is the next one
    } else if (c == 0x00) {
      i += 2;  // the last 00 before the end is two back
    } else {
      i += L;
    }
  }
  return n;
}

// The stretch of the compressed stream up to (and with) the next marker.
struct Tratto {
  enum class Fine { segno, taglio, flusso, guasto };
  enum class Esito { nessuno, confine, fallito };

  // Set by the splitter. Both buffers are made once for the whole stream,
  // on huge pages (memoria.h), and filled as far as the stretch goes.
  piattaforma::MemoriaGrande ingresso;
  std::size_t capienza = 0, n = 0;
  Fine fine = Fine::taglio;
  std::optional<Errore> errore;  // with Fine::guasto, after the `n` bytes
  bool primo = false;            // the stream's start, with the member's header
  bool speculato = false;        // handed to the workers

  // Set by a worker.
  piattaforma::MemoriaGrande uscita;
  std::size_t prodotti = 0;
  std::uint32_t crc = 0;
  Esito esito = Esito::nessuno;
  bool pronto = false;  // under the mutex

  // Room for the largest stretch: no copy as a stretch grows.
  void riserva() {
    if (ingresso) return;
    ingresso = piattaforma::MemoriaGrande(MASSIMO_TRATTO);
    capienza = MASSIMO_TRATTO;
  }
};

// DecompressioneParallela's splitter, workers and reader.
struct LetturaInTratti final : DecompressioneParallela, FonteGzip {
  Lettore& sotto;
  std::mutex m;
  std::condition_variable cv_diviso, cv_lavoro, cv_spazio;
  std::deque<std::unique_ptr<Tratto>> divisi;  // in stream order, not yet taken
  std::deque<Tratto*> da_gonfiare;
  std::vector<std::unique_ptr<Tratto>> liberi;
  std::size_t fuori = 0;  // stretches out of the pool
  std::size_t massimo_fuori = 0;
  bool stop = false;
  bool speculare = true;  // false once the reader inflates in order: the workers pass
  // What the splitter met (memory exhausted, say): the stream fails with it
  // after the stretches cut before it.
  std::exception_ptr eccezione;
  std::thread divisore;
  std::vector<std::thread> lavoratori;

  // The reader's side.
  std::unique_ptr<Tratto> corrente;
  std::size_t pos = 0;  // in corrente's output (in parallel) or input (in order)
  bool in_ordine = false;
  InOrdine gonfia;        // from the stretch where the order began
  std::uint32_t crc = 0;  // of the output taken in parallel
  std::uint64_t lunghezza = 0;
  std::uint8_t finestra[FINESTRA_GZIP];
  std::size_t lunghezza_finestra = 0;

  LetturaInTratti(Lettore& s, unsigned thread) : sotto(s) {
    massimo_fuori = static_cast<std::size_t>(thread) + 3;
    divisore = std::thread([this] { dividi(); });
    for (unsigned i = 0; i < thread; ++i) {
      try {
        lavoratori.emplace_back([this] { lavora(); });
      } catch (const std::exception&) {
        break;  // fewer workers: the stretches wait longer, or come in order
      }
    }
    if (lavoratori.empty()) {
      std::lock_guard<std::mutex> l(m);
      speculare = false;
    }
  }

  ~LetturaInTratti() override {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_diviso.notify_all();
    cv_lavoro.notify_all();
    cv_spazio.notify_all();
    divisore.join();
    for (auto& t : lavoratori) t.join();
  }

  // ---- the splitter: the stream cut after each marker

  std::unique_ptr<Tratto> prendi_libero() {
    std::unique_lock<std::mutex> l(m);
    cv_spazio.wait(l, [&] { return stop || fuori < massimo_fuori; });
    if (stop) return nullptr;
    ++fuori;
    std::unique_ptr<Tratto> t = dai_liberi(liberi);
    return t ? std::move(t) : std::make_unique<Tratto>();
  }

  void rendi(std::unique_ptr<Tratto> t) {
    if (!t) return;
    {
      std::lock_guard<std::mutex> l(m);
      --fuori;
      liberi.push_back(std::move(t));
    }
    cv_spazio.notify_one();
  }

  // Nothing met on the splitter's thread ends the process: the reader fails
  // with it.
  void dividi() { consegna_eccezioni(m, eccezione, cv_diviso, [&] { dividi_tratti(); }); }

  void dividi_tratti() {
    std::vector<std::uint8_t> riporto;  // what follows the marker that ended the last stretch
    bool primo = true, nostro = false, dopo_segno = false;
    for (;;) {
      auto t = prendi_libero();
      if (!t) return;
      t->n = 0;
      t->errore.reset();
      t->primo = primo;
      t->pronto = false;
      t->esito = Tratto::Esito::nessuno;
      t->riserva();
      if (!riporto.empty()) std::memcpy(t->ingresso.dati(), riporto.data(), riporto.size());
      t->n = riporto.size();
      riporto.clear();
      bool cerca;
      {
        std::lock_guard<std::mutex> l(m);
        cerca = speculare;
      }
      const std::size_t inizio = primo ? sizeof INTESTAZIONE_GZIP : 0;
      std::size_t cercato = inizio;  // no marker ends before this offset + its length
      for (;;) {
        if (primo && t->n >= inizio) {
          if (!nostro && std::memcmp(t->ingresso.dati(), INTESTAZIONE_GZIP, inizio) != 0) cerca = false;
          nostro = cerca;
        }
        if (cerca && (!primo || nostro) && t->n >= cercato + sizeof SEGNO_RIPARTENZA_GZIP) {
          const std::size_t k = trova_segno(t->ingresso.dati(), cercato, t->n);
          if (k < t->n) {
            const std::size_t fine = k + sizeof SEGNO_RIPARTENZA_GZIP;
            riporto.assign(t->ingresso.dati() + fine, t->ingresso.dati() + t->n);
            t->n = fine;
            t->fine = Tratto::Fine::segno;
            break;
          }
          cercato = t->n - (sizeof SEGNO_RIPARTENZA_GZIP - 1);
        }
        // Without markers to look for, each read goes on at once.
        if ((!cerca || (primo && t->n >= inizio && !nostro)) && t->n > 0) {
          t->fine = Tratto::Fine::taglio;
          break;
        }
        if (t->n >= MASSIMO_TRATTO) {
          t->fine = Tratto::Fine::taglio;
          break;
        }
        const std::size_t chiesti = std::min(LETTURA_DIVISORE, t->capienza - t->n);
        auto r = sotto.leggi(std::span<std::uint8_t>(t->ingresso.dati() + t->n, chiesti));
        if (!r) {
          t->fine = Tratto::Fine::guasto;
          t->errore = r.errore_da_passare();
          break;
        }
        if (*r == 0) {
          t->fine = Tratto::Fine::flusso;
          break;
        }
        t->n += *r;
      }
      // Only a stretch that starts at the member's data (after our header or
      // after a marker) and ends at a marker may be inflated on its own.
      const bool da_sola = cerca && t->fine == Tratto::Fine::segno && (primo ? nostro : dopo_segno);
      dopo_segno = t->fine == Tratto::Fine::segno;
      primo = false;
      const bool ultimo = t->fine == Tratto::Fine::flusso || t->fine == Tratto::Fine::guasto;
      {
        std::lock_guard<std::mutex> l(m);
        t->speculato = da_sola && speculare;
        t->pronto = !t->speculato;
        if (t->speculato) da_gonfiare.push_back(t.get());
        divisi.push_back(std::move(t));
      }
      cv_lavoro.notify_one();
      cv_diviso.notify_all();
      if (ultimo) return;
    }
  }

  // ---- the workers: each stretch inflated on its own

  void lavora() {
    std::unique_ptr<InflateGrezzo> nessuno;
    for (;;) {
      Tratto* t;
      bool gonfiare;
      {
        std::unique_lock<std::mutex> l(m);
        cv_lavoro.wait(l, [&] { return stop || !da_gonfiare.empty(); });
        if (stop) return;
        t = da_gonfiare.front();
        da_gonfiare.pop_front();
        gonfiare = speculare;
      }
      t->esito = Tratto::Esito::fallito;
      // A stretch the worker could not inflate (no memory for it, say) is
      // inflated in order by the reader.
      std::exception_ptr e;
      if (gonfiare) trattieni_eccezioni(e, [&] { gonfia_da_solo(*t); });
      if (e) t->esito = Tratto::Esito::fallito;
      {
        std::lock_guard<std::mutex> l(m);
        t->pronto = true;
      }
      cv_diviso.notify_all();
    }
  }

  static void gonfia_da_solo(Tratto& t) {
    if (!t.uscita) t.uscita = piattaforma::MemoriaGrande(USCITA_TRATTO);
    auto motore = InflateGrezzo::crea();
    const std::size_t inizio = t.primo ? sizeof INTESTAZIONE_GZIP : 0;
    std::span<const std::uint8_t> ingresso(t.ingresso.dati() + inizio, t.n - inizio);
    std::span<std::uint8_t> uscita(t.uscita.dati(), USCITA_TRATTO);
    t.prodotti = 0;
    for (;;) {
      const auto p = motore->passo(ingresso, uscita.subspan(t.prodotti));
      ingresso = ingresso.subspan(p.consumati);
      t.prodotti += p.prodotti;
      if (p.stato != InflateGrezzo::Stato::avanti) return;  // the final block, or damage: in order
      if (ingresso.empty()) {
        if (!motore->tra_i_blocchi()) return;
        break;
      }
      if (t.prodotti == USCITA_TRATTO || (p.consumati == 0 && p.prodotti == 0)) return;
    }
    t.crc = crc32_gzip(0, t.uscita.dati(), t.prodotti);
    t.esito = Tratto::Esito::confine;
  }

  // ---- the reader

  // The next stretch in order, once its workers are done with it.
  Risultato<std::unique_ptr<Tratto>> prossimo() {
    std::unique_lock<std::mutex> l(m);
    cv_diviso.wait(l, [&] { return stop || (divisi.empty() ? eccezione != nullptr : divisi.front()->pronto); });
    if (stop) return errore("gzip_errore", "lettura interrotta");
    if (divisi.empty()) return errore_da_eccezione(eccezione);
    auto t = std::move(divisi.front());
    divisi.pop_front();
    return t;
  }

  void prendi_in_finestra(const std::uint8_t* d, std::size_t n) {
    if (n >= FINESTRA_GZIP) {
      std::memcpy(finestra, d + n - FINESTRA_GZIP, FINESTRA_GZIP);
      lunghezza_finestra = FINESTRA_GZIP;
      return;
    }
    const std::size_t tenuti = std::min(lunghezza_finestra, FINESTRA_GZIP - n);
    std::memmove(finestra, finestra + lunghezza_finestra - tenuti, tenuti);
    std::memcpy(finestra + tenuti, d, n);
    lunghezza_finestra = tenuti + n;
  }

  // From `corrente` on, the member is inflated in order, as one thread would.
  void passa_in_ordine() {
    in_ordine = true;
    pos = 0;
    if (corrente->primo) {
      gonfia.motore = InflateGzip::crea();
    } else {
      gonfia.motore = std::make_unique<InflateDalConfine>(std::span<const std::uint8_t>(finestra, lunghezza_finestra),
                                                          crc, lunghezza);
    }
    {
      std::lock_guard<std::mutex> l(m);
      speculare = false;
    }
  }

  std::span<const std::uint8_t> resto() override { return {corrente->ingresso.dati() + pos, corrente->n - pos}; }
  void presi(std::size_t n) override { pos += n; }
  Risultato<bool> altro() override {
    if (corrente->fine == Tratto::Fine::flusso) return false;
    if (corrente->fine == Tratto::Fine::guasto) return *corrente->errore;
    auto t = prossimo();
    if (!t) return t.errore_da_passare();
    rendi(std::move(corrente));
    corrente = std::move(*t);
    pos = 0;
    return true;
  }

  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override {
    if (gonfia.guasto) return *gonfia.guasto;
    if (gonfia.finito || dati.empty()) return std::size_t{0};
    if (in_ordine) return gonfia.leggi(*this, dati.first(std::min<std::size_t>(dati.size(), 1u << 30)));
    while (!corrente || pos == corrente->prodotti) {
      auto t = prossimo();
      if (!t) return gonfia.fallisci(t.errore_da_passare());
      rendi(std::move(corrente));
      corrente = std::move(*t);
      pos = 0;
      if (corrente->esito != Tratto::Esito::confine) {
        passa_in_ordine();
        return leggi(dati);
      }
      crc = static_cast<std::uint32_t>(crc32_combine(crc, corrente->crc, static_cast<z_off_t>(corrente->prodotti)));
      lunghezza += corrente->prodotti;
      prendi_in_finestra(corrente->uscita.dati(), corrente->prodotti);
    }
    const std::size_t n = std::min(dati.size(), corrente->prodotti - pos);
    std::memcpy(dati.data(), corrente->uscita.dati() + pos, n);
    pos += n;
    return n;
  }

  Esito leggi_resto() override {
    {
      std::lock_guard<std::mutex> l(m);
      speculare = false;
    }
    while (corrente && corrente->fine != Tratto::Fine::flusso) {
      if (corrente->fine == Tratto::Fine::guasto) return *corrente->errore;
      auto t = prossimo();
      if (!t) return t.errore_da_passare();
      rendi(std::move(corrente));
      corrente = std::move(*t);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<DecompressioneParallela> DecompressioneParallela::avvia(Lettore& sotto, unsigned thread) {
  return std::make_unique<LetturaInTratti>(sotto, thread);
}

}  // namespace parvex::strati
