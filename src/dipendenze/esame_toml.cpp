#include "dipendenze/esame_toml.h"

#include <algorithm>
#include <string>

#include "comune/utf8.h"

namespace parvex {

namespace {

// A walk over a TOML text along the TOML library's own reading of it, to find
// whether the library would, on its way, ask whether a non-ASCII character is
// white space. Its answer to that question is undefined for most non-ASCII
// characters (U+0268 among them): the library takes the point as unreachable.
// It asks at every character it looks at outside strings and comments, and
// inside a multi-line basic string right after a backslash, after the white
// space that follows a line-ending backslash, and at the first character the
// continuation skips to. TOML allows a non-ASCII character at none of these
// places but the last, so refusing a text that holds one there loses no valid
// file but one whose continued line starts with such a character.
//
// Where the walk meets what it takes for a syntax error it stops; the library
// stops there too (it throws at its first error), unless it reads the text
// more leniently than the walk, so what follows counts as unprotected: the
// text is refused if anything non-ASCII comes after that point. The walk may
// thus refuse more than needed where it is stricter, never less.
class EsameToml {
 public:
  explicit EsameToml(std::string_view t) : t_(t) {}

  bool da_non_leggere() {
    if (!utf8_valido(t_)) return true;  // the library refuses it anyway
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // the library skips a byte order mark
    if (documento()) return false;
    for (std::size_t j = i_; j < t_.size(); ++j)
      if (non_ascii(j)) return true;
    return false;
  }

 private:
  // The library's own limit of nested values; deeper is an error for it.
  static constexpr int PROFONDITA_MASSIMA_VALORI = 256;

  std::string_view t_;
  std::size_t i_ = 0;

  bool fine() const { return i_ >= t_.size(); }
  char c() const { return t_[i_]; }
  bool non_ascii(std::size_t j) const { return static_cast<unsigned char>(t_[j]) >= 0x80; }
  bool controllo(std::size_t j) const {
    const unsigned char b = static_cast<unsigned char>(t_[j]);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  }
  static bool carattere_chiave(char x) {
    return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z') || (x >= '0' && x <= '9') || x == '_' || x == '-';
  }
  static bool cifra(char x) { return x >= '0' && x <= '9'; }

