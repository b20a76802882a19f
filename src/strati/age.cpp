/*
 * Encrypts a byte stream into an age file and decrypts one back, holding about one 64 KiB chunk at
 * a time when no worker threads are used. On the way out a random file key is wrapped under the
 * passphrase's key, the header and payload nonce go to the stream below, and plaintext gathers in
 * a buffer that is sealed once it is full and more data arrives, or at closing. On the way in the
 * header is parsed, the file key recovered and the header MAC checked before the payload key is
 * derived; each read then hands out bytes of one authenticated chunk. Both directions keep their
 * state in a heap-allocated Stato, with a chunk counter that feeds the nonces and a sticky error.
 * Writers must call chiudi, since only that emits the chunk flagged as last.
 */
#include "strati/age.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "strati/age_blocchi.h"
#include "strati/age_intestazione.h"
#include "strati/age_parallelo.h"
#include "strati/hkdf.h"

namespace parvex::strati {

using namespace age_blocchi;
using namespace age_intestazione;

namespace {

// Length of the random value stored right after the header; it salts the derivation of the payload
// key from the file key.
constexpr std::size_t DIM_NONCE_PAYLOAD = 16;
constexpr std::size_t DIM_MAC = 32;

}  // namespace

// ================================================================ encryptor

struct CifratoreAge::Stato {
  // Not owned: the stream below must outlive the encryptor.
  Scrittore& sotto;
  Aead aead;
  std::vector<std::uint8_t> blocco;  // plaintext of the pending chunk, room for its tag
  // Plaintext bytes waiting in `blocco`, from 0 to DIM_BLOCCO; the buffer's last 16 bytes stay
  // free for the tag.
  std::size_t pieno = 0;
  // Number of the next chunk, part of its nonce. It moves on only after a chunk is written, so
  // chunks are numbered 0, 1, 2 without gaps.
  std::uint64_t contatore = 0;
  bool chiuso = false;
  bool guasto = false;  // a write failed: the stream is unusable
  // The header written last: the file key is kept for it until then.
  bool intestazione_attesa = false;
  // The factor announced at creation. It fixed how many zero bytes were reserved, so the key given
  // later must have the same one.
  int log2_n_atteso = 0;
  Segreto<16> chiave_file;
  // When set, it takes over scrivi and chiudi, and `blocco`, `pieno` and `contatore` above go
  // unused.
  std::unique_ptr<CifraturaParallela> parallelo;

  explicit Stato(Scrittore& s) : sotto(s), blocco(DIM_BLOCCO_CIFRATO) {}
  ~Stato() {
    // The workers are released before the rest of the state is torn down. The buffer is wiped
    // because it can still hold plaintext if the stream was never closed.
    parallelo.reset();
    cancella_memoria(blocco.data(), blocco.size());
  }

