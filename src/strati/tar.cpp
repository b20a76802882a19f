#include "strati/tar.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comune/utf8.h"

namespace parvex::strati {

namespace {

// Offsets and sizes of the header fields used here.
constexpr std::size_t NOME = 0, L_NOME = 100;
constexpr std::size_t MODO = 100;
constexpr std::size_t UID = 108, GID = 116;
constexpr std::size_t DIMENSIONE = 124, L_NUMERO = 12;
constexpr std::size_t MTIME = 136;
constexpr std::size_t CHKSUM = 148, L_CHKSUM = 8;
constexpr std::size_t TIPO = 156;
constexpr std::size_t LINK = 157, L_LINK = 100;
constexpr std::size_t MAGIA = 257;
constexpr std::size_t VERSIONE = 263;
constexpr std::size_t PREFISSO = 345, L_PREFISSO = 155;

constexpr std::string_view NOME_LUNGO_GNU = "././@LongLink";

// Longest long-name record and pax extended header accepted: a damaged size
// field must not make the reader allocate without bound.
constexpr std::uint64_t MASSIMO_NOME_LUNGO = 1u << 20;
constexpr std::uint64_t MASSIMO_PAX = 8u << 20;

const std::uint8_t ZERI[BLOCCO_TAR] = {};

std::uint64_t padding_di(std::uint64_t n) { return (BLOCCO_TAR - n % BLOCCO_TAR) % BLOCCO_TAR; }

void scrivi_ottale(std::uint8_t* campo, std::size_t cifre, std::uint64_t v) {
  for (std::size_t i = cifre; i-- > 0;) {
    campo[i] = static_cast<std::uint8_t>('0' + (v & 7));
    v >>= 3;
  }
  campo[cifre] = 0;
}

// A 12-byte number field: 11 octal digits and NUL, or GNU base 256 (first
// byte 0x80, the value big-endian in the other 11) when it does not fit.
void scrivi_numero(std::uint8_t* campo, std::uint64_t v) {
  if (v <= MASSIMO_OTTALE_TAR) {
    scrivi_ottale(campo, L_NUMERO - 1, v);
    return;
  }
  std::memset(campo, 0, L_NUMERO);
  campo[0] = 0x80;
  for (std::size_t i = L_NUMERO - 1; i >= 1 && v; --i) {
    campo[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// The header's unsigned sum, the checksum field counted as blanks. The
// block is taken eight bytes a word, each word's bytes added in pairs into
// four 16-bit sums (64 words of 2 x 255 at most: no sum overflows), which
// the compiler turns into wide adds. The writer sums a header whose field
// is still zeros, the reader one that holds the sum.
std::uint32_t somma_senza_segno(const std::uint8_t* h) {
  constexpr std::uint64_t PARI = 0x00FF00FF00FF00FFull;
  std::uint64_t somme = 0;
  for (std::size_t i = 0; i < BLOCCO_TAR; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, h + i, sizeof w);
    somme += (w & PARI) + ((w >> 8) & PARI);
  }
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u += static_cast<std::uint32_t>((somme >> (16 * k)) & 0xFFFF);
  for (std::size_t i = CHKSUM; i < CHKSUM + L_CHKSUM; ++i) u -= h[i];
  return u + L_CHKSUM * ' ';
}

struct Numero {
  std::uint64_t valore = 0;
  bool negativo = false;
};

// Eight bytes that are all octal digits, as the number they spell (the
// first the highest), or nullopt. The bytes are one word: each is a digit
// when its top five bits are those of '0'; the digits' three bits are then
// put together in pairs, fours and the whole eight.
std::optional<std::uint64_t> otto_cifre_ottali(const std::uint8_t* p) {
  std::uint64_t w = 0;
  for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  if ((w & 0xF8F8F8F8F8F8F8F8ull) != 0x3030303030303030ull) return std::nullopt;
  w &= 0x0707070707070707ull;
  // The lower byte of each pair is the earlier, higher digit.
  w = ((w & 0x00FF00FF00FF00FFull) << 3) | ((w >> 8) & 0x00FF00FF00FF00FFull);
  w = ((w & 0x0000FFFF0000FFFFull) << 6) | ((w >> 16) & 0x0000FFFF0000FFFFull);
  return ((w & 0xFFFFFFFFull) << 12) | (w >> 32);
}

// Reads an octal field (leading blanks, digits, ended by blank or NUL) or a
// base-256 one (first byte with the top bit set; two's complement).
std::optional<Numero> leggi_numero(const std::uint8_t* campo, std::size_t n) {
  Numero r;
  if (campo[0] & 0x80) {
    // Bit 6 of the first byte is the sign; only the value's sign matters
    // for a negative number (a time before 1970, or a bad size).
    r.negativo = (campo[0] & 0x40) != 0;
    if (r.negativo) return r;
    std::uint64_t v = campo[0] & 0x3F;
    for (std::size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;  // beyond 64 bits
      v = (v << 8) | campo[i];
    }
    r.valore = v;
    return r;
  }
  // The usual field, digits up to its last byte and that byte NUL or a
  // blank, read eight digits at a time: a byte that is not a digit leaves
  // the general reading below to answer.
  if (n >= 2 && (campo[n - 1] == 0 || campo[n - 1] == ' ')) {
    std::uint64_t v = 0;
    bool cifre = true;
    std::size_t i = 0;
    for (; i + 8 < n && cifre; i += 8) {
      const auto otto = otto_cifre_ottali(campo + i);
      cifre = otto.has_value();
      v = (v << 24) | otto.value_or(0);
    }
    for (; i + 1 < n && cifre; ++i) {
      const unsigned d = static_cast<unsigned>(campo[i]) - '0';
      cifre = d < 8;
      v = (v << 3) | (d & 7);
    }
    if (cifre) {
      r.valore = v;
      return r;
    }
  }
  std::size_t i = 0;
  while (i < n && campo[i] == ' ') ++i;
  std::uint64_t v = 0;
  for (; i < n && campo[i] != 0 && campo[i] != ' '; ++i) {
    if (campo[i] < '0' || campo[i] > '7') return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(campo[i] - '0');
  }
  for (; i < n; ++i)
    if (campo[i] != 0 && campo[i] != ' ') return std::nullopt;
  r.valore = v;
  return r;
}

std::string testo_campo(const std::uint8_t* campo, std::size_t n) {
  const auto* fine = std::find(campo, campo + n, std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(campo), static_cast<std::size_t>(fine - campo));
}

// The same into `uscita`, whose memory is used again.
void assegna_campo(std::string& uscita, const std::uint8_t* campo, std::size_t n) {
  const auto* fine = std::find(campo, campo + n, std::uint8_t{0});
  uscita.assign(reinterpret_cast<const char*>(campo), static_cast<std::size_t>(fine - campo));
}

std::optional<std::uint64_t> decimale(std::string_view t) {
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The pax keys this reader applies.
struct EstesoPax {
  std::optional<std::string> percorso, collegamento;
  std::optional<std::uint64_t> dimensione, mtime;
};

// Records "LEN KEY=VALUE\n", LEN counting the whole record.
bool interpreta_pax(std::string_view t, EstesoPax& pax) {
  while (!t.empty()) {
    const auto spazio = t.find(' ');
    if (spazio == std::string_view::npos) return false;
    const auto lunghezza = decimale(t.substr(0, spazio));
    if (!lunghezza || *lunghezza <= spazio + 1 || *lunghezza > t.size()) return false;
    std::string_view record = t.substr(0, static_cast<std::size_t>(*lunghezza));
    t.remove_prefix(static_cast<std::size_t>(*lunghezza));
    if (record.back() != '\n') return false;
    record = record.substr(spazio + 1, record.size() - spazio - 2);
    const auto uguale = record.find('=');
    if (uguale == std::string_view::npos) return false;
    const std::string_view chiave = record.substr(0, uguale), valore = record.substr(uguale + 1);
    if (chiave == "path") {
      pax.percorso = std::string(valore);
    } else if (chiave == "linkpath") {
      pax.collegamento = std::string(valore);
    } else if (chiave == "size") {
      pax.dimensione = decimale(valore);
      if (!pax.dimensione) return false;
    } else if (chiave == "mtime") {
      // Seconds with an optional fraction; a time before 1970 counts as 0.
      if (!valore.empty() && valore[0] == '-') {
        pax.mtime = 0;
      } else {
        pax.mtime = decimale(valore.substr(0, valore.find('.')));
        if (!pax.mtime) return false;
      }
    }
  }
  return true;
}

Errore voce_illeggibile(const std::string& dettaglio) { return errore("voce_illeggibile", dettaglio); }

// The header block at `p`, all of its 512 bytes (intestazione_tar).
void scrivi_intestazione(std::uint8_t* p, std::string_view nome_campo, std::uint64_t dimensione, std::uint64_t mtime,
                         char tipo) {
  std::memset(p, 0, BLOCCO_TAR);
  std::memcpy(p + NOME, nome_campo.data(), std::min(nome_campo.size(), L_NOME));
  std::memcpy(p + MODO, tipo == '5' ? "0000755" : "0000644", 8);
  if (tipo == 'L' || tipo == 'K') {
    std::memcpy(p + UID, "0000000", 8);
    std::memcpy(p + GID, "0000000", 8);
  }
  scrivi_numero(p + DIMENSIONE, dimensione);
  scrivi_numero(p + MTIME, mtime);
  p[TIPO] = static_cast<std::uint8_t>(tipo);
  std::memcpy(p + MAGIA, "ustar ", 6);
  std::memcpy(p + VERSIONE, " ", 2);
  scrivi_ottale(p + CHKSUM, 7, somma_senza_segno(p));
}

}  // namespace

std::array<std::uint8_t, BLOCCO_TAR> intestazione_tar(std::string_view nome_campo, std::uint64_t dimensione,
                                                      std::uint64_t mtime, char tipo) {
  std::array<std::uint8_t, BLOCCO_TAR> h;
  scrivi_intestazione(h.data(), nome_campo, dimensione, mtime, tipo);
  return h;
}

std::size_t byte_intestazioni_file(std::size_t lunghezza_nome) {
  if (lunghezza_nome <= L_NOME) return BLOCCO_TAR;
  return 2 * BLOCCO_TAR + static_cast<std::size_t>(byte_dati_tar(lunghezza_nome + 1));
}

namespace {

// The headers of an entry of type `tipo` at `dove`: the long-name record
// first when the name does not fit its field, then the header itself.
void scrivi_intestazioni(std::uint8_t* dove, std::string_view nome, std::uint64_t dimensione,
                         std::uint64_t modificato, char tipo) {
  if (nome.size() > L_NOME) {
    scrivi_intestazione(dove, NOME_LUNGO_GNU, nome.size() + 1, 0, 'L');
    dove += BLOCCO_TAR;
    std::memcpy(dove, nome.data(), nome.size());
    // The terminating NUL and the padding.
    const std::size_t resto = 1 + static_cast<std::size_t>(padding_di(nome.size() + 1));
    std::memset(dove + nome.size(), 0, resto);
    dove += nome.size() + resto;
  }
  scrivi_intestazione(dove, taglia_utf8(nome, L_NOME), dimensione, modificato, tipo);
}

}  // namespace

void scrivi_intestazioni_file(std::uint8_t* dove, std::string_view nome, std::uint64_t dimensione,
                              std::uint64_t modificato) {
  scrivi_intestazioni(dove, nome, dimensione, modificato, '0');
}

// ------------------------------------------------------------- writing

ScrittoreTar::ScrittoreTar(Scrittore& sotto) : sotto_(sotto) {}

Esito ScrittoreTar::intestazione(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato,
                                 char tipo) {
  if (in_voce_ || chiuso_) return errore("tar_uso_errato", "voce iniziata con un'altra aperta o dopo la chiusura");
  if (nome.empty() || nome.find('\0') != std::string_view::npos)
    return errore("tar_nome_non_valido", std::string(nome.empty() ? "nome vuoto" : "nome con NUL"));
  if (nome.size() <= L_NOME) return sotto_.scrivi(intestazione_tar(nome, dimensione, modificato, tipo));
  std::vector<std::uint8_t> h(byte_intestazioni_file(nome.size()));
  scrivi_intestazioni(h.data(), nome, dimensione, modificato, tipo);
  return sotto_.scrivi(h);
}

Esito ScrittoreTar::inizia_voce(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato) {
  PARVEX_PROPAGA(intestazione(nome, dimensione, modificato, '0'));
  in_voce_ = true;
  dimensione_ = dimensione;
  scritti_ = 0;
  return {};
}

Esito ScrittoreTar::cartella(std::string_view nome, std::uint64_t modificato) {
  return intestazione(nome, 0, modificato, '5');
}

Esito ScrittoreTar::scrivi_dati(std::span<const std::uint8_t> dati) {
  if (!in_voce_) return errore("tar_uso_errato", "dati fuori da una voce");
  if (dati.size() > dimensione_ - scritti_) return errore("tar_uso_errato", "dati oltre la dimensione della voce");
  PARVEX_PROPAGA(sotto_.scrivi(dati));
  scritti_ += dati.size();
  return {};
}

Esito ScrittoreTar::presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) {
  if (!in_voce_) return errore("tar_uso_errato", "dati fuori da una voce");
  if (dati.size() > dimensione_ - scritti_) return errore("tar_uso_errato", "dati oltre la dimensione della voce");
  PARVEX_PROPAGA(sotto_.presta(dati, custode));
  scritti_ += dati.size();
  return {};
}

Esito ScrittoreTar::fine_voce() {
  if (!in_voce_) return errore("tar_uso_errato", "nessuna voce aperta");
  if (scritti_ != dimensione_) return errore("tar_uso_errato", "dati meno della dimensione della voce");
  in_voce_ = false;
  return sotto_.scrivi(ZERI, padding_di(dimensione_));
}

Esito ScrittoreTar::presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode) {
  if (in_voce_ || chiuso_) return errore("tar_uso_errato", "voci incorniciate con una voce aperta o dopo la chiusura");
  if (voci.size() % BLOCCO_TAR != 0) return errore("tar_uso_errato", "voci incorniciate non in blocchi interi");
  return sotto_.presta(voci, custode);
}

Esito ScrittoreTar::chiudi() {
  if (in_voce_) return errore("tar_uso_errato", "chiusura con una voce aperta");
  if (chiuso_) return {};
  PARVEX_PROPAGA(sotto_.scrivi(ZERI, BLOCCO_TAR));
  PARVEX_PROPAGA(sotto_.scrivi(ZERI, BLOCCO_TAR));
  chiuso_ = true;
  return {};
}

// ------------------------------------------------------------- reading

namespace {

// What the reader reads at once from a stream that does not lend.
constexpr std::size_t LETTURA_PROPRIA = 64 * 1024;

// The same sum with the bytes signed, as some old writers made it: a byte
// from 0x80 up counts 256 less. Asked only of a header whose unsigned sum
// does not match.
std::uint32_t somma_con_segno(const std::uint8_t* h, std::uint32_t senza_segno) {
  std::uint32_t alti = 0;
  for (std::size_t i = 0; i < BLOCCO_TAR; ++i)
    if (i < CHKSUM || i >= CHKSUM + L_CHKSUM) alti += h[i] >> 7;
  return senza_segno - 256 * alti;
}

}  // namespace

LettoreTar::LettoreTar(Lettore& sotto, std::uint64_t capienza)
    : sotto_(sotto), capienza_(std::min(capienza, DIMENSIONE_MASSIMA_VOCE_TAR)) {}

Risultato<bool> LettoreTar::riempi() {
  finestra_ = {};
  custode_.reset();
  prestata_ = false;
  if (fine_sotto_) return false;
  if (presta_sotto_) {
    auto p = sotto_.presta(SIZE_MAX);
    if (!p) return p.errore_da_passare();
    if (*p) {
      if ((*p)->dati.empty()) {
        fine_sotto_ = true;
        return false;
      }
      finestra_ = (*p)->dati;
      custode_ = std::move((*p)->custode);
      prestata_ = true;
      return true;
    }
    presta_sotto_ = false;
  }
  if (!proprio_) proprio_ = std::make_unique<std::uint8_t[]>(LETTURA_PROPRIA);
  auto n = sotto_.leggi(std::span<std::uint8_t>(proprio_.get(), LETTURA_PROPRIA));
  if (!n) return n.errore_da_passare();
  if (*n == 0) {
    fine_sotto_ = true;
    return false;
  }
  finestra_ = std::span<const std::uint8_t>(proprio_.get(), *n);
  return true;
}

Risultato<std::size_t> LettoreTar::blocco(std::uint8_t* copia, const std::uint8_t*& dove) {
  if (finestra_.size() >= BLOCCO_TAR) {
    dove = finestra_.data();
    finestra_ = finestra_.subspan(BLOCCO_TAR);
    return BLOCCO_TAR;
  }
  std::size_t fatto = 0;
  while (fatto < BLOCCO_TAR) {
    if (finestra_.empty()) {
      auto r = riempi();
      if (!r) return r.errore_da_passare();
      if (!*r) break;
    }
    const std::size_t k = std::min(BLOCCO_TAR - fatto, finestra_.size());
    std::memcpy(copia + fatto, finestra_.data(), k);
    finestra_ = finestra_.subspan(k);
    fatto += k;
  }
  dove = copia;
  return fatto;
}

Esito LettoreTar::salta(std::uint64_t n) {
  while (n > 0) {
    if (finestra_.empty()) {
      auto r = riempi();
      if (!r) return r.errore_da_passare();
      if (!*r) return errore("tar_troncato", "il flusso finisce dentro i dati di una voce");
    }
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, finestra_.size()));
    finestra_ = finestra_.subspan(k);
    n -= k;
  }
  return {};
}

