#pragma once
// A blocking HTTPS GET with a time limit for the whole request.
//
// Only https:// addresses are fetched and only https:// redirects followed;
// certificates and host names are always verified against the system's trust
// store; the body is capped. libcurl on POSIX, WinHTTP on Windows.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "comune/risultato.h"

namespace parvex::piattaforma {

struct OpzioniHttps {
  // Limit for everything: name resolution, connection, TLS, request, reply.
  std::chrono::milliseconds limite_tempo{6000};
  // A longer body fails the request.
  std::size_t massimo_corpo = 64 * 1024;
  // Tests only: a CA bundle that replaces the system's trust store (POSIX;
  // refused on Windows).
  std::optional<std::filesystem::path> certificati_ca;
};

struct RispostaHttps {
  long stato = 0;     // HTTP status of the final reply
  std::string corpo;  // its body, as received
};

// Error texts: "indirizzo_non_https", "richiesta_fallita: {detail}",
// "risposta_troppo_grande", "tempo_scaduto".
Risultato<RispostaHttps> https_get(const std::string& indirizzo, const OpzioniHttps& opzioni);

}  // namespace parvex::piattaforma
