#include "strati/age_intestazione.h"

#include <gcrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/memoria.h"

namespace parvex::strati {

namespace age_intestazione {

namespace {

constexpr std::size_t COLONNE_CORPO = 64;  // base64 columns of a stanza body line

// A crafted header must not make the reader buffer without end: no header
// we can open comes anywhere near these.
constexpr std::size_t MAX_INTESTAZIONE = 1024 * 1024;

constexpr std::string_view RIGA_VERSIONE = "age-encryption.org/v1";
constexpr std::string_view ETICHETTA_SCRYPT = "age-encryption.org/v1/scrypt";

const char* const ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::span<const std::uint8_t> byte_di(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---------------------------------------------------------------- base64
// Standard alphabet without padding; decoding refuses every non-canonical
// form (padding, stray characters, non-zero trailing bits).

std::string base64(std::span<const std::uint8_t> d) {
  std::string s;
  s.reserve((d.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    const std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    s += ALFABETO[(v >> 18) & 63];
    s += ALFABETO[(v >> 12) & 63];
    s += ALFABETO[(v >> 6) & 63];
    s += ALFABETO[v & 63];
  }
  if (d.size() - i == 1) {
    const std::uint32_t v = d[i] << 16;
    s += ALFABETO[(v >> 18) & 63];
    s += ALFABETO[(v >> 12) & 63];
  } else if (d.size() - i == 2) {
    const std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    s += ALFABETO[(v >> 18) & 63];
    s += ALFABETO[(v >> 12) & 63];
    s += ALFABETO[(v >> 6) & 63];
  }
  return s;
}

namespace {

int valore_base64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<std::uint8_t>> da_base64(std::string_view s) {
  if (s.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> d;
  d.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bit = 0;
  for (char c : s) {
    const int v = valore_base64(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bit += 6;
    if (bit >= 8) {
      bit -= 8;
      d.push_back(static_cast<std::uint8_t>(acc >> bit));
      acc &= (1u << bit) - 1;
    }
  }
  if (acc != 0) return std::nullopt;  // leftover bits must be zero
  return d;
}

}  // namespace

// ---------------------------------------------------------------- primitives

bool uguali_costante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

Esito deriva_scrypt(std::string_view passphrase, std::span<const std::uint8_t> sale, int log2_n,
                    std::span<std::uint8_t, 32> uscita) {
  inizializza_gcrypt();
  std::vector<std::uint8_t> s(ETICHETTA_SCRYPT.begin(), ETICHETTA_SCRYPT.end());
  s.insert(s.end(), sale.begin(), sale.end());
  // libgcrypt's scrypt takes N as the sub-algorithm and p as the iteration
  // count; r is fixed at 8. An empty passphrase is legal.
  static const char vuoto = 0;
  const char* p = passphrase.empty() ? &vuoto : passphrase.data();
  const gcry_error_t e = gcry_kdf_derive(p, passphrase.size(), GCRY_KDF_SCRYPT, 1 << log2_n, s.data(), s.size(), 1,
                                         uscita.size(), uscita.data());
  // Memory is the one failure a caller can do something about (wait for
  // other derivations to end): it is told apart from the rest.
  if (gcry_err_code(e) == GPG_ERR_ENOMEM)
    return errore("age_memoria_insufficiente",
                  "servono " + std::to_string(memoria_scrypt(log2_n) >> 20) + " MiB per derivare la chiave");
  if (e != 0) return errore("age_derivazione_fallita", gcry_strerror(e));
  return {};
}

Esito deriva_da_chiave_file(const ChiaveFile& chiave, std::span<const std::uint8_t> sale, std::string_view info,
                            std::span<std::uint8_t, 32> uscita) {
  return hkdf_sha256(chiave, sale, byte_di(info), uscita);
}

Risultato<Digest32> mac_intestazione(const ChiaveFile& chiave, std::string_view intestazione) {
  Segreto<32> k;
  PARVEX_PROPAGA(deriva_da_chiave_file(chiave, {}, "header", k.span()));
  return hmac_sha256(k.b, byte_di(intestazione));
}

// ---------------------------------------------------------------- header

namespace {

// A stanza argument: one or more printable ASCII characters other than blank.
bool argomento_valido(std::string_view a) {
  if (a.empty()) return false;
  return std::all_of(a.begin(), a.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::vector<std::string> dividi(std::string_view s) {
  std::vector<std::string> parti;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find(' ', i);
    parti.emplace_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parti;
}

}  // namespace

Errore intestazione_non_valida(const std::string& perche) { return errore("age_intestazione_non_valida", perche); }

Risultato<std::optional<DatiScrypt>> controlla_scrypt(const Intestazione& h) {
  const Stanza* s = nullptr;
  for (const auto& st : h.stanze)
    if (st.argomenti[0] == "scrypt") s = &st;
  if (!s) return std::optional<DatiScrypt>{};
  if (h.stanze.size() != 1) return intestazione_non_valida("la voce scrypt deve essere l'unica");
  if (s->argomenti.size() != 3) return intestazione_non_valida("voce scrypt malformata");
  auto sale = da_base64(s->argomenti[1]);
  if (!sale || sale->size() != DIM_SALE) return intestazione_non_valida("sale scrypt non valido");
  const std::string& wf = s->argomenti[2];
  if (wf.empty() || wf[0] < '1' || wf[0] > '9' ||
      !std::all_of(wf.begin(), wf.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return intestazione_non_valida("fattore di lavoro non valido");
  DatiScrypt d;
  // Anything of more than two digits is far above every limit; keep the
  // value saturated rather than let it overflow.
  d.log2_n = wf.size() > 3 ? 1000 : std::stoull(wf);
  if (s->corpo.size() != DIM_CORPO_SCRYPT) return intestazione_non_valida("chiave avvolta di lunghezza errata");
  d.sale = std::move(*sale);
  d.corpo = s->corpo;
  return std::optional<DatiScrypt>(std::move(d));
}

std::string righe_intestazione(std::span<const std::uint8_t> sale, int log2_n, std::span<const std::uint8_t> corpo) {
  std::string h = std::string(RIGA_VERSIONE) + "\n";
  h += "-> scrypt " + base64(sale) + " " + std::to_string(log2_n) + "\n";
  h += base64(corpo) + "\n";  // 43 columns: one short line ends the body
  h += "---";
  return h;
}

Risultato<IntestazioneLetta> leggi_intestazione(Lettore& sotto) {
  std::string testo;  // everything read so far, header and beyond
  std::size_t pos = 0;
  std::size_t cercato = 0;  // no line end before this offset
  auto riga = [&]() -> Risultato<std::string> {
    while (true) {
      const std::size_t fine = testo.find('\n', std::max(pos, cercato));
      if (fine != std::string::npos) {
        std::string r = testo.substr(pos, fine - pos);
        pos = fine + 1;
        return r;
      }
      cercato = testo.size();
      if (testo.size() >= MAX_INTESTAZIONE) return intestazione_non_valida("intestazione troppo lunga");
      char buf[4096];
      auto n = sotto.leggi(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
      if (!n) return n.errore_da_passare();
      if (*n == 0) return intestazione_non_valida("intestazione troncata");
      testo.append(buf, *n);
    }
  };

  auto prima = riga();
  if (!prima) return prima.errore_da_passare();
  if (*prima != RIGA_VERSIONE) return intestazione_non_valida("non è un file age v1");

  Intestazione h;
  while (true) {
    const std::size_t inizio_riga = pos;
    auto r = riga();
    if (!r) return r.errore_da_passare();
    const std::string& l = *r;
    if (l.rfind("---", 0) == 0) {
      auto parti = dividi(l);
      if (parti.size() != 2 || parti[0] != "---") return intestazione_non_valida("riga finale malformata");
      auto mac = da_base64(parti[1]);
      if (!mac || mac->size() != 32) return intestazione_non_valida("MAC dell'intestazione malformato");
      h.mac = std::move(*mac);
      h.testo_mac = testo.substr(0, inizio_riga + 3);
      break;
    }
    if (l.rfind("-> ", 0) != 0) return intestazione_non_valida("riga di voce malformata");
    Stanza st;
    st.argomenti = dividi(std::string_view(l).substr(3));
    for (const auto& a : st.argomenti)
      if (!argomento_valido(a)) return intestazione_non_valida("argomento di voce non valido");
    // The body: full lines of 64 columns, ended by a shorter one (maybe empty).
    while (true) {
      auto c = riga();
      if (!c) return c.errore_da_passare();
      if (c->size() > COLONNE_CORPO) return intestazione_non_valida("riga del corpo troppo lunga");
      auto b = da_base64(*c);
      if (!b) return intestazione_non_valida("corpo della voce non in base64 canonico");
      st.corpo.insert(st.corpo.end(), b->begin(), b->end());
      if (c->size() < COLONNE_CORPO) break;
    }
    h.stanze.push_back(std::move(st));
  }
  if (h.stanze.empty()) return intestazione_non_valida("nessuna voce destinatario");
  IntestazioneLetta letta{std::move(h), {}};
  letta.avanzo.assign(testo.begin() + static_cast<std::ptrdiff_t>(pos), testo.end());
  return letta;
}

}  // namespace age_intestazione

namespace {

std::atomic<int> fattore_per_test{0};  // 0: no override

}  // namespace

using namespace age_intestazione;

// ---------------------------------------------------------------- work factor

int fattore_da_misura(std::optional<double> secondi_a_10, std::optional<std::uint64_t> memoria) {
  int log2_n = LOG2_N_PREDEFINITO;
  if (!secondi_a_10 || !(*secondi_a_10 > 0)) return log2_n;
  // Each step doubles the cost, and the memory: scrypt takes 128 * 8 * N
  // bytes, 256 MiB at 18. A busy PC measures slow, which never takes the
  // factor below the reference's default.
  double secondi = *secondi_a_10 * static_cast<double>(1u << (LOG2_N_PREDEFINITO - 10));
  while (secondi < 1.0 && log2_n < LOG2_N_MASSIMO && memoria && memoria_scrypt(log2_n + 1) <= *memoria / 4) {
    ++log2_n;
    secondi *= 2;
  }
  return log2_n;
}

std::uint64_t memoria_scrypt(int log2_n) {
  // 128 * r * N bytes for the big table with r = 8, the rest is small.
  return std::uint64_t{1} << (std::clamp(log2_n, 0, 53) + 10);
}

int fattore_lavoro_archivi() {
  static const int fattore = [] {
    using orologio = std::chrono::steady_clock;
    std::array<std::uint8_t, DIM_SALE> sale{};
    Segreto<32> k;
    const auto inizio = orologio::now();
    if (!deriva_scrypt("", sale, 10, k.span())) return fattore_da_misura(std::nullopt, std::nullopt);
    return fattore_da_misura(std::chrono::duration<double>(orologio::now() - inizio).count(),
                             piattaforma::memoria_disponibile());
  }();
  return fattore;
}

void imposta_fattore_lavoro_per_test(std::optional<int> log2_n) { fattore_per_test = log2_n.value_or(0); }

int fattore_lavoro_effettivo(int richiesto) {
  const int t = fattore_per_test.load();
  return t > 0 ? t : richiesto;
}

bool inizia_come_age(std::span<const std::uint8_t> inizio) {
  // The 21 bytes of the version line decide; what follows is the header
  // parser's business (an armoured file starts differently).
  return inizio.size() >= RIGA_VERSIONE.size() &&
         std::equal(RIGA_VERSIONE.begin(), RIGA_VERSIONE.end(), inizio.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace parvex::strati
