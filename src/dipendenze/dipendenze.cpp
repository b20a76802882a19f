/*
 * Finds the dependency steps that the projects under some root folders need, and tells whether
 * each is already done and which command would do it. rileva_dipendenze walks the folders, looks
 * for marker files and builds one PassoDipendenza per kind through the passo_ functions. Those
 * functions judge by what is on disk or in pip's list, comparing names and not versions. The
 * console runner uses the same functions again: comando_console_passo for the command to run and
 * ricontrolla_passo for the result, so what is shown, run and checked stays in step. Nothing is
 * cached between calls.
 */
#include "dipendenze/dipendenze.h"

#include <algorithm>
#include <system_error>
#include <toml++/toml.h>

#include "dipendenze/interrogazioni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"
#include "riconoscitori/testo_progetto.h"

namespace parvex {

namespace fs = std::filesystem;

namespace {

// Any error, such as a folder without access, counts as "not there"; the NUL test runs before the
// path reaches the file system.
bool e_file(const fs::path& p) {
  std::error_code ec;
  return !piattaforma::percorso_con_nul(p) && fs::is_regular_file(p, ec);
}

bool e_cartella(const fs::path& p) {
  std::error_code ec;
  return !piattaforma::percorso_con_nul(p) && fs::is_directory(p, ec);
}

std::string unisci(const std::vector<std::string>& parti, const char* separatore) {
  std::string out;
  for (std::size_t i = 0; i < parti.size(); ++i) {
    if (i) out += separatore;
    out += parti[i];
  }
  return out;
}

std::string tra_doppi_apici(const std::string& t) { return "\"" + t + "\""; }

const char* const MARCATORI[] = {"package.json", "Cargo.toml", "requirements.txt", "pyproject.toml"};
// Names are compared exactly, upper and lower case included. Folders whose name starts with a dot
// need no entry, since cartella_da_saltare drops them by that rule.
const char* const CARTELLE_SALTATE[] = {"venv", "dist", "target", "node_modules", "build", "__pycache__"};
// The root has depth 0, so marker files are looked for in the root and up to four levels below it.
constexpr int PROFONDITA_MASSIMA = 4;

// The Python used by the pip forms: its path, or the word python.
std::string python_o_nome() { return trova_python().value_or("python"); }

// The commands of the pip forms for a given Python and pip arguments.
struct Comando {
  std::string mostrato;
  ComandoConsole console;
};

// The path may contain spaces and is quoted, but the arguments are joined as they are, so each has
// to be a plain word that needs no quoting. The callers pass fixed words or a tool name from a
// fixed list.
Comando comando_pip(const std::string& python, const std::vector<std::string>& argomenti) {
  Comando c;
  // Shown as the user would type it; in the script the path is a
  // single-quoted string, so no character of it is ever interpreted.
  c.mostrato = tra_doppi_apici(python) + " -m pip " + unisci(argomenti, " ");
  // The leading & is needed: PowerShell treats a quoted string on its own as a value, not as a
  // program to start.
  c.console.powershell = "& " + apici_powershell(python) + " -m pip " + unisci(argomenti, " ");
  c.console.parole = {python, "-m", "pip"};
  c.console.parole.insert(c.console.parole.end(), argomenti.begin(), argomenti.end());
  return c;
}

// For commands made of plain words the text shown and the PowerShell text are the same.
Comando comando_semplice(const std::string& powershell, std::vector<std::string> parole) {
  return Comando{powershell, ComandoConsole{powershell, std::move(parole)}};
}

Comando comando_npm() { return comando_semplice("npm.cmd install", {"npm", "install"}); }
Comando comando_cargo() { return comando_semplice("cargo build", {"cargo", "build"}); }

struct StrumentoPyproject {
  std::string nome;
  // Stays true for pip, which is not looked up; only a tool named by a lock file is tested.
  bool presente = true;
  Comando comando;
};

// The lock file tells which tool manages the project, and with more than one the order is poetry,
// uv, pdm. When that tool is missing, the command installs the tool and not the project: with
// poetry.lock and no poetry it is "-m pip install poetry", and a later detection that finds poetry
// offers "poetry install".
StrumentoPyproject strumento_pyproject(const fs::path& cartella) {
  StrumentoPyproject s;
  if (e_file(cartella / "poetry.lock")) s.nome = "poetry";
  else if (e_file(cartella / "uv.lock")) s.nome = "uv";
  else if (e_file(cartella / "pdm.lock")) s.nome = "pdm";
  if (s.nome.empty()) {
    s.nome = "pip";
    s.comando = comando_pip(python_o_nome(), {"install", "."});
    return s;
  }
  s.presente = strumento_presente(s.nome);
  if (!s.presente) s.comando = comando_pip(python_o_nome(), {"install", s.nome});
  else if (s.nome == "uv") s.comando = comando_semplice("uv sync", {"uv", "sync"});
  else s.comando = comando_semplice(s.nome + " install", {s.nome, "install"});
  return s;
}

std::string testo_elenco(const std::vector<std::string>& nomi) { return unisci(nomi, ", "); }

// Links are skipped so that the walk cannot go round in a circle or leave the root.
bool cartella_da_saltare(const piattaforma::VoceCartella& v, const fs::path& percorso) {
  if (v.collegamento) return true;
  const std::string nome = piattaforma::testo_percorso(v.nome);
  if (!nome.empty() && nome[0] == '.') return true;
  for (const char* s : CARTELLE_SALTATE)
    if (nome == s) return true;
  // The attributes of the path itself are a second test for a link; coming last, they are asked
  // only for folders that the name rules let through.
  if (auto a = piattaforma::attributi(percorso); a && a->collegamento) return true;
  return false;
}

struct CartellaProgetto {
  fs::path percorso;
  std::vector<std::string> parti;  // names below the root, for the order and the text
};

}  // namespace

// Both the declared and the installed names go through this, so that different spellings meet:
// "Foo_Bar.baz" and "foo-bar-baz" become the same key.
std::string normalizza_pacchetto(std::string_view nome) {
  std::string out(nome);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '_' || c == '.') c = '-';
  }
  return out;
}

