// Windows HTTPS client over WinHTTP.

#include "piattaforma/windows/win.h"

#include <winhttp.h>

#include <chrono>

#include "piattaforma/https.h"

namespace parvex::piattaforma {

namespace {

// Performs one blocking HTTPS GET and gathers the status and body in memory. https_get checks the
// address, opens session, connection and request in that order, sends, then reads the body in
// pieces, all measured against a deadline taken at the start. Maniglia closes its handle on
// whichever path returns, and since locals die in reverse order the request goes before the
// connection and the session. WinHTTP failures pass through fallita, which tells an expired
// deadline from other errors.
struct Maniglia {
  HINTERNET h = nullptr;
  ~Maniglia() {
    if (h) WinHttpCloseHandle(h);
  }
};

using Orologio = std::chrono::steady_clock;

// Milliseconds left before the deadline, at least 1.
int rimasto(Orologio::time_point scadenza) {
  // The cast truncates, so 0.4 ms left counts as 0 and is raised to 1: WinHTTP takes a timeout of
  // zero as no limit at all.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
  return ms < 1 ? 1 : static_cast<int>(ms);
}

Errore fallita(Orologio::time_point scadenza) {
  // Read first, before another call can overwrite the thread's last error.
  const DWORD e = GetLastError();
  if (e == ERROR_WINHTTP_TIMEOUT || Orologio::now() >= scadenza) return errore("tempo_scaduto");
  return errore("richiesta_fallita", win::testo_errore(e));
}

}  // namespace

Risultato<RispostaHttps> https_get(const std::string& indirizzo, const OpzioniHttps& opzioni) {
  if (indirizzo.rfind("https://", 0) != 0) return errore("indirizzo_non_https");
  // WinHTTP trusts the system store only; a test bundle cannot be honoured.
  if (opzioni.certificati_ca) return errore("richiesta_fallita", "certificati di prova non supportati");
  const auto scadenza = Orologio::now() + opzioni.limite_tempo;

  std::wstring url = win::larga(indirizzo);
  URL_COMPONENTS parti{};
  parti.dwStructSize = sizeof parti;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into url instead of copying.
  // The parts are not null-terminated, so they are read by length, and url must stay unchanged
  // until they are copied.
  parti.dwHostNameLength = static_cast<DWORD>(-1);
  parti.dwUrlPathLength = static_cast<DWORD>(-1);
  parti.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parti) ||
      parti.nScheme != INTERNET_SCHEME_HTTPS)
    return errore("indirizzo_non_https");
  const std::wstring host(parti.lpszHostName, parti.dwHostNameLength);
  std::wstring percorso(parti.lpszUrlPath, parti.dwUrlPathLength);
  // The extra part holds the query string, which has to go back on the path to reach the server.
  percorso.append(parti.lpszExtraInfo, parti.dwExtraInfoLength);
  if (percorso.empty()) percorso = L"/";

  Maniglia sessione, connessione, richiesta;
  sessione.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  if (!sessione.h)  // before Windows 8.1
    sessione.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
  if (!sessione.h) return fallita(scadenza);
  const int limite = rimasto(scadenza);
  WinHttpSetTimeouts(sessione.h, limite, limite, limite, limite);
  DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(sessione.h, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
  DWORD rinvii = 5;
  WinHttpSetOption(sessione.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &rinvii, sizeof rinvii);

  connessione.h = WinHttpConnect(sessione.h, host.c_str(), parti.nPort, 0);
  if (!connessione.h) return fallita(scadenza);
  richiesta.h = WinHttpOpenRequest(connessione.h, L"GET", percorso.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!richiesta.h) return fallita(scadenza);
  if (!WinHttpSendRequest(richiesta.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fallita(scadenza);
  if (!WinHttpReceiveResponse(richiesta.h, nullptr)) return fallita(scadenza);

  RispostaHttps r;
  DWORD stato = 0, dim = sizeof stato;
  if (!WinHttpQueryHeaders(richiesta.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &stato, &dim, WINHTTP_NO_HEADER_INDEX))
    return fallita(scadenza);
  r.stato = static_cast<long>(stato);

  char buf[16384];
  while (true) {
    // Checked on each turn because the receive timeout covers a single read: a server sending a
    // few bytes at a time could otherwise stretch the download without end.
    if (Orologio::now() >= scadenza) return errore("tempo_scaduto");
    DWORD attesa = static_cast<DWORD>(rimasto(scadenza));
    WinHttpSetOption(richiesta.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &attesa, sizeof attesa);
    DWORD letti = 0;
    if (!WinHttpReadData(richiesta.h, buf, sizeof buf, &letti)) return fallita(scadenza);
    if (letti == 0) break;
    // Tested before the append, so corpo never exceeds the limit. With a limit of 100 and 90 bytes
    // held, 10 more pass and 11 fail.
    if (r.corpo.size() + letti > opzioni.massimo_corpo) return errore("risposta_troppo_grande");
    r.corpo.append(buf, letti);
  }
  return r;
}

}  // namespace parvex::piattaforma
