#include "strati/gzip.h"

#include "strati/motore_deflate.h"

#include "comune/eccezioni.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace parvex::strati {

namespace {

constexpr int LIVELLO = 1;
constexpr std::size_t FINESTRA = 32 * 1024;          // deflate's window
constexpr std::size_t USCITA_SINGOLO = 128 * 1024;   // output buffer of the single stream

void le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

int inizia_deflate(z_stream& z) {
  std::memset(&z, 0, sizeof z);
  // Raw deflate: the gzip header and trailer are ours.
  return deflateInit2(&z, LIVELLO, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

using Buffer = BufferDeflate;

// One block of input on its way through a worker.
struct Blocco {
  Buffer ingresso;
  std::uint8_t dizionario[FINESTRA];
  std::size_t lunghezza_dizionario = 0;
  bool ultimo = false;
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
  b.errore = d.comprimi(std::span<const std::uint8_t>(b.dizionario, b.lunghezza_dizionario),
                        std::span<const std::uint8_t>(b.ingresso.dati.get(), b.ingresso.usati), b.ultimo, b.uscita);
}

}  // namespace

struct CompressoreGzip::Stato {
  explicit Stato(Scrittore& s) : sotto(s) {}
  ~Stato() {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv_lavoro.notify_all();
    for (auto& t : lavoratori) t.join();
    if (z_pronto) deflateEnd(&z);
  }

  Scrittore& sotto;
  bool intestazione_scritta = false;
  bool chiuso = false;
  std::optional<Errore> guasto;  // sticky: once failed, always failed
  std::uint64_t totale = 0;
  uLong crc = crc32(0L, Z_NULL, 0);

  // The plain single stream.
  bool singolo = true;
  z_stream z{};
  bool z_pronto = false;
  Buffer uscita;

  // The parallel form. Workers take blocks from `da_fare`; the caller's
  // thread writes the finished blocks of `in_volo` in order, so `sotto` is
  // only ever used from the caller's thread.
  std::vector<std::thread> lavoratori;
  std::mutex m;
  std::condition_variable cv_lavoro, cv_fatto;
  std::deque<Blocco*> da_fare;
  bool stop = false;
  std::deque<std::unique_ptr<Blocco>> in_volo;
  std::vector<std::unique_ptr<Blocco>> liberi;
  std::unique_ptr<Blocco> corrente;
  std::uint8_t finestra[FINESTRA];  // the last input bytes handed to a block
  std::size_t lunghezza_finestra = 0;
  std::size_t massimo_in_volo = 0;
  std::size_t blocco = DIMENSIONE_BLOCCO;

  void lavora() {
    // Nothing a worker meets ends the process: its block carries it to the
    // caller's thread, which fails the stream.
    std::unique_ptr<DeflateBlocchi> motore;
    std::exception_ptr senza_motore;
    trattieni_eccezioni(senza_motore, [&] { motore = DeflateBlocchi::crea(); });
    for (;;) {
      Blocco* b;
      {
        std::unique_lock<std::mutex> l(m);
        cv_lavoro.wait(l, [&] { return stop || !da_fare.empty(); });
        if (stop) break;
        b = da_fare.front();
        da_fare.pop_front();
      }
      if (senza_motore) b->eccezione = senza_motore;
      else trattieni_eccezioni(b->eccezione, [&] { comprimi_blocco(*motore, *b); });
      {
        std::lock_guard<std::mutex> l(m);
        b->fatto = true;
      }
      cv_fatto.notify_all();
    }
  }

  Esito fallisci(Errore e) {
    guasto = e;
    return e;
  }

  Esito scrivi_sotto(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return {};
    auto r = sotto.scrivi(std::span<const std::uint8_t>(p, n));
    if (!r) return fallisci(r.errore_da_passare());
    return {};
  }

  Esito assicura_intestazione() {
    if (intestazione_scritta) return {};
    intestazione_scritta = true;
    return scrivi_sotto(INTESTAZIONE_GZIP, sizeof INTESTAZIONE_GZIP);
  }

  std::unique_ptr<Blocco> prendi_blocco() {
    std::unique_ptr<Blocco> b;
    if (!liberi.empty()) {
      b = std::move(liberi.back());
      liberi.pop_back();
    } else {
      b = std::make_unique<Blocco>();
      b->ingresso.riserva(blocco);
    }
    b->ingresso.usati = 0;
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
        cv_fatto.wait(l, [&] { return b->fatto; });
      }
    }
    if (b->eccezione) return static_cast<Errore>(fallisci(errore_da_eccezione(b->eccezione)).errore_da_passare());
    if (!b->errore.empty()) {
      return static_cast<Errore>(fallisci(errore_gzip(b->errore)).errore_da_passare());
    }
    auto r = scrivi_sotto(b->uscita.dati.get(), b->uscita.usati);
    if (!r) return r.errore_da_passare();
    crc = crc32_combine(crc, b->crc, static_cast<z_off_t>(b->ingresso.usati));
    liberi.push_back(std::move(in_volo.front()));
    in_volo.pop_front();
    return true;
  }

