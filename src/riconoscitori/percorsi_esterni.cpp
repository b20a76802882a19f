/*
 * Turns the paths named in a project's JSON configuration files into a sorted list of folders with
 * their sizes. A recogniser first accepts a root, then reads its documents, gathers the strings
 * that are absolute drive paths and marks those equal to the active project's folder. The
 * composing step merges findings with the same text, checks and measures each path, links nested
 * ones to their nearest listed parent and sorts last, because the nesting step works by position
 * in the list. Unreadable files or folders are passed over and add nothing. No state is kept
 * between calls.
 */
#include "riconoscitori/percorsi_esterni.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "comune/utf8.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "riconoscitori/minuscole.h"

namespace parvex {

namespace fs = std::filesystem;

namespace {

std::string con_barre_inverse(std::string_view t) {
  std::string s(t);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The result is a view into the caller's text, so that text must outlive it. A drive root loses
// its separator too: "C:\" becomes "C:".
std::string_view senza_separatori_finali(std::string_view t) {
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
  return t;
}

// The error_code form makes a failed query answer false instead of throwing.
bool e_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Returns a pointer into `oggetto`, valid only while that document lives. Null covers both a value
// that is not an object and an absent name, so callers test once before they look at the type.
const JsonProgetto* membro(const JsonProgetto& oggetto, const char* nome) {
  if (!oggetto.is_object()) return nullptr;
  const auto it = oggetto.find(nome);
  return it == oggetto.end() ? nullptr : &*it;
}

// The folder of the active project, to mark the findings that are it. The
// two top-level documents come already read, as the search reads them anyway.
std::optional<std::string> radice_attiva(const fs::path& radice, const std::optional<JsonProgetto>& config,
                                         const std::optional<JsonProgetto>& marchi) {
  if (!config) return std::nullopt;
  const JsonProgetto* attivo = membro(*config, "active_project");
  if (!attivo || !attivo->is_string()) return std::nullopt;
  const std::string& grezzo = attivo->get_ref<const std::string&>();
  const std::string a(taglia_spazi(grezzo));
  if (a.empty()) return std::nullopt;

  // The brand's own file is asked first; the list in the second document serves only when this one
  // gives no usable text.
  if (const auto marchio = leggi_json(radice / "brands" / piattaforma::percorso_da_testo(a) / "config.json")) {
    const auto puntatore = JsonProgetto::json_pointer("/brand/root_path");
    if (marchio->contains(puntatore)) {
      const JsonProgetto& v = (*marchio)[puntatore];
      if (v.is_string()) {
        const std::string_view t = taglia_spazi(v.get_ref<const std::string&>());
        if (!t.empty()) return con_barre_inverse(t);
      }
    }
  }
  if (!marchi) return std::nullopt;
  const JsonProgetto* elenco = membro(*marchi, "brands");
  if (!elenco || !elenco->is_array()) return std::nullopt;
  for (const auto& elemento : *elenco) {
    const JsonProgetto* id = membro(elemento, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>() != a) continue;
    const JsonProgetto* rp = membro(elemento, "root_path");
    // The first entry with the right id settles the answer: without a usable root_path the search
    // ends here, and a later entry with the same id is not tried.
    if (!rp || !rp->is_string()) return std::nullopt;
    const std::string t = con_barre_inverse(taglia_spazi(rp->get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// A path as a list of its parts, for the "lies below a root" test: slash and
// backslash alike, empty parts dropped, the drive letter in lower case.
std::vector<std::string> parti(std::string_view t) {
  // "C:\Dati//x/" gives "c:", "Dati", "x": the doubled and the final slash leave empty pieces,
  // which are dropped.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= t.size()) {
    const std::size_t j = t.find_first_of("\\/", i);
    const std::string_view p = t.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!p.empty()) out.emplace_back(p);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (!out.empty() && out[0].size() == 2 && out[0][1] == ':' && out[0][0] >= 'A' && out[0][0] <= 'Z')
    out[0][0] = static_cast<char>(out[0][0] - 'A' + 'a');
  return out;
}

// A path equal to the root counts as below it. Whole parts are compared, so C:\Dati2 is not below
// C:\Dati. The size test comes first because std::equal reads as many parts of `percorso` as the
// root has.
bool sotto(const std::vector<std::string>& percorso, const std::vector<std::string>& radice) {
  return radice.size() <= percorso.size() && std::equal(radice.begin(), radice.end(), percorso.begin());
}

// This folded text serves for comparing only and is never shown. "C:\" becomes "c:", which lets
// "c:\dati" continue it with a backslash like any other parent.
std::string chiave_annidamento(std::string_view percorso) {
  return con_barre_inverse(minuscole_unicode(senza_separatori_finali(percorso)));
}

}  // namespace

// The length test guards the three reads after it. "C:" alone is refused, "C:\" is accepted, and a
// network path such as \\server\x is not a drive path.
bool stringa_percorso(std::string_view t) {
  if (t.size() < 3) return false;
  const char c = t[0];
  const bool lettera = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return lettera && t[1] == ':' && (t[2] == '\\' || t[2] == '/');
}

std::optional<JsonProgetto> leggi_json(const fs::path& file) {
  auto contenuto = leggi_file_progetto(file);
  if (!contenuto || !utf8_valido(*contenuto)) return std::nullopt;
  std::string_view t = *contenuto;
  while (t.size() >= 3 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  return interpreta_json(t);
}

// {"dirs": ["D:/x"]} appends ("D:\x", "dirs[0]"). Members are joined with a dot, and a string that
// is itself the whole document keeps the path it was given.
void cerca_percorsi_json(const JsonProgetto& valore, const std::string& percorso_json,
                         std::vector<std::pair<std::string, std::string>>& trovati) {
  // An explicit stack (children pushed in reverse) keeps the document order.
  std::vector<std::pair<const JsonProgetto*, std::string>> pila;
  pila.emplace_back(&valore, percorso_json);
  while (!pila.empty()) {
    // Taken out by value before the pop, since the pushes below may move the stack's storage.
    auto [v, jp] = std::move(pila.back());
    pila.pop_back();
    if (v->is_string()) {
      const std::string_view t = taglia_spazi(v->get_ref<const std::string&>());
      if (stringa_percorso(t)) trovati.emplace_back(con_barre_inverse(t), jp);
    } else if (v->is_array()) {
      // Counting down with the test before the decrement is safe for an unsigned index, and an
      // empty array pushes nothing.
      for (std::size_t i = v->size(); i-- > 0;)
        pila.emplace_back(&(*v)[i], jp + "[" + std::to_string(i) + "]");
    } else if (v->is_object()) {
      std::vector<std::pair<const JsonProgetto*, std::string>> figli;
      for (auto it = v->begin(); it != v->end(); ++it)
        figli.emplace_back(&it.value(), jp.empty() ? it.key() : jp + "." + it.key());
      for (auto f = figli.rbegin(); f != figli.rend(); ++f) pila.push_back(std::move(*f));
    }
  }
}

bool RiconoscitoreCorvin::riconosce(const fs::path& radice) const {
  return e_file(radice / "corvin_config.json");
}

std::vector<PercorsoTrovato> RiconoscitoreCorvin::percorsi(const fs::path& radice) const {
  // The first two places are fixed: radice_attiva receives entries 0 and 1 of the documents read
  // from this list. New candidates belong after them.
  std::vector<fs::path> candidati{radice / "corvin_config.json", radice / "brands_config.json",
                                  radice / "agent_config.json"};
  if (auto voci = piattaforma::elenca_cartella(radice / "brands")) {
    for (const auto& v : *voci) {
      fs::path c = radice / "brands" / v.nome / "config.json";
      if (e_file(c)) candidati.push_back(std::move(c));
    }
  }
  // Each document is read once: an oversized one is warned about once.
  std::vector<std::optional<JsonProgetto>> letti;
  // Kept parallel to `candidati`: a document that cannot be read still takes its place as an empty
  // entry.
  letti.reserve(candidati.size());
  for (const auto& candidato : candidati) letti.push_back(leggi_json(candidato));
  const std::optional<std::string> attiva = radice_attiva(radice, letti[0], letti[1]);

  std::vector<PercorsoTrovato> out;
  for (std::size_t i = 0; i < candidati.size(); ++i) {
    const auto& candidato = candidati[i];
    const auto& valore = letti[i];
    if (!valore) continue;
    const std::string nome = piattaforma::testo_percorso(candidato.filename());
    std::vector<std::pair<std::string, std::string>> trovati;
    cerca_percorsi_json(*valore, "", trovati);
    for (auto& [percorso, jp] : trovati) {
      PercorsoTrovato t;
      t.in_uso = attiva && senza_separatori_finali(percorso) == *attiva;
      t.origine = nome + " \xE2\x86\x92 " + jp;
      // Moved last, because the in_uso test above still reads the text.
      t.percorso = std::move(percorso);
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::pair<std::uint64_t, std::uint64_t> misura_cartella(const fs::path& cartella, std::uint64_t limite) {
  std::uint64_t bytes = 0, file = 0, lette = 0;
  std::error_code ec;
  // A path that names a file, or nothing, measures as zero bytes and zero files.
  if (!fs::is_directory(cartella, ec)) return {0, 0};
  std::vector<fs::path> pila{piattaforma::partenza_cammino(cartella)};
  while (!pila.empty()) {
    // The limit counts folders taken from the stack, including those whose listing fails. On
    // reaching it the totals so far are returned, a lower figure with no sign that it is partial.
    if (lette >= limite) break;
    const fs::path c = std::move(pila.back());
    pila.pop_back();
    ++lette;
    auto voci = piattaforma::elenca_cartella(c);
    if (!voci) continue;
    for (const auto& v : *voci) {
      // Such an entry stands for another place: following it could count data from elsewhere or go
      // round in a loop. A link without this bit is measured like an ordinary entry.
      if (v.collegamento && (v.tag_reparse & piattaforma::BIT_NAME_SURROGATE)) continue;
      if (v.cartella) {
        pila.push_back(c / v.nome);
      } else {
        ++file;
        bytes += v.dimensione;
      }
    }
  }
  return {bytes, file};
}

std::vector<PercorsoEsterno> componi_percorsi_esterni(
    const std::vector<std::pair<std::string, PercorsoTrovato>>& trovati,
    const std::vector<fs::path>& radici) {
  // Byte order of the path text: std::string compares as unsigned bytes.
  std::map<std::string, PercorsoEsterno> tabella;
  for (const auto& [riconoscitore, t] : trovati) {
    // The first finding of a text creates the entry and names its recogniser. Later ones add their
    // origin and can only turn in_uso on, never off.
    auto [it, nuovo] = tabella.try_emplace(t.percorso);
    PercorsoEsterno& e = it->second;
    if (nuovo) {
      e.percorso = t.percorso;
      e.riconoscitore = riconoscitore;
    }
    e.origini.push_back(t.origine);
    e.in_uso = e.in_uso || t.in_uso;
  }

  std::vector<std::vector<std::string>> parti_radici;
  for (const auto& r : radici) parti_radici.push_back(parti(piattaforma::testo_percorso(r)));

  std::vector<PercorsoEsterno> elenco;
  for (auto& [_, e] : tabella) {
    const fs::path p = piattaforma::percorso_da_testo(e.percorso);
    std::error_code ec;
    // The NUL test must come first: it keeps exists from being asked about such a path, which
    // counts as absent.
    e.esiste = !piattaforma::percorso_con_nul(p) && fs::exists(p, ec);
    const auto pp = parti(e.percorso);
    e.gia_coperto = std::any_of(parti_radici.begin(), parti_radici.end(),
                                [&](const auto& r) { return sotto(pp, r); });
    // Walking a tree is the costly step, so a folder already below a root is skipped and keeps
    // zero bytes and files.
    if (e.esiste && !e.gia_coperto) std::tie(e.bytes, e.file) = misura_cartella(p);
    elenco.push_back(std::move(e));
  }

  // Same positions as `elenco`, which must not be reordered until the nesting is done.
  std::vector<std::string> chiavi;
  for (const auto& e : elenco) chiavi.push_back(chiave_annidamento(e.percorso));
  for (std::size_t i = 0; i < elenco.size(); ++i) {
    std::optional<std::size_t> migliore;
    for (std::size_t j = 0; j < elenco.size(); ++j) {
      if (j == i) continue;
      const std::string& k = chiavi[j];
      const std::string& ke = chiavi[i];
      // The longest matching key wins: with D:\a, D:\a\b and D:\a\b\c listed, the last is placed
      // in D:\a\b. The backslash test keeps D:\ab out of D:\a, and the size test makes that read
      // valid and stops equal keys from containing each other.
      if (ke.size() > k.size() && ke.compare(0, k.size(), k) == 0 && ke[k.size()] == '\\' &&
          (!migliore || k.size() > chiavi[*migliore].size()))
        migliore = j;
    }
    if (migliore) elenco[i].contenuto_in = elenco[*migliore].percorso;
  }

  // Folders outside the roots come first, then those not nested, then the ones in use, then the
  // larger. Being stable, the sort leaves full ties in the byte order of their paths.
  std::stable_sort(elenco.begin(), elenco.end(), [](const PercorsoEsterno& a, const PercorsoEsterno& b) {
    if (a.gia_coperto != b.gia_coperto) return !a.gia_coperto;
    if (a.contenuto_in.has_value() != b.contenuto_in.has_value()) return !a.contenuto_in.has_value();
    if (a.in_uso != b.in_uso) return a.in_uso;
    return a.bytes > b.bytes;
  });
  return elenco;
}

std::vector<PercorsoEsterno> trova_percorsi_esterni(const std::vector<fs::path>& radici) {
  std::vector<std::unique_ptr<Riconoscitore>> riconoscitori;
  riconoscitori.push_back(std::make_unique<RiconoscitoreCorvin>());
  // The order of findings matters: recogniser by recogniser, then root by root, it decides whose
  // name a merged entry keeps and how its origins are listed.
  std::vector<std::pair<std::string, PercorsoTrovato>> trovati;
  for (const auto& r : riconoscitori) {
    for (const auto& radice : radici) {
      if (!r->riconosce(radice)) continue;
      for (auto& t : r->percorsi(radice)) trovati.emplace_back(r->nome_riconoscitore(), std::move(t));
    }
  }
  return componi_percorsi_esterni(trovati, radici);
}

Json json_percorsi_esterni(const std::vector<PercorsoEsterno>& percorsi) {
  return percorsi;
}

std::string serializza_percorsi_esterni(const std::vector<PercorsoEsterno>& percorsi) {
  return json_compatto(json_percorsi_esterni(percorsi));
}

std::vector<PercorsoEsterno> percorsi_esterni(const ArgomentiPercorsiEsterni& a) {
  auto trovati = trova_percorsi_esterni(piattaforma::percorsi_da_testi(a.radici));
  // The switch governs only the lines written here; the result is the same either way.
  if (!a.registra) return trovati;
  const auto vf = [](bool b) { return b ? "true" : "false"; };
  scrivi_log("info", "percorsi_esterni: " + std::to_string(trovati.size()) + " trovati");
  for (const auto& p : trovati)
    scrivi_log("info", "percorsi_esterni: " + p.percorso + ", riconoscitore=" + p.riconoscitore +
                           " in_uso=" + vf(p.in_uso) + " gia_coperto=" + vf(p.gia_coperto) +
                           " esiste=" + vf(p.esiste));
  return trovati;
}

}  // namespace parvex