  void spazi() {
    while (!fine() && (c() == ' ' || c() == '\t')) ++i_;
  }
  // A line break ("\n" or "\r\n") at the current place, consumed; a lone
  // "\r" is an error, and anything else is no line break.
  enum class ACapo { si, no, errore };
  ACapo a_capo() {
    if (fine()) return ACapo::no;
    if (c() == '\n') {
      ++i_;
      return ACapo::si;
    }
    if (c() != '\r') return ACapo::no;
    if (i_ + 1 < t_.size() && t_[i_ + 1] == '\n') {
      i_ += 2;
      return ACapo::si;
    }
    return ACapo::errore;
  }
  // From '#' up to the line break, which is left in place.
  bool commento() {
    for (++i_; !fine(); ++i_) {
      if (c() == '\n' || (c() == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n')) return true;
      if (controllo(i_)) return false;
    }
    return true;
  }
  // The rest of a line after a table header or a key-value pair.
  bool resto_riga() {
    spazi();
    if (fine()) return true;
    if (c() == '#') return commento();
    return a_capo() == ACapo::si;
  }

  bool documento() {
    while (!fine()) {
      if (c() == ' ' || c() == '\t') {
        ++i_;
        continue;
      }
      const ACapo ac = a_capo();
      if (ac == ACapo::errore) return false;
      if (ac == ACapo::si) continue;
      if (c() == '#') {
        if (!commento()) return false;
        continue;
      }
      if (c() == '[') {
        if (!intestazione()) return false;
      } else if (carattere_chiave(c()) || c() == '"' || c() == '\'') {
        if (!coppia(0)) return false;
      } else {
        return false;
      }
      if (!resto_riga()) return false;
    }
    return true;
  }

  bool intestazione() {
    ++i_;
    const std::size_t prima = i_;
    spazi();
    if (fine()) return false;
    const bool matrice = c() == '[';
    if (matrice) {
      if (i_ != prima) return false;  // "[ [" is no array-of-tables header
      ++i_;
      spazi();
    }
    if (fine() || c() == ']' || !chiave()) return false;
    spazi();
    for (int k = matrice ? 2 : 1; k > 0; --k) {
      if (fine() || c() != ']') return false;
      ++i_;
    }
    return true;
  }

  // A key: bare or quoted segments joined by dots, with the white space that
  // follows it.
  bool chiave() {
    for (;;) {
      if (fine()) return false;
      if (carattere_chiave(c())) {
        while (!fine() && carattere_chiave(c())) ++i_;
      } else if (c() == '"' || c() == '\'') {
        bool multilinea = false;
        if (!stringa(multilinea) || multilinea) return false;
      } else {
        return false;
      }
      spazi();
      if (fine() || c() != '.') return true;
      ++i_;
      spazi();
    }
  }

  bool coppia(int profondita) {
    if (!chiave()) return false;
    if (fine() || c() != '=') return false;
    ++i_;
    spazi();
    return !fine() && valore(profondita);
  }

  bool valore(int profondita) {
    if (profondita >= PROFONDITA_MASSIMA_VALORI) return false;
    switch (c()) {
      case '"':
      case '\'': {
        bool multilinea = false;
        return stringa(multilinea);
      }
      case '[': return matrice(profondita);
      case '{': return tabella_in_linea(profondita);
      default: return parola();
    }
  }

  // A number, date, time, boolean or other bare value: the library reads it
  // up to the first value terminator, asking of every character whether it
  // is white space.
  bool parola() {
    const std::size_t inizio = i_;
    const auto terminatore = [](char x) {
      return x == ' ' || x == '\t' || (x >= '\n' && x <= '\r') || x == ']' || x == '}' || x == ',' || x == '#';
    };
    if (terminatore(c())) return false;
    for (;;) {
      while (!fine() && !terminatore(c())) {
        if (non_ascii(i_) || controllo(i_)) return false;
        ++i_;
      }
      // A date and a time may be parted by one space ("1979-05-27 07:32:00").
      // After the space and a digit the library takes one more character
      // whatever it is, a terminator too, and reads on from there.
      const std::string_view p = t_.substr(inizio, i_ - inizio);
      const bool data = p.size() == 10 && p[4] == '-' && p[7] == '-' &&
                        std::all_of(p.begin(), p.end(), [](char x) { return cifra(x) || x == '-'; });
      if (!(data && !fine() && c() == ' ' && i_ + 1 < t_.size() && cifra(t_[i_ + 1]))) return true;
      i_ += 2;
      if (fine()) return true;
      if (non_ascii(i_) || controllo(i_)) return false;
      ++i_;
    }
  }

  // What may stand between the values of an array: white space, line breaks
  // and comments.
  bool tra_valori() {
    for (;;) {
      spazi();
      const ACapo ac = a_capo();
      if (ac == ACapo::errore) return false;
      if (ac == ACapo::si) continue;
      if (!fine() && c() == '#') {
        if (!commento()) return false;
        continue;
      }
      return true;
    }
  }

  bool matrice(int profondita) {
    ++i_;
    bool dopo_valore = false;
    for (;;) {
      if (!tra_valori() || fine()) return false;
      if (c() == ',') {
        if (!dopo_valore) return false;
        dopo_valore = false;
        ++i_;
      } else if (c() == ']') {
        ++i_;
        return true;
      } else {
        if (dopo_valore || !valore(profondita + 1)) return false;
        dopo_valore = true;
      }
    }
  }

  bool tabella_in_linea(int profondita) {
    ++i_;
    enum { niente, virgola, coppia_letta } prima = niente;
    for (;;) {
      spazi();
      if (fine()) return false;
      if (c() == ',') {
        if (prima != coppia_letta) return false;
        prima = virgola;
        ++i_;
      } else if (c() == '}') {
        if (prima == virgola) return false;
        ++i_;
        return true;
      } else if (carattere_chiave(c()) || c() == '"' || c() == '\'') {
        if (prima == coppia_letta || !coppia(profondita + 1)) return false;
        prima = coppia_letta;
      } else {
        return false;
      }
    }
  }

  // A string from its opening quote to past its closing one.
  bool stringa(bool& multilinea) {
    const char q = c();
    multilinea = t_.compare(i_, 3, std::string(3, q)) == 0;
    if (!multilinea) {
      for (++i_; !fine(); ++i_) {
        if (c() == q) {
          ++i_;
          return true;
        }
        if (controllo(i_)) return false;
        if (q == '"' && c() == '\\') {
          ++i_;
          if (fine() || non_ascii(i_) || controllo(i_)) return false;
        }
      }
      return false;
    }
    i_ += 3;
    if (a_capo() == ACapo::errore) return false;  // a line break right after the quotes is dropped
    while (!fine()) {
      if (c() == q) {
        std::size_t n = 0;
        while (n < 5 && i_ + n < t_.size() && t_[i_ + n] == q) ++n;
        i_ += n;
        if (n >= 3) return true;
        continue;
      }
      const ACapo ac = a_capo();
      if (ac == ACapo::errore) return false;
      if (ac == ACapo::si) continue;
      if (controllo(i_)) return false;
      if (q == '"' && c() == '\\') {
        if (!escape_multilinea()) return false;
        continue;
      }
      ++i_;
    }
    return false;
  }

  // After a backslash in a multi-line basic string, which the library asks
  // whether white space follows; a line-ending backslash passes over the
  // line breaks and blanks after it, asking again where they end.
  bool escape_multilinea() {
    ++i_;
    if (fine() || non_ascii(i_)) return false;
    if (c() != ' ' && c() != '\t' && c() != '\n' && c() != '\r') {
      if (controllo(i_)) return false;
      ++i_;
      return true;
    }
    spazi();
    if (fine() || non_ascii(i_) || a_capo() != ACapo::si) return false;
    for (;;) {
      spazi();
      const ACapo ac = a_capo();
      if (ac == ACapo::errore) return false;
      if (ac == ACapo::no) break;
    }
    return fine() || !non_ascii(i_);
  }
};

}  // namespace

bool toml_da_non_leggere(std::string_view t) { return EsameToml(t).da_non_leggere(); }

}  // namespace parvex
