#include "import/percorsi_sicuri.h"

#include <algorithm>
#include <system_error>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/nomi_file.h"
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
  std::vector<std::string> out;
  if (!componenti_sicuri_in(relativo, out, 0)) return std::nullopt;
  return out;
}

bool componenti_sicuri_in(std::string_view relativo, std::vector<std::string>& pezzi, std::size_t da) {
  if (relativo.empty() || relativo.front() == '/') return false;
  if (pezzi.size() < da) pezzi.resize(da);
  std::size_t n = da;
  for (std::size_t inizio = 0;;) {
    const std::size_t fine = relativo.find('/', inizio);
    const std::string_view c =
        relativo.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio);
    if (!componente_sicuro(c)) return false;
    if (n < pezzi.size()) {
      pezzi[n].assign(c);
    } else {
      pezzi.emplace_back(c);
    }
    ++n;
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  pezzi.resize(n);
  return true;
}

Errore motivo_non_sicuro(std::string_view relativo) {
  if (relativo.empty() || relativo.front() == '/') return errore("fuori_dalla_cartella");
  bool carattere = false;
  for (std::size_t inizio = 0;;) {
    const std::size_t fine = relativo.find('/', inizio);
    const std::string_view c = relativo.substr(inizio, fine - inizio);
    if (c.empty() || c == ".." || (c != "." && c.find_first_not_of(". ") == std::string_view::npos))
      return errore("fuori_dalla_cartella");
    carattere = carattere || c.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos;
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  return errore(carattere ? "carattere_non_ammesso" : "fuori_dalla_cartella");
}

fs::path unisci(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti) {
  fs::path p = base;
  for (std::size_t i = 0; i < quanti && i < componenti.size(); ++i) p /= piattaforma::percorso_da_testo(componenti[i]);
  return p;
}

bool senza_collegamenti(const fs::path& base, const std::vector<std::string>& componenti, std::size_t quanti) {
  // Piece by piece through each folder's handle: a whole path longer than
  // the system takes would read as missing however deep the tree goes.
  auto b = piattaforma::Cartella::apri(base);
  if (!b) return true;
  auto c = std::make_shared<const piattaforma::Cartella>(std::move(*b));
  const std::size_t n = std::min(quanti, componenti.size());
  for (std::size_t i = 0; i < n; ++i) {
    // "." is the folder already held, which came through no link.
    if (componenti[i] == ".") continue;
    const fs::path nome = piattaforma::percorso_da_testo(componenti[i]);
    auto a = c->attributi(nome);
    if (!a) return true;  // nothing there, so nothing below it either
    if (a->collegamento) return false;
    if (i + 1 == n) break;
    auto s = c->sotto(nome);
    if (!s) return true;  // no folder: nothing below it
    c = std::make_shared<const piattaforma::Cartella>(std::move(*s));
  }
  return true;
}

Risultato<CartelleDiEstrazione::Pronte> CartelleDiEstrazione::prepara(const fs::path& base,
                                                                      const std::vector<std::string>& componenti,
                                                                      std::size_t quanti, bool crea) {
  quanti = std::min(quanti, componenti.size());
  if (base != base_ || aperte_.empty()) {
    base_ = base;
    pronte_.clear();
    aperte_.clear();
    auto b = piattaforma::Cartella::apri(base);
    if (!b) return errore(piattaforma::testo_percorso(base), b.dettaglio_errore());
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
    auto c = aperte_.back()->sotto(nome, crea, &creata);
    if (!c) {
      const std::string& e = c.errore();
      const std::string p = piattaforma::testo_percorso(aperte_.back()->percorso() / nome);
      if (e.rfind("collegamento_nel_percorso", 0) == 0) {
        Pronte l;
        l.collegamento = true;
        return l;
      }
      if (crea && piattaforma::nome_non_ammesso(Errore{e})) {
        Pronte l;
        l.nome_rifiutato = Errore{e};
        return l;
      }
      if (e.rfind("non_cartella", 0) == 0) {
        if (crea) {
          Pronte l;
          l.non_cartella = true;
          return l;
        }
        return errore(p, "non è una cartella");
      }
      return errore(p, Errore{e}.dettaglio());
    }
    // A folder on which another file system is mounted is no part of the
    // destination: nothing is written, placed or removed below it, as
    // below a link.
    if (!creata && !c->stesso_montaggio(*aperte_.front())) {
      Pronte l;
      l.collegamento = true;
      l.altro_montaggio = true;
      return l;
    }
    r.nuova = creata;
    pronte_.push_back(componenti[i]);
    if (creata && create_) create_->push_back(Creata{base_, pronte_});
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
  const auto base_aperta = c;
  for (std::size_t i = 0; i < quanti && i < componenti.size(); ++i) {
    auto s = c->sotto(piattaforma::percorso_da_testo(componenti[i]));
    if (!s || !s->stesso_montaggio(*base_aperta)) return nullptr;
    c = std::make_shared<const piattaforma::Cartella>(std::move(*s));
  }
  return c;
}

Esito rimuovi_albero(const fs::path& radice) {
  // The folder above the root is the caller's (the destination) and is
  // opened as named; everything below it goes through handles.
  auto sopra = piattaforma::Cartella::apri(radice.parent_path());
  if (!sopra)
    return errore("non_cancellabile", piattaforma::testo_percorso(radice) + ": " + sopra.dettaglio_errore());
  return rimuovi_albero(*sopra, radice.filename());
}

Esito rimuovi_albero(const piattaforma::Cartella& sopra, const fs::path& nome, std::uint64_t* file_tolti) {
  namespace pf = piattaforma;
  auto testo = [](const fs::path& p) { return pf::testo_percorso(p); };
  auto a = sopra.attributi(nome);
  if (!a) return errore("non_cancellabile", a.errore());
  // A failure named by the entry's path.
  auto con_percorso = [&](const pf::Cartella& c, const fs::path& n, Esito e) -> Esito {
    if (e) return e;
    return errore("non_cancellabile", testo(c.percorso() / n) + ": " + e.dettaglio_errore());
  };
  auto conta = [&](Esito e) {
    if (e && file_tolti) ++*file_tolti;
    return e;
  };
  if (a->collegamento) return con_percorso(sopra, nome, conta(sopra.rimuovi(nome)));
  if (!a->cartella) return errore("non_cancellabile", testo(sopra.percorso() / nome) + ": non è una cartella");

  // The folders from the root down to the one being emptied, each held open
  // with what its listing found: what is removed below a folder is removed
  // through its handle, so a folder swapped for a link meanwhile sends no
  // removal where the link leads (the link itself is then met where the
  // folder was, and its removal as a folder fails). A folder on which
  // another file system is mounted (a bind mount, a tmpfs, a drive) is no
  // part of the tree: it is left whole, with the folders above it, and
  // named in the error once the rest is removed.
  struct Livello {
    pf::Cartella cartella;
    fs::path nome;
    std::vector<pf::VoceCartella> voci;
    std::size_t prossima = 0;
    bool lascia = false;  // holds a folder left whole: it stays
  };
  std::vector<Livello> pila;
  std::optional<Errore> montato;
  auto entra = [&](const pf::Cartella& genitore, const fs::path& n) -> Esito {
    auto c = genitore.sotto(n);
    if (!c) return errore("non_cancellabile", testo(genitore.percorso() / n) + ": " + c.dettaglio_errore());
    if (!c->stesso_montaggio(sopra)) {
      if (!montato)
        montato = errore("non_cancellabile", testo(genitore.percorso() / n) + ": " + std::string(ALTRO_FILE_SYSTEM));
      if (!pila.empty()) pila.back().lascia = true;
      return {};
    }
    auto voci = c->elenca();
    if (!voci) return errore("non_cancellabile", testo(genitore.percorso() / n) + ": " + voci.errore());
    pila.push_back(Livello{std::move(*c), n, std::move(*voci)});
    return {};
  };
  PARVEX_PROPAGA(entra(sopra, nome));
  while (!pila.empty()) {
    Livello& l = pila.back();
    if (l.prossima == l.voci.size()) {
      const fs::path n = std::move(l.nome);
      const bool lascia = l.lascia;
      pila.pop_back();  // its handle is closed before the folder goes
      if (lascia) {
        if (!pila.empty()) pila.back().lascia = true;
        continue;
      }
      const pf::Cartella& genitore = pila.empty() ? sopra : pila.back().cartella;
      PARVEX_PROPAGA(con_percorso(genitore, n, genitore.rimuovi_cartella(n)));
      continue;
    }
    const pf::VoceCartella& v = l.voci[l.prossima++];
    // Links and junctions as themselves, read-only files too.
    if (v.cartella && !v.collegamento) {
      PARVEX_PROPAGA(entra(l.cartella, v.nome));
    } else {
      PARVEX_PROPAGA(con_percorso(l.cartella, v.nome, conta(l.cartella.rimuovi(v.nome))));
    }
  }
  if (montato) return *montato;
  return {};
}

}  // namespace parvex::import
