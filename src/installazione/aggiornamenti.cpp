/*
 * Fetches a small JSON document over HTTPS and compares the version it gives with the running one,
 * part by part. The check starts from a no-update record and fills it in only as the reply proves
 * usable, so a failed request, an error status and an unreadable body give the same answer. Tests
 * can replace the endpoint, CA bundle and time limit through one optional value that a mutex
 * guards.
 */
#include "installazione/aggiornamenti.h"

#include <mutex>

#include "piattaforma/https.h"

namespace parvex {

namespace {

std::mutex blocco_prova;
std::optional<ImpostazioniControllo>& impostazioni_di_prova() {
  static std::optional<ImpostazioniControllo> i;
  return i;
}

InfoAggiornamento nessun_aggiornamento() {
  InfoAggiornamento i;
  i.qui = versione();
  i.dove = PAGINA_DOWNLOAD;
  return i;
}

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Accepts digits only: an empty piece, another character or a value above 4294967295 gives 0, so
// "3" is 3 but "3rc1" is 0. The bound is tested after each digit, which keeps the 64-bit sum from
// overflowing however long the piece is.
std::uint32_t numero(const std::string& pezzo) {
  if (pezzo.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : pezzo) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

// A download address the page can hand to the browser as it is: https, and
// no control character that could break or disguise the shown text.
bool indirizzo_download_valido(const std::string& d) {
  if (d.size() < 8 || d.compare(0, 8, "https://") != 0) return false;
  for (unsigned char c : d)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string versione() { return PARVEX_VERSIONE; }

Json json_info_aggiornamento(const InfoAggiornamento& i) {
  return i;
}

std::vector<std::uint32_t> parti_versione(const std::string& testo) {
  std::size_t a = 0, b = testo.size();
  while (a < b && spazio(testo[a])) ++a;
  while (b > a && spazio(testo[b - 1])) --b;
  while (a < b && testo[a] == 'v') ++a;
  std::vector<std::uint32_t> parti;
  std::string pezzo;
  for (std::size_t i = a; i < b; ++i) {
    const char c = testo[i];
    if (c == '.' || c == '-' || c == '+') {
      parti.push_back(numero(pezzo));
      pezzo.clear();
    } else {
      pezzo += c;
    }
  }
  // The last piece has no separator after it, so it is added here; an empty text thus gives the
  // single part 0.
  parti.push_back(numero(pezzo));
  return parti;
}

bool versione_piu_recente(const std::string& remota, const std::string& attuale) {
  const auto r = parti_versione(remota);
  const auto a = parti_versione(attuale);
  for (std::size_t i = 0; i < std::max(r.size(), a.size()); ++i) {
    // A missing part counts as 0, so "1.2" and "1.2.0" are equal and neither is newer.
    const std::uint32_t x = i < r.size() ? r[i] : 0;
    const std::uint32_t y = i < a.size() ? a[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

InfoAggiornamento interpreta_documento_versione(const std::string& corpo) {
  InfoAggiornamento info = nessun_aggiornamento();
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing.
  const Json doc = Json::parse(corpo, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return info;
  const auto v = doc.find("versione");
  if (v == doc.end() || !v->is_string()) return info;
  info.ultima = v->get<std::string>();
  if (const auto d = doc.find("download"); d != doc.end() && d->is_string() &&
                                           indirizzo_download_valido(d->get<std::string>()))
    info.dove = d->get<std::string>();
  info.disponibile = versione_piu_recente(info.ultima, versione());
  return info;
}

InfoAggiornamento controlla_aggiornamenti() {
  ImpostazioniControllo imp{INDIRIZZO_VERSIONE, std::nullopt, LIMITE_CONTROLLO};
  {
    // The lock covers only the copy of the settings, so a slow request does not hold it.
    std::lock_guard<std::mutex> g(blocco_prova);
    if (impostazioni_di_prova()) imp = *impostazioni_di_prova();
  }
  piattaforma::OpzioniHttps opz;
  opz.limite_tempo = imp.limite_tempo;
  opz.certificati_ca = imp.certificati_ca;
  auto risposta = piattaforma::https_get(imp.indirizzo, opz);
  // An error status is a failure, whatever its body says.
  if (!risposta || risposta->stato < 200 || risposta->stato > 299) return nessun_aggiornamento();
  return interpreta_documento_versione(risposta->corpo);
}

void imposta_controllo_per_prova(std::optional<ImpostazioniControllo> impostazioni) {
  std::lock_guard<std::mutex> g(blocco_prova);
  impostazioni_di_prova() = std::move(impostazioni);
}

}  // namespace parvex