Risultato<std::string> LettoreTar::leggi_testo(std::uint64_t n) {
  std::string t(static_cast<std::size_t>(n), '\0');
  for (std::size_t fatto = 0; fatto < t.size();) {
    if (finestra_.empty()) {
      auto r = riempi();
      if (!r) return r.errore_da_passare();
      if (!*r) return errore("tar_troncato", "il flusso finisce dentro un'intestazione estesa");
    }
    const std::size_t k = std::min(t.size() - fatto, finestra_.size());
    std::memcpy(t.data() + fatto, finestra_.data(), k);
    finestra_ = finestra_.subspan(k);
    fatto += k;
  }
  PARVEX_PROPAGA(salta(padding_di(n)));
  return t;
}

Risultato<std::optional<VoceTar>> LettoreTar::prossima() {
  VoceTar v;
  auto r = prossima(v);
  if (!r) return r.errore_da_passare();
  if (!*r) return std::optional<VoceTar>{};
  return std::optional<VoceTar>(std::move(v));
}

Risultato<bool> LettoreTar::prossima(VoceTar& v) {
  if (errore_) return *errore_;
  if (finito_) return false;
  const auto fallisci = [&](Errore e) -> Risultato<bool> {
    errore_ = e;
    return e;
  };

  if (auto r = salta(rimanenti_); !r) return fallisci(voce_illeggibile(r.errore()));
  if (auto r = salta(padding_); !r) return fallisci(voce_illeggibile(r.errore()));
  rimanenti_ = padding_ = 0;

  std::optional<std::string> nome_lungo, link_lungo;
  // Made only once an extended header comes: most entries have none.
  std::unique_ptr<EstesoPax> pax;
  bool estensioni = false;  // records seen that belong to a following header
  for (;;) {
    // `h` points into the window, valid until the window is filled again:
    // every field is taken from it before any further read.
    std::uint8_t copia[BLOCCO_TAR];
    const std::uint8_t* h = nullptr;
    auto letti = blocco(copia, h);
    if (!letti) return fallisci(voce_illeggibile(letti.errore()));
    if (*letti == 0 && !estensioni) {
      finito_ = true;
      return false;
    }
    if (*letti < BLOCCO_TAR)
      return fallisci(voce_illeggibile("tar_troncato: intestazione incompleta"));
    const auto chk = leggi_numero(h + CHKSUM, L_CHKSUM);
    const std::uint32_t somma = somma_senza_segno(h);
    if (!chk || (chk->valore != somma && chk->valore != somma_con_segno(h, somma))) {
      // An all-zero block (whose checksum never matches) ends the archive.
      if (std::memcmp(h, ZERI, BLOCCO_TAR) == 0) {
        finito_ = true;
        return false;
      }
      return fallisci(voce_illeggibile("tar_intestazione_corrotta: checksum errato"));
    }
    const auto dim = leggi_numero(h + DIMENSIONE, L_NUMERO);
    if (!dim || dim->negativo) return fallisci(voce_illeggibile("tar_intestazione_corrotta: dimensione non valida"));
    const auto mt = leggi_numero(h + MTIME, L_NUMERO);
    if (!mt) return fallisci(voce_illeggibile("tar_intestazione_corrotta: data non valida"));
    const char tipo = static_cast<char>(h[TIPO]);

    if (tipo == 'L' || tipo == 'K') {
      if (dim->valore > MASSIMO_NOME_LUNGO)
        return fallisci(voce_illeggibile("tar_intestazione_corrotta: nome lungo eccessivo"));
      auto t = leggi_testo(dim->valore);
      if (!t) return fallisci(voce_illeggibile(t.errore()));
      std::string valore = t->substr(0, t->find('\0'));
      (tipo == 'L' ? nome_lungo : link_lungo) = std::move(valore);
      estensioni = true;
      continue;
    }
    if (tipo == 'x' || tipo == 'g') {
      if (dim->valore > MASSIMO_PAX)
        return fallisci(voce_illeggibile("tar_intestazione_corrotta: intestazione estesa eccessiva"));
      auto t = leggi_testo(dim->valore);
      if (!t) return fallisci(voce_illeggibile(t.errore()));
      // Global headers are passed over; only the next entry's own apply.
      if (tipo == 'x') {
        if (!pax) pax = std::make_unique<EstesoPax>();
        if (!interpreta_pax(*t, *pax))
          return fallisci(voce_illeggibile("tar_intestazione_corrotta: intestazione estesa non valida"));
        estensioni = true;
      }
      continue;
    }

    // The caller's record is written over, its texts' memory kept.
    v.tipo = tipo;
    if (pax && pax->percorso) {
      v.nome = *pax->percorso;
    } else if (nome_lungo) {
      v.nome = *nome_lungo;
    } else {
      assegna_campo(v.nome, h + NOME, L_NOME);
      // POSIX ustar keeps the start of a long path in the prefix field; the
      // GNU form uses those bytes for other things.
      if (std::memcmp(h + MAGIA, "ustar\0", 6) == 0) {
        const std::string prefisso = testo_campo(h + PREFISSO, L_PREFISSO);
        if (!prefisso.empty()) v.nome = prefisso + "/" + v.nome;
      }
    }
    if (pax && pax->collegamento) {
      v.collegamento = *pax->collegamento;
    } else if (link_lungo) {
      v.collegamento = *link_lungo;
    } else if (h[LINK] != 0) {
      assegna_campo(v.collegamento, h + LINK, L_LINK);
    } else {
      v.collegamento.clear();
    }
    v.dimensione = pax && pax->dimensione ? *pax->dimensione : dim->valore;
    // A size no stream of this archive can hold (2^64 - 1 would wrap with
    // its padding and have the entry's data read as the next header).
    if (v.dimensione > capienza_)
      return fallisci(voce_illeggibile("tar_intestazione_corrotta: dimensione oltre il flusso"));
    v.modificato = pax && pax->mtime ? *pax->mtime : (mt->negativo ? 0 : mt->valore);
    if (!utf8_valido(v.nome))
      return fallisci(errore("percorso_illeggibile", "nome non UTF-8 valido"));
    rimanenti_ = v.dimensione;
    padding_ = padding_di(v.dimensione);
    // The next header, when the window holds it, asked of memory now: the
    // stream below works far ahead, and its bytes are no longer in the cache
    // by the time the walk comes to them.
    if (rimanenti_ + padding_ + BLOCCO_TAR <= finestra_.size()) {
      const std::uint8_t* prossimo = finestra_.data() + rimanenti_ + padding_;
      for (std::size_t riga = 0; riga < BLOCCO_TAR; riga += 64) __builtin_prefetch(prossimo + riga);
    }
    return true;
  }
}

