#pragma once
// Result of an operation: a value or an error text. Error texts are
// snake_case codes, optionally followed by ": " and a detail
// ("destinazione_non_scrivibile: Permission denied"). Nothing is thrown across
// a subsystem boundary; every operation hands back one of these.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace parvex {

struct Errore {
  std::string testo;

  // The code: the text before the first ": ", or the whole text.
  std::string codice() const { return std::string(std::string_view(testo).substr(0, testo.find(": "))); }
  // The detail: the text after the first ": ". A text without one is its own
  // detail, so that a layer's bare code can stand as the detail of ours.
  std::string dettaglio() const {
    const auto p = testo.find(": ");
    return p == std::string::npos ? testo : testo.substr(p + 2);
  }
};

// Builds the error text "codice" or "codice: dettaglio".
inline Errore errore(std::string codice) { return Errore{std::move(codice)}; }
inline Errore errore(std::string codice, const std::string& dettaglio) {
  codice += ": ";
  codice += dettaglio;
  return Errore{std::move(codice)};
}

template <class T>
class [[nodiscard]] Risultato {
 public:
  Risultato(T valore) : stato_(std::in_place_index<0>, std::move(valore)) {}
  Risultato(Errore e) : stato_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return stato_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valore() & { assert(ok()); return std::get<0>(stato_); }
  const T& valore() const& { assert(ok()); return std::get<0>(stato_); }
  T&& valore() && { assert(ok()); return std::get<0>(std::move(stato_)); }
  T* operator->() { return &valore(); }
  const T* operator->() const { return &valore(); }
  T& operator*() & { return valore(); }
  const T& operator*() const& { return valore(); }

  const std::string& errore() const { assert(!ok()); return std::get<1>(stato_).testo; }
  // The error as a value, to hand on unchanged.
  Errore errore_da_passare() const { return std::get<1>(stato_); }
  // The error's code and detail (Errore::codice, Errore::dettaglio).
  std::string codice_errore() const { assert(!ok()); return std::get<1>(stato_).codice(); }
  std::string dettaglio_errore() const { assert(!ok()); return std::get<1>(stato_).dettaglio(); }

 private:
  std::variant<T, Errore> stato_;
};

template <>
class [[nodiscard]] Risultato<void> {
 public:
  Risultato() = default;
  Risultato(Errore e) : errore_(std::move(e)), fallito_(true) {}

  bool ok() const { return !fallito_; }
  explicit operator bool() const { return ok(); }
  const std::string& errore() const { assert(fallito_); return errore_.testo; }
  Errore errore_da_passare() const { return errore_; }
  std::string codice_errore() const { assert(fallito_); return errore_.codice(); }
  std::string dettaglio_errore() const { assert(fallito_); return errore_.dettaglio(); }

 private:
  Errore errore_;
  bool fallito_ = false;
};

using Esito = Risultato<void>;

}  // namespace parvex

// Hands an error on to the caller: `PARVEX_PROPAGA(r);` returns r's error when r failed.
#define PARVEX_PROPAGA(espr)                                   \
  do {                                                         \
    auto&& parvex_r_ = (espr);                                 \
    if (!parvex_r_.ok()) return parvex_r_.errore_da_passare(); \
  } while (0)