  static Errore errore_gzip(const std::string& dettaglio) { return errore("gzip_errore", dettaglio); }

  // Hands the current block to the workers, then writes what is finished,
  // waiting while too many blocks are in flight.
  Esito sottometti(bool ultimo) {
    auto b = std::move(corrente);
    b->ultimo = ultimo;
    std::memcpy(b->dizionario, finestra, lunghezza_finestra);
    b->lunghezza_dizionario = lunghezza_finestra;
    const std::size_t n = b->ingresso.usati;
    if (n >= FINESTRA) {
      std::memcpy(finestra, b->ingresso.dati.get() + n - FINESTRA, FINESTRA);
      lunghezza_finestra = FINESTRA;
    } else if (n > 0) {
      // Only a last block can be short; kept exact all the same.
      const std::size_t tenuti = std::min(lunghezza_finestra, FINESTRA - n);
      std::memmove(finestra, finestra + lunghezza_finestra - tenuti, tenuti);
      std::memcpy(finestra + tenuti, b->ingresso.dati.get(), n);
      lunghezza_finestra = tenuti + n;
    }
    {
      std::lock_guard<std::mutex> l(m);
      da_fare.push_back(b.get());
    }
    in_volo.push_back(std::move(b));
    cv_lavoro.notify_one();
    if (!ultimo) corrente = prendi_blocco();
    for (;;) {
      const bool pieno = in_volo.size() >= massimo_in_volo;
      auto r = scarica_primo(pieno);
      if (!r) return r.errore_da_passare();
      if (!*r) break;
    }
    return {};
  }

  Esito scrivi_singolo(std::span<const std::uint8_t> dati, int flush) {
    z.next_in = const_cast<Bytef*>(dati.data());
    z.avail_in = static_cast<uInt>(dati.size());
    for (;;) {
      z.next_out = uscita.dati.get() + uscita.usati;
      z.avail_out = static_cast<uInt>(uscita.capacita - uscita.usati);
      const int r = deflate(&z, flush);
      uscita.usati = uscita.capacita - z.avail_out;
      if (r == Z_STREAM_ERROR) return fallisci(errore_gzip("deflate"));
      if (z.avail_out == 0) {
        PARVEX_PROPAGA(scrivi_sotto(uscita.dati.get(), uscita.usati));
        uscita.usati = 0;
        continue;
      }
      if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_in == 0) return {};
    }
  }
};

CompressoreGzip::CompressoreGzip(std::unique_ptr<Stato> s) : s_(std::move(s)) {}
CompressoreGzip::~CompressoreGzip() = default;

std::unique_ptr<CompressoreGzip> CompressoreGzip::crea(Scrittore& sotto, unsigned thread, std::size_t blocco) {
  auto s = std::make_unique<Stato>(sotto);
  s->blocco = std::max<std::size_t>(blocco, 2 * FINESTRA);
  if (thread == 0) thread = std::max(1u, std::thread::hardware_concurrency());
  if (thread > 1) {
    s->singolo = false;
    s->massimo_in_volo = 2 * static_cast<std::size_t>(thread) + 2;
    s->corrente = s->prendi_blocco();
    Stato* st = s.get();
    for (unsigned i = 0; i < thread; ++i) {
      try {
        s->lavoratori.emplace_back([st] { st->lavora(); });
      } catch (const std::exception&) {
        break;  // fewer threads than asked: the ones started do the work
      }
    }
    if (s->lavoratori.empty()) s->singolo = true;
  }
  if (s->singolo) {
    s->z_pronto = inizia_deflate(s->z) == Z_OK;
    if (!s->z_pronto) s->guasto = errore("gzip_errore", "deflateInit");
    s->uscita.riserva(USCITA_SINGOLO);
  }
  return std::unique_ptr<CompressoreGzip>(new CompressoreGzip(std::move(s)));
}