  // Seals the pending chunk and writes it with its tag, 65552 bytes for a full one. Encryption
  // happens in place, so after a failed write the plaintext is gone and part of the chunk may be
  // out: no retry is possible, hence the sticky `guasto`.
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
  // Checked after the override is applied, because the factor actually used ends up as the shift
  // count in 1 << log2_n inside deriva_scrypt.
  if (log2_n < 1 || log2_n > LOG2_N_MASSIMO)
    return errore("age_fattore_eccessivo", "fattore di lavoro " + std::to_string(log2_n) + " fuori dai limiti");
  ChiavePassphrase k;
  k.log2_n_ = log2_n;
  PARVEX_PROPAGA(piattaforma::byte_casuali(k.sale_));
  PARVEX_PROPAGA(deriva_scrypt(passphrase, k.sale_, log2_n, k.chiave_));
  return k;
}

// Moving a std::array copies it, so the source's key has to be wiped by hand or a second copy
// would linger.
ChiavePassphrase::ChiavePassphrase(ChiavePassphrase&& altra) noexcept
    : sale_(altra.sale_), log2_n_(altra.log2_n_), chiave_(altra.chiave_) {
  cancella_memoria(altra.chiave_.data(), altra.chiave_.size());
}

ChiavePassphrase& ChiavePassphrase::operator=(ChiavePassphrase&& altra) noexcept {
  // Without this test a self-assignment would wipe the only copy of the key.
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
  // No ChiavePassphrase has vetted the factor on this path, so the range is checked here. The test
  // override is not applied: the caller passes the factor the key will really have, or
  // `intestazione` will refuse that key.
  if (log2_n < 1 || log2_n > LOG2_N_MASSIMO)
    return errore("age_fattore_eccessivo", "fattore di lavoro " + std::to_string(log2_n) + " fuori dai limiti");
  return avvia(sotto, nullptr, log2_n, thread);
}

// Builds a header from zero-filled fields and measures it, as the length depends only on the
// number of digits in the factor. With two digits: 22 bytes of version line, 36 of stanza line, 44
// of body, 3 dashes, then a space, 43 columns of MAC and a newline, 150 in all.
std::size_t CifratoreAge::lunghezza_intestazione(int log2_n) {
  const std::array<std::uint8_t, DIM_SALE> sale{};
  const std::array<std::uint8_t, DIM_CORPO_SCRYPT> corpo{};
  const std::array<std::uint8_t, DIM_MAC> mac{};
  return righe_intestazione(sale, log2_n, corpo).size() + 1 + base64(mac).size() + 1;
}

Risultato<std::string> CifratoreAge::testo_intestazione(std::span<const std::uint8_t, 16> chiave_file,
                                                        const ChiavePassphrase& chiave) {
  // A local copy in the type mac_intestazione expects; it is wiped on the failure path as well as
  // after the MAC.
  ChiaveFile fk;
  std::copy(chiave_file.begin(), chiave_file.end(), fk.begin());
  // The file key wrapped under the scrypt-derived key (zero nonce).
  std::array<std::uint8_t, DIM_CORPO_SCRYPT> corpo{};
  Esito e;
  {
    Aead a;
    e = a.apri(chiave.chiave_);
    // cifra works in place: the 16 key bytes go to the front of `corpo` and the tag fills the 16
    // after them.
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
  // Appended only now because the MAC covers the text up to and including the three dashes, not
  // the space or the MAC itself.
  intestazione += " " + base64(*mac) + "\n";
  return intestazione;
}

// Common start of the encryptors. A null `chiave` means the header comes later: zeros take its
// place and the file key is kept until `intestazione` is called.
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
  // The payload key depends on the file key and nonce, not on the passphrase, which is what lets
  // the payload start before the passphrase's key is ready.
  PARVEX_PROPAGA(deriva_da_chiave_file(s->chiave_file.b, nonce_payload, "payload", chiave_payload.span()));
  // With the header text already built, nothing needs the file key any more.
  if (chiave) cancella_memoria(s->chiave_file.data(), s->chiave_file.b.size());
  PARVEX_PROPAGA(s->aead.apri(chiave_payload.b));

  PARVEX_PROPAGA(sotto.scrivi(intestazione.data(), intestazione.size()));
  PARVEX_PROPAGA(sotto.scrivi(nonce_payload));
  // Started last, once header and nonce are out, because from here on another thread writes to
  // `sotto`. A null pointer would leave the one-chunk-at-a-time path in use.
  if (thread > 1) s->parallelo = CifraturaParallela::avvia(sotto, chiave_payload.b, thread);
  return std::unique_ptr<CifratoreAge>(new CifratoreAge(std::move(s)));
}

Risultato<std::string> CifratoreAge::intestazione(const ChiavePassphrase& chiave) {
  Stato& s = *s_;
  if (!s.intestazione_attesa) return errore("age_cifratura_fallita", "l'intestazione non è in attesa");
  // A factor with the same number of digits would fit the space, but it is still refused: the
  // check is on the value, not just the length.
  if (chiave.log2_n_ != s.log2_n_atteso)
    return errore("age_cifratura_fallita", "la chiave ha un fattore di lavoro diverso da quello annunciato");
  auto t = testo_intestazione(s.chiave_file.span(), chiave);
  if (!t) return t;
  // A longer text would run over the payload nonce that follows the reserved space, and a shorter
  // one would leave zeros before it.
  if (t->size() != lunghezza_intestazione(s.log2_n_atteso))
    return errore("age_cifratura_fallita", "intestazione di lunghezza inattesa");
  // Reached only on success, so after an error the header is still awaited and a further call with
  // a suitable key can work; after this point further calls are refused.
  s.intestazione_attesa = false;
  cancella_memoria(s.chiave_file.data(), s.chiave_file.b.size());
  return t;
}

Esito CifratoreAge::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  if (s.chiuso) return errore("age_cifratura_fallita", "flusso già chiuso");
  // Comes before the `guasto` test because that flag is set only by emetti, which the parallel
  // path does not use.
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

// Calling it again after success does nothing. The last chunk is empty only when no data was
// written, giving a lone 16-byte tag; after exactly 65536 bytes it is a full chunk carrying the
// last flag.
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
struct DecifratoreAge::Stato {
  // Not owned: it must outlive the decryptor, whose threads may also read from it.
  Lettore& sotto;
  ChiaveFile chiave{};
  Aead aead;
  // Bytes read past the header, handed to the payload first.
  std::vector<std::uint8_t> avanzo;
  std::size_t pos_avanzo = 0;
  // Set once the stream below reports its end, so that it is not read again.
  bool fine_sotto = false;