Risultato<std::size_t> LettoreTar::leggi_dati(std::span<std::uint8_t> dati) {
  if (errore_) return *errore_;
  if (rimanenti_ == 0 || dati.empty()) return std::size_t{0};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rimanenti_, dati.size()));
  if (finestra_.empty()) {
    if (!presta_sotto_ && n >= LETTURA_PROPRIA) {
      // A large read from a stream that does not lend goes straight in.
      auto r = sotto_.leggi(dati.first(n));
      if (!r) return r.errore_da_passare();
      if (*r == 0) {
        fine_sotto_ = true;
        return errore("tar_troncato", "il flusso finisce dentro i dati di una voce");
      }
      rimanenti_ -= *r;
      return *r;
    }
    auto r = riempi();
    if (!r) return r.errore_da_passare();
    if (!*r) return errore("tar_troncato", "il flusso finisce dentro i dati di una voce");
  }
  const std::size_t k = std::min(n, finestra_.size());
  std::memcpy(dati.data(), finestra_.data(), k);
  finestra_ = finestra_.subspan(k);
  rimanenti_ -= k;
  return k;
}

Risultato<std::optional<Lettore::Prestito>> LettoreTar::presta_dati(std::size_t massimo) {
  if (errore_) return *errore_;
  if (rimanenti_ == 0 || massimo == 0) return std::optional<Lettore::Prestito>{Lettore::Prestito{}};
  if (finestra_.empty()) {
    auto r = riempi();
    if (!r) return r.errore_da_passare();
    if (!*r) return errore("tar_troncato", "il flusso finisce dentro i dati di una voce");
  }
  // Bytes read into the reader's own buffer are not lent: leggi_dati
  // copies them out.
  if (!prestata_) return std::optional<Lettore::Prestito>{};
  const auto k = static_cast<std::size_t>(std::min<std::uint64_t>({rimanenti_, massimo, finestra_.size()}));
  Lettore::Prestito p{finestra_.first(k), custode_};
  finestra_ = finestra_.subspan(k);
  rimanenti_ -= k;
  return std::optional<Lettore::Prestito>{std::move(p)};
}

}  // namespace parvex::strati