Esito CompressoreGzip::scrivi(std::span<const std::uint8_t> dati) {
  Stato& s = *s_;
  if (s.guasto) return *s.guasto;
  if (s.chiuso) return errore("gzip_errore", "scrittura dopo la chiusura");
  PARVEX_PROPAGA(s.assicura_intestazione());
  s.totale += dati.size();
  if (s.singolo) {
    // zlib counts in 32-bit units: feed large spans in slices.
    while (!dati.empty()) {
      const std::size_t n = std::min<std::size_t>(dati.size(), 1u << 30);
      s.crc = crc32(s.crc, dati.data(), static_cast<uInt>(n));
      PARVEX_PROPAGA(s.scrivi_singolo(dati.first(n), Z_NO_FLUSH));
      dati = dati.subspan(n);
    }
    return {};
  }
  while (!dati.empty()) {
    Buffer& in = s.corrente->ingresso;
    const std::size_t n = std::min(dati.size(), s.blocco - in.usati);
    std::memcpy(in.dati.get() + in.usati, dati.data(), n);
    in.usati += n;
    dati = dati.subspan(n);
    if (in.usati == s.blocco) PARVEX_PROPAGA(s.sottometti(false));
  }
  return {};
}

Esito CompressoreGzip::chiudi() {
  Stato& s = *s_;
  if (s.guasto) return *s.guasto;
  if (s.chiuso) return {};
  PARVEX_PROPAGA(s.assicura_intestazione());
  if (s.singolo) {
    PARVEX_PROPAGA(s.scrivi_singolo({}, Z_FINISH));
    PARVEX_PROPAGA(s.scrivi_sotto(s.uscita.dati.get(), s.uscita.usati));
    s.uscita.usati = 0;
  } else {
    PARVEX_PROPAGA(s.sottometti(true));
    while (!s.in_volo.empty()) {
      auto r = s.scarica_primo(true);
      if (!r) return r.errore_da_passare();
    }
  }
  std::uint8_t coda[8];
  le32(coda, static_cast<std::uint32_t>(s.crc));
  le32(coda + 4, static_cast<std::uint32_t>(s.totale));
  PARVEX_PROPAGA(s.scrivi_sotto(coda, sizeof coda));
  s.chiuso = true;
  return {};
}

unsigned CompressoreGzip::thread_attivi() const {
  return s_->singolo ? 0 : static_cast<unsigned>(s_->lavoratori.size());
}

// ------------------------------------------------------------- reading

struct DecompressoreGzip::Stato {
  explicit Stato(Lettore& l) : sotto(l), motore(InflateGzip::crea()), ingresso(DIMENSIONE_LETTURA) {}

  Lettore& sotto;
  std::unique_ptr<InflateGzip> motore;
  bool finito = false;
  bool fine_sotto = false;
  std::optional<Errore> guasto;
  std::vector<std::uint8_t> ingresso;
  std::size_t inizio = 0, fine = 0;  // the input not yet taken by the engine

  Risultato<std::size_t> fallisci(Errore e) {
    guasto = e;
    return e;
  }
};

DecompressoreGzip::DecompressoreGzip(Lettore& sotto) : s_(std::make_unique<Stato>(sotto)) {}
DecompressoreGzip::~DecompressoreGzip() = default;

Risultato<std::size_t> DecompressoreGzip::leggi(std::span<std::uint8_t> dati) {
  Stato& s = *s_;
  if (s.guasto) return *s.guasto;
  if (s.finito || dati.empty()) return std::size_t{0};
  const auto uscita = dati.first(std::min<std::size_t>(dati.size(), 1u << 30));
  for (;;) {
    const auto p = s.motore->passo(std::span<const std::uint8_t>(s.ingresso.data() + s.inizio, s.fine - s.inizio),
                                   uscita);
    s.inizio += p.consumati;
    switch (p.stato) {
      case InflateGzip::Stato::fine:
        s.finito = true;
        return p.prodotti;
      case InflateGzip::Stato::corrotto:
        return s.fallisci(errore("gzip_corrotto", p.messaggio));
      case InflateGzip::Stato::errore:
        return s.fallisci(errore("gzip_errore", p.messaggio));
      case InflateGzip::Stato::avanti:
        break;
    }
    if (p.prodotti > 0) return p.prodotti;
    if (s.inizio < s.fine) {
      if (p.consumati == 0) return s.fallisci(errore("gzip_errore", "inflate bloccato"));
      continue;
    }
    // The engine wants more input.
    if (s.fine_sotto) return s.fallisci(errore("gzip_troncato", "il flusso finisce prima della coda del membro"));
    auto n = s.sotto.leggi(s.ingresso);
    if (!n) return s.fallisci(n.errore_da_passare());
    if (*n == 0) s.fine_sotto = true;
    s.inizio = 0;
    s.fine = *n;
  }
}

}  // namespace parvex::strati
