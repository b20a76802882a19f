/*
 * Writes and reads a gzip member over another stream. Compression frames raw deflate with a
 * header, sent before the first data, and a trailer built from the running checksum and length;
 * the deflate itself comes from one zlib stream or, where workers started, from the parallel form.
 * Reading on one thread passes input from a refillable buffer to an inflate engine until it yields
 * bytes, ends or fails; with more threads it goes to the parallel reader. The first failure is
 * kept and returned again by later calls.
 */
#include "strati/gzip.h"

#include "comune/fili.h"
#include "strati/gzip_parallelo.h"
#include "strati/motore_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parvex::strati {

namespace {

constexpr int LIVELLO = 1;
constexpr std::size_t USCITA_SINGOLO = 128 * 1024;   // output buffer of the single stream

// Lowest byte first, as the gzip trailer needs whatever the machine's own order: 0x01020304 is
// stored as 04 03 02 01.
void le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

int inizia_deflate(z_stream& z) {
  std::memset(&z, 0, sizeof z);
  // Raw deflate: the gzip header and trailer are ours.
  return deflateInit2(&z, LIVELLO, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

using Buffer = BufferDeflate;

// Lent bytes fewer than this are copied at once: holding them costs more.
constexpr std::size_t PRESTITO_MINIMO = 4096;

}  // namespace

// The plain single stream, and the parallel form where it runs.
struct CompressoreGzip::Stato : UscitaGzip {
  explicit Stato(Scrittore& s) : UscitaGzip(s) {}
  ~Stato() {
    if (z_pronto) deflateEnd(&z);
  }

  bool intestazione_scritta = false;
  bool chiuso = false;
  std::uint64_t totale = 0;

  // The plain single stream.
  z_stream z{};
  bool z_pronto = false;
  Buffer uscita;

  // The parallel form (gzip_parallelo.cpp), where workers started.
  std::unique_ptr<CompressioneParallela> parallelo;

  Esito assicura_intestazione() {
    if (intestazione_scritta) return {};
    // Set before the write, so the header is attempted once at most, even if that write fails.
    intestazione_scritta = true;
    return scrivi_sotto(INTESTAZIONE_GZIP, sizeof INTESTAZIONE_GZIP);
  }

  // Runs deflate until the input is consumed or, with Z_FINISH, until the stream ends. Compressed
  // bytes gather in `uscita` across calls and go below only when it is full; chiudi sends the
  // remainder.
  Esito scrivi_singolo(std::span<const std::uint8_t> dati, int flush) {
    z.next_in = const_cast<Bytef*>(dati.data());
    z.avail_in = static_cast<uInt>(dati.size());
    for (;;) {
      z.next_out = uscita.dati.get() + uscita.usati;
      z.avail_out = static_cast<uInt>(uscita.capacita - uscita.usati);
      const int r = deflate(&z, flush);
      uscita.usati = uscita.capacita - z.avail_out;
      if (r == Z_STREAM_ERROR) return fallisci(errore_gzip("deflate"));
      // Checked before the exit test: a full buffer may mean that deflate still holds output, so
      // it is emptied and deflate called again even with no input left. Should that extra call
      // find nothing to do, zlib's Z_BUF_ERROR is harmless and the loop ends normally.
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
  // A block is never smaller than two windows, whatever the caller asks for.
  blocco = std::max<std::size_t>(blocco, 2 * FINESTRA_GZIP);
  if (thread == 0) thread = fili::compressione();
  if (thread > 1) s->parallelo = CompressioneParallela::avvia(*s, thread, blocco);
  // Reached with one thread, or when the parallel form did not start. A failed deflateInit is kept
  // in `guasto`, so the caller learns of it from the first write or from chiudi.
  if (!s->parallelo) {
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
  if (!s.parallelo) {
    // zlib counts in 32-bit units: feed large spans in slices.
    while (!dati.empty()) {
      // A 2.5 GiB span goes in as slices of 1, 1 and 0.5 GiB, each checksummed just before it is
      // compressed.
      const std::size_t n = std::min<std::size_t>(dati.size(), 1u << 30);
      s.crc = crc32(s.crc, dati.data(), static_cast<uInt>(n));
      PARVEX_PROPAGA(s.scrivi_singolo(dati.first(n), Z_NO_FLUSH));
      dati = dati.subspan(n);
    }
    return {};
  }
  return s.parallelo->scrivi(dati);
}

Esito CompressoreGzip::presta(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) {
  Stato& s = *s_;
  // Without workers, a guard or enough bytes, the data takes the ordinary path; scrivi then makes
  // its own checks and counts the bytes, so nothing is counted twice.
  if (!s.parallelo || dati.size() < PRESTITO_MINIMO || !custode) return scrivi(dati);
  if (s.guasto) return *s.guasto;
  if (s.chiuso) return errore("gzip_errore", "scrittura dopo la chiusura");
  PARVEX_PROPAGA(s.assicura_intestazione());
  s.totale += dati.size();
  return s.parallelo->presta(dati, custode);
}

Esito CompressoreGzip::chiudi() {
  Stato& s = *s_;
  if (s.guasto) return *s.guasto;
  // A second close succeeds without writing another trailer.
  if (s.chiuso) return {};
  PARVEX_PROPAGA(s.assicura_intestazione());
  if (!s.parallelo) {
    // Z_FINISH returns with the last compressed bytes still in `uscita`; they must go below before
    // the trailer.
    PARVEX_PROPAGA(s.scrivi_singolo({}, Z_FINISH));
    PARVEX_PROPAGA(s.scrivi_sotto(s.uscita.dati.get(), s.uscita.usati));
    s.uscita.usati = 0;
  } else {
    PARVEX_PROPAGA(s.parallelo->chiudi());
  }
  std::uint8_t coda[8];
  le32(coda, static_cast<std::uint32_t>(s.crc));
  // The length is kept modulo 2^32, as gzip defines it: 5 GiB (5368709120 bytes) is stored as
  // 1073741824.
  le32(coda + 4, static_cast<std::uint32_t>(s.totale));
  PARVEX_PROPAGA(s.scrivi_sotto(coda, sizeof coda));
  s.chiuso = true;
  return {};
}

unsigned CompressoreGzip::thread_attivi() const {
  return s_->parallelo ? s_->parallelo->thread_attivi() : 0;
}

// ------------------------------------------------------------- reading

Risultato<std::size_t> InOrdine::leggi(FonteGzip& fonte, std::span<std::uint8_t> uscita) {
  for (;;) {
    const auto ingresso = fonte.resto();
    const auto p = motore->passo(ingresso, uscita);
    // Consumed input is released before the outcome is examined, so the source stands just past
    // the bytes the engine used, even when the member has ended.
    fonte.presi(p.consumati);
    switch (p.stato) {
      case InflateGzip::Stato::fine: finito = true; return p.prodotti;
      case InflateGzip::Stato::corrotto: return fallisci(errore("gzip_corrotto", p.messaggio));
      case InflateGzip::Stato::errore: return fallisci(errore("gzip_errore", p.messaggio));
      case InflateGzip::Stato::avanti: break;
    }
    if (p.prodotti > 0) return p.prodotti;
    if (p.consumati < ingresso.size()) {
      // Input at hand, yet nothing consumed or produced: another pass would change nothing, so
      // this fails instead of looping for ever.
      if (p.consumati == 0) return fallisci(errore("gzip_errore", "inflate bloccato"));
      continue;
    }
    // The engine wants more input.
    if (fine_sotto) return fallisci(errore("gzip_troncato", "il flusso finisce prima della coda del membro"));
    auto a = fonte.altro();
    if (!a) return fallisci(a.errore_da_passare());
    // The engine gets one more pass with no input, to hand out what it may still hold; only if
    // that yields nothing and the member has not ended is the stream reported as truncated.
    if (!*a) fine_sotto = true;
  }
}

namespace {

// Input read from the layer below, DIMENSIONE_LETTURA at a time.
class FonteDiretta final : public FonteGzip {
 public:
  explicit FonteDiretta(Lettore& sotto) : sotto_(sotto), buf_(DecompressoreGzip::DIMENSIONE_LETTURA) {}
  std::span<const std::uint8_t> resto() override { return {buf_.data() + inizio_, fine_ - inizio_}; }
  void presi(std::size_t n) override { inizio_ += n; }
  Risultato<bool> altro() override {
    // Overwrites the buffer from its start, so it may be called only once resto() is empty, as
    // InOrdine::leggi does; otherwise unread bytes would be lost.
    auto n = sotto_.leggi(buf_);
    if (!n) return n.errore_da_passare();
    inizio_ = 0;
    fine_ = *n;
    return *n > 0;
  }
  Risultato<std::size_t> leggi_sotto(std::span<std::uint8_t> d) { return sotto_.leggi(d); }

 private:
  Lettore& sotto_;
  std::vector<std::uint8_t> buf_;
  std::size_t inizio_ = 0, fine_ = 0;
};

}  // namespace

struct DecompressoreGzip::Stato {
  explicit Stato(Lettore& l) : fonte(l) { gonfia.motore = InflateGzip::crea(); }
  FonteDiretta fonte;
  InOrdine gonfia;
};

DecompressoreGzip::DecompressoreGzip(Lettore& sotto, unsigned thread) {
  if (thread > 1) {
    p_ = DecompressioneParallela::avvia(sotto, thread);
  } else {
    s_ = std::make_unique<Stato>(sotto);
  }
}

DecompressoreGzip::~DecompressoreGzip() = default;

Risultato<std::size_t> DecompressoreGzip::leggi(std::span<std::uint8_t> dati) {
  if (p_) return p_->leggi(dati);
  Stato& s = *s_;
  if (s.gonfia.guasto) return *s.gonfia.guasto;
  // An empty request must stop here: with no room for output the engine could make no progress,
  // and that would be taken for a failure.
  if (s.gonfia.finito || dati.empty()) return std::size_t{0};
  return s.gonfia.leggi(s.fonte, dati.first(std::min<std::size_t>(dati.size(), 1u << 30)));
}

// Reads the layer below to its end and discards the bytes, so that an error lying after the gzip
// member is still reported. Nothing is left to do if inflating already met that end.
Esito DecompressoreGzip::leggi_resto() {
  if (p_) return p_->leggi_resto();
  if (s_->gonfia.fine_sotto) return {};
  std::vector<std::uint8_t> scarto(64 * 1024);
  for (;;) {
    auto n = s_->fonte.leggi_sotto(scarto);
    if (!n) return n.errore_da_passare();
    if (*n == 0) return {};
  }
}

}  // namespace parvex::strati
