// The stand-in for the registry tool reg: the same command lines, output
// layout and exit codes, answered from a settings file.
//
// The file is a JSON object {"chiavi": {"HKEY_CURRENT_USER\\Key": {"Name":
// "data", "": "default value"}}}. A key exists when it is listed or when a
// listed key lies below it (the registry creates the keys along the way).

#include <mutex>

#include "comune/json.h"
#include "piattaforma/registro_sistema.h"

namespace parvex::piattaforma {

namespace {

constexpr const char* RADICE = "HKEY_CURRENT_USER";
constexpr const char* NON_TROVATO = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr const char* FATTO = "The operation completed successfully.\r\n\r\n";

std::mutex& blocco() {
  static std::mutex m;
  return m;
}

char minuscola(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscola(a[i]) != minuscola(b[i])) return false;
  return true;
}

// "HKCU\X" or "HKEY_CURRENT_USER\X" (any case) as "HKEY_CURRENT_USER\X",
// without trailing backslashes; nullopt for any other hive.
std::optional<std::string> chiave_normale(std::string_view k) {
  while (!k.empty() && k.back() == '\\') k.remove_suffix(1);
  const auto sep = k.find('\\');
  const std::string_view radice = k.substr(0, sep);
  if (!uguali_senza_maiuscole(radice, "HKCU") && !uguali_senza_maiuscole(radice, RADICE)) return std::nullopt;
  std::string out = RADICE;
  if (sep != std::string_view::npos) {
    const std::string_view resto = k.substr(sep + 1);
    if (resto.empty() || resto.find("\\\\") != std::string_view::npos) return std::nullopt;
    out += '\\';
    out += resto;
  }
  return out;
}

// `figlia` is `chiave` itself or lies below it.
bool sotto(std::string_view figlia, std::string_view chiave, bool anche_se_stessa) {
  if (figlia.size() == chiave.size()) return anche_se_stessa && uguali_senza_maiuscole(figlia, chiave);
  return figlia.size() > chiave.size() && figlia[chiave.size()] == '\\' &&
         uguali_senza_maiuscole(figlia.substr(0, chiave.size()), chiave);
}

EsitoProcesso esito(int codice, std::string uscita, std::string errori) {
  EsitoProcesso e;
  e.codice = codice;
  e.uscita = std::move(uscita);
  e.errori = std::move(errori);
  return e;
}
EsitoProcesso sintassi(const std::string& operazione) {
  return esito(1, "", "ERROR: Invalid syntax.\r\nType \"REG " + operazione + " /?\" for usage.\r\n");
}

struct Richiesta {
  std::string operazione;            // QUERY, ADD, DELETE
  std::string chiave;                // normalised
  std::optional<std::string> valore;  // "" for the default value
  std::optional<std::string> dati;
  std::string tipo = "REG_SZ";
};

std::optional<EsitoProcesso> leggi_richiesta(const std::vector<std::string>& a, Richiesta& r) {
  if (a.empty()) return sintassi("");
  for (char c : a[0]) r.operazione += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (r.operazione != "QUERY" && r.operazione != "ADD" && r.operazione != "DELETE") return sintassi("");
  if (a.size() < 2) return sintassi(r.operazione);
  auto k = chiave_normale(a[1]);
  if (!k) return esito(1, "", "ERROR: Invalid key name.\r\nType \"REG " + r.operazione + " /?\" for usage.\r\n");
  r.chiave = *k;
  for (std::size_t i = 2; i < a.size(); ++i) {
    const std::string& o = a[i];
    const bool ha_seguito = i + 1 < a.size();
    if (uguali_senza_maiuscole(o, "/v") && ha_seguito && !r.valore) r.valore = a[++i];
    else if (uguali_senza_maiuscole(o, "/ve") && !r.valore) r.valore = "";
    else if (uguali_senza_maiuscole(o, "/d") && ha_seguito && r.operazione == "ADD" && !r.dati) r.dati = a[++i];
    else if (uguali_senza_maiuscole(o, "/t") && ha_seguito && r.operazione == "ADD") r.tipo = a[++i];
    else if (uguali_senza_maiuscole(o, "/f") && r.operazione != "QUERY") continue;
    else return sintassi(r.operazione);
  }
  if (!uguali_senza_maiuscole(r.tipo, "REG_SZ")) return sintassi(r.operazione);
  if (r.operazione == "ADD" && !r.valore) r.valore = "";
  return std::nullopt;
}

std::string riga_valore(const std::string& nome, const std::string& dati) {
  return "    " + (nome.empty() ? std::string("(Default)") : nome) + "    REG_SZ    " + dati + "\r\n";
}

// A key listed with anything but an object of values (a number, a text, a
// list, written by hand or by something else) is taken as not listed.
Json* trova_chiave(Json& chiavi, const std::string& k, std::string* nome_salvato = nullptr) {
  for (auto it = chiavi.begin(); it != chiavi.end(); ++it)
    if (it.value().is_object() && uguali_senza_maiuscole(it.key(), k)) {
      if (nome_salvato) *nome_salvato = it.key();
      return &it.value();
    }
  return nullptr;
}

const Json* trova_valore(const Json& valori, const std::string& nome, std::string* nome_salvato = nullptr) {
  for (auto it = valori.begin(); it != valori.end(); ++it)
    if (uguali_senza_maiuscole(it.key(), nome)) {
      if (nome_salvato) *nome_salvato = it.key();
      return &it.value();
    }
  return nullptr;
}

bool chiave_esiste(const Json& chiavi, const std::string& k) {
  for (auto it = chiavi.begin(); it != chiavi.end(); ++it)
    if (it.value().is_object() && sotto(it.key(), k, true)) return true;
  return false;
}

// Whether lists and objects nest deeper than `massimo` anywhere in a JSON
// text (strings passed over). The JSON library copies and writes nested
// values recursively: a file nested a million levels deep would overflow the
// stack; no settings file the program writes goes beyond three levels.
bool annidato_oltre(std::string_view testo, std::size_t massimo) {
  std::size_t livello = 0;
  bool in_stringa = false;
  for (std::size_t i = 0; i < testo.size(); ++i) {
    const char c = testo[i];
    if (in_stringa) {
      if (c == '\\') ++i;
      else if (c == '"') in_stringa = false;
    } else if (c == '"') {
      in_stringa = true;
    } else if (c == '[' || c == '{') {
      if (++livello > massimo) return true;
    } else if ((c == ']' || c == '}') && livello > 0) {
      --livello;
    }
  }
  return false;
}

}  // namespace

