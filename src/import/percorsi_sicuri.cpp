#include "import/percorsi_sicuri.h"

#include <system_error>

#include "piattaforma/piattaforma.h"

namespace parvex::import {

bool componente_sicuro(std::string_view c) {
  if (c.empty() || c == "..") return false;
  bool solo_punti_spazi = true;
  for (char ch : c) {
    if (ch == ':' || ch == '/' || ch == '\\' || ch == '\0') return false;
    if (ch != '.' && ch != ' ') solo_punti_spazi = false;
  }
  return c == "." || !solo_punti_spazi;
}

bool nome_semplice(std::string_view slug) { return slug != "." && componente_sicuro(slug); }

std::optional<std::vector<std::string>> componenti_sicuri(std::string_view relativo) {
  if (relativo.empty() || relativo.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t inizio = 0;
  for (;;) {
    const std::size_t fine = relativo.find('/', inizio);
    const std::string_view c =
        relativo.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio);
    if (!componente_sicuro(c)) return std::nullopt;
    out.emplace_back(c);
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  return out;
}

fs::path unisci(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti) {
  fs::path p = base;
  for (std::size_t i = 0; i < quanti && i < componenti.size(); ++i) p /= piattaforma::percorso_da_testo(componenti[i]);
  return p;
}

bool senza_collegamenti(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti) {
  fs::path p = base;
  for (std::size_t i = 0; i < quanti && i < componenti.size(); ++i) {
    p /= piattaforma::percorso_da_testo(componenti[i]);
    auto a = piattaforma::attributi(p);
    if (!a) return true;  // nothing there, so nothing below it either
    if (a->collegamento) return false;
  }
  return true;
}

Risultato<CartelleDiEstrazione::Pronte> CartelleDiEstrazione::prepara(const fs::path& base,
                                                                      const std::vector<std::string>& componenti,
                                                                      std::size_t quanti) {
  quanti = std::min(quanti, componenti.size());
  if (base != base_) {
    base_ = base;
    pronte_.clear();
  }
  std::size_t comuni = 0;
  while (comuni < quanti && comuni < pronte_.size() && pronte_[comuni] == componenti[comuni]) ++comuni;
  pronte_.resize(comuni);
  fs::path p = unisci(base, componenti, comuni);
  Pronte r;
  for (std::size_t i = comuni; i < quanti; ++i) {
    p /= piattaforma::percorso_da_testo(componenti[i]);
    // Below a folder just made there is nothing to look at.
    if (!r.nuova) {
      if (auto a = piattaforma::attributi(p)) {
        if (a->collegamento) return Pronte{.collegamento = true};
        if (!a->cartella) return errore(piattaforma::testo_percorso(p), "non è una cartella");
        pronte_.push_back(componenti[i]);
        continue;
      }
    }
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      r.nuova = true;
    } else {
      // Someone else may have made it meanwhile; only a folder will do.
      auto b = piattaforma::attributi(p);
      if (!b || b->collegamento || !b->cartella)
        return errore(piattaforma::testo_percorso(p), ec ? ec.message() : std::string("collegamento nel percorso"));
      r.nuova = false;
    }
    pronte_.push_back(componenti[i]);
  }
  return r;
}

Esito rimuovi_file(const fs::path& file) {
  auto a = piattaforma::attributi(file);
  if (!a) return errore("non_cancellabile", a.errore());
  if (a->collegamento || a->cartella) return errore("non_cancellabile", "non è un file");
  std::error_code ec;
  if (fs::remove(file, ec)) return {};
  // A read-only file (Windows attribute) must be made writable first.
  std::error_code ec2;
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec2);
  ec.clear();
  if (fs::remove(file, ec) || !ec) return {};
  return errore("non_cancellabile", piattaforma::testo_percorso(file) + ": " + ec.message());
}

Esito rimuovi_albero(const fs::path& radice) {
  auto a = piattaforma::attributi(radice);
  if (!a) return errore("non_cancellabile", a.errore());
  if (a->collegamento) {
    if (auto r = piattaforma::rimuovi_collegamento(radice); !r) return errore("non_cancellabile", r.errore());
    return {};
  }
  if (!a->cartella) return errore("non_cancellabile", piattaforma::testo_percorso(radice) + ": non è una cartella");

  struct Cartella {
    fs::path percorso;
    bool elencata = false;
  };
  std::vector<Cartella> pila{{radice, false}};
  while (!pila.empty()) {
    if (pila.back().elencata) {
      const fs::path c = pila.back().percorso;
      pila.pop_back();
      std::error_code ec;
      if (!fs::remove(c, ec) && ec)
        return errore("non_cancellabile", piattaforma::testo_percorso(c) + ": " + ec.message());
      continue;
    }
    pila.back().elencata = true;
    const fs::path c = pila.back().percorso;
    auto voci = piattaforma::elenca_cartella(c);
    if (!voci) return errore("non_cancellabile", piattaforma::testo_percorso(c) + ": " + voci.errore());
    for (const auto& v : *voci) {
      const fs::path p = c / v.nome;
      if (v.collegamento) {
        if (auto r = piattaforma::rimuovi_collegamento(p); !r) return errore("non_cancellabile", r.errore());
      } else if (v.cartella) {
        pila.push_back({p, false});
      } else {
        PARVEX_PROPAGA(rimuovi_file(p));
      }
    }
  }
  return {};
}

}  // namespace parvex::import
