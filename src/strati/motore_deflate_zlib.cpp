#include <zlib.h>

#include <algorithm>

#include "strati/motore_deflate.h"

namespace parvex::strati {

namespace {

// The detail of damaged input in the program's own words, the same with
// either engine and on either way through a member (whole, or its raw
// deflate data from a block boundary and its trailer checked apart). zlib's
// texts for the gzip wrapper are told apart; every other one is the deflate
// data's.
std::string dettaglio_guasto(const char* msg) {
  const std::string m = msg ? msg : "";
  if (m == "incorrect data check" || m == "incorrect length check") return InflateGrezzo::coda_errata(true);
  if (m == "incorrect header check" || m == "unknown header flags set" || m == "header crc mismatch")
    return "intestazione gzip non valida";
  if (m == "unknown compression method") return "metodo di compressione sconosciuto";
  return "dati deflate non validi";
}

// One inflate() call on a stream its owner has set up, told in the terms
// of the owner's step (a gzip member's or a raw piece's: the same fields).
template <typename Passo>
Passo passo_inflate(z_stream& z, bool pronto, std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) {
  using Stato = decltype(Passo::stato);
  Passo p;
  if (!pronto) {
    p.stato = Stato::errore;
    p.messaggio = "inflateInit";
    return p;
  }
  z.next_in = const_cast<Bytef*>(ingresso.data());
  z.avail_in = static_cast<uInt>(ingresso.size());
  z.next_out = uscita.data();
  z.avail_out = static_cast<uInt>(uscita.size());
  const int r = inflate(&z, Z_NO_FLUSH);
  p.consumati = ingresso.size() - z.avail_in;
  p.prodotti = uscita.size() - z.avail_out;
  switch (r) {
    case Z_STREAM_END:
      p.stato = Stato::fine;
      break;
    case Z_OK:
    case Z_BUF_ERROR:
      break;
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
      p.stato = Stato::corrotto;
      p.messaggio = dettaglio_guasto(z.msg);
      break;
    case Z_MEM_ERROR:
      p.stato = Stato::errore;
      p.messaggio = "memoria insufficiente";
      break;
    default:
      p.stato = Stato::errore;
      p.messaggio = "inflate";
  }
  return p;
}

class DeflateZlib final : public DeflateBlocchi {
 public:
  DeflateZlib() {
    std::memset(&z_, 0, sizeof z_);
    // Raw deflate: the gzip header and trailer are the writer's.
    pronto_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateZlib() override {
    if (pronto_) deflateEnd(&z_);
  }

  std::string comprimi(std::span<const std::uint8_t> dizionario, std::span<const std::uint8_t> ingresso,
                       bool ultimo, BufferDeflate& uscita) override {
    uscita.usati = 0;
    if (!pronto_) return "deflate non inizializzato";
    if (deflateReset(&z_) != Z_OK) return "deflateReset";
    if (!dizionario.empty() &&
        deflateSetDictionary(&z_, dizionario.data(), static_cast<uInt>(dizionario.size())) != Z_OK)
      return "deflateSetDictionary";
    uscita.riserva(deflateBound(&z_, ingresso.size()) + 64);
    z_.next_in = const_cast<Bytef*>(ingresso.data());
    z_.avail_in = static_cast<uInt>(ingresso.size());
    const int flush = ultimo ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z_.next_out = uscita.dati.get() + uscita.usati;
      z_.avail_out = static_cast<uInt>(uscita.capacita - uscita.usati);
      const int r = deflate(&z_, flush);
      uscita.usati = uscita.capacita - z_.avail_out;
      if (r == Z_STREAM_ERROR) return "deflate";
      const bool finito = ultimo ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0);
      if (finito) return {};
      if (z_.avail_out == 0) uscita.riserva(uscita.capacita * 2);
    }
  }

 private:
  z_stream z_;
  bool pronto_ = false;
};

class InflateZlib final : public InflateGzip {
 public:
  InflateZlib() {
    std::memset(&z_, 0, sizeof z_);
    // 16 + 15: a gzip wrapper (header, CRC-32 and size checked by zlib).
    pronto_ = inflateInit2(&z_, 16 + 15) == Z_OK;
  }
  ~InflateZlib() override {
    if (pronto_) inflateEnd(&z_);
  }

  Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) override {
    return passo_inflate<Passo>(z_, pronto_, ingresso, uscita);
  }

 private:
  z_stream z_;
  bool pronto_ = false;
};

class InflateGrezzoZlib final : public InflateGrezzo {
 public:
  explicit InflateGrezzoZlib(std::span<const std::uint8_t> dizionario) {
    std::memset(&z_, 0, sizeof z_);
    pronto_ = inflateInit2(&z_, -15) == Z_OK;
    if (pronto_ && !dizionario.empty())
      pronto_ = inflateSetDictionary(&z_, dizionario.data(), static_cast<uInt>(dizionario.size())) == Z_OK;
  }
  ~InflateGrezzoZlib() override { inflateEnd(&z_); }

  Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) override {
    Passo p = passo_inflate<Passo>(z_, pronto_, ingresso, uscita);
    if (pronto_) spazio_finito_ = z_.avail_out == 0;
    return p;
  }

  // zlib stops at the end of the deflate data: nothing after it is taken.
  std::span<const std::uint8_t> dopo_la_fine() const override { return {}; }

  bool tra_i_blocchi() const override {
    // data_type: the bits held, +64 in the final block, +128 waiting for a
    // block's header. With room left in the output nothing is held back.
    return pronto_ && z_.avail_in == 0 && !spazio_finito_ && (z_.data_type & 128) != 0 && (z_.data_type & 64) == 0 &&
           (z_.data_type & 63) == 0;
  }

 private:
  z_stream z_;
  bool pronto_ = false;
  bool spazio_finito_ = false;
};

}  // namespace

std::unique_ptr<InflateGzip> InflateGzip::crea() { return std::make_unique<InflateZlib>(); }

std::unique_ptr<InflateGrezzo> InflateGrezzo::crea(std::span<const std::uint8_t> dizionario) {
  return std::make_unique<InflateGrezzoZlib>(dizionario);
}

std::string InflateGrezzo::coda_errata(bool) { return "CRC-32 o dimensione non corrispondono"; }

std::unique_ptr<DeflateBlocchi> DeflateBlocchi::crea() { return std::make_unique<DeflateZlib>(); }

std::uint32_t crc32_gzip(std::uint32_t crc, const std::uint8_t* dati, std::size_t n) {
  uLong c = crc;
  while (n > 0) {
    const std::size_t k = std::min<std::size_t>(n, 1u << 30);
    c = crc32(c, dati, static_cast<uInt>(k));
    dati += k;
    n -= k;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace parvex::strati