Risultato<EsitoProcesso> esegui_reg_su_file(const fs::path& file, const std::vector<std::string>& argomenti) {
  Richiesta r;
  if (auto rifiuto = leggi_richiesta(argomenti, r)) return *rifiuto;

  std::lock_guard<std::mutex> guardia(blocco());
  Json doc = Json::object();
  std::error_code ec;
  if (fs::exists(file, ec) || fs::is_symlink(file, ec)) {
    auto testo = leggi_file(file);
    if (!testo) return esito(1, "", "ERROR: " + testo.errore() + "\r\n");
    const bool troppo_annidato = annidato_oltre(*testo, 64);
    if (!troppo_annidato) doc = Json::parse(*testo, nullptr, false);
    if (troppo_annidato || doc.is_discarded() || !doc.is_object() || (doc.contains("chiavi") && !doc["chiavi"].is_object()))
      return esito(1, "", "ERROR: unreadable registry file " + testo_percorso(file) + "\r\n");
  }
  if (!doc.contains("chiavi")) doc["chiavi"] = Json::object();
  Json& chiavi = doc["chiavi"];

  if (r.operazione == "QUERY") {
    if (!chiave_esiste(chiavi, r.chiave)) return esito(1, "", NON_TROVATO);
    std::string nome_chiave = r.chiave;
    const Json* valori = trova_chiave(chiavi, r.chiave, &nome_chiave);
    std::string uscita = "\r\n" + nome_chiave + "\r\n";
    if (r.valore) {
      std::string nome;
      const Json* v = valori ? trova_valore(*valori, *r.valore, &nome) : nullptr;
      if (!v || !v->is_string()) return esito(1, "", NON_TROVATO);
      uscita += riga_valore(nome, v->get<std::string>());
    } else {
      if (valori)
        for (auto it = valori->begin(); it != valori->end(); ++it)
          if (it.value().is_string()) uscita += riga_valore(it.key(), it.value().get<std::string>());
      uscita += "\r\n";
      // The subkeys one level down, as reg lists them.
      for (auto it = chiavi.begin(); it != chiavi.end(); ++it)
        if (it.value().is_object() && sotto(it.key(), r.chiave, false)) {
          const std::string figlia = it.key().substr(0, it.key().find('\\', r.chiave.size() + 1));
          if (uscita.find("\r\n" + figlia + "\r\n") == std::string::npos) uscita += figlia + "\r\n";
        }
    }
    uscita += "\r\n";
    return esito(0, uscita, "");
  }

  if (r.operazione == "ADD") {
    Json* valori = trova_chiave(chiavi, r.chiave);
    if (!valori) {
      // Also replaces a value of another kind listed under this very name.
      chiavi[r.chiave] = Json::object();
      valori = &chiavi[r.chiave];
    }
    std::string nome = *r.valore;
    trova_valore(*valori, *r.valore, &nome);  // keeps the stored spelling of the name
    (*valori)[nome] = r.dati.value_or("");
  } else {  // DELETE
    if (!chiave_esiste(chiavi, r.chiave)) return esito(1, "", NON_TROVATO);
    if (r.valore) {
      Json* valori = trova_chiave(chiavi, r.chiave);
      std::string nome;
      if (!valori || !trova_valore(*valori, *r.valore, &nome)) return esito(1, "", NON_TROVATO);
      valori->erase(nome);
    } else {
      Json rimaste = Json::object();
      for (auto it = chiavi.begin(); it != chiavi.end(); ++it)
        if (!sotto(it.key(), r.chiave, true)) rimaste[it.key()] = it.value();
      chiavi = std::move(rimaste);
    }
  }

  std::error_code ec2;
  fs::create_directories(file.parent_path(), ec2);
  if (auto scritto = scrivi_file_atomico(file, json_indentato(doc) + "\n"); !scritto)
    return esito(1, "", "ERROR: " + scritto.errore() + "\r\n");
  return esito(0, FATTO, "");
}

}  // namespace parvex::piattaforma
