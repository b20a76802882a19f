#include "strati/age.h"

#include <gcrypt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "comune/eccezioni.h"
#include "strati/age_intestazione.h"
#include "strati/hkdf.h"

namespace parvex::strati {

using namespace age_intestazione;

namespace {

constexpr std::size_t DIM_BLOCCO = 64 * 1024;  // plaintext bytes per payload chunk
constexpr std::size_t DIM_TAG = 16;            // Poly1305 tag
constexpr std::size_t DIM_BLOCCO_CIFRATO = DIM_BLOCCO + DIM_TAG;
constexpr std::size_t DIM_NONCE_PAYLOAD = 16;

// One ChaCha20-Poly1305 handle with its key, for many messages.
class Aead {
 public:
  Aead() = default;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  ~Aead() {
    if (h_) gcry_cipher_close(h_);
  }

  Esito apri(std::span<const std::uint8_t, 32> chiave) {
    inizializza_gcrypt();
    if (gcry_cipher_open(&h_, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
      h_ = nullptr;
      return errore("age_cifrario_non_disponibile");
    }
    if (gcry_cipher_setkey(h_, chiave.data(), chiave.size()) != 0) return errore("age_cifrario_non_disponibile");
    return {};
  }

  // Encrypts `n` bytes in place and writes the tag at buf + n.
  Esito cifra(const std::uint8_t nonce[12], std::uint8_t* buf, std::size_t n) {
    if (gcry_cipher_reset(h_) != 0 || gcry_cipher_setiv(h_, nonce, 12) != 0 ||
        gcry_cipher_final(h_) != 0 || gcry_cipher_encrypt(h_, buf, n, nullptr, 0) != 0 ||
        gcry_cipher_gettag(h_, buf + n, DIM_TAG) != 0)
      return errore("age_cifratura_fallita");
    return {};
  }

  // Decrypts `in` (ciphertext followed by its tag) into `out`; false when it
  // does not authenticate (then `out` holds garbage that must not be used).
  bool decifra(const std::uint8_t nonce[12], const std::uint8_t* in, std::size_t n_con_tag, std::uint8_t* out) {
    if (n_con_tag < DIM_TAG) return false;
    const std::size_t n = n_con_tag - DIM_TAG;
    return gcry_cipher_reset(h_) == 0 && gcry_cipher_setiv(h_, nonce, 12) == 0 && gcry_cipher_final(h_) == 0 &&
           gcry_cipher_decrypt(h_, out, n, in, n) == 0 && gcry_cipher_checktag(h_, in + n, DIM_TAG) == 0;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

// STREAM nonce: 11-byte big-endian chunk counter, then the last-chunk flag.
void nonce_blocco(std::uint64_t contatore, bool ultimo, std::uint8_t nonce[12]) {
  std::memset(nonce, 0, 12);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(contatore >> (8 * i));
  nonce[11] = ultimo ? 1 : 0;
}

}  // namespace

// ================================================================ encryptor

namespace {

constexpr std::size_t DIM_MAC = 32;
// Chunks per batch of the parallel form: 1 MiB of plaintext.
constexpr std::size_t BLOCCHI_PER_LOTTO = 16;

// Encrypts one payload chunk of `n` bytes in place, its tag after it.
Esito cifra_blocco(Aead& aead, std::uint64_t contatore, bool ultimo, std::uint8_t* buf, std::size_t n) {
  std::uint8_t nonce[12];
  nonce_blocco(contatore, ultimo, nonce);
  return aead.cifra(nonce, buf, n);
}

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

}  // namespace

// The parallel form. The caller's thread fills batches and hands them out;
// each worker encrypts whole batches with a cipher handle of its own; one
// more thread writes the encrypted batches, in order, to `sotto`.
struct CifratoreAge::Parallelo {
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

  ~Parallelo() {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_lavoro.notify_all();
    cv_scrittore.notify_all();
    for (auto& t : lavoratori) t.join();
    if (scrittore.joinable()) scrittore.join();
  }

  // Starts `thread` workers and the writer, each worker with a handle under
  // `chiave`; nullptr when not even one worker could be started.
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

  Esito scrivi(std::span<const std::uint8_t> dati) {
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

  Esito chiudi() {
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

struct CifratoreAge::Stato {
  Scrittore& sotto;
  Aead aead;
  std::vector<std::uint8_t> blocco;  // plaintext of the pending chunk, room for its tag
  std::size_t pieno = 0;
  std::uint64_t contatore = 0;
  bool chiuso = false;
  bool guasto = false;  // a write failed: the stream is unusable
  // The header written last: the file key is kept for it until then.
  bool intestazione_attesa = false;
  int log2_n_atteso = 0;
  Segreto<16> chiave_file;
  std::unique_ptr<Parallelo> parallelo;

  explicit Stato(Scrittore& s) : sotto(s), blocco(DIM_BLOCCO_CIFRATO) {}
  ~Stato() {
    parallelo.reset();
    cancella_memoria(blocco.data(), blocco.size());
  }

  Esito emetti(bool ultimo) {
    Esito e = cifra_blocco(aead, contatore, ultimo, blocco.data(), pieno);
    if (e) e = sotto.scrivi(blocco.data(), pieno + DIM_TAG);
    if (!e) {
      guasto = true;
      return e;
    }
    ++contatore;
    pieno = 0;
    return {};
  }
};

CifratoreAge::CifratoreAge(std::unique_ptr<Stato> s) : s_(std::move(s)) {}
CifratoreAge::~CifratoreAge() = default;

Risultato<ChiavePassphrase> ChiavePassphrase::deriva(std::string_view passphrase, int log2_n) {
  inizializza_gcrypt();
  log2_n = fattore_lavoro_effettivo(log2_n);
  if (log2_n < 1 || log2_n > LOG2_N_MASSIMO)
    return errore("age_fattore_eccessivo", "fattore di lavoro " + std::to_string(log2_n) + " fuori dai limiti");
  ChiavePassphrase k;
  k.log2_n_ = log2_n;
  PARVEX_PROPAGA(piattaforma::byte_casuali(k.sale_));
  PARVEX_PROPAGA(deriva_scrypt(passphrase, k.sale_, log2_n, k.chiave_));
  return k;
}

ChiavePassphrase::ChiavePassphrase(ChiavePassphrase&& altra) noexcept
    : sale_(altra.sale_), log2_n_(altra.log2_n_), chiave_(altra.chiave_) {
  cancella_memoria(altra.chiave_.data(), altra.chiave_.size());
}

ChiavePassphrase& ChiavePassphrase::operator=(ChiavePassphrase&& altra) noexcept {
  if (this != &altra) {
    sale_ = altra.sale_;
    log2_n_ = altra.log2_n_;
    chiave_ = altra.chiave_;
    cancella_memoria(altra.chiave_.data(), altra.chiave_.size());
  }
  return *this;
}

ChiavePassphrase::~ChiavePassphrase() { cancella_memoria(chiave_.data(), chiave_.size()); }

Risultato<std::unique_ptr<CifratoreAge>> CifratoreAge::crea(Scrittore& sotto, std::string_view passphrase,
                                                            int log2_n, unsigned thread) {
  auto k = ChiavePassphrase::deriva(passphrase, log2_n);
  if (!k) return k.errore_da_passare();
  return crea(sotto, *k, thread);
}

Risultato<std::unique_ptr<CifratoreAge>> CifratoreAge::crea(Scrittore& sotto, const ChiavePassphrase& chiave,
                                                            unsigned thread) {
  return avvia(sotto, &chiave, chiave.log2_n_, thread);
}

Risultato<std::unique_ptr<CifratoreAge>> CifratoreAge::crea_con_intestazione_dopo(Scrittore& sotto, int log2_n,
                                                                                 unsigned thread) {
  if (log2_n < 1 || log2_n > LOG2_N_MASSIMO)
    return errore("age_fattore_eccessivo", "fattore di lavoro " + std::to_string(log2_n) + " fuori dai limiti");
  return avvia(sotto, nullptr, log2_n, thread);
}

std::size_t CifratoreAge::lunghezza_intestazione(int log2_n) {
  const std::array<std::uint8_t, DIM_SALE> sale{};
  const std::array<std::uint8_t, DIM_CORPO_SCRYPT> corpo{};
  const std::array<std::uint8_t, DIM_MAC> mac{};
  return righe_intestazione(sale, log2_n, corpo).size() + 1 + base64(mac).size() + 1;
}

Risultato<std::string> CifratoreAge::testo_intestazione(std::span<const std::uint8_t, 16> chiave_file,
                                                        const ChiavePassphrase& chiave) {
  ChiaveFile fk;
  std::copy(chiave_file.begin(), chiave_file.end(), fk.begin());
  // The file key wrapped under the scrypt-derived key (zero nonce).
  std::array<std::uint8_t, DIM_CORPO_SCRYPT> corpo{};
  Esito e;
  {
    Aead a;
    e = a.apri(chiave.chiave_);
    std::copy(fk.begin(), fk.end(), corpo.begin());
    const std::uint8_t zero[12] = {};
    if (e) e = a.cifra(zero, corpo.data(), fk.size());
  }
  if (!e) {
    cancella_memoria(fk.data(), fk.size());
    return e.errore_da_passare();
  }
  std::string intestazione = righe_intestazione(chiave.sale_, chiave.log2_n_, corpo);
  auto mac = mac_intestazione(fk, intestazione);
  cancella_memoria(fk.data(), fk.size());
  if (!mac) return mac.errore_da_passare();
  intestazione += " " + base64(*mac) + "\n";
  return intestazione;
}

Risultato<std::unique_ptr<CifratoreAge>> CifratoreAge::avvia(Scrittore& sotto, const ChiavePassphrase* chiave,
                                                             int log2_n, unsigned thread) {
  inizializza_gcrypt();
  auto s = std::make_unique<Stato>(sotto);
  std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce_payload;
  PARVEX_PROPAGA(piattaforma::byte_casuali(s->chiave_file.span()));
  PARVEX_PROPAGA(piattaforma::byte_casuali(nonce_payload));

  std::string intestazione;
  if (chiave) {
    auto t = testo_intestazione(s->chiave_file.span(), *chiave);
    if (!t) return t.errore_da_passare();
    intestazione = std::move(*t);
  } else {
    s->intestazione_attesa = true;
    s->log2_n_atteso = log2_n;
    intestazione.assign(lunghezza_intestazione(log2_n), '\0');
  }

  Segreto<32> chiave_payload;
  PARVEX_PROPAGA(deriva_da_chiave_file(s->chiave_file.b, nonce_payload, "payload", chiave_payload.span()));
  if (chiave) cancella_memoria(s->chiave_file.data(), s->chiave_file.b.size());
  PARVEX_PROPAGA(s->aead.apri(chiave_payload.b));

  PARVEX_PROPAGA(sotto.scrivi(intestazione.data(), intestazione.size()));
  PARVEX_PROPAGA(sotto.scrivi(nonce_payload));
  if (thread > 1) s->parallelo = Parallelo::avvia(sotto, chiave_payload.b, thread);
  return std::unique_ptr<CifratoreAge>(new CifratoreAge(std::move(s)));
}

Risultato<std::string> CifratoreAge::intestazione(const ChiavePassphrase& chiave) {
  Stato& s = *s_;
  if (!s.intestazione_attesa) return errore("age_cifratura_fallita", "l'intestazione non è in attesa");
  if (chiave.log2_n_ != s.log2_n_atteso)
    return errore("age_cifratura_fallita", "la chiave ha un fattore di lavoro diverso da quello annunciato");
  auto t = testo_intestazione(s.chiave_file.span(), chiave);
  if (!t) return t;
  if (t->size() != lunghezza_intestazione(s.log2_n_atteso))
    return errore("age_cifratura_fallita", "intestazione di lunghezza inattesa");
  s.intestazione_attesa = false;
  cancella_memoria(s.chiave_file.data(), s.chiave_file.b.size());
  return t;
}

Esito CifratoreAge::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  if (s.chiuso) return errore("age_cifratura_fallita", "flusso già chiuso");
  if (s.parallelo) return s.parallelo->scrivi(dati);
  if (s.guasto) return errore("age_cifratura_fallita", "flusso interrotto da un errore precedente");
  while (!dati.empty()) {
    // A full chunk is held back until more data shows it is not the last:
    // the final chunk must carry the last-chunk flag.
    if (s.pieno == DIM_BLOCCO) PARVEX_PROPAGA(s.emetti(false));
    const std::size_t n = std::min(dati.size(), DIM_BLOCCO - s.pieno);
    std::copy_n(dati.begin(), n, s.blocco.begin() + static_cast<std::ptrdiff_t>(s.pieno));
    s.pieno += n;
    dati = dati.subspan(n);
  }
  return {};
}

Esito CifratoreAge::chiudi() {
  Stato& s = *s_;
  if (s.chiuso) return {};
  if (s.parallelo) {
    PARVEX_PROPAGA(s.parallelo->chiudi());
    s.chiuso = true;
    return {};
  }
  if (s.guasto) return errore("age_cifratura_fallita", "flusso interrotto da un errore precedente");
  PARVEX_PROPAGA(s.emetti(true));
  s.chiuso = true;
  return {};
}

// ================================================================ decryptor

namespace {

// The payload decrypted ahead, for the passes that read it whole: one
// thread reads the chunks from below in batches, workers authenticate and
// decrypt whole batches each with a cipher handle of their own, and the
// reader takes them in order and applies to each chunk exactly the rules of
// the chunk-by-chunk reading (which chunk is final, what may follow it), so
// the plaintext and the errors are the same. Nothing of a chunk is handed
// out before it has authenticated.
struct PayloadParallelo {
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

  // Reads the raw payload: what the header left over first, then the stream.
  std::function<Risultato<std::size_t>(std::span<std::uint8_t>)> leggi_pieno;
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

  ~PayloadParallelo() {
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

  // nullptr when not even one worker could be started.
  static std::unique_ptr<PayloadParallelo> avvia(
      std::function<Risultato<std::size_t>(std::span<std::uint8_t>)> leggi_pieno,
      std::span<const std::uint8_t, 32> chiave, unsigned thread) {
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
  void leggi() {
    std::exception_ptr e;
    trattieni_eccezioni(e, [&] { leggi_lotti(); });
    if (!e) return;
    {
      std::lock_guard<std::mutex> l(m);
      eccezione = e;
    }
    cv_pronto.notify_all();
  }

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

  // The payload's next chunk as the chunk-by-chunk reading takes it, with
  // the same errors; `guasto` gets what comes after a final chunk.
  Risultato<std::span<const std::uint8_t>> prossimo_blocco(std::uint64_t contatore, bool& ultimo,
                                                           std::optional<std::string>& guasto) {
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

struct DecifratoreAge::Stato {
  Lettore& sotto;
  ChiaveFile chiave{};
  Aead aead;
  // Bytes read past the header, handed to the payload first.
  std::vector<std::uint8_t> avanzo;
  std::size_t pos_avanzo = 0;
  bool fine_sotto = false;

  std::vector<std::uint8_t> cifrato;  // one chunk with its tag
  std::vector<std::uint8_t> chiaro;   // its authenticated plaintext
  const std::uint8_t* dati_chiaro = nullptr;  // where the current chunk's plaintext lies
  std::size_t pos_chiaro = 0, len_chiaro = 0;
  std::uint64_t contatore = 0;
  bool finito = false;                  // the final chunk has been read
  std::optional<std::string> guasto;    // sticky error, given after `chiaro` is drained
  Segreto<32> chiave_payload;
  // Last, so that it goes first: its threads read through this state.
  std::unique_ptr<PayloadParallelo> parallelo;

  explicit Stato(Lettore& l) : sotto(l) {}
  ~Stato() {
    parallelo.reset();
    cancella_memoria(chiave.data(), chiave.size());
    cancella_memoria(chiaro.data(), chiaro.size());
  }

  // Reads from the leftover bytes first, then from the stream below.
  Risultato<std::size_t> leggi_grezzo(std::span<std::uint8_t> d) {
    if (pos_avanzo < avanzo.size()) {
      const std::size_t n = std::min(d.size(), avanzo.size() - pos_avanzo);
      std::copy_n(avanzo.begin() + static_cast<std::ptrdiff_t>(pos_avanzo), n, d.begin());
      pos_avanzo += n;
      return n;
    }
    if (fine_sotto) return std::size_t{0};
    auto n = sotto.leggi(d);
    if (n && *n == 0 && !d.empty()) fine_sotto = true;
    return n;
  }

  Risultato<std::size_t> leggi_pieno_grezzo(std::span<std::uint8_t> d) {
    std::size_t fatto = 0;
    while (fatto < d.size()) {
      auto n = leggi_grezzo(d.subspan(fatto));
      if (!n) return n.errore_da_passare();
      if (*n == 0) break;
      fatto += *n;
    }
    return fatto;
  }

  // Reads and checks the header as far as it can be without a key: form,
  // the scrypt stanza's rules, the payload nonce.
  Risultato<Intestazione> prepara(std::array<std::uint8_t, DIM_NONCE_PAYLOAD>& nonce,
                                  std::optional<DatiScrypt>& scrypt) {
    auto letta = leggi_intestazione(sotto);
    if (!letta) return letta.errore_da_passare();
    avanzo = std::move(letta->avanzo);
    pos_avanzo = 0;
    auto sc = controlla_scrypt(letta->intestazione);
    if (!sc) return sc.errore_da_passare();
    scrypt = std::move(*sc);
    auto n = leggi_pieno_grezzo(nonce);
    if (!n) return n.errore_da_passare();
    if (*n != nonce.size()) return intestazione_non_valida("nonce del payload incompleto");
    return std::move(letta->intestazione);
  }

  // With the file key known: checks the header MAC and keys the payload.
  Esito avvia(const Intestazione& h, const std::array<std::uint8_t, DIM_NONCE_PAYLOAD>& nonce) {
    auto mac = mac_intestazione(chiave, h.testo_mac);
    if (!mac) return mac.errore_da_passare();
    if (!uguali_costante(*mac, h.mac)) return errore("age_mac_errato");
    PARVEX_PROPAGA(deriva_da_chiave_file(chiave, nonce, "payload", chiave_payload.span()));
    PARVEX_PROPAGA(aead.apri(chiave_payload.b));
    cifrato.resize(DIM_BLOCCO_CIFRATO);
    chiaro.resize(DIM_BLOCCO);
    return {};
  }

  // The payload read ahead on `thread` workers (PayloadParallelo); with
  // none started it is read chunk by chunk all the same.
  void avvia_parallelo(unsigned thread) {
    if (thread < 2) return;
    parallelo = PayloadParallelo::avvia([this](std::span<std::uint8_t> d) { return leggi_pieno_grezzo(d); },
                                        chiave_payload.span(), thread);
  }

  // Reads, authenticates and decrypts the next chunk into `chiaro`.
  Esito prossimo_blocco() {
    if (parallelo) {
      bool ultimo = false;
      auto c = parallelo->prossimo_blocco(contatore, ultimo, guasto);
      if (!c) return c.errore_da_passare();
      dati_chiaro = c->data();
      len_chiaro = c->size();
      pos_chiaro = 0;
      ++contatore;
      finito = ultimo;
      return {};
    }
    dati_chiaro = chiaro.data();
    auto letti = leggi_pieno_grezzo(cifrato);
    if (!letti) return letti.errore_da_passare();
    const std::size_t n = *letti;
    if (n == 0) return errore("age_payload_corrotto", "payload troncato");
    std::uint8_t nonce[12];
    bool ultimo = n < DIM_BLOCCO_CIFRATO;
    if (ultimo) {
      if (n < DIM_TAG) return errore("age_payload_corrotto", "blocco troncato");
      if (n == DIM_TAG && contatore != 0) return errore("age_payload_corrotto", "blocco finale vuoto");
      nonce_blocco(contatore, true, nonce);
      if (!aead.decifra(nonce, cifrato.data(), n, chiaro.data()))
        return errore("age_payload_corrotto", "blocco non autentico");
    } else {
      nonce_blocco(contatore, false, nonce);
      if (!aead.decifra(nonce, cifrato.data(), n, chiaro.data())) {
        // A full chunk may still be the final one.
        nonce_blocco(contatore, true, nonce);
        if (!aead.decifra(nonce, cifrato.data(), n, chiaro.data()))
          return errore("age_payload_corrotto", "blocco non autentico");
        ultimo = true;
      }
    }
    len_chiaro = n - DIM_TAG;
    pos_chiaro = 0;
    ++contatore;
    if (ultimo) {
      finito = true;
      std::uint8_t uno;
      auto extra = leggi_grezzo(std::span<std::uint8_t>(&uno, 1));
      if (!extra) guasto = extra.errore();
      else if (*extra != 0) guasto = "age_payload_corrotto: dati dopo la fine del payload";
    }
    return {};
  }
};

DecifratoreAge::DecifratoreAge(std::unique_ptr<Stato> s) : s_(std::move(s)) {}
DecifratoreAge::~DecifratoreAge() = default;

Risultato<std::unique_ptr<DecifratoreAge>> DecifratoreAge::apri(Lettore& sotto, std::string_view passphrase,
                                                                int log2_n_massimo, unsigned thread) {
  inizializza_gcrypt();
  auto s = std::make_unique<Stato>(sotto);
  std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce{};
  std::optional<DatiScrypt> sc;
  auto h = s->prepara(nonce, sc);
  if (!h) return h.errore_da_passare();
  if (!sc) return errore("age_nessuna_corrispondenza", "nessuna voce scrypt");
  // Before any derivation: scrypt's memory grows with N (128 * r * N bytes).
  if (sc->log2_n > static_cast<std::uint64_t>(log2_n_massimo))
    return errore("age_fattore_eccessivo", "fattore di lavoro " + (sc->log2_n > 999 ? std::string("enorme")
                                                                                    : std::to_string(sc->log2_n)));
  {
    Segreto<32> kek;
    PARVEX_PROPAGA(deriva_scrypt(passphrase, sc->sale, static_cast<int>(sc->log2_n), kek.span()));
    Aead a;
    PARVEX_PROPAGA(a.apri(kek.b));
    const std::uint8_t zero[12] = {};
    if (!a.decifra(zero, sc->corpo.data(), sc->corpo.size(), s->chiave.data()))
      return errore("age_nessuna_corrispondenza");
  }
  PARVEX_PROPAGA(s->avvia(*h, nonce));
  s->avvia_parallelo(thread);
  return std::unique_ptr<DecifratoreAge>(new DecifratoreAge(std::move(s)));
}

Risultato<std::unique_ptr<DecifratoreAge>> DecifratoreAge::apri_con_chiave(Lettore& sotto, const ChiaveFile& chiave,
                                                                           unsigned thread) {
  inizializza_gcrypt();
  auto s = std::make_unique<Stato>(sotto);
  std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce{};
  std::optional<DatiScrypt> sc;
  auto h = s->prepara(nonce, sc);
  if (!h) return h.errore_da_passare();
  s->chiave = chiave;
  PARVEX_PROPAGA(s->avvia(*h, nonce));
  s->avvia_parallelo(thread);
  return std::unique_ptr<DecifratoreAge>(new DecifratoreAge(std::move(s)));
}

Risultato<std::size_t> DecifratoreAge::leggi(std::span<std::uint8_t> dati) {
  Stato& s = *s_;
  if (dati.empty()) return std::size_t{0};
  if (s.pos_chiaro == s.len_chiaro) {
    if (s.guasto) return errore(*s.guasto);
    if (s.finito) return std::size_t{0};
    Esito e = s.prossimo_blocco();
    if (!e) {
      s.guasto = e.errore();
      return e.errore_da_passare();
    }
    if (s.pos_chiaro == s.len_chiaro) {  // the empty final chunk of an empty payload
      if (s.guasto) return errore(*s.guasto);
      return std::size_t{0};
    }
  }
  const std::size_t n = std::min(dati.size(), s.len_chiaro - s.pos_chiaro);
  std::memcpy(dati.data(), s.dati_chiaro + s.pos_chiaro, n);
  s.pos_chiaro += n;
  return n;
}

const ChiaveFile& DecifratoreAge::chiave_file() const { return s_->chiave; }

std::optional<int> DecifratoreAge::fattore_lavoro(std::span<const std::uint8_t> inizio) {
  LettoreMemoria m(inizio);
  Stato s(m);
  std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce{};
  std::optional<DatiScrypt> sc;
  if (!s.prepara(nonce, sc) || !sc) return std::nullopt;
  return static_cast<int>(std::min<std::uint64_t>(sc->log2_n, 1000));
}

}  // namespace parvex::strati
