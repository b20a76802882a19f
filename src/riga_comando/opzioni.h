#pragma once
// Option scanning of the command line, the same in every mode: every search
// runs over the whole argument list (program path included) and stops at the
// first argument equal to the option; options are compared whole, exactly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex::riga_comando {

class Argomenti {
 public:
  explicit Argomenti(std::vector<std::string> a) : a_(std::move(a)) {}

  // Index of the first argument equal to `opzione`.
  std::optional<std::size_t> posizione(std::string_view opzione) const;
  bool presente(std::string_view opzione) const { return posizione(opzione).has_value(); }

  // The argument right after the option, whatever it is; nullopt when the
  // option is absent or the last argument (each mode says what that gives).
  std::optional<std::string> valore(std::string_view opzione) const;
  // The value, or `altrimenti` when the option is absent or last.
  std::string valore_o(std::string_view opzione, std::string altrimenti) const {
    return valore(opzione).value_or(std::move(altrimenti));
  }

  // Every argument after the first occurrence, to the end (options included).
  std::vector<std::string> lista(std::string_view opzione) const;

  // Of several options, the one that occurs first.
  std::optional<std::string> prima_fra(std::initializer_list<std::string_view> opzioni) const;

 private:
  std::vector<std::string> a_;
};

}  // namespace parvex::riga_comando
