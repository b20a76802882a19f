/*
 * Backs the engine interface with igzip: blocks are compressed to raw deflate, gzip members or raw
 * pieces are inflated step by step, and gzip's CRC-32 is computed. The compressor restarts its
 * stream for each block, so blocks are linked only through the dictionary the caller passes. The
 * inflaters keep igzip's state between steps, so input must come in stream order, with unconsumed
 * bytes offered again. Each step points that state at the caller's buffers and derives the amounts
 * used from what is left of them.
 */
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "strati/motore_deflate.h"

namespace parvex::strati {

namespace {

class DeflateIsal final : public DeflateBlocchi {
 public:
  // The buffer's size goes with level 2: change it together with z_.level in comprimi.
  DeflateIsal() : livello_(ISAL_DEF_LVL2_DEFAULT) { isal_deflate_init(&z_); }

  std::string comprimi(std::span<const std::uint8_t> dizionario, std::span<const std::uint8_t> ingresso,
                       bool ultimo, BufferDeflate& uscita) override {
    uscita.usati = 0;
    // Resets the whole stream, so every setting below has to come after it.
    isal_deflate_init(&z_);
    // igzip's level 2 compresses as zlib's level 1 does (level 1 gives about
    // 2% more on binaries) at nearly the speed of its level 1.
    z_.level = 2;
    z_.level_buf = livello_.data();
    z_.level_buf_size = static_cast<std::uint32_t>(livello_.size());
    z_.gzip_flag = IGZIP_DEFLATE;  // raw deflate: the header and trailer are the writer's
    z_.flush = ultimo ? NO_FLUSH : SYNC_FLUSH;
    z_.end_of_stream = ultimo ? 1 : 0;
    if (!dizionario.empty() &&
        isal_deflate_set_dict(&z_, const_cast<std::uint8_t*>(dizionario.data()),
                              static_cast<std::uint32_t>(dizionario.size())) != COMP_OK)
      return "isal_deflate_set_dict";
    // Incompressible input comes out as stored blocks: a little over its size.
    uscita.riserva(ingresso.size() + ingresso.size() / 64 + 1024);
    z_.next_in = const_cast<std::uint8_t*>(ingresso.data());
    z_.avail_in = static_cast<std::uint32_t>(ingresso.size());
    for (;;) {
      // Recomputed on each turn, since riserva may have moved the bytes to a new allocation. For
      // 64000 bytes of input the reservation is 64000 + 1000 + 1024 = 66024.
      z_.next_out = uscita.dati.get() + uscita.usati;
      z_.avail_out = static_cast<std::uint32_t>(uscita.capacita - uscita.usati);
      const int r = isal_deflate(&z_);
      uscita.usati = uscita.capacita - z_.avail_out;
      if (r != COMP_OK) return "isal_deflate " + std::to_string(r);
      // Used-up input is not enough: the end of the flush may still be waiting for room. Back at
      // ZSTATE_NEW_HDR it has all been written; the last block must reach ZSTATE_END instead.
      const bool finito = ultimo ? z_.internal_state.state == ZSTATE_END
                                 : z_.avail_in == 0 && z_.internal_state.state == ZSTATE_NEW_HDR;
      if (finito) return {};
      if (z_.avail_out == 0) uscita.riserva(uscita.capacita * 2);
    }
  }

 private:
  isal_zstream z_{};
  std::vector<std::uint8_t> livello_;
};

class InflateIsal final : public InflateGzip {
 public:
  InflateIsal() : s_(std::make_unique<inflate_state>()) {
    isal_inflate_init(s_.get());
    // Set after the init, which clears it.
    s_->crc_flag = ISAL_GZIP;  // the header parsed, CRC-32 and size checked
  }

  Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) override {
    Passo p;
    s_->next_in = const_cast<std::uint8_t*>(ingresso.data());
    s_->avail_in = static_cast<std::uint32_t>(ingresso.size());
    s_->next_out = uscita.data();
    s_->avail_out = static_cast<std::uint32_t>(uscita.size());
    const int r = isal_inflate(s_.get());
    p.consumati = ingresso.size() - s_->avail_in;
    p.prodotti = uscita.size() - s_->avail_out;
    // ISAL_NEED_DICT is a positive code, so the sign test alone would let it through.
    if (r < 0 || r == ISAL_NEED_DICT) {
      p.stato = Stato::corrotto;
      switch (r) {
        case ISAL_INVALID_WRAPPER: p.messaggio = "intestazione gzip non valida"; break;
        case ISAL_UNSUPPORTED_METHOD: p.messaggio = "metodo di compressione sconosciuto"; break;
        case ISAL_INCORRECT_CHECKSUM: p.messaggio = "CRC-32 o dimensione non corrispondono"; break;
        default: p.messaggio = "dati deflate non validi";
      }
    } else if (s_->block_state == ISAL_BLOCK_FINISH) {
      p.stato = Stato::fine;
    }
    return p;
  }

