#pragma once
// Who may reach the server of the Windows window, whose page is shown by a
// browser: one session, opened once. The browser that the program starts is
// given an address holding a secret; its first load of the page trades the
// secret for a session cookie (HttpOnly, SameSite=Strict) and is sent on to
// "/", after which the secret opens nothing. Every request then needs the
// session; a POST (a command or a window operation) also needs the page's own
// Origin. Since the cookie reaches every port of 127.0.0.1, any request that
// the browser says comes from another origin (an Origin other than the
// page's, a Sec-Fetch-Site other than "same-origin" or "none") is refused,
// GETs and the event stream included. The server has checked the Host
// already (servizio_locale.h).
//
// Pure code, without the system: built and tested on every system.

#include <mutex>
#include <optional>
#include <string>

#include "piattaforma/servizio_locale.h"

namespace parvex::piattaforma {

class SessioneFinestra {
 public:
  // `segreto` and `sessione`: random texts (hex) of at least 128 bits each.
  SessioneFinestra(int porta, std::string segreto, std::string sessione);

  // The address the browser is started with.
  std::string indirizzo() const;
  // The cookie's name: one of its own for every port, so that two runs of
  // the program sharing a browser profile never overwrite each other's.
  std::string nome_cookie() const;

  // The check of one request: nothing lets it through; an answer refuses it
  // (403, nothing else), or, the secret's one use, opens the session.
  std::optional<RispostaLocale> controlla(const RichiestaLocale& r);

  // The session has been opened.
  bool aperta() const;

 private:
  bool ha_sessione(const RichiestaLocale& r) const;
  bool origine_valida(const RichiestaLocale& r) const;
  bool da_altra_origine(const RichiestaLocale& r) const;

  const int porta_;
  const std::string segreto_, sessione_;
  mutable std::mutex m_;
  bool usato_ = false;
};

// A random text of `byte` bytes from the system's randomness, in hex.
Risultato<std::string> testo_casuale(std::size_t byte);

// Whether two secrets are equal, compared in full whatever the first
// difference.
bool segreti_uguali(const std::string& a, const std::string& b);

}  // namespace parvex::piattaforma
