/*
 * Reads JSON strictly, one value at a time, from a whole text or from a source that delivers
 * pieces. guarda() skips blanks and picks the kind from the first byte; the matching read call
 * then consumes the value, while the stack livelli_ records which containers are open and whether
 * a separator is due. Offsets such as pos_ count from the start of the text, and base_ maps them
 * onto the bytes held. Whenever those run out, leggi_altro() drops what is no longer needed and
 * fetches more. Errors turn an offset into line and column by counting from base_.
 */
#include "comune/json_rigoroso.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "comune/json.h"
#include "comune/utf8.h"

namespace parvex::json_rigoroso {

namespace {

bool spazio(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool cifra(unsigned char c) { return c >= '0' && c <= '9'; }

int valore_esadecimale(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence that starts at `p` (a byte of
// 0x80 or above), or 0 when it is not well formed.
std::size_t sequenza_utf8(std::string_view t, std::size_t p) {
  // Past the end of the text this gives 0, which lies in no continuation range, so a sequence cut
  // short counts as not well formed.
  const auto b = [&](std::size_t i) -> unsigned {
    return p + i < t.size() ? static_cast<unsigned char>(t[p + i]) : 0u;
  };
  const auto cont = [](unsigned c, unsigned lo = 0x80, unsigned hi = 0xBF) { return c >= lo && c <= hi; };
  const unsigned c0 = b(0);
  // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
  // After E0 a second byte below A0 would be an overlong form of a character under U+0800.
  if (c0 == 0xE0) return cont(b(1), 0xA0, 0xBF) && cont(b(2)) ? 3 : 0;
  if ((c0 >= 0xE1 && c0 <= 0xEC) || c0 == 0xEE || c0 == 0xEF) return cont(b(1)) && cont(b(2)) ? 3 : 0;
  // The second byte stops at 9F because ED A0 would begin the surrogates, U+D800 onwards.
  if (c0 == 0xED) return cont(b(1), 0x80, 0x9F) && cont(b(2)) ? 3 : 0;
  if (c0 == 0xF0) return cont(b(1), 0x90, 0xBF) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  if (c0 >= 0xF1 && c0 <= 0xF3) return cont(b(1)) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  // F4 8F BF BF is U+10FFFF, the last code point, so a second byte above 8F is refused.
  if (c0 == 0xF4) return cont(b(1), 0x80, 0x8F) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  return 0;
}

// Eight bytes from `p` on, as one word.
std::uint64_t parola(const char* p) {
  // Copying avoids an unaligned read through a cast pointer. All eight bytes must be readable;
  // their order in the word does not matter, since the callers only count matches.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Multiplying UNI by a byte value repeats that byte in all eight places; ALTI selects the high bit
// of each.
constexpr std::uint64_t UNI = 0x0101010101010101ull;
constexpr std::uint64_t ALTI = 0x8080808080808080ull;

// How many bytes of `t` are a newline, and how many are a UTF-8
// continuation byte, eight at a time: the text a reader lets go of is
// counted whole, and for a large document that is most of its bytes.
struct Conteggi {
  std::size_t a_capo = 0, continuazioni = 0;
};

// The sum of the eight bytes of `x`, each at most 255.
std::size_t somma_byte(std::uint64_t x) {
  // Adds neighbouring bytes into four 16-bit lanes, each at most 510. The multiplication then
  // gathers all four lanes in the top 16 bits, where the largest total, 8 * 255 = 2040, fits.
  x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
  return static_cast<std::size_t>((x * 0x0001000100010001ull) >> 48);
}

Conteggi conta(std::string_view t) {
  Conteggi c;
  std::size_t i = 0;
  while (i + 8 <= t.size()) {
    // Each byte of the sums counts one word's matches at its place: 255
    // words at most before they are added up.
    std::uint64_t a_capo = 0, continuazioni = 0;
    for (int k = 0; k < 255 && i + 8 <= t.size(); ++k, i += 8) {
      const std::uint64_t w = parola(t.data() + i);
      // A byte of x is zero exactly where w holds a newline: its high bit
      // in z is then set, and only then (no carry crosses a byte).
      const std::uint64_t x = w ^ (UNI * '\n');
      // Adding 7F to the low seven bits sets the high bit if one of them is set, and x itself
      // covers the eighth. After the inversion a zero byte gives 80 and a nonzero byte gives 00.
      const std::uint64_t z = ~(((x & ~ALTI) + ~ALTI) | x | ~ALTI);
      // Shifting by 7 turns each 80 into 01, so every byte of the sum goes up by at most one per
      // word.
      a_capo += z >> 7;
      // 10xxxxxx: the high bit set and the one below it clear.
      continuazioni += (w & ~(w << 1) & ALTI) >> 7;
    }
    c.a_capo += somma_byte(a_capo);
    c.continuazioni += somma_byte(continuazioni);
  }
  // The last bytes, at most seven, are too few for a word and are counted singly.
  for (; i < t.size(); ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    c.a_capo += b == '\n';
    c.continuazioni += (b & 0xC0) == 0x80;
  }
  return c;
}

// Moves the line and column of the place before `t` to the place after it.
void avanza_riga_colonna(std::string_view t, std::size_t& riga, std::size_t& colonna) {
  const std::size_t ultimo_a_capo = t.rfind('\n');
  if (ultimo_a_capo != std::string_view::npos) {
    riga += conta(t.substr(0, ultimo_a_capo + 1)).a_capo;
    colonna = 1;
    t.remove_prefix(ultimo_a_capo + 1);
  }
  // Continuation bytes belong to the character before them.
  colonna += t.size() - conta(t).continuazioni;
}

// What the reader asks of its source at a time.
constexpr std::size_t PEZZO = 64 * 1024;

}  // namespace

std::optional<std::uint64_t> intero_senza_segno(const Numero& n, std::uint64_t massimo) {
  // The sign alone is enough to refuse a number, so "-0" gives nothing too. A fraction or exponent
  // is refused even where the value is whole, as in "1e2".
  if (n.negativo || !n.intero || n.testo.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : n.testo) {
    if (!cifra(static_cast<unsigned char>(c))) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (massimo - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// With no source set, leggi_altro() answers false at once and the end of `testo` is the end of the
// document.
LettoreJson::LettoreJson(std::string_view testo, std::size_t profondita_massima)
    : testo_(testo), profondita_massima_(profondita_massima) {}

// testo_ starts empty, so the first call that needs a byte triggers the first read.
LettoreJson::LettoreJson(FonteTesto fonte, std::size_t profondita_massima)
    : fonte_(std::move(fonte)), profondita_massima_(profondita_massima) {}

bool LettoreJson::leggi_altro() {
  if (!fonte_) return false;
  // What lies before every place an error may still name is let go, once it
  // is at least half of what is held, so that each byte is moved O(1) times.
  const std::size_t tenere_da = std::min({pos_, ultima_posizione_, inizio_elemento_});
  // This cannot wrap: base_ only ever moves up to the smallest of the three offsets, and none of
  // them moves backwards. Since ultima_posizione_ is one of them, text is let go only as far as
  // the caller's last posizione() or presi() allows.
  const std::size_t via = tenere_da - base_;
  if (via > 0 && via >= tenuti_.size() - via) {
    avanza_riga_colonna(std::string_view(tenuti_.data(), via), riga_base_, colonna_base_);
    tenuti_.togli_inizio(via);
    base_ = tenere_da;
  }
  // The count is capped at the space that was offered, whatever the source answers.
  const std::size_t n = std::min(fonte_(tenuti_.spazio(PEZZO)), PEZZO);
  tenuti_.aggiunti(n);
  // The held bytes may have moved, so the view is taken afresh. Views handed out earlier, by
  // tenuto() or in Numero::testo, must not be used after a further read from a source.
  testo_ = std::string_view(tenuti_.data(), tenuti_.size());
  if (n == 0) fonte_ = nullptr;  // the end of the text
  return n > 0;
}

void LettoreJson::salta_spazi() {
  // Repeats when the blanks reach the end of the held bytes, as they may go on in the next piece.
  do {
    // On locals: the indentation of a large document is most of its bytes.
    const char* t = testo_.data();
    std::size_t i = pos_ - base_;
    const std::size_t n = testo_.size();
    while (i < n && spazio(static_cast<unsigned char>(t[i]))) ++i;
    pos_ = base_ + i;
  } while (pos_ == fine_tenuta() && leggi_altro());
}

std::string_view LettoreJson::tenuto(std::size_t k) {
  salta_spazi();
  // The answer is ignored on purpose: near the end of the text the caller gets fewer than `k`
  // bytes and must check the length.
  disponibili(k);
  return testo_.substr(pos_ - base_);
}

std::size_t LettoreJson::posizione() {
  salta_spazi();
  // Remembering the offset keeps the text from here on held, so that errore_a() can still count up
  // to it.
  ultima_posizione_ = pos_;
  return pos_;
}

Errore LettoreJson::errore_a(std::size_t offset, std::string_view messaggio) const {
  offset = std::clamp(offset, base_, fine_tenuta());
  std::size_t riga = riga_base_, colonna = colonna_base_;
  avanza_riga_colonna(testo_.substr(0, offset - base_), riga, colonna);
  std::string t(messaggio);
  t += " at line " + std::to_string(riga) + " column " + std::to_string(colonna);
  return Errore{std::move(t)};
}

Esito LettoreJson::errore_eof_contenitore() {
  // The innermost open container chooses the wording; outside all containers a plain value was
  // missing.
  if (!livelli_.empty() && livelli_.back().tipo == Contenitore::oggetto)
    return errore_a(pos_, "EOF while parsing an object");
  if (!livelli_.empty()) return errore_a(pos_, "EOF while parsing a list");
  return errore_a(pos_, "EOF while parsing a value");
}

// Judges by the first byte alone and leaves pos_ on it, so "tru" is still a boolean here and fails
// only when it is read.
Risultato<Genere> LettoreJson::guarda() {
  salta_spazi();
  if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
  const auto c = static_cast<unsigned char>(a(pos_));
  switch (c) {
    case '{': return Genere::oggetto;
    case '[': return Genere::lista;
    case '"': return Genere::stringa;
    case 't':
    case 'f': return Genere::booleano;
    case 'n': return Genere::nullo;
    default:
      if (c == '-' || cifra(c)) return Genere::numero;
      return errore_a(pos_, "expected value");
  }
}

// Does not look at what follows the word: in "truex" the "x" is left for the next call, which
// refuses it as a missing separator or as trailing characters.
Esito LettoreJson::atteso_letterale(std::string_view parola) {
  for (std::size_t i = 0; i < parola.size(); ++i) {
    if (alla_fine()) return errore_a(pos_, "EOF while parsing a value");
    if (a(pos_) != parola[i]) return errore_a(pos_, "expected ident");
    ++pos_;
  }
  return {};
}

Risultato<bool> LettoreJson::leggi_booleano() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  // The caller must know from guarda() that a boolean comes next. The other typed reads and the
  // two opening calls have the same precondition.
  assert(*g == Genere::booleano);
  if (a(pos_) == 't') {
    PARVEX_PROPAGA(atteso_letterale("true"));
    return true;
  }
  PARVEX_PROPAGA(atteso_letterale("false"));
  return false;
}

Esito LettoreJson::leggi_nullo() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  assert(*g == Genere::nullo);
  return atteso_letterale("null");
}

Risultato<Numero> LettoreJson::leggi_numero() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  assert(*g == Genere::numero);
  Numero n;
  const std::size_t inizio = pos_;
  // Keeps the number's first byte held while its later digits are fetched, since the text is cut
  // out only at the end.
  inizio_elemento_ = inizio;
  // The next byte as 0 to 255, or -1 at the end of the text, which lets a number end the document
  // and tells a truncated number from a malformed one.
  const auto at = [&]() -> int { return disponibili(1) ? static_cast<unsigned char>(a(pos_)) : -1; };
  if (at() == '-') {
    n.negativo = true;
    ++pos_;
  }
  if (at() == '0') {
    ++pos_;
    // A zero must stand alone before the fraction or exponent: "0.5" passes, "01" fails at the
    // "1".
    if (at() >= 0 && cifra(static_cast<unsigned char>(at()))) return errore_a(pos_, "invalid number");
  } else if (at() >= '1' && at() <= '9') {
    while (at() >= 0 && cifra(static_cast<unsigned char>(at()))) ++pos_;
  } else {
    return errore_a(pos_, at() < 0 ? "EOF while parsing a value" : "invalid number");
  }
  if (at() == '.') {
    n.intero = false;
    ++pos_;
    if (!(at() >= 0 && cifra(static_cast<unsigned char>(at()))))
      return errore_a(pos_, at() < 0 ? "EOF while parsing a value" : "invalid number");
    while (at() >= 0 && cifra(static_cast<unsigned char>(at()))) ++pos_;
  }
  if (at() == 'e' || at() == 'E') {
    // An exponent clears the flag whatever the value, so "1e5" is described as floating point.
    n.intero = false;
    ++pos_;
    if (at() == '+' || at() == '-') ++pos_;
    if (!(at() >= 0 && cifra(static_cast<unsigned char>(at()))))
      return errore_a(pos_, at() < 0 ? "EOF while parsing a value" : "invalid number");
    while (at() >= 0 && cifra(static_cast<unsigned char>(at()))) ++pos_;
  }
  // Cut out only now, because fetching more digits may have moved the bytes. It is a view into the
  // held text, so a caller reading from a source must use or copy it before reading on.
  n.testo = testo_.substr(inizio - base_, pos_ - inizio);
  return n;
}

Esito LettoreJson::leggi_stringa_in(std::string* uscita) {
  salta_spazi();
  if (alla_fine()) return errore_eof_contenitore();
  if (a(pos_) != '"') return errore_a(pos_, "expected string");
  // From here on the string stays held whole, even when it is only checked, so that errors can
  // name its escapes.
  inizio_elemento_ = pos_;
  ++pos_;
  for (;;) {
    if (alla_fine()) return errore_a(pos_, "EOF while parsing a string");
    const auto c = static_cast<unsigned char>(a(pos_));
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return errore_a(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      // Errors about the escape as a whole point at its backslash, not at the byte where the
      // reader stopped.
      const std::size_t inizio_escape = pos_;
      ++pos_;
      if (alla_fine()) return errore_a(pos_, "EOF while parsing a string");
      const char e = a(pos_++);
      char semplice = 0;
      switch (e) {
        case '"': semplice = '"'; break;
        case '\\': semplice = '\\'; break;
        case '/': semplice = '/'; break;
        case 'b': semplice = '\b'; break;
        case 'f': semplice = '\f'; break;
        case 'n': semplice = '\n'; break;
        case 'r': semplice = '\r'; break;
        case 't': semplice = '\t'; break;
        case 'u': break;
        default: return errore_a(inizio_escape, "invalid escape");
      }
      if (e != 'u') {
        if (uscita) *uscita += semplice;
        continue;
      }
      const auto quattro_cifre = [&](std::uint32_t& v) -> Esito {
        v = 0;
        for (int i = 0; i < 4; ++i) {
          if (alla_fine()) return errore_a(pos_, "EOF while parsing a string");
          const int d = valore_esadecimale(static_cast<unsigned char>(a(pos_)));
          if (d < 0) return errore_a(pos_, "invalid escape");
          v = v * 16 + static_cast<std::uint32_t>(d);
          ++pos_;
        }
        return {};
      };
      std::uint32_t cp = 0;
      PARVEX_PROPAGA(quattro_cifre(cp));
      // Four hex digits give at most FFFF, so one UTF-16 unit always holds them.
      std::u16string unita(1, static_cast<char16_t>(cp));
      if (cp >= 0xDC00 && cp <= 0xDFFF) return errore_a(inizio_escape, "lone trailing surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (!disponibili(2) || a(pos_) != '\\' || a(pos_ + 1) != 'u')
          return errore_a(inizio_escape, "lone leading surrogate in hex escape");
        pos_ += 2;
        std::uint32_t basso = 0;
        PARVEX_PROPAGA(quattro_cifre(basso));
        if (basso < 0xDC00 || basso > 0xDFFF) return errore_a(inizio_escape, "lone leading surrogate in hex escape");
        unita += static_cast<char16_t>(basso);
      }
      if (uscita) *uscita += utf8_da_utf16(unita);
      continue;
    }
    if (c < 0x80) {
      // A run of plain characters goes in at once.
      std::size_t fine = pos_ + 1;
      // Stops at the end of the held bytes without fetching; the outer loop asks for more and
      // starts a new run.
      while (fine < fine_tenuta()) {
        const auto d = static_cast<unsigned char>(a(fine));
        if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
        ++fine;
      }
      if (uscita) uscita->append(testo_.substr(pos_ - base_, fine - pos_));
      pos_ = fine;
      continue;
    }
    // A character may be split between two pieces. A false answer is no error here, since a
    // shorter sequence can still end the text.
    disponibili(4);  // the longest sequence, where the text has it
    const std::size_t n = sequenza_utf8(testo_, pos_ - base_);
    if (n == 0) return errore_a(pos_, "invalid UTF-8 in string");
    if (uscita) uscita->append(testo_.substr(pos_ - base_, n));
    pos_ += n;
  }
}

Risultato<std::string> LettoreJson::leggi_stringa() {
  std::string s;
  PARVEX_PROPAGA(leggi_stringa_in(&s));
  return s;
}

Esito LettoreJson::leggi_stringa(std::string& uscita) {
  // On failure `uscita` keeps whatever was decoded before the error.
  uscita.clear();
  return leggi_stringa_in(&uscita);
}

Esito LettoreJson::entra(Contenitore tipo) {
  // Checked before the push, so a limit of 128 admits 128 open containers and refuses the 129th at
  // its bracket.
  if (livelli_.size() >= profondita_massima_) return errore_a(pos_, "recursion limit exceeded");
  livelli_.push_back(Livello{tipo, true});
  ++pos_;
  return {};
}

Esito LettoreJson::apri_oggetto() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  assert(*g == Genere::oggetto);
  return entra(Contenitore::oggetto);
}

Esito LettoreJson::apri_lista() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  assert(*g == Genere::lista);
  return entra(Contenitore::lista);
}

Risultato<std::optional<std::string>> LettoreJson::prossima_chiave() {
  assert(!livelli_.empty() && livelli_.back().tipo == Contenitore::oggetto);
  salta_spazi();
  if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
  Livello& l = livelli_.back();
  // Tested before the comma, which lets an empty object or one just after a value close; a "}"
  // after a comma is refused further down.
  if (a(pos_) == '}') {
    ++pos_;
    livelli_.pop_back();
    return std::optional<std::string>{};
  }
  if (!l.primo) {
    // This also catches a caller that has not consumed the previous value, because pos_ then still
    // stands on it.
    if (a(pos_) != ',') return errore_a(pos_, "expected `,` or `}`");
    ++pos_;
    salta_spazi();
    if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
    if (a(pos_) == '}') return errore_a(pos_, "trailing comma");
  }
  l.primo = false;
  if (a(pos_) != '"') return errore_a(pos_, "key must be a string");
  // Taken before the key is read, so the caller can point an error, for instance about a repeated
  // key, at its opening quote.
  inizio_chiave_ = pos_;
  std::string chiave;
  PARVEX_PROPAGA(leggi_stringa_in(&chiave));
  salta_spazi();
  if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
  if (a(pos_) != ':') return errore_a(pos_, "expected `:`");
  ++pos_;
  return std::optional<std::string>{std::move(chiave)};
}

Risultato<bool> LettoreJson::prossimo_elemento() {
  assert(!livelli_.empty() && livelli_.back().tipo == Contenitore::lista);
  salta_spazi();
  if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
  Livello& l = livelli_.back();
  // Closing takes the level off the stack, so the next call on the reader concerns the enclosing
  // container.
  if (a(pos_) == ']') {
    ++pos_;
    livelli_.pop_back();
    return false;
  }
  if (!l.primo) {
    if (a(pos_) != ',') return errore_a(pos_, "expected `,` or `]`");
    ++pos_;
    salta_spazi();
    if (alla_fine()) return errore_eof_contenitore().errore_da_passare();
    if (a(pos_) == ']') return errore_a(pos_, "trailing comma");
  }
  // From now on a comma is required before the next element.
  l.primo = false;
  return true;
}

Esito LettoreJson::salta_valore() {
  // Iterative: the nesting of a passed-over value costs no stack of our own.
  const std::size_t base = livelli_.size();
  do {
    if (livelli_.size() > base) {
      if (livelli_.back().tipo == Contenitore::oggetto) {
        auto k = prossima_chiave();
        if (!k) return k.errore_da_passare();
        // Jumps to the loop condition, not to the next value. For "[{}]" the depth above `base`
        // goes 1, 2, then 1 at "}" and 0 at "]", which ends the loop.
        if (!*k) continue;
      } else {
        auto e = prossimo_elemento();
        if (!e) return e.errore_da_passare();
        if (!*e) continue;
      }
    }
    auto g = guarda();
    if (!g) return g.errore_da_passare();
    switch (*g) {
      case Genere::oggetto: PARVEX_PROPAGA(entra(Contenitore::oggetto)); break;
      case Genere::lista: PARVEX_PROPAGA(entra(Contenitore::lista)); break;
      // Without a destination the string is checked in full but not stored.
      case Genere::stringa: PARVEX_PROPAGA(leggi_stringa_in(nullptr)); break;
      case Genere::numero: PARVEX_PROPAGA(leggi_numero()); break;
      case Genere::booleano: PARVEX_PROPAGA(leggi_booleano()); break;
      case Genere::nullo: PARVEX_PROPAGA(leggi_nullo()); break;
    }
  } while (livelli_.size() > base);
  return {};
}

Esito LettoreJson::fine() {
  salta_spazi();
  if (!alla_fine()) return errore_a(pos_, "trailing characters");
  return {};
}

Risultato<std::string> LettoreJson::descrivi_prossimo() {
  auto g = guarda();
  if (!g) return g.errore_da_passare();
  switch (*g) {
    case Genere::oggetto: return std::string("map");
    case Genere::lista: return std::string("sequence");
    case Genere::stringa: {
      auto s = leggi_stringa();
      if (!s) return s.errore_da_passare();
      // A long text is cut short: the message names the value, it need not copy it.
      constexpr std::size_t massimo = 60;
      std::string mostrato(taglia_utf8(*s, massimo));
      // The ellipsis is added only when something was cut off.
      if (mostrato.size() < s->size()) mostrato += "…";
      // Writing it as JSON adds the quotes and escapes control characters, so the message stays on
      // one line.
      return "string " + json_compatto(Json(mostrato));
    }
    case Genere::numero: {
      auto n = leggi_numero();
      if (!n) return n.errore_da_passare();
      std::string t(n->testo);
      // A number's text is pure ASCII, so cutting at 40 bytes cannot split a character.
      if (t.size() > 40) t = t.substr(0, 40) + "…";
      return std::string(n->intero ? "integer `" : "floating point `") + t + "`";
    }
    case Genere::booleano: {
      auto b = leggi_booleano();
      if (!b) return b.errore_da_passare();
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case Genere::nullo: {
      PARVEX_PROPAGA(leggi_nullo());
      return std::string("null");
    }
  }
  return std::string("value");
}

}  // namespace parvex::json_rigoroso