 private:
  std::unique_ptr<inflate_state> s_;
};

class InflateGrezzoIsal final : public InflateGrezzo {
 public:
  explicit InflateGrezzoIsal(std::span<const std::uint8_t> dizionario) : s_(std::make_unique<inflate_state>()) {
    isal_inflate_init(s_.get());
    s_->crc_flag = ISAL_DEFLATE;
    // A refused dictionary is remembered here and reported by passo, which then consumes nothing.
    if (!dizionario.empty() && isal_inflate_set_dict(s_.get(), const_cast<std::uint8_t*>(dizionario.data()),
                                                     static_cast<std::uint32_t>(dizionario.size())) != ISAL_DECOMP_OK)
      guasto_ = true;
  }

  Passo passo(std::span<const std::uint8_t> ingresso, std::span<std::uint8_t> uscita) override {
    Passo p;
    if (guasto_) {
      p.stato = Stato::errore;
      p.messaggio = "isal_inflate_set_dict";
      return p;
    }
    s_->next_in = const_cast<std::uint8_t*>(ingresso.data());
    s_->avail_in = static_cast<std::uint32_t>(ingresso.size());
    s_->next_out = uscita.data();
    s_->avail_out = static_cast<std::uint32_t>(uscita.size());
    const int r = isal_inflate(s_.get());
    p.consumati = ingresso.size() - s_->avail_in;
    p.prodotti = uscita.size() - s_->avail_out;
    // Kept for tra_i_blocchi, which must know whether the last step left input untaken.
    rimasti_ = s_->avail_in;
    if (r < 0 || r == ISAL_NEED_DICT) {
      p.stato = Stato::corrotto;
      p.messaggio = "dati deflate non validi";
    } else if (s_->block_state == ISAL_BLOCK_FINISH && !finito_) {
      // finito_ keeps a later call from extracting the extra bytes again.
      p.stato = Stato::fine;
      finito_ = true;
      // The bit buffer holds what follows the final block: the rest of its
      // last byte, then whole bytes of what comes after it.
      const int resto = s_->read_in_length % 8;
      // Deflate fills bytes from the lowest bit, so the earliest data is lowest. With 21 bits
      // held, 5 are dropped and the other 16 give 2 bytes; 64 bits at most fill the 8 of oltre_.
      std::uint64_t v = resto ? s_->read_in >> resto : s_->read_in;
      n_oltre_ = static_cast<std::size_t>(s_->read_in_length / 8);
      for (std::size_t i = 0; i < n_oltre_; ++i, v >>= 8) oltre_[i] = static_cast<std::uint8_t>(v);
    }
    return p;
  }

  // The span points into this object and is empty until `fine`.
  std::span<const std::uint8_t> dopo_la_fine() const override { return {oltre_.data(), n_oltre_}; }

  bool tra_i_blocchi() const override {
    // The last three tests cover output already decoded but not delivered: igzip's internal
    // buffer, an interrupted match copy and literals that did not fit.
    return rimasti_ == 0 && s_->block_state == ISAL_BLOCK_NEW_HDR && s_->read_in_length == 0 && s_->bfinal == 0 &&
           s_->tmp_out_valid == s_->tmp_out_processed && s_->copy_overflow_length == 0 && s_->write_overflow_len == 0;
  }

 private:
  std::unique_ptr<inflate_state> s_;
  std::size_t rimasti_ = 0;
  bool guasto_ = false;
  bool finito_ = false;
  std::array<std::uint8_t, 8> oltre_{};
  std::size_t n_oltre_ = 0;
};

}  // namespace

std::unique_ptr<InflateGzip> InflateGzip::crea() { return std::make_unique<InflateIsal>(); }

std::unique_ptr<InflateGrezzo> InflateGrezzo::crea(std::span<const std::uint8_t> dizionario) {
  return std::make_unique<InflateGrezzoIsal>(dizionario);
}

// The argument is ignored because igzip has one code for both mismatches; the text must equal the
// one in InflateIsal::passo.
std::string InflateGrezzo::coda_errata(bool) { return "CRC-32 o dimensione non corrispondono"; }

std::unique_ptr<DeflateBlocchi> DeflateBlocchi::crea() { return std::make_unique<DeflateIsal>(); }

std::uint32_t crc32_gzip(std::uint32_t crc, const std::uint8_t* dati, std::size_t n) {
  while (n > 0) {
    // Each piece's CRC seeds the next, so 2.5 GiB goes as 1, 1 and 0.5 GiB with the same result as
    // one pass.
    const std::size_t k = std::min<std::size_t>(n, 1u << 30);
    crc = crc32_gzip_refl(crc, dati, k);
    dati += k;
    n -= k;
  }
  return crc;
}

}  // namespace parvex::strati
