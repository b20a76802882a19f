/*
 * Places a path of a root in a Categoria from the names along its relative path, what is on disk
 * there, and a sensitivity flag the caller must have worked out beforehand. The flag's two sources
 * here are a walk that stops at the first telling name and one that also sums the size. Links met
 * during the walks are never followed. A folder that can't be listed is passed over, except in the
 * links-only test, where it makes the answer no. Nothing but a constant set of names outlives a
 * call.
 */
#include "analisi/classifica.h"

#include <array>
#include <system_error>
#include <vector>

#include "analisi/cammino.h"
#include "piattaforma/piattaforma.h"
#include "riconoscitori/minuscole.h"

namespace parvex::analisi {

namespace pf = piattaforma;

namespace {

// Follows links, so a link to a folder counts as one; an error, such as a missing target, gives
// false instead of throwing.
bool e_cartella_seguendo(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool e_file_seguendo(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Splits at every '/', so the result holds at least one part even for empty text, and front() and
// back() are always valid on it. "a/b/" gives "a", "b" and an empty last part. The parts are views
// into `relativo`, which must outlive them.
std::vector<std::string_view> parti(std::string_view relativo) {
  std::vector<std::string_view> out;
  std::size_t inizio = 0;
  while (true) {
    const std::size_t fine = relativo.find('/', inizio);
    out.push_back(relativo.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio));
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  return out;
}

template <std::size_t N>
bool in(std::string_view x, const std::array<std::string_view, N>& lista) {
  for (auto n : lista)
    if (n == x) return true;
  return false;
}

constexpr std::array<std::string_view, 5> NOMI_OUTPUT_BUILD{"gen", "dist", ".next", "build", "dist-ssr"};
constexpr std::array<std::string_view, 3> NOMI_DATI_UTENTE{"data", "queues", "uploads"};
constexpr std::array<std::string_view, 3> NOMI_MEDIA{"pdf-assets", "contenuti", "output"};
constexpr std::array<std::string_view, 7> FRAMMENTI_SENSIBILI{"config.php", "secret",   "token",   "credential",
                                                              "apikey",     "password", ".env"};

}  // namespace

// The fragments match anywhere in the lowercased name, so "My_Token.txt" is sensitive;
// "accounts.json" counts only as an ending, so "accounts.json.bak" is not.
bool nome_sensibile(std::string_view nome) {
  const std::string m = minuscole_unicode(nome);
  for (auto f : FRAMMENTI_SENSIBILI)
    if (m.find(f) != std::string::npos) return true;
  constexpr std::string_view fine = "accounts.json";
  return m.size() >= fine.size() && m.compare(m.size() - fine.size(), fine.size(), fine) == 0;
}

// A file is judged by its own name; for a folder only the names below it count, not its own.
bool contiene_sensibili(const fs::path& percorso) {
  if (e_file_seguendo(percorso)) {
    const fs::path nome = percorso.filename();
    return !nome.empty() && nome_sensibile(pf::testo_percorso(nome));
  }
  bool trovato = false;
  std::uint64_t cartelle = 0;
  cammina(
      percorso,
      [&](const fs::path&) {
        // Beyond the limit the answer is yes: a tree too large to check is treated as sensitive.
        // Returning false then ends the walk.
        trovato = ++cartelle > MASSIMO_CARTELLE_SENSIBILI;
        return !trovato;
      },
      [](const fs::path&) {},
      [&](const fs::path&, const VoceCartella& v) {
        if (v.collegamento) return Passo::avanti;
        if (nome_sensibile(pf::testo_percorso(v.nome))) {
          trovato = true;
          return Passo::basta;
        }
        return e_sottocartella(v) ? Passo::entra : Passo::avanti;
      });
  return trovato;
}

// Every folder reached must list, hold at least one entry, and hold nothing
// but links and folders that pass the same test; walked with a stack, so a
// deep chain of folders cannot exhaust the call stack.
bool solo_collegamenti(const fs::path& percorso) {
  // What is not a folder passes only if it is itself a link, for instance one whose target is
  // gone.
  if (!e_cartella_seguendo(percorso)) {
    auto a = pf::attributi(percorso);
    return a && a->collegamento;
  }
  if (auto a = pf::attributi(percorso); a && a->collegamento) return true;
  std::vector<fs::path> pila{percorso};
  while (!pila.empty()) {
    const fs::path cartella = std::move(pila.back());
    pila.pop_back();
    auto voci = pf::elenca_cartella(cartella);
    if (!voci || voci->empty()) return false;
    for (const auto& v : *voci) {
      if (v.collegamento) continue;
      if (!e_sottocartella(v)) return false;
      pila.push_back(cartella / v.nome);
    }
  }
  return true;
}

namespace {
const InsiemeNomi& nomi_senza_misura() {
  static const InsiemeNomi n{"gen",    "dist",     ".vite",       ".next",       "build",
                             "target", "dist-ssr", "__pycache__", "node_modules"};
  return n;
}
}  // namespace

// Names are tested on sub-folders only: the starting folder is measured even if it is called
// "dist", and a file called "build" still counts.
std::uint64_t dimensione_senza_cache(const fs::path& cartella) {
  const InsiemeNomi& saltati = nomi_senza_misura();
  std::uint64_t totale = 0;
  cammina(cartella, [&](const fs::path&, const VoceCartella& v) {
    if (v.collegamento) return Passo::avanti;
    if (e_sottocartella(v)) return saltati.contiene(v.nome) ? Passo::avanti : Passo::entra;
    totale += v.dimensione;
    return Passo::avanti;
  });
  return totale;
}

// The sensitive-content answer does not depend on the order of the walk: it
// is yes when some name anywhere is sensitive or when there are more than
// 20000 folders. So one walk of the whole tree can give it together with the
// size; the folders that the size leaves out are entered only while the
// answer is still open.
MisuraIgnorato misura_cartella_ignorata(const fs::path& cartella) {
  const InsiemeNomi& saltati = nomi_senza_misura();
  MisuraIgnorato m;
  std::uint64_t cartelle = 0;
  struct Da {
    CartellaDaElencare cartella;
    bool fuori_misura;  // inside a folder the size leaves out
  };
  std::vector<Da> pila{{{cartella, {}, nullptr}, false}};
  while (!pila.empty()) {
    Da c = std::move(pila.back());
    pila.pop_back();
    // Folders are counted only until the answer is yes, whether from a name or from this limit;
    // the size walk carries on regardless.
    if (!m.sensibile && ++cartelle > MASSIMO_CARTELLE_SENSIBILI) m.sensibile = true;
    // Drops folders stacked while the answer was still open, which can no longer change either
    // result.
    if (c.fuori_misura && m.sensibile) continue;
    auto maniglia = apri_da_elencare(c.cartella);
    if (!maniglia) continue;
    auto voci = (*maniglia)->elenca();
    if (!voci) continue;
    for (const auto& v : *voci) {
      if (v.collegamento) continue;
      if (!m.sensibile && nome_sensibile(pf::testo_percorso(v.nome))) m.sensibile = true;
      if (e_sottocartella(v)) {
        // The mark passes down: everything below a left-out folder stays out of the size, whatever
        // its name.
        const bool fuori = c.fuori_misura || saltati.contiene(v.nome);
        if (!fuori || !m.sensibile) pila.push_back({{c.cartella.percorso / v.nome, v.nome, *maniglia}, fuori});
      } else if (!c.fuori_misura) {
        m.bytes += v.dimensione;
      }
    }
  }
  return m;
}

bool copia_specchio(const fs::path& radice, const fs::path& cartella) {
  std::uint64_t confrontati = 0, trovati = 0;
  cammina(
      cartella, [&](const fs::path&) { return confrontati < MASSIMO_FILE_CONFRONTATI; }, [](const fs::path&) {},
      [&](const fs::path& c, const VoceCartella& v) {
        if (v.collegamento) return Passo::avanti;
        if (e_sottocartella(v)) return Passo::entra;
        // Looks for the same relative path under the root: with `cartella` R/copia, the file
        // R/copia/src/a.txt is matched by R/src/a.txt. Only existence counts, not content.
        if (e_file_seguendo(radice / (c / v.nome).lexically_relative(cartella))) ++trovati;
        return ++confrontati == MASSIMO_FILE_CONFRONTATI ? Passo::basta : Passo::avanti;
      });
  // Too few files compared never make a mirror, however many of them match.
  return confrontati >= MINIMO_FILE_CONFRONTATI &&
         static_cast<double>(trovati) / static_cast<double>(confrontati) >= QUOTA_COPIA_SPECCHIO;
}

// The first match wins, so the order of the tests matters: "dist/secret.txt" is build output even
// when `sensibile` is true. Build names count only as the first or last part, so "a/build/b" does
// not match, while user-data and media names count at any depth. Names are compared exactly, case
// included.
Categoria classifica(const fs::path& radice, std::string_view relativo, const fs::path& completo,
                     bool sensibile) {
  const auto p = parti(relativo);
  const std::string_view prima = p.front(), ultima = p.back();
  if (in(ultima, NOMI_OUTPUT_BUILD) || in(prima, NOMI_OUTPUT_BUILD)) return Categoria::OutputBuild;
  if (sensibile) return Categoria::Segreti;
  for (auto x : p)
    if (in(x, NOMI_DATI_UTENTE)) return Categoria::Segreti;
  // Tested before the media names, so a folder "output" that mirrors the root is a mirror copy.
  if (e_cartella_seguendo(completo) && copia_specchio(radice, completo)) return Categoria::CopiaSpecchio;
  for (auto x : p)
    if (in(x, NOMI_MEDIA)) return Categoria::MediaGenerati;
  if (e_file_seguendo(completo)) {
    constexpr std::string_view coda = "_config.json";
    // "app_config.json" qualifies, a bare "config.json" does not, as the underscore is part of the
    // ending.
    const bool config = ultima.size() >= coda.size() &&
                        ultima.compare(ultima.size() - coda.size(), coda.size(), coda) == 0;
    if (config || ultima == "chat_history.json") return Categoria::Configurazione;
  }
  return Categoria::Altro;
}

}  // namespace parvex::analisi
