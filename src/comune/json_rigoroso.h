#pragma once
// A strict, pull-style JSON reader for documents that come from outside
// (an archive's manifest): the caller asks for the value it expects and the
// reader checks the syntax as it goes, so that nothing is built that the
// caller does not want and the first problem in document order is the one
// reported.
//
// What it enforces, where general-purpose parsers are lenient:
// - exactly the JSON grammar: no byte-order mark, no comments, no trailing
//   commas, no leading zeros, literals spelt out;
// - strings in well-formed UTF-8 (no overlong forms, no surrogates), escapes
//   checked, lone surrogate escapes refused, raw control characters refused;
// - numbers handed out as their exact text, so that integer ranges are
//   checked on the digits and never through a floating-point value;
// - a nesting limit, and values passed over without recursion.
// Object keys are handed to the caller, who decides what a repeated key means.
//
// Every error text ends with " at line L column C" (both from 1; the column
// counts characters of the line up to the place of the problem).
//
// The text may also come a piece at a time: the reader then holds only what
// it has not passed yet, from the place posizione() gave last or from the
// start of the string or number being read, whichever is earlier; an error
// may name any place from there on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comune/array_crescente.h"
#include "comune/risultato.h"

namespace parvex::json_rigoroso {

inline constexpr std::size_t PROFONDITA_MASSIMA_PREDEFINITA = 128;

enum class Genere { oggetto, lista, stringa, numero, booleano, nullo };

// A number as written: its text and its shape.
struct Numero {
  std::string_view testo;
  bool negativo = false;
  bool intero = true;  // no fraction and no exponent
};

// The value of `n` when it is a non-negative integer not above `massimo`.
std::optional<std::uint64_t> intero_senza_segno(const Numero& n, std::uint64_t massimo);

// Writes the next bytes of a text into `dove` and answers how many; 0 at
// the end of the text.
using FonteTesto = std::function<std::size_t(std::span<char> dove)>;

class LettoreJson {
 public:
  // `testo` must outlive the reader.
  explicit LettoreJson(std::string_view testo,
                       std::size_t profondita_massima = PROFONDITA_MASSIMA_PREDEFINITA);
  // A text read from `fonte` as the reading needs it.
  explicit LettoreJson(FonteTesto fonte, std::size_t profondita_massima = PROFONDITA_MASSIMA_PREDEFINITA);

  // The kind of the next value, without consuming it. Fails at the end of the
  // text or on a byte that cannot start a value.
  Risultato<Genere> guarda();

  Risultato<std::string> leggi_stringa();
  // The same into `uscita`, whose memory is reused (its text is replaced).
  Esito leggi_stringa(std::string& uscita);
  Risultato<Numero> leggi_numero();
  Risultato<bool> leggi_booleano();
  Esito leggi_nullo();

  // Objects: apri_oggetto consumes "{"; prossima_chiave then gives each key
  // (the caller reads or passes over its value before asking again), and
  // nothing once it has consumed the closing "}".
  Esito apri_oggetto();
  Risultato<std::optional<std::string>> prossima_chiave();

  // Lists: apri_lista consumes "["; prossimo_elemento answers true when an
  // element follows (not consumed), false once it has consumed "]".
  Esito apri_lista();
  Risultato<bool> prossimo_elemento();

  // Passes over the next value whole, checking its syntax.
  Esito salta_valore();

  // Only blanks may follow the value read.
  Esito fine();

  // A short description of the next value for "invalid type" messages
  // (`string "x"`, `integer `5``, `floating point `1.5``, `boolean `true``,
  // `null`, `map`, `sequence`). Scalars are consumed, containers are not.
  Risultato<std::string> descrivi_prossimo();

  // For a caller that recognises a common spelling of a value itself: the
  // text held from the next byte that is not a blank on, at least `k` bytes
  // of it where the text has them (maybe less than the whole value). The
  // caller then takes the bytes of the value it has checked with presi(),
  // or leaves them to the reader's own calls.
  std::string_view tenuto(std::size_t k);
  // Nothing before the bytes taken is named by a later error.
  void presi(std::size_t n) {
    pos_ += n;
    inizio_elemento_ = ultima_posizione_ = pos_;
  }

  // Offset of the next byte that is not a blank. Errors may be asked for it
  // and for any later place.
  std::size_t posizione();
  // Offset of the opening quote of the key that prossima_chiave gave last.
  std::size_t posizione_ultima_chiave() const { return inizio_chiave_; }
  // The error text "messaggio at line L column C" for a byte offset.
  Errore errore_a(std::size_t offset, std::string_view messaggio) const;

 private:
  enum class Contenitore : std::uint8_t { oggetto, lista };
  struct Livello {
    Contenitore tipo;
    bool primo;
  };

  void salta_spazi();
  // The byte at offset `p`, which the reader holds.
  char a(std::size_t p) const { return testo_[p - base_]; }
  std::size_t fine_tenuta() const { return base_ + testo_.size(); }
  // Whether `k` bytes from pos_ on are held, reading more as needed.
  bool disponibili(std::size_t k) {
    while (pos_ + k > fine_tenuta())
      if (!leggi_altro()) return false;
    return true;
  }
  bool alla_fine() { return !disponibili(1); }
  // Reads the next piece from the source, first letting go of what no error
  // can name any more. False at the end of the text.
  bool leggi_altro();
  Esito entra(Contenitore tipo);
  Esito atteso_letterale(std::string_view parola);
  Esito leggi_stringa_in(std::string* uscita);  // nullptr: check only
  Esito errore_eof_contenitore();

  // The bytes held: those from offset base_ on. With a source they are the
  // ones kept in tenuti_, else the whole text.
  std::string_view testo_;
  std::size_t base_ = 0;
  FonteTesto fonte_;
  ArrayCrescente<char> tenuti_;
  // Line and column of offset base_.
  std::size_t riga_base_ = 1;
  std::size_t colonna_base_ = 1;
  std::size_t pos_ = 0;
  std::size_t inizio_chiave_ = 0;
  std::size_t ultima_posizione_ = 0;  // what posizione() gave last
  std::size_t inizio_elemento_ = 0;   // where the string or number being read starts
  std::size_t profondita_massima_;
  std::vector<Livello> livelli_;
};

}  // namespace parvex::json_rigoroso
