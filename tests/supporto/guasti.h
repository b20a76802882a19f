#pragma once
// Faults for the tests of export, import and mirror, through the platform
// layer's hook: a disk that fills up, reads that fail or end early, opens
// and renames that fail. The hook is removed when the object goes.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::test {

// Bytes that deflate barely shrinks, so that an archive or a copy outgrows
// the limit a fault sets; the same seed gives the same bytes.
inline std::string dati_casuali(std::size_t n, std::uint32_t seme = 12345) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seme = seme * 1664525u + 1013904223u;
    c = static_cast<char>(seme >> 24);
  }
  return s;
}

class Guasti {
 public:
  using Filtro = std::function<bool(const std::filesystem::path&)>;
  using Op = piattaforma::OperazioneFile;

  // The path itself.
  static Filtro percorso(std::filesystem::path p) {
    return [p = std::move(p)](const std::filesystem::path& q) { return q == p; };
  }
  // A file of `cartella` whose name begins with `inizio` and ends with `fine`.
  static Filtro in_cartella(std::filesystem::path cartella, std::string inizio, std::string fine = "") {
    return [=](const std::filesystem::path& q) {
      if (q.parent_path() != cartella) return false;
      const std::string n = piattaforma::testo_percorso(q.filename());
      return n.size() >= inizio.size() + fine.size() && n.compare(0, inizio.size(), inizio) == 0 &&
             n.compare(n.size() - fine.size(), fine.size(), fine) == 0;
    };
  }

  Guasti() : s_(std::make_shared<Stato>()) {}
  ~Guasti() { piattaforma::imposta_guasti_per_prova({}); }
  Guasti(const Guasti&) = delete;
  Guasti& operator=(const Guasti&) = delete;

  // Writes to a matching file stop, as on a full disk, once it holds
  // `limite` bytes.
  Guasti& disco_pieno(Filtro f, std::uint64_t limite) {
    return aggiungi({Op::scrivi, std::move(f), "", limite, 1, 0});
  }
  // An operation on a matching path (the target, for a rename) fails; an
  // opening, from the `apertura`-th on (a file that disappears between two).
  Guasti& fallisce(Op op, Filtro f, std::string testo, unsigned apertura = 1) {
    return aggiungi({op, std::move(f), std::move(testo), std::nullopt, apertura, 0});
  }
  // From the `apertura`-th opening of a matching file on, `passano` reads go
  // through, then every read fails with `testo`, or, when it is empty, finds
  // the file's end (the file shrank).
  Guasti& letture(Filtro f, unsigned apertura, unsigned passano, std::string testo = "") {
    return aggiungi({Op::leggi, std::move(f), std::move(testo), std::nullopt, apertura, passano});
  }

  // Installs the hook; before this call (or without rules) it only counts.
  void attiva() {
    std::shared_ptr<Stato> s = s_;
    piattaforma::imposta_guasti_per_prova(
        [s](Op op, const std::filesystem::path& p) { return s->chiedi(op, p); });
  }
  // How many times the path was opened while the hook was in place.
  unsigned aperture(const std::filesystem::path& p) const {
    std::lock_guard<std::mutex> g(s_->m);
    auto it = s_->aperture.find(p);
    return it == s_->aperture.end() ? 0 : it->second;
  }

 private:
  struct Regola {
    Op op;
    Filtro filtro;
    std::string errore;
    std::optional<std::uint64_t> limite;  // disk full at this size
    unsigned apertura = 1, passano = 0;
  };
  struct Stato {
    std::mutex m;
    std::vector<Regola> regole;
    std::map<std::filesystem::path, unsigned> aperture, letture;  // reads since the last opening

    std::optional<piattaforma::Guasto> chiedi(Op op, const std::filesystem::path& p) {
      std::lock_guard<std::mutex> g(m);
      if (op == Op::apri) {
        ++aperture[p];
        letture[p] = 0;
      }
      const unsigned letta = op == Op::leggi ? letture[p]++ : 0;
      for (const auto& r : regole) {
        if (r.op != op || !r.filtro(p)) continue;
        if (r.limite) {
          auto a = piattaforma::attributi(p);
          const std::uint64_t ha = a ? a->dimensione : 0;
          return piattaforma::Guasto{"", *r.limite > ha ? *r.limite - ha : 0};
        }
        if (op == Op::apri && aperture[p] < r.apertura) continue;
        if (op == Op::leggi) {
          if (aperture[p] < r.apertura || letta < r.passano) continue;
          if (r.errore.empty()) return piattaforma::Guasto{"", 0};
        }
        return piattaforma::Guasto{r.errore, std::nullopt};
      }
      return std::nullopt;
    }
  };
  Guasti& aggiungi(Regola r) {
    std::lock_guard<std::mutex> g(s_->m);
    s_->regole.push_back(std::move(r));
    return *this;
  }
  std::shared_ptr<Stato> s_;
};

}  // namespace parvex::test