std::string nome_requisito(std::string_view riga) {
  // The comment is cut off before the scan; without a '#', find gives npos and substr keeps the
  // whole line.
  riga = taglia_spazi(riga.substr(0, riga.find('#')));
  std::size_t n = 0;
  while (n < riga.size()) {
    const char c = riga[n];
    const bool ammesso = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == '_';
    if (!ammesso) break;
    ++n;
  }
  // The scan stops at the first character that cannot be in a name: "Requests[socks]>=2.0" gives
  // "requests", and a line that starts with such a character gives an empty name, which the
  // callers drop.
  return normalizza_pacchetto(riga.substr(0, n));
}

std::optional<std::string> trova_python() {
  // Asking the interpreter for sys.executable gives the path of the Python that really answers to
  // this name.
  const auto e = interroga("python", {"-c", "import sys; print(sys.executable)"});
  if (!e || e->codice != 0) return std::nullopt;
  const std::string_view t = taglia_spazi(e->uscita);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

PacchettiInstallati pacchetti_installati() {
  const auto e = interroga("python", {"-m", "pip", "list", "--format=freeze"});
  // A failure gives an empty set, so every declared package then counts as missing and the step as
  // still to do.
  if (!e || e->codice != 0) return {};
  return pacchetti_da_elenco_pip(e->uscita);
}

PacchettiInstallati pacchetti_da_elenco_pip(std::string_view uscita) {
  PacchettiInstallati out;
  std::string_view resto = uscita;
  while (!resto.empty()) {
    const std::size_t a_capo = resto.find('\n');
    std::string_view riga = resto.substr(0, a_capo);
    resto = a_capo == std::string_view::npos ? std::string_view() : resto.substr(a_capo + 1);
    // "Jinja2==3.1.2\r" becomes "jinja2": the version is cut off, and trimming also takes the
    // carriage return of Windows line ends.
    riga = taglia_spazi(riga.substr(0, riga.find("==")));
    if (!riga.empty()) out.insert(normalizza_pacchetto(riga));
  }
  return out;
}

bool nome_npm_valido(std::string_view nome) {
  // The emptiness test must stay first, as nome[0] is read below. Backslash and colon are refused
  // because Windows would read them as parts of a path.
  if (nome.empty() || nome.find('\\') != std::string_view::npos || nome.find(':') != std::string_view::npos ||
      nome.find('\0') != std::string_view::npos)
    return false;
  std::vector<std::string_view> parti;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = nome.find('/', i);
    parti.push_back(nome.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Only a scoped name such as "@types/node" may have a slash, and just one; "a/b" is refused, and
  // so is "../x".
  const std::size_t attese = nome[0] == '@' ? 2 : 1;
  if (parti.size() != attese) return false;
  for (auto p : parti)
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

PassoDipendenza passo_npm(const fs::path& cartella) {
  PassoDipendenza p;
  p.genere = "npm";
  p.comando = comando_npm().mostrato;
  std::optional<JsonProgetto> pacchetto;
  if (auto testo = leggi_testo(cartella / "package.json")) pacchetto = interpreta_json(*testo);
  // Without a readable package.json there are no names to compare, so a node_modules folder with
  // at least one entry counts as done. The iterator is compared with the end only when it could be
  // opened.
  if (!pacchetto) {
    std::error_code ec;
    auto it = fs::directory_iterator(cartella / "node_modules", ec);
    p.soddisfatto = !ec && it != fs::directory_iterator();
    return p;
  }
  std::vector<std::string> nomi;
  // A file that declares no dependencies leaves the list empty, and the step is then satisfied.
  if (pacchetto->is_object()) {
    for (const char* sezione : {"dependencies", "devDependencies"}) {
      const auto it = pacchetto->find(sezione);
      if (it == pacchetto->end() || !it->is_object()) continue;
      for (auto m = it->begin(); m != it->end(); ++m) nomi.push_back(m.key());
    }
  }
  std::sort(nomi.begin(), nomi.end());
  // A package may be listed in both sections; unique drops only neighbours, hence the sort before
  // it.
  nomi.erase(std::unique(nomi.begin(), nomi.end()), nomi.end());
  std::vector<std::string> mancanti;
  for (const auto& n : nomi) {
    // A name that cannot be a package is missing; it never reaches the disk.
    if (!nome_npm_valido(n)) {
      mancanti.push_back(n);
      continue;
    }
    std::error_code ec;
    // symlink_status looks at the entry itself, so a package linked into node_modules counts as
    // present without following the link.
    const auto stato = fs::symlink_status(cartella / "node_modules" / piattaforma::percorso_da_testo(n), ec);
    if (ec || !fs::exists(stato)) mancanti.push_back(n);
  }
  p.soddisfatto = mancanti.empty();
  p.dettaglio = testo_elenco(mancanti);
  return p;
}

PassoDipendenza passo_cargo(const fs::path& cartella) {
  PassoDipendenza p;
  p.genere = "cargo";
  p.comando = comando_cargo().mostrato;
  p.lungo = true;
  const fs::path target = cartella / "target";
  // The evidence is what a cargo build leaves in target: its compiler information and the
  // fingerprints of a debug or release profile. Cargo.toml is not compared with them.
  p.soddisfatto = e_file(target / ".rustc_info.json") &&
                  (e_cartella(target / "debug" / ".fingerprint") || e_cartella(target / "release" / ".fingerprint"));
  return p;
}

PassoDipendenza passo_pip(const fs::path& cartella, const PacchettiInstallati& installati) {
  PassoDipendenza p;
  p.genere = "pip";
  const std::string python = python_o_nome();
  p.comando = comando_pip(python, {"install", "-r", "requirements.txt"}).mostrato;
  std::vector<std::string> nomi;
  if (auto testo = leggi_testo(cartella / "requirements.txt")) {
    std::string_view resto = *testo;
    while (!resto.empty()) {
      const std::size_t a_capo = resto.find('\n');
      const std::string_view riga = taglia_spazi(resto.substr(0, a_capo));
      resto = a_capo == std::string_view::npos ? std::string_view() : resto.substr(a_capo + 1);
      // Lines starting with '-' are options for pip, such as "-r other.txt", and name no package
      // here; files they refer to are not followed.
      if (riga.empty() || riga[0] == '#' || riga[0] == '-') continue;
      std::string nome = nome_requisito(riga);
      if (!nome.empty()) nomi.push_back(std::move(nome));
    }
  }
  std::vector<std::string> mancanti;
  for (const auto& n : nomi)
    if (!installati.count(n)) mancanti.push_back(n);
  // Unlike npm, an empty list is not a success: with no name found there is nothing to prove that
  // the install was done.
  p.soddisfatto = !nomi.empty() && mancanti.empty();
  p.dettaglio = mancanti.empty() ? python : python + ": " + testo_elenco(mancanti);
  return p;
}

std::vector<std::string> dipendenze_pyproject(std::string_view testo) {
  std::vector<std::string> nomi;
  // This test comes before the parser, which is given only texts that pass it.
  if (toml_da_non_leggere(testo)) return nomi;
  try {
    const toml::table tabella = toml::parse(testo);
      // A missing table or a value of another type makes the lookup give null, so each section is
      // simply skipped when it is not there.
      if (const toml::array* dip = tabella["project"]["dependencies"].as_array()) {
        for (const auto& e : *dip) {
          if (const auto* s = e.as_string()) {
            std::string n = nome_requisito(s->get());
            if (!n.empty()) nomi.push_back(std::move(n));
          }
        }
      }
      if (const toml::table* poetry = tabella["tool"]["poetry"]["dependencies"].as_table()) {
        // Poetry keeps the names as table keys, and its "python" key is the required interpreter
        // version, not a package to install.
        for (const auto& [chiave, _] : *poetry) {
          std::string k(chiave.str());
          std::string minuscola = k;
          for (char& c : minuscola)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          if (minuscola != "python") nomi.push_back(normalizza_pacchetto(k));
        }
      }
  } catch (const toml::parse_error&) {
    nomi.clear();
  }
  return nomi;
}

PassoDipendenza passo_pyproject(const fs::path& cartella, const PacchettiInstallati& installati) {
  PassoDipendenza p;
  p.genere = "pyproject";
  const StrumentoPyproject s = strumento_pyproject(cartella);
  p.comando = s.comando.mostrato;
  std::vector<std::string> nomi;
  if (auto testo = leggi_testo(cartella / "pyproject.toml")) nomi = dipendenze_pyproject(*testo);
  std::sort(nomi.begin(), nomi.end());
  // A project may list the same package in both tables, so repeats are removed before the
  // comparison.
  nomi.erase(std::unique(nomi.begin(), nomi.end()), nomi.end());
  std::vector<std::string> mancanti;
  for (const auto& n : nomi)
    if (!installati.count(n)) mancanti.push_back(n);
  // Three things are needed: the managing tool, at least one declared name, and all names
  // installed. The detail below reports the first of these that fails, since a missing tool has to
  // be installed before the rest matters.
  p.soddisfatto = s.presente && !nomi.empty() && mancanti.empty();
  if (!s.presente)
    p.dettaglio = "questo progetto e' gestito da " + s.nome + ", che su questo PC non c'e': prima serve lui";
  else if (nomi.empty())
    p.dettaglio = s.nome + ": non si e' potuto leggere l'elenco delle dipendenze";
  else if (!mancanti.empty())
    p.dettaglio = s.nome + ": " + testo_elenco(mancanti);
  else
    p.dettaglio = s.nome;
  return p;
}

std::vector<PassoDipendenza> rileva_dipendenze(const std::vector<fs::path>& radici) {
  std::vector<PassoDipendenza> passi;
  // Filled at the first Python project and shared by all roots, so pip is asked at most once per
  // detection, and not at all when there is no such project.
  std::optional<PacchettiInstallati> installati;
  const std::string separatore(1, static_cast<char>(fs::path::preferred_separator));
  for (const auto& radice : radici) {
    std::vector<CartellaProgetto> progetti;
    std::vector<std::pair<CartellaProgetto, int>> pila;
    // The walk uses an explicit stack instead of recursion; each entry carries its depth beside
    // the folder.
    pila.push_back({CartellaProgetto{piattaforma::partenza_cammino(radice), {}}, 0});
    while (!pila.empty()) {
      // Named members, not a structured binding: clang 14 (the fuzz build)
      // lets no lambda capture one.
      auto cima = std::move(pila.back());
      pila.pop_back();
      // This refers to the local copy and not to the stack: the push_back calls below may move the
      // stack's storage while c is still in use.
      CartellaProgetto& c = cima.first;
      const int profondita = cima.second;
      if (profondita > PROFONDITA_MASSIMA) continue;
      if (std::any_of(std::begin(MARCATORI), std::end(MARCATORI),
                      [&](const char* m) { return e_file(c.percorso / m); }))
        progetti.push_back(c);
      auto voci = piattaforma::elenca_cartella(c.percorso);
      // A folder that cannot be listed loses only its sub-folders; its own marker files have been
      // looked at already.
      if (!voci) continue;
      for (const auto& v : *voci) {
        const fs::path figlio = c.percorso / v.nome;
        if (!v.cartella || cartella_da_saltare(v, figlio)) continue;
        CartellaProgetto f{figlio, c.parti};
        f.parti.push_back(piattaforma::testo_percorso(v.nome));
        pila.push_back({std::move(f), profondita + 1});
      }
    }
    // Component by component, so that a folder is followed by its own
    // sub-folders before any later sibling (a, a/b, a-b).
    std::sort(progetti.begin(), progetti.end(),
              [](const CartellaProgetto& a, const CartellaProgetto& b) { return a.parti < b.parti; });

    // The text shown starts from the root as it was given, not from the form used for walking.
    const std::string testo_radice = piattaforma::testo_percorso(radice);
    const bool finisce_con_separatore =
        !testo_radice.empty() && (testo_radice.back() == '/' || testo_radice.back() == '\\');
    for (const auto& prog : progetti) {
      std::string testo = testo_radice;
      for (const auto& parte : prog.parti) {
        // No separator goes before the first name when the root already ends in one: "C:\" and
        // "app" give "C:\app", "C:\work" and "app" give "C:\work\app". Comparing addresses singles
        // out the first part even if a later one has the same name.
        if (!(testo.empty() || (&parte == &prog.parti.front() && finisce_con_separatore))) testo += separatore;
        testo += parte;
      }
      // The passo_ functions leave cartella empty; it is set here, where the text for the user is
      // known.
      auto aggiungi = [&](PassoDipendenza p) {
        p.cartella = testo;
        passi.push_back(std::move(p));
      };
      if (e_file(prog.percorso / "package.json")) aggiungi(passo_npm(prog.percorso));
      if (e_file(prog.percorso / "Cargo.toml")) aggiungi(passo_cargo(prog.percorso));
      const bool requisiti = e_file(prog.percorso / "requirements.txt");
      // A folder can yield an npm, a cargo and a Python step, but only one Python step:
      // requirements.txt wins over pyproject.toml.
      if (requisiti || e_file(prog.percorso / "pyproject.toml")) {
        if (!installati) installati = pacchetti_installati();
        aggiungi(requisiti ? passo_pip(prog.percorso, *installati) : passo_pyproject(prog.percorso, *installati));
      }
    }
  }
  return passi;
}

// Runs the detection of one kind again. pip's list is read afresh each time because the command
// being followed is changing it; an unknown kind is never satisfied.
bool ricontrolla_passo(std::string_view genere, const fs::path& cartella) {
  if (genere == "npm") return passo_npm(cartella).soddisfatto;
  if (genere == "cargo") return passo_cargo(cartella).soddisfatto;
  if (genere == "pip") return passo_pip(cartella, pacchetti_installati()).soddisfatto;
  if (genere == "pyproject") return passo_pyproject(cartella, pacchetti_installati()).soddisfatto;
  return false;
}

// Only pyproject looks at the folder, because its lock files choose the tool. For the other kinds
// the caller checks the marker file, as avvia_passo does.
std::optional<ComandoConsole> comando_console_passo(std::string_view genere, const fs::path& cartella) {
  if (genere == "npm") return comando_npm().console;
  if (genere == "cargo") return comando_cargo().console;
  if (genere == "pip") return comando_pip(python_o_nome(), {"install", "-r", "requirements.txt"}).console;
  if (genere == "pyproject" && e_file(cartella / "pyproject.toml")) return strumento_pyproject(cartella).comando.console;
  return std::nullopt;
}

std::optional<std::string> comando_passo(std::string_view genere, const fs::path& cartella) {
  auto c = comando_console_passo(genere, cartella);
  if (!c) return std::nullopt;
  // This is the PowerShell form, with the Python path in single quotes, and not the text shown in
  // the step.
  return std::move(c->powershell);
}

Json json_passo_dipendenza(const PassoDipendenza& p) {
  return p;
}

Json json_passi_dipendenza(const std::vector<PassoDipendenza>& passi) {
  return passi;
}

std::string serializza_passo_dipendenza(const PassoDipendenza& p) { return json_compatto(json_passo_dipendenza(p)); }
std::string serializza_passo_dipendenza_indentato(const PassoDipendenza& p) {
  return json_indentato(json_passo_dipendenza(p));
}

std::vector<PassoDipendenza> dipendenze_progetto(const ArgomentiDipendenze& a) {
  auto passi = rileva_dipendenze(piattaforma::percorsi_da_testi(a.radici));
  // registra only decides whether a summary is logged; the steps returned are the same either way.
  if (!a.registra) return passi;
  std::size_t da_fare = 0;
  for (const auto& p : passi) da_fare += p.soddisfatto ? 0 : 1;
  scrivi_log("info", "dipendenze: " + std::to_string(passi.size()) + " passi, " + std::to_string(da_fare) +
                         " da fare");
  return passi;
}

}  // namespace parvex