  std::vector<std::uint8_t> cifrato;  // one chunk with its tag
  std::vector<std::uint8_t> chiaro;   // its authenticated plaintext
  const std::uint8_t* dati_chiaro = nullptr;  // where the current chunk's plaintext lies
  // Equal positions mean the current chunk is drained, or that none has been read yet.
  std::size_t pos_chiaro = 0, len_chiaro = 0;
  std::uint64_t contatore = 0;
  bool finito = false;                  // the final chunk has been read
  std::optional<std::string> guasto;    // sticky error, given after `chiaro` is drained
  Segreto<32> chiave_payload;
  // Last, so that it goes first: its threads read through this state.
  std::unique_ptr<DecifraturaParallela> parallelo;

  explicit Stato(Lettore& l) : sotto(l) {}
  ~Stato() {
    // Done by hand because members are destroyed only after this body has run: the threads must
    // stop before the key and buffers are wiped.
    parallelo.reset();
    cancella_memoria(chiave.data(), chiave.size());
    cancella_memoria(chiaro.data(), chiaro.size());
  }

  // Reads from the leftover bytes first, then from the stream below.
  Risultato<std::size_t> leggi_grezzo(std::span<std::uint8_t> d) {
    // One call serves either leftover bytes or the stream, not both, so it may return fewer bytes
    // than asked before the end.
    if (pos_avanzo < avanzo.size()) {
      const std::size_t n = std::min(d.size(), avanzo.size() - pos_avanzo);
      std::copy_n(avanzo.begin() + static_cast<std::ptrdiff_t>(pos_avanzo), n, d.begin());
      pos_avanzo += n;
      return n;
    }
    if (fine_sotto) return std::size_t{0};
    auto n = sotto.leggi(d);
    // An empty request also yields 0, which must not be taken for the end of the stream.
    if (n && *n == 0 && !d.empty()) fine_sotto = true;
    return n;
  }

  // Repeats reads until `d` is full, so a short count means the stream has ended. prossimo_blocco
  // relies on this to recognise a short last chunk.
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
    // leggi_intestazione reads in blocks and usually overshoots the header. These bytes must be in
    // place before the nonce is read, as they begin with it.
    avanzo = std::move(letta->avanzo);
    pos_avanzo = 0;
    // A header without a scrypt stanza gives an empty optional rather than an error; whether that
    // matters is left to the `trova_chiave` step.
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
    // The comparison looks at all bytes whatever differs, so its time does not tell how much of
    // the MAC matched.
    if (!uguali_costante(*mac, h.mac)) return errore("age_mac_errato");
    PARVEX_PROPAGA(deriva_da_chiave_file(chiave, nonce, "payload", chiave_payload.span()));
    PARVEX_PROPAGA(aead.apri(chiave_payload.b));
    cifrato.resize(DIM_BLOCCO_CIFRATO);
    chiaro.resize(DIM_BLOCCO);
    return {};
  }

  // Both openings: the header read and checked, the file key put in
  // `chiave` by `trova_chiave` (from the scrypt stanza, where the header has
  // one), the header MAC checked with it and the payload keyed, read ahead
  // on `thread` workers.
  template <class F>
  Esito apri(unsigned thread, F&& trova_chiave) {
    inizializza_gcrypt();
    std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce{};
    std::optional<DatiScrypt> sc;
    auto h = prepara(nonce, sc);
    if (!h) return h.errore_da_passare();
    PARVEX_PROPAGA(trova_chiave(sc, chiave));
    PARVEX_PROPAGA(avvia(*h, nonce));
    // Must stay last: once started, the read-ahead shares `avanzo` and `sotto`, and nothing else
    // here may read them.
    avvia_parallelo(thread);
    return {};
  }

  // The payload read ahead on `thread` workers (DecifraturaParallela); with
  // none started it is read chunk by chunk all the same.
  void avvia_parallelo(unsigned thread) {
    if (thread < 2) return;
    // Capturing `this` holds because the Stato lives on the heap: handing its unique_ptr to the
    // decryptor does not move the object.
    parallelo = DecifraturaParallela::avvia([this](std::span<std::uint8_t> d) { return leggi_pieno_grezzo(d); },
                                            chiave_payload.span(), thread);
  }

