#include "import/percorsi_sicuri.h"

#include <system_error>

#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace {

// The failure text without its code.
std::string solo_dettaglio(const std::string& e) {
  const auto p = e.find(": ");
  return p == std::string::npos ? e : e.substr(p + 2);
}

}  // namespace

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
  if (base != base_ || aperte_.empty()) {
    base_ = base;
    pronte_.clear();
    aperte_.clear();
    auto b = piattaforma::Cartella::apri(base);
    if (!b) return errore(piattaforma::testo_percorso(base), solo_dettaglio(b.errore()));
    aperte_.push_back(std::make_shared<const piattaforma::Cartella>(std::move(*b)));
  }
  std::size_t comuni = 0;
  while (comuni < quanti && comuni < pronte_.size() && pronte_[comuni] == componenti[comuni]) ++comuni;
  pronte_.resize(comuni);
  aperte_.resize(comuni + 1);
  Pronte r;
  for (std::size_t i = comuni; i < quanti; ++i) {
    const fs::path nome = piattaforma::percorso_da_testo(componenti[i]);
    bool creata = false;
    auto c = aperte_.back()->sotto(nome, true, &creata);
    if (!c) {
      const std::string& e = c.errore();
      const std::string p = piattaforma::testo_percorso(aperte_.back()->percorso() / nome);
      if (e.rfind("collegamento_nel_percorso", 0) == 0) {
        Pronte l;
        l.collegamento = true;
        return l;
      }
      if (e.rfind("non_cartella", 0) == 0) return errore(p, "non è una cartella");
      return errore(p, solo_dettaglio(e));
    }
    r.nuova = creata;
    pronte_.push_back(componenti[i]);
    aperte_.push_back(std::make_shared<const piattaforma::Cartella>(std::move(*c)));
  }
  r.cartella = aperte_.back();
  return r;
}

std::shared_ptr<const piattaforma::Cartella> apri_senza_collegamenti(const fs::path& base,
                                                                      const std::vector<std::string>& componenti,
                                                                      std::size_t quanti) {
  auto b = piattaforma::Cartella::apri(base);
  if (!b) return nullptr;
  auto c = std::make_shared<const piattaforma::Cartella>(std::move(*b));
  for (std::size_t i = 0; i < quanti && i < componenti.size(); ++i) {
    auto s = c->sotto(piattaforma::percorso_da_testo(componenti[i]));
    if (!s) return nullptr;
    c = std::make_shared<const piattaforma::Cartella>(std::move(*s));
  }
  return c;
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
