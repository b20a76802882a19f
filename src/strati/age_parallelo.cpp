#include "strati/age_parallelo.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "comune/cancella_memoria.h"
#include "comune/eccezioni.h"
#include "strati/age_blocchi.h"

namespace parvex::strati {

using namespace age_blocchi;

// ================================================================ encryption

namespace {

// Chunks per batch of the parallel form: 1 MiB of plaintext.
constexpr std::size_t BLOCCHI_PER_LOTTO = 16;

// Consecutive chunks of the payload, encrypted together by one thread of
// the parallel form. Chunk i lies at i * DIM_BLOCCO_CIFRATO with room for its
// tag after it, so that the encrypted batch is one run of the stream.
struct Lotto {
  static constexpr std::size_t DIMENSIONE = BLOCCHI_PER_LOTTO * DIM_BLOCCO_CIFRATO;
  std::unique_ptr<std::uint8_t[]> dati = std::make_unique_for_overwrite<std::uint8_t[]>(DIMENSIONE);
  std::size_t chiaro = 0;    // plaintext bytes taken
  std::uint64_t primo = 0;   // the counter of its first chunk
  bool finale = false;       // its last chunk is the payload's final one
  bool fatto = false;
  bool fallito = false;
  std::size_t cifrati = 0;   // bytes of the encrypted run, once done

  ~Lotto() { cancella_memoria(dati.get(), DIMENSIONE); }
  // Only a final batch is short; the payload's final chunk is empty only
  // when the whole payload is.
  std::size_t blocchi() const {
    return finale ? std::max<std::size_t>(1, (chiaro + DIM_BLOCCO - 1) / DIM_BLOCCO) : chiaro / DIM_BLOCCO;
  }
  void cifra(Aead& aead) {
    const std::size_t n = blocchi();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t lunghezza = i + 1 < n ? DIM_BLOCCO : chiaro - i * DIM_BLOCCO;
      if (!cifra_blocco(aead, primo + i, finale && i + 1 == n, dati.get() + i * DIM_BLOCCO_CIFRATO, lunghezza)) {
        fallito = true;
        return;
      }
    }
    cifrati = (n - 1) * DIM_BLOCCO_CIFRATO + (chiaro - (n - 1) * DIM_BLOCCO) + DIM_TAG;
  }
};

// CifraturaParallela's batches, workers and writer.
struct Parallelo final : CifraturaParallela {
  Scrittore& sotto;
  std::vector<std::unique_ptr<Aead>> cifrari;  // one per worker
  std::vector<std::thread> lavoratori;
  std::thread scrittore;
  std::mutex m;
  std::condition_variable cv_lavoro, cv_scrittore, cv_spazio;
  std::deque<Lotto*> da_cifrare;
  std::deque<std::unique_ptr<Lotto>> in_volo;  // in the payload's order
  std::vector<std::unique_ptr<Lotto>> liberi;
  std::unique_ptr<Lotto> corrente;             // the caller's, being filled
  std::uint64_t contatore = 0;                 // chunks handed out so far
  std::size_t massimo_in_volo = 0;
  std::optional<Errore> guasto;                // the first failure; nothing is written after it
  std::exception_ptr eccezione;                // what the writer met instead (memory exhausted, say)
  bool stop = false;
  bool chiuso = false;

  explicit Parallelo(Scrittore& s) : sotto(s), corrente(std::make_unique<Lotto>()) {}

  ~Parallelo() override {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_lavoro.notify_all();
    cv_scrittore.notify_all();
    for (auto& t : lavoratori) t.join();
    if (scrittore.joinable()) scrittore.join();
  }

