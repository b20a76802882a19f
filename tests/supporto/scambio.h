#pragma once
// A folder that a run has made, swapped for something else while the run
// writes below it: moved aside to "{name}.via", and in its place a folder
// link to another folder (where the system makes them: wine makes none) or
// that other folder itself. The swap happens once, from the platform
// layer's test hook, at the first operation a test names.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/piattaforma.h"

namespace parvex::test {

enum class Sostituto { collegamento, cartella };

inline const char* nome_sostituto(Sostituto s) { return s == Sostituto::collegamento ? "collegamento" : "cartella"; }

inline std::filesystem::path accanto(const std::filesystem::path& cartella) {
  std::filesystem::path p = cartella;
  p += ".via";
  return p;
}

// Moves `cartella` aside and puts `altra` in its place (a link to it, or
// the folder itself moved there).
inline bool scambia(const std::filesystem::path& cartella, const std::filesystem::path& altra, Sostituto s) {
  std::error_code ec;
  std::filesystem::rename(cartella, accanto(cartella), ec);
  if (ec) return false;
  if (s == Sostituto::collegamento) return piattaforma::crea_collegamento_cartella(cartella, altra).ok();
  std::filesystem::rename(altra, cartella, ec);
  return !ec;
}

// Whether this system makes folder links (a probe under `prova`).
inline bool collegamenti_possibili(const std::filesystem::path& prova) {
  std::filesystem::create_directories(prova / "a");
  const bool ok = piattaforma::crea_collegamento_cartella(prova / "l", prova / "a").ok() &&
                  piattaforma::attributi(prova / "l").ok();
  std::error_code ec;
  std::filesystem::remove_all(prova, ec);
  return ok;
}

// Whether `operazione` succeeds on a file "a" made inside a folder moved
// (from prova/x to prova/y) while it was held open; the probe is removed.
template <class Operazione>
bool in_cartella_spostata(const std::filesystem::path& prova, Operazione operazione) {
  namespace pf = piattaforma;
  std::filesystem::create_directories(prova / "x");
  bool ok = false;
  {
    auto c = pf::Cartella::apri(prova / "x");
    std::error_code ec;
    std::filesystem::rename(prova / "x", prova / "y", ec);
    if (c && !ec) {
      auto f = c->apri_file("a", pf::File::Modo::crea_esclusivo);
      ok = f && f->chiudi().ok() && operazione(*c);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(prova, ec);
  return ok;
}

// Whether a file can be renamed inside a folder moved while it was held
// open. Wine cannot: its server keeps the folder's old name, and the rename
// fails (the file is made where the handle leads all the same).
inline bool rinomina_in_cartella_spostata(const std::filesystem::path& prova) {
  return in_cartella_spostata(prova, [](const piattaforma::Cartella& c) { return c.rinomina("a", c, "b").ok(); });
}

// Whether an entry can be removed inside a folder moved while it was held
// open. Wine cannot, for the same reason: nothing is removed, and the
// folder that should have been emptied is not.
inline bool rimozione_in_cartella_spostata(const std::filesystem::path& prova) {
  return in_cartella_spostata(prova, [&](const piattaforma::Cartella& c) {
    return c.rimuovi("a").ok() && !std::filesystem::exists(prova / "y" / "a");
  });
}

// Swaps once, at the first operation `quando` accepts; the hook is removed
// when the object goes.
class ScambioAlMomento {
 public:
  using Quando = std::function<bool(piattaforma::OperazioneFile, const std::filesystem::path&)>;
  ScambioAlMomento(std::filesystem::path cartella, std::filesystem::path altra, Sostituto s, Quando quando)
      : ScambioAlMomento([cartella = std::move(cartella)](const std::filesystem::path&) { return cartella; },
                         std::move(altra), s, std::move(quando)) {}
  // The folder swapped found from the path of the operation that `quando`
  // accepts (a folder whose name the run chooses).
  using Quale = std::function<std::filesystem::path(const std::filesystem::path&)>;
  ScambioAlMomento(Quale quale, std::filesystem::path altra, Sostituto s, Quando quando)
      : st_(std::make_shared<Stato>()) {
    st_->quale = std::move(quale);
    st_->altra = std::move(altra);
    st_->sostituto = s;
    st_->quando = std::move(quando);
    auto st = st_;
    piattaforma::imposta_guasti_per_prova([st](piattaforma::OperazioneFile op, const std::filesystem::path& p)
                                              -> std::optional<piattaforma::Guasto> {
      std::lock_guard<std::mutex> g(st->m);
      if (!st->fatto && st->quando(op, p)) {
        st->fatto = true;
        st->cartella = st->quale(p);
        st->riuscito = scambia(st->cartella, st->altra, st->sostituto);
      }
      return std::nullopt;
    });
  }
  ~ScambioAlMomento() { piattaforma::imposta_guasti_per_prova({}); }
  ScambioAlMomento(const ScambioAlMomento&) = delete;
  ScambioAlMomento& operator=(const ScambioAlMomento&) = delete;

  bool fatto() const {
    std::lock_guard<std::mutex> g(st_->m);
    return st_->fatto && st_->riuscito;
  }
  // The folder swapped, once it was.
  std::filesystem::path cartella() const {
    std::lock_guard<std::mutex> g(st_->m);
    return st_->cartella;
  }

 private:
  struct Stato {
    std::mutex m;
    Quale quale;
    std::filesystem::path cartella, altra;
    Sostituto sostituto = Sostituto::cartella;
    Quando quando;
    bool fatto = false, riuscito = false;
  };
  std::shared_ptr<Stato> st_;
};

}  // namespace parvex::test
