// POSIX HTTPS client over libcurl.

#include <curl/curl.h>

#include <mutex>

#include "piattaforma/https.h"

namespace parvex::piattaforma {

namespace {

// Performs one blocking HTTPS GET with libcurl and returns the status and the body, held in
// memory. https_get refuses other schemes, sets up a handle that Maniglia releases on each return,
// and hands libcurl a Ricezione as write data. During the transfer ricevi appends each chunk to
// it, or raises its flag and stops once the limit would be passed. That flag is read before the
// curl code, because a refused chunk shows up there only as a write error.
struct Ricezione {
  std::string corpo;
  std::size_t massimo = 0;
  bool troppo = false;
};

std::size_t ricevi(char* dati, std::size_t dim, std::size_t n, void* utente) {
  auto* r = static_cast<Ricezione*>(utente);
  const std::size_t quanti = dim * n;
  // The limit is inclusive: with massimo 1000 and 900 bytes held, a chunk of 100 is kept and one
  // of 101 ends the transfer.
  if (r->corpo.size() + quanti > r->massimo) {
    r->troppo = true;
    return 0;  // ends the transfer with a write error
  }
  r->corpo.append(dati, quanti);
  return quanti;
}

struct Maniglia {
  CURL* h = nullptr;
  ~Maniglia() {
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

Risultato<RispostaHttps> https_get(const std::string& indirizzo, const OpzioniHttps& opzioni) {
  if (indirizzo.rfind("https://", 0) != 0) return errore("indirizzo_non_https");
  static std::once_flag avvio;
  std::call_once(avvio, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Maniglia m;
  m.h = curl_easy_init();
  if (!m.h) return errore("richiesta_fallita", "libcurl non disponibile");
  Ricezione ric;
  ric.massimo = opzioni.massimo_corpo;
  char dettaglio[CURL_ERROR_SIZE] = {0};
  const long limite = static_cast<long>(opzioni.limite_tempo.count());

  CURL* h = m.h;
  curl_easy_setopt(h, CURLOPT_URL, indirizzo.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limite);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limite);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Stops early when the server declares too large a size; a body of undeclared length is still
  // bounded by ricevi.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opzioni.massimo_corpo));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ricevi);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ric);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, dettaglio);
  std::string ca;
  if (opzioni.certificati_ca) {
    ca = opzioni.certificati_ca->native();
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // Without this a CA folder built into libcurl would be consulted besides the given file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (ric.troppo || rc == CURLE_FILESIZE_EXCEEDED) return errore("risposta_troppo_grande");
  if (rc == CURLE_OPERATION_TIMEDOUT) return errore("tempo_scaduto");
  if (rc != CURLE_OK) return errore("richiesta_fallita", dettaglio[0] ? dettaglio : curl_easy_strerror(rc));
  RispostaHttps r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.stato);
  r.corpo = std::move(ric.corpo);
  return r;
}

}  // namespace parvex::piattaforma