  // Reads, authenticates and decrypts the next chunk into `chiaro`.
  Esito prossimo_blocco() {
    if (parallelo) {
      bool ultimo = false;
      // `guasto` is passed along so that an error found behind a good chunk can be kept until that
      // chunk's plaintext has been read.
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
    // leggi stops asking once the final chunk was seen, so finding nothing here means that the
    // last-flagged chunk is missing.
    if (n == 0) return errore("age_payload_corrotto", "payload troncato");
    std::uint8_t nonce[12];
    // For 100000 plaintext bytes the first read gives 65552 and the second 34464 + 16 = 34480,
    // which is short and so must be the last.
    bool ultimo = n < DIM_BLOCCO_CIFRATO;
    if (ultimo) {
      if (n < DIM_TAG) return errore("age_payload_corrotto", "blocco troncato");
      // An empty last chunk is legal only as chunk 0, for an empty payload; elsewhere the
      // preceding chunk should have carried the flag.
      if (n == DIM_TAG && contatore != 0) return errore("age_payload_corrotto", "blocco finale vuoto");
      nonce_blocco(contatore, true, nonce);
      if (!aead.decifra(nonce, cifrato.data(), n, chiaro.data()))
        return errore("age_payload_corrotto", "blocco non autentico");
    } else {
      nonce_blocco(contatore, false, nonce);
      // The flag is not stored in the file, only implied by the nonce, so a full chunk is tried as
      // a middle one first. The second attempt overwrites whatever the failed one left in
      // `chiaro`.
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
      // Matters for a full-sized last chunk, where the end has not been seen yet. The fault is
      // stored, not returned, so the authenticated plaintext is still delivered before the error.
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
  auto s = std::make_unique<Stato>(sotto);
  PARVEX_PROPAGA(s->apri(thread, [&](const std::optional<DatiScrypt>& sc, ChiaveFile& chiave) -> Esito {
    if (!sc) return errore("age_nessuna_corrispondenza", "nessuna voce scrypt");
    // Before any derivation: scrypt's memory grows with N (128 * r * N bytes).
    if (sc->log2_n > static_cast<std::uint64_t>(log2_n_massimo))
      return errore("age_fattore_eccessivo", "fattore di lavoro " + (sc->log2_n > 999 ? std::string("enorme")
                                                                                      : std::to_string(sc->log2_n)));
    Segreto<32> kek;
    // The cast cannot truncate, as the factor was just bounded by an int limit.
    PARVEX_PROPAGA(deriva_scrypt(passphrase, sc->sale, static_cast<int>(sc->log2_n), kek.span()));
    Aead a;
    PARVEX_PROPAGA(a.apri(kek.b));
    const std::uint8_t zero[12] = {};
    // A failing tag is how a wrong passphrase shows; success puts the 16-byte file key straight
    // into the state.
    if (!a.decifra(zero, sc->corpo.data(), sc->corpo.size(), chiave.data()))
      return errore("age_nessuna_corrispondenza");
    return {};
  }));
  return std::unique_ptr<DecifratoreAge>(new DecifratoreAge(std::move(s)));
}

Risultato<std::unique_ptr<DecifratoreAge>> DecifratoreAge::apri_con_chiave(Lettore& sotto, const ChiaveFile& chiave,
                                                                           unsigned thread) {
  auto s = std::make_unique<Stato>(sotto);
  // The stanza's contents are ignored, so other recipient types are accepted too. A wrong key is
  // caught afterwards by the header MAC.
  PARVEX_PROPAGA(s->apri(thread, [&](const std::optional<DatiScrypt>&, ChiaveFile& k) -> Esito {
    k = chiave;
    return {};
  }));
  return std::unique_ptr<DecifratoreAge>(new DecifratoreAge(std::move(s)));
}

// Returns bytes from one chunk per call, so a large request may come back short; 0 for a non-empty
// request means the end.
Risultato<std::size_t> DecifratoreAge::leggi(std::span<std::uint8_t> dati) {
  Stato& s = *s_;
  if (dati.empty()) return std::size_t{0};
  if (s.pos_chiaro == s.len_chiaro) {
    // Tested before `finito`: with trailing data both are set, and the error must win over a
    // normal end.
    if (s.guasto) return errore(*s.guasto);
    if (s.finito) return std::size_t{0};
    Esito e = s.prossimo_blocco();
    if (!e) {
      // Remembered so that later calls repeat the same error instead of reading on past a bad
      // chunk.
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

// The reference points into the state and is valid only while the decryptor lives.
const ChiaveFile& DecifratoreAge::chiave_file() const { return s_->chiave; }

// Runs just the keyless part of an opening over memory, with no derivation. The 16 nonce bytes
// after the header must be present too, or the result is nullopt.
std::optional<int> DecifratoreAge::fattore_lavoro(std::span<const std::uint8_t> inizio) {
  LettoreMemoria m(inizio);
  Stato s(m);
  std::array<std::uint8_t, DIM_NONCE_PAYLOAD> nonce{};
  std::optional<DatiScrypt> sc;
  if (!s.prepara(nonce, sc) || !sc) return std::nullopt;
  return static_cast<int>(std::min<std::uint64_t>(sc->log2_n, 1000));
}

}  // namespace parvex::strati
