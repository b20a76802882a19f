/*
 * Turns what the page sends or tries to open into decisions, using only the arguments and keeping
 * no state between calls. A window message has its name checked against the caller's list before
 * its arguments are read by small typed readers, and the first failure ends the reading.
 * Navigations are matched against the caller's patterns first and the application's origin last,
 * with blocking as the fallback. The remaining functions rewrite addresses, test file extensions
 * and build dialog labels and reply texts.
 */
#include "finestra/regole.h"

#include <algorithm>

namespace parvex::finestra {

namespace pf = piattaforma;

namespace {

// Glob match with "*" only; iterative, linear in practice.
bool glob(std::string_view t, std::string_view m) {
  // stella is the last "*" met in the pattern, and ripresa is where the text after that star's
  // share begins. Matching "aab" with "*ab" fails at the second "a", moves ripresa from 0 to 1 and
  // then succeeds.
  std::size_t i = 0, j = 0, stella = std::string_view::npos, ripresa = 0;
  while (i < t.size()) {
    // Tested before equality, so a "*" in the pattern is a wildcard even when the text holds a "*"
    // too.
    if (j < m.size() && m[j] == '*') {
      stella = j++;
      ripresa = i;
    } else if (j < m.size() && m[j] == t[i]) {
      ++i;
      ++j;
    } else if (stella != std::string_view::npos) {
      // The star takes one more character and the pattern restarts just after it. Earlier stars
      // need no retry, since the latest one can absorb whatever they could.
      j = stella + 1;
      i = ++ripresa;
    } else {
      return false;
    }
  }
  while (j < m.size() && m[j] == '*') ++j;
  return j == m.size();
}

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The largest size the page may ask for; the window system clips further.
constexpr int LATO_MASSIMO = 32767;

Risultato<int> lato(const Json& m, const char* chiave) {
  const auto v = m.find(chiave);
  if (v == m.end() || !v->is_number()) return errore("argomento_non_valido", chiave);
  const double d = v->get<double>();
  // Written as a negated range so that NaN is refused too. The check comes before the cast, which
  // is undefined for a double outside int; 800.9 passes and becomes 800.
  if (!(d >= 1 && d <= LATO_MASSIMO)) return errore("argomento_non_valido", chiave);
  return static_cast<int>(d);
}

Risultato<std::string> testo(const Json& m, const char* chiave, bool facoltativo) {
  const auto v = m.find(chiave);
  if (v == m.end() || v->is_null()) {
    if (facoltativo) return std::string();
    return errore("argomento_non_valido", chiave);
  }
  if (!v->is_string()) return errore("argomento_non_valido", chiave);
  return v->get<std::string>();
}

Risultato<std::vector<FiltroPagina>> filtri(const Json& m) {
  std::vector<FiltroPagina> out;
  const auto v = m.find("filtri");
  if (v == m.end() || v->is_null()) return out;
  if (!v->is_array()) return errore("argomento_non_valido", "filtri");
  for (const auto& f : *v) {
    if (!f.is_object()) return errore("argomento_non_valido", "filtri");
    auto nome = testo(f, "nome", true);
    const auto e = f.find("estensioni");
    // A bad nome is reported under "filtri", not under its own key. One bad filter rejects the
    // whole list.
    if (!nome || e == f.end() || !e->is_array()) return errore("argomento_non_valido", "filtri");
    FiltroPagina p{*nome, {}};
    for (const auto& x : *e) {
      if (!x.is_string()) return errore("argomento_non_valido", "filtri");
      p.estensioni.push_back(x.get<std::string>());
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

bool corrisponde_ambito(std::string_view indirizzo, const std::vector<std::string>& modelli) {
  return std::any_of(modelli.begin(), modelli.end(), [&](const std::string& m) { return glob(indirizzo, m); });
}

std::string indirizzo_serializzato(std::string_view indirizzo) {
  static constexpr std::string_view AMMESSI =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
  auto esadecimale = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  out.reserve(indirizzo.size());
  for (std::size_t i = 0; i < indirizzo.size(); ++i) {
    const char c = indirizzo[i];
    // "%" is absent from AMMESSI, so it passes only with two hex digits after it: "a b%2" becomes
    // "a%20b%252", while "%20" stays as it is.
    if (AMMESSI.find(c) != std::string_view::npos ||
        (c == '%' && i + 2 < indirizzo.size() && esadecimale(indirizzo[i + 1]) && esadecimale(indirizzo[i + 2]))) {
      out += c;
      continue;
    }
    // Where char is signed, a byte beyond ASCII would be negative and index outside the digit
    // string.
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += "0123456789ABCDEF"[b >> 4];
    out += "0123456789ABCDEF"[b & 15];
  }
  return out;
}

pf::DecisioneNavigazione decidi_navigazione(const pf::Navigazione& n, const std::vector<std::string>& fuori) {
  const bool verso_fuori = n.clic_link && n.pulsante == 1 && !n.alt && !n.logo && (n.nuova_finestra || n.ctrl || n.shift);
  // Must come before the block below, which would otherwise stop each new-window link. A click
  // that matches no pattern falls through to the ordinary rules.
  if (verso_fuori && corrisponde_ambito(n.indirizzo, fuori)) return pf::DecisioneNavigazione::apri_fuori;
  // The page is loaded once and stays loaded until the window closes.
  if (n.nuova_finestra || n.ricarica) return pf::DecisioneNavigazione::blocca;
  if (n.indirizzo.compare(0, ORIGINE_PAGINA.size(), ORIGINE_PAGINA) == 0) return pf::DecisioneNavigazione::consenti;
  return pf::DecisioneNavigazione::blocca;
}

bool ha_estensione(std::string_view nome_file, const std::vector<std::string>& estensioni) {
  for (const auto& e : estensioni) {
    // The name needs at least one character before the dot: with "png", "a.png" goes on and ".png"
    // is skipped.
    if (e.empty() || nome_file.size() <= e.size() + 1) continue;
    const std::string_view coda = nome_file.substr(nome_file.size() - e.size());
    if (nome_file[nome_file.size() - e.size() - 1] != '.') continue;
    if (std::equal(coda.begin(), coda.end(), e.begin(), e.end(),
                   [](char a, char b) { return minuscola(a) == minuscola(b); }))
      return true;
  }
  return false;
}

Risultato<OperazioneFinestra> leggi_operazione(const Json& m, const std::vector<std::string>& consentite) {
  if (!m.is_object()) return errore("messaggio_non_valido");
  const auto op = m.find("operazione");
  if (op == m.end() || !op->is_string()) return errore("messaggio_non_valido");
  OperazioneFinestra o;
  o.nome = op->get<std::string>();
  // An empty list refuses every operation. An allowed name with no branch below is returned with
  // its nome alone.
  if (std::find(consentite.begin(), consentite.end(), o.nome) == consentite.end())
    return Errore{"Operation " + o.nome + " not allowed"};
  if (o.nome == "imposta_dimensione") {
    auto l = lato(m, "larghezza");
    if (!l) return l.errore_da_passare();
    auto a = lato(m, "altezza");
    if (!a) return a.errore_da_passare();
    o.larghezza = *l;
    o.altezza = *a;
  } else if (o.nome == "apri_file" || o.nome == "scegli_cartella") {
    auto t = testo(m, "titolo", true);
    if (!t) return t.errore_da_passare();
    o.titolo = *t;
    auto l = testo(m, "lingua", true);
    if (!l) return l.errore_da_passare();
    o.lingua = *l;
    if (o.nome == "apri_file") {
      auto f = filtri(m);
      if (!f) return f.errore_da_passare();
      o.filtri = std::move(*f);
    }
  } else if (o.nome == "apri_esterno" || o.nome == "copia_testo") {
    auto t = testo(m, o.nome == "apri_esterno" ? "indirizzo" : "testo", false);
    if (!t) return t.errore_da_passare();
    o.testo = *t;
  }
  return o;
}

pf::PulsantiDialogo pulsanti_dialogo(std::string_view lingua, bool cartella) {
  if (lingua == "it") return {"_Annulla", cartella ? "_Scegli" : "_Apri"};
  if (lingua == "es") return {"_Cancelar", cartella ? "_Elegir" : "_Abrir"};
  return {"_Cancel", cartella ? "_Select" : "_Open"};
}

// json_valore is inserted verbatim, so it must already be JSON text; the error text below goes
// through Json and is escaped there.
std::string risposta_ok(const std::string& json_valore) { return "{\"ok\":" + json_valore + "}"; }

std::string risposta_errore(const std::string& testo) { return json_compatto(Json{{"errore", testo}}); }

}  // namespace parvex::finestra
