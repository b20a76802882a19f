#include "piattaforma/sessione_finestra.h"

#include <cstdint>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

namespace {

RispostaLocale rifiuto() {
  RispostaLocale r;
  r.stato = 403;
  r.intestazioni = {{"Cache-Control", "no-store"}};
  return r;
}

std::string spazi_tolti(std::string s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

SessioneFinestra::SessioneFinestra(int porta, std::string segreto, std::string sessione)
    : porta_(porta), segreto_(std::move(segreto)), sessione_(std::move(sessione)) {}

std::string SessioneFinestra::indirizzo() const {
  return "http://127.0.0.1:" + std::to_string(porta_) + "/?segreto=" + segreto_;
}

std::string SessioneFinestra::nome_cookie() const { return "parvex_sessione_" + std::to_string(porta_); }

bool SessioneFinestra::aperta() const {
  std::lock_guard<std::mutex> l(m_);
  return usato_;
}

bool SessioneFinestra::ha_sessione(const RichiestaLocale& r) const {
  {
    std::lock_guard<std::mutex> l(m_);
    if (!usato_) return false;
  }
  const std::string nome = nome_cookie();
  // Every Cookie header, every "name=value" pair of each.
  for (const auto& [k, v] : r.intestazioni) {
    if (k != "cookie") continue;
    std::size_t i = 0;
    while (i <= v.size()) {
      const std::size_t j = v.find(';', i);
      const std::string coppia = spazi_tolti(v.substr(i, j == std::string::npos ? std::string::npos : j - i));
      const std::size_t u = coppia.find('=');
      if (u != std::string::npos && coppia.substr(0, u) == nome && segreti_uguali(coppia.substr(u + 1), sessione_))
        return true;
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
  return false;
}

bool SessioneFinestra::da_altra_origine(const RichiestaLocale& r) const {
  if (r.quante("origin") > 0 && !origine_valida(r)) return true;
  const std::size_t siti = r.quante("sec-fetch-site");
  if (siti == 0) return false;  // a browser that does not say
  const std::string sito = r.intestazione("sec-fetch-site");
  return siti > 1 || (sito != "same-origin" && sito != "none");
}

bool SessioneFinestra::origine_valida(const RichiestaLocale& r) const {
  if (r.quante("origin") != 1) return false;
  const std::string o = r.intestazione("origin"), p = std::to_string(porta_);
  return o == "http://127.0.0.1:" + p || o == "http://localhost:" + p;
}

std::optional<RispostaLocale> SessioneFinestra::controlla(const RichiestaLocale& r) {
  // The browser sends the cookie to every port of the address and counts
  // those ports as one site: a page of another port, in the browser that
  // holds the session, would get the cookie sent with its frames, links and
  // event streams. What the browser says comes from elsewhere is refused,
  // whatever it holds, the secret's first load included.
  if (da_altra_origine(r)) return rifiuto();
  if (ha_sessione(r)) {
    if (r.metodo != "GET" && !origine_valida(r)) return rifiuto();
    return std::nullopt;
  }
  // Only the page's own first load, and only once.
  if (r.metodo != "GET" || (r.percorso != "/" && r.percorso != "/index.html") || r.quante("cookie") > 1)
    return rifiuto();
  const std::string dato = r.parametro("segreto");
  std::lock_guard<std::mutex> l(m_);
  if (usato_ || dato.empty() || !segreti_uguali(dato, segreto_)) return rifiuto();
  usato_ = true;
  RispostaLocale apri;
  apri.stato = 303;
  apri.intestazioni = {
      {"Location", "/"},
      {"Set-Cookie", nome_cookie() + "=" + sessione_ + "; Path=/; HttpOnly; SameSite=Strict"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
  };
  return apri;
}

bool segreti_uguali(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

Risultato<std::string> testo_casuale(std::size_t byte) {
  std::vector<std::uint8_t> caso(byte);
  auto e = byte_casuali(caso);
  if (!e) return e.errore_da_passare();
  std::string t;
  for (auto b : caso) {
    t += "0123456789abcdef"[b >> 4];
    t += "0123456789abcdef"[b & 15];
  }
  return t;
}

}  // namespace parvex::piattaforma