  static std::unique_ptr<Parallelo> avvia(Scrittore& sotto, std::span<const std::uint8_t, 32> chiave,
                                          unsigned thread) {
    auto p = std::make_unique<Parallelo>(sotto);
    for (unsigned i = 0; i < thread; ++i) {
      auto a = std::make_unique<Aead>();
      if (!a->apri(chiave)) break;
      p->cifrari.push_back(std::move(a));
    }
    Parallelo* q = p.get();
    try {
      q->scrittore = std::thread([q] { q->scrivi_in_ordine(); });
    } catch (const std::exception&) {
      return nullptr;
    }
    for (auto& a : p->cifrari) {
      try {
        Aead* c = a.get();
        p->lavoratori.emplace_back([q, c] { q->lavora(*c); });
      } catch (const std::exception&) {
        break;  // fewer threads than asked: the ones started do the work
      }
    }
    if (p->lavoratori.empty()) return nullptr;
    p->massimo_in_volo = 2 * p->lavoratori.size() + 2;
    // The writer hands batches back here, and must not need memory for it.
    p->liberi.reserve(p->massimo_in_volo + 1);
    return p;
  }

  void lavora(Aead& aead) {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv_lavoro.wait(l, [&] { return stop || !da_cifrare.empty(); });
      if (stop) return;
      Lotto* b = da_cifrare.front();
      da_cifrare.pop_front();
      l.unlock();
      std::exception_ptr eccezione_lotto;
      trattieni_eccezioni(eccezione_lotto, [&] { b->cifra(aead); });
      if (eccezione_lotto) b->fallito = true;
      l.lock();
      b->fatto = true;
      if (in_volo.front().get() == b) cv_scrittore.notify_one();
    }
  }

  void scrivi_in_ordine() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv_scrittore.wait(l, [&] { return stop || (!in_volo.empty() && in_volo.front()->fatto); });
      if (stop) return;
      Lotto* b = in_volo.front().get();
      const bool saltare = guasto || eccezione;
      l.unlock();
      // Nothing met here ends the process: the caller's thread fails the
      // stream with it.
      Esito r;
      std::exception_ptr e;
      trattieni_eccezioni(e, [&] {
        if (b->fallito) r = errore("age_cifratura_fallita");
        else if (!saltare) r = sotto.scrivi(b->dati.get(), b->cifrati);
      });
      l.lock();
      if (e && !eccezione) eccezione = e;
      if (!r && !guasto) trattieni_eccezioni(eccezione, [&] { guasto = r.errore_da_passare(); });
      liberi.push_back(std::move(in_volo.front()));
      in_volo.pop_front();
      cv_spazio.notify_all();
    }
  }

  // Hands the caller's batch out; a batch that is not the last waits while
  // too many are in flight, and a fresh one takes its place.
  Esito sottometti(bool finale) {
    std::unique_lock<std::mutex> l(m);
    if (auto f = fallimento()) return *f;
    Lotto* b = corrente.get();
    b->finale = finale;
    b->primo = contatore;
    b->fatto = false;
    b->fallito = false;
    contatore += b->blocchi();
    da_cifrare.push_back(b);
    in_volo.push_back(std::move(corrente));
    cv_lavoro.notify_one();
    if (finale) return {};
    cv_spazio.wait(l, [&] { return guasto || eccezione || in_volo.size() < massimo_in_volo; });
    if (!liberi.empty()) {
      corrente = std::move(liberi.back());
      liberi.pop_back();
    } else {
      corrente = std::make_unique<Lotto>();
    }
    corrente->chiaro = 0;
    if (auto f = fallimento()) return *f;
    return {};
  }

  Esito scrivi(std::span<const std::uint8_t> dati) override {
    constexpr std::size_t capienza = BLOCCHI_PER_LOTTO * DIM_BLOCCO;
    if (chiuso) {
      // A closing that failed: its batch is gone, the failure stays.
      std::lock_guard<std::mutex> l(m);
      if (auto f = fallimento()) return *f;
      return errore("age_cifratura_fallita", "flusso già chiuso");
    }
    while (!dati.empty()) {
      // A full batch waits for more data, which shows that its last chunk
      // is not the payload's final one.
      if (corrente->chiaro == capienza) PARVEX_PROPAGA(sottometti(false));
      Lotto& b = *corrente;
      const std::size_t dentro = b.chiaro % DIM_BLOCCO;
      const std::size_t n = std::min(dati.size(), DIM_BLOCCO - dentro);
      std::memcpy(b.dati.get() + (b.chiaro / DIM_BLOCCO) * DIM_BLOCCO_CIFRATO + dentro, dati.data(), n);
      b.chiaro += n;
      dati = dati.subspan(n);
    }
    std::lock_guard<std::mutex> l(m);
    if (auto f = fallimento()) return *f;
    return {};
  }

  Esito chiudi() override {
    if (!chiuso) {
      chiuso = true;
      PARVEX_PROPAGA(sottometti(true));
    }
    std::unique_lock<std::mutex> l(m);
    cv_spazio.wait(l, [&] { return in_volo.empty(); });
    if (auto f = fallimento()) return *f;
    return {};
  }

  // The first failure, the writer's own or what it met; the lock held.
  std::optional<Errore> fallimento() const {
    if (guasto) return guasto;
    if (eccezione) return errore_da_eccezione(eccezione);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<CifraturaParallela> CifraturaParallela::avvia(Scrittore& sotto, std::span<const std::uint8_t, 32> chiave,
                                                              unsigned thread) {
  return Parallelo::avvia(sotto, chiave, thread);
}

// ================================================================ decryption

namespace {

// DecifraturaParallela's reading thread, workers and batches. The reader
// applies to each chunk exactly the rules of the chunk-by-chunk reading
// (which chunk is final, what may follow it), so the plaintext and the
// errors are the same. Nothing of a chunk is handed out before it has
// authenticated.
struct PayloadParallelo final : DecifraturaParallela {
  static constexpr std::size_t BLOCCHI = 16;
  static constexpr std::size_t CIFRATO = BLOCCHI * DIM_BLOCCO_CIFRATO;
  enum : std::uint8_t { non_autentico, intermedio, finale };

  struct Lotto {
    std::unique_ptr<std::uint8_t[]> cifrato = std::make_unique_for_overwrite<std::uint8_t[]>(CIFRATO);
    std::unique_ptr<std::uint8_t[]> chiaro = std::make_unique_for_overwrite<std::uint8_t[]>(BLOCCHI * DIM_BLOCCO);
    std::size_t n = 0;                 // bytes read
    std::uint64_t primo = 0;           // the counter of its first chunk
    std::optional<Errore> errore;      // the reading failed after the `n` bytes
    bool fine_sotto = false;           // the stream ended after them
    std::uint8_t esito[BLOCCHI] = {};  // per chunk
    bool pronto = false;               // under the mutex

    ~Lotto() { cancella_memoria(chiaro.get(), BLOCCHI * DIM_BLOCCO); }
    std::size_t lunghezza(std::size_t i) const {
      const std::size_t da = i * DIM_BLOCCO_CIFRATO;
      return n > da ? std::min(DIM_BLOCCO_CIFRATO, n - da) : 0;
    }
    // Chunks with bytes in this batch.
    std::size_t blocchi() const { return (n + DIM_BLOCCO_CIFRATO - 1) / DIM_BLOCCO_CIFRATO; }
  };

  LeggiPieno leggi_pieno;
  std::vector<std::unique_ptr<Aead>> cifrari;
  std::mutex m;
  std::condition_variable cv_lavoro, cv_pronto, cv_spazio;
  std::deque<std::unique_ptr<Lotto>> in_ordine;
  std::deque<Lotto*> da_decifrare;
  std::vector<std::unique_ptr<Lotto>> liberi;
  std::size_t fuori = 0, massimo_fuori = 0;
  bool stop = false;
  // What the reading thread met (memory exhausted, say): the stream fails
  // with it after the batches read before it.
  std::exception_ptr eccezione;
  std::thread lettore;
  std::vector<std::thread> lavoratori;

  // The reader's side: the batch being taken and its chunk.
  std::unique_ptr<Lotto> corrente;
  std::size_t blocco = 0;

  ~PayloadParallelo() override {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_lavoro.notify_all();
    cv_pronto.notify_all();
    cv_spazio.notify_all();
    if (lettore.joinable()) lettore.join();
    for (auto& t : lavoratori) t.join();
  }

  static std::unique_ptr<PayloadParallelo> avvia(LeggiPieno leggi_pieno, std::span<const std::uint8_t, 32> chiave,
                                                 unsigned thread) {
    auto p = std::make_unique<PayloadParallelo>();
    p->leggi_pieno = std::move(leggi_pieno);
    for (unsigned i = 0; i < thread; ++i) {
      auto a = std::make_unique<Aead>();
      if (!a->apri(chiave)) break;
      p->cifrari.push_back(std::move(a));
    }
    PayloadParallelo* q = p.get();
    for (auto& a : p->cifrari) {
      try {
        Aead* c = a.get();
        p->lavoratori.emplace_back([q, c] { q->lavora(*c); });
      } catch (const std::exception&) {
        break;
      }
    }
    if (p->lavoratori.empty()) return nullptr;
    p->massimo_fuori = 2 * p->lavoratori.size() + 2;
    try {
      q->lettore = std::thread([q] { q->leggi(); });
    } catch (const std::exception&) {
      return nullptr;
    }
    return p;
  }

  // Nothing met on the reading thread ends the process: the reader of the
  // payload fails with it.
  void leggi() { consegna_eccezioni(m, eccezione, cv_pronto, [&] { leggi_lotti(); }); }

  void leggi_lotti() {
    for (std::uint64_t contatore = 0;;) {
      std::unique_ptr<Lotto> b;
      {
        std::unique_lock<std::mutex> l(m);
        cv_spazio.wait(l, [&] { return stop || fuori < massimo_fuori; });
        if (stop) return;
        ++fuori;
        if (!liberi.empty()) {
          b = std::move(liberi.back());
          liberi.pop_back();
        }
      }
      if (!b) b = std::make_unique<Lotto>();
      b->primo = contatore;
      b->n = 0;
      b->errore.reset();
      b->fine_sotto = false;
      b->pronto = false;
      // Chunk by chunk, as the reading one at a time goes: the chunks read
      // whole before a failure, then the failure; a short chunk is the end.
      for (std::size_t i = 0; i < BLOCCHI; ++i) {
        auto r = leggi_pieno(std::span<std::uint8_t>(b->cifrato.get() + b->n, DIM_BLOCCO_CIFRATO));
        if (!r) {
          b->errore = r.errore_da_passare();
          break;
        }
        b->n += *r;
        if (*r < DIM_BLOCCO_CIFRATO) {
          b->fine_sotto = true;
          break;
        }
      }
      contatore += BLOCCHI;
      const bool ultimo = b->errore || b->fine_sotto;
      {
        std::lock_guard<std::mutex> l(m);
        da_decifrare.push_back(b.get());
        in_ordine.push_back(std::move(b));
      }
      cv_lavoro.notify_one();
      cv_pronto.notify_all();
      if (ultimo) return;
    }
  }

  void lavora(Aead& aead) {
    for (;;) {
      Lotto* b;
      {
        std::unique_lock<std::mutex> l(m);
        cv_lavoro.wait(l, [&] { return stop || !da_decifrare.empty(); });
        if (stop) return;
        b = da_decifrare.front();
        da_decifrare.pop_front();
      }
      const std::size_t n = b->blocchi();
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lunghezza = b->lunghezza(i);
        const std::uint8_t* in = b->cifrato.get() + i * DIM_BLOCCO_CIFRATO;
        std::uint8_t* out = b->chiaro.get() + i * DIM_BLOCCO;
        std::uint8_t nonce[12];
        b->esito[i] = non_autentico;
        if (lunghezza < DIM_TAG) continue;
        if (lunghezza == DIM_BLOCCO_CIFRATO) {
          nonce_blocco(b->primo + i, false, nonce);
          if (aead.decifra(nonce, in, lunghezza, out)) {
            b->esito[i] = intermedio;
            continue;
          }
        }
        nonce_blocco(b->primo + i, true, nonce);
        if (aead.decifra(nonce, in, lunghezza, out)) b->esito[i] = finale;
      }
      {
        std::lock_guard<std::mutex> l(m);
        b->pronto = true;
      }
      cv_pronto.notify_all();
    }
  }

  // The next batch in order, decrypted, in `corrente`; the error of what
  // the reading thread met instead once the batches before it are taken.
  Esito prossimo_lotto() {
    if (corrente) {
      {
        std::lock_guard<std::mutex> l(m);
        --fuori;
        liberi.push_back(std::move(corrente));
      }
      cv_spazio.notify_one();
    }
    std::unique_lock<std::mutex> l(m);
    cv_pronto.wait(l, [&] { return in_ordine.empty() ? eccezione != nullptr : in_ordine.front()->pronto; });
    if (in_ordine.empty()) return errore_da_eccezione(eccezione);
    corrente = std::move(in_ordine.front());
    in_ordine.pop_front();
    blocco = 0;
    return {};
  }

  // What follows the chunk just taken: whether a byte does, or the error of
  // reading it (the one-byte look after a final chunk).
  Risultato<bool> segue_altro() {
    if (corrente->lunghezza(blocco) > 0) return true;
    if (corrente->errore) return *corrente->errore;
    if (corrente->fine_sotto) return false;
    // The next batch as read, the current one still held (its plaintext is
    // still to be handed out).
    std::unique_lock<std::mutex> l(m);
    cv_pronto.wait(l, [&] { return !in_ordine.empty() || eccezione; });
    if (in_ordine.empty()) return errore_da_eccezione(eccezione);
    const Lotto& b = *in_ordine.front();
    if (b.n > 0) return true;
    if (b.errore) return *b.errore;
    return false;
  }

  Risultato<std::span<const std::uint8_t>> prossimo_blocco(std::uint64_t contatore, bool& ultimo,
                                                           std::optional<std::string>& guasto) override {
    if (!corrente || blocco == BLOCCHI) PARVEX_PROPAGA(prossimo_lotto());
    const Lotto& b = *corrente;
    const std::size_t n = b.lunghezza(blocco);
    if (n < DIM_BLOCCO_CIFRATO && b.errore) return *b.errore;
    if (n == 0) return errore("age_payload_corrotto", "payload troncato");
    const std::uint8_t esito = b.esito[blocco];
    ultimo = n < DIM_BLOCCO_CIFRATO;
    if (ultimo) {
      if (n < DIM_TAG) return errore("age_payload_corrotto", "blocco troncato");
      if (n == DIM_TAG && contatore != 0) return errore("age_payload_corrotto", "blocco finale vuoto");
      if (esito != finale) return errore("age_payload_corrotto", "blocco non autentico");
    } else {
      if (esito == non_autentico) return errore("age_payload_corrotto", "blocco non autentico");
      ultimo = esito == finale;
    }
    std::span<const std::uint8_t> chiaro(b.chiaro.get() + blocco * DIM_BLOCCO, n - DIM_TAG);
    ++blocco;
    if (ultimo) {
      auto extra = segue_altro();
      if (!extra) {
        guasto = extra.errore();
      } else if (*extra) {
        guasto = "age_payload_corrotto: dati dopo la fine del payload";
      }
    }
    return chiaro;
  }
};

}  // namespace

std::unique_ptr<DecifraturaParallela> DecifraturaParallela::avvia(LeggiPieno leggi_pieno,
                                                                  std::span<const std::uint8_t, 32> chiave,
                                                                  unsigned thread) {
  return PayloadParallelo::avvia(std::move(leggi_pieno), chiave, thread);
}

}  // namespace parvex::strati
