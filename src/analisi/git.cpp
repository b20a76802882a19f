#include "analisi/git.h"

#include "comune/cartelle_cache.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <system_error>

#include "analisi/classifica.h"
#include "comune/utf8.h"
#include "piattaforma/piattaforma.h"
#include "registro/avanzamento.h"

namespace parvex::analisi {

namespace pf = piattaforma;

namespace {

// Settings every git run of the program carries: paths printed as they
// are, no file-system monitor hook, no optional locks (a status must not take
// the index lock nor write a refreshed index back), no transport.
pf::OpzioniProcesso opzioni_git(const fs::path& cartella) {
  pf::OpzioniProcesso opz;
  // The folder is the child's working folder rather than a "-C" text, so a
  // name that is not valid Unicode still reaches git intact.
  opz.cartella = cartella;
  opz.ambiente.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  // No transport at all: none of the program's queries needs one, and a
  // partial clone missing an object would fetch it, starting the upload
  // program or ssh command that the repository's configuration names. The
  // list allows only "_", a name no transport can have (a scheme begins with
  // a letter), and overrides whatever the configuration allows.
  opz.ambiente.emplace_back("GIT_ALLOW_PROTOCOL", "_");
  return opz;
}

const std::vector<std::string> ARGOMENTI_FISSI{"-c", "core.quotePath=false", "-c", "core.fsmonitor=false"};

constexpr std::chrono::milliseconds LIMITE_GIT{120'000};
std::atomic<std::int64_t> limite_per_prova{0};

// One git process, bounded in time and ended by a stop; the session learns
// why a query gave nothing when it was not git's own answer.
Risultato<pf::EsitoProcesso> esegui_limitato(const fs::path& programma, const std::vector<std::string>& args,
                                             pf::OpzioniProcesso opz, SessioneGit* sessione) {
  opz.limite = limite_git();
  opz.interrompi = [] { return fermato_richiesto(); };
  auto r = pf::esegui_processo(programma, args, opz);
  if (!sessione) return r;
  if (!r) {
    const std::string& e = r.errore();
    if (e == "processo_scaduto") sessione->scaduto = true;
    else if (e == "processo_interrotto") sessione->fermato = true;
  } else if (r->codice != 0 && r->errori.find("safe.directory") != std::string::npos) {
    // "detected dubious ownership in repository": the folder is a
    // repository, one that git will not read for this user.
    sessione->rifiutato = true;
  }
  return r;
}

// The filter drivers that the repository's own configuration names (its
// .git/config, a worktree's, and what they include): git runs their clean
// and process commands whenever a file's stat data are stale, so the
// project would choose a command that the program starts. The machine's and
// the user's own settings are the user's, and stay. Read by git itself,
// which runs nothing to read its configuration; nothing when it cannot tell.
std::optional<std::vector<std::string>> filtri_del_progetto(const fs::path& programma, const fs::path& cartella,
                                                            SessioneGit* sessione) {
  std::vector<std::string> args = ARGOMENTI_FISSI;
  args.insert(args.end(), {"config", "-z", "--show-scope", "--get-regexp", "^filter\\."});
  auto r = esegui_limitato(programma, args, opzioni_git(cartella), sessione);
  if (!r) return std::nullopt;
  if (r->codice == 1) return std::vector<std::string>{};  // no filter configured
  if (r->codice != 0) return std::nullopt;
  return filtri_da_configurazione(r->uscita);
}

// git's output as it came, or nothing when git could not run or failed.
std::optional<std::string> git_grezzo(const fs::path& cartella, const std::vector<std::string>& argomenti,
                                      SessioneGit* sessione) {
  if (sessione && sessione->interrotta()) return std::nullopt;
  const std::optional<fs::path> programma = pf::trova_in_path("git");
  if (!programma) return std::nullopt;
  const auto filtri = filtri_del_progetto(*programma, cartella, sessione);
  if (!filtri) return std::nullopt;
  std::vector<std::string> args = ARGOMENTI_FISSI;
  args.insert(args.end(), argomenti.begin(), argomenti.end());
  pf::OpzioniProcesso opz = opzioni_git(cartella);
  // Each of the project's filters switched off: an empty command is no
  // filter to git, and one marked required would otherwise fail the run.
  // Given through the environment, which also reaches the git processes it
  // starts, since a name may hold an "=" that "-c" would split at.
  std::size_t n = 0;
  auto imposta = [&](std::string chiave, std::string valore) {
    opz.ambiente.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n), std::move(chiave));
    opz.ambiente.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n), std::move(valore));
    ++n;
  };
  for (const auto& nome : *filtri) {
    for (const char* comando : {"clean", "smudge", "process"}) imposta("filter." + nome + "." + comando, "");
    imposta("filter." + nome + ".required", "false");
  }
  if (n > 0) opz.ambiente.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
  auto r = esegui_limitato(*programma, args, std::move(opz), sessione);
  if (!r || r->codice != 0) return std::nullopt;
  return std::move(r->uscita);
}

}  // namespace

std::chrono::milliseconds limite_git() {
  const std::int64_t prova = limite_per_prova.load();
  return prova > 0 ? std::chrono::milliseconds(prova) : LIMITE_GIT;
}

void imposta_limite_git_per_prova(std::chrono::milliseconds limite) { limite_per_prova.store(limite.count()); }

std::optional<std::string> esegui_git(const fs::path& cartella, const std::vector<std::string>& argomenti,
                                      SessioneGit* sessione) {
  auto r = git_grezzo(cartella, argomenti, sessione);
  if (!r) return std::nullopt;
  return std::string(taglia_spazi(*r));
}

std::string remote_senza_credenziali(std::string_view remote) {
  const std::size_t schema = remote.find("://");
  if (schema == std::string_view::npos) return std::string(remote);  // scp-like "user@host:path"
  const std::size_t inizio = schema + 3;
  const std::size_t fine_host = remote.find_first_of("/?#", inizio);
  const std::string_view autorita = remote.substr(inizio, fine_host == std::string_view::npos ? std::string_view::npos : fine_host - inizio);
  const std::size_t chiocciola = autorita.rfind('@');
  if (chiocciola == std::string_view::npos) return std::string(remote);
  std::string nome_schema(remote.substr(0, schema));
  for (char& c : nome_schema) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string_view utente = autorita.substr(0, chiocciola);
  std::string out(remote.substr(0, inizio));
  // Over http a lone user name is as often an access token: all of it goes.
  if (nome_schema != "http" && nome_schema != "https") {
    out += utente.substr(0, utente.find(':'));
    out += '@';
  }
  out += remote.substr(inizio + chiocciola + 1);
  return out;
}

std::uint64_t leggi_conteggio(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t cifra = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - cifra) / 10) return 0;
    n = n * 10 + cifra;
  }
  return n;
}

std::uint64_t conta_righe_piene(std::string_view t) {
  std::uint64_t n = 0;
  while (!t.empty()) {
    const std::size_t fine = t.find('\n');
    std::string_view riga = t.substr(0, fine);
    if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    if (!taglia_spazi(riga).empty()) ++n;
    if (fine == std::string_view::npos) break;
    t.remove_prefix(fine + 1);
  }
  return n;
}

std::optional<std::vector<std::string>> filtri_da_configurazione(std::string_view uscita) {
  std::vector<std::string> nomi;
  // Records "scope NUL key [LF value] NUL"; a key is "filter.<name>.<variable>".
  std::string_view resto = uscita;
  while (!resto.empty()) {
    const std::size_t fine_ambito = resto.find('\0');
    if (fine_ambito == std::string_view::npos) return std::nullopt;
    const std::string_view ambito = resto.substr(0, fine_ambito);
    resto.remove_prefix(fine_ambito + 1);
    const std::size_t fine = resto.find('\0');
    if (fine == std::string_view::npos) return std::nullopt;
    std::string_view chiave = resto.substr(0, fine);
    resto.remove_prefix(fine + 1);
    chiave = chiave.substr(0, chiave.find('\n'));
    if (ambito == "system" || ambito == "global") continue;
    constexpr std::string_view SEZIONE = "filter.";
    const std::size_t ultimo_punto = chiave.rfind('.');
    if (chiave.substr(0, SEZIONE.size()) != SEZIONE || ultimo_punto < SEZIONE.size()) continue;
    std::string nome(chiave.substr(SEZIONE.size(), ultimo_punto - SEZIONE.size()));
    if (std::find(nomi.begin(), nomi.end(), nome) == nomi.end()) nomi.push_back(std::move(nome));
  }
  return nomi;
}

namespace {

// Cuts the next field of git's NUL-separated output off the front of
// `resto`; the last field may lack its NUL.
std::string_view taglia_campo(std::string_view& resto) {
  const std::size_t fine = resto.find('\0');
  const std::string_view campo = resto.substr(0, fine);
  resto.remove_prefix(fine == std::string_view::npos ? resto.size() : fine + 1);
  return campo;
}

}  // namespace

std::vector<std::string> percorsi_ignorati(std::string_view uscita, std::string_view prefisso) {
  std::vector<std::string> out;
  bool salta_origine = false;
  while (!uscita.empty()) {
    const std::string_view campo = taglia_campo(uscita);
    if (salta_origine) {  // the old name of a rename or copy: not an entry of its own
      salta_origine = false;
      continue;
    }
    if (campo.size() >= 2 && (campo[0] == 'R' || campo[0] == 'C' || campo[1] == 'R' || campo[1] == 'C'))
      salta_origine = true;
    if (campo.size() < 3 || campo.substr(0, 3) != "!! ") continue;
    std::string_view p = campo.substr(3);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.size() <= prefisso.size() || p.substr(0, prefisso.size()) != prefisso) continue;
    p.remove_prefix(prefisso.size());
    if (p.empty()) continue;
    out.emplace_back(p);
  }
  return out;
}

std::vector<std::string> percorsi_sottomoduli(std::string_view uscita) {
  std::vector<std::string> out;
  // Records "mode object stage TAB path"; a conflict lists a path once per stage.
  constexpr std::string_view GITLINK = "160000 ";
  while (!uscita.empty()) {
    const std::string_view campo = taglia_campo(uscita);
    const std::size_t tab = campo.find('\t');
    if (tab == std::string_view::npos || campo.substr(0, GITLINK.size()) != GITLINK) continue;
    const std::string_view percorso = campo.substr(tab + 1);
    if (percorso.empty() || (!out.empty() && out.back() == percorso)) continue;
    out.emplace_back(percorso);
  }
  return out;
}

std::vector<std::string> percorsi_worktree(std::string_view uscita) {
  // Records of fields "worktree PATH", "HEAD ...", "branch ...", "bare" and
  // the like, each ended by a NUL, a record by an empty field.
  std::vector<std::string> out;
  constexpr std::string_view CAMPO = "worktree ";
  while (!uscita.empty()) {
    const std::string_view campo = taglia_campo(uscita);
    if (campo.size() > CAMPO.size() && campo.substr(0, CAMPO.size()) == CAMPO)
      out.emplace_back(campo.substr(CAMPO.size()));
  }
  return out;
}

namespace {

// A folder's ignored entries listed by a git run of its own, its session
// apart from the caller's: a refusal there is not the caller's, but a query
// ended there ends the caller's too.
std::vector<VoceDaPortare> elenca_ignorati_a_parte(const fs::path& cartella, const std::string& prefisso,
                                                   unsigned profondita, SessioneGit* sessione) {
  SessioneGit propria;
  if (sessione) {
    propria.scaduto = sessione->scaduto;
    propria.fermato = sessione->fermato;
  }
  auto voci = elenca_ignorati(cartella, prefisso, profondita, sessione ? &propria : nullptr);
  if (sessione) {
    sessione->scaduto = propria.scaduto;
    sessione->fermato = propria.fermato;
  }
  return voci;
}

// The relative path names a folder below `cartella` that no link leads to,
// neither itself nor a folder on its way.
bool cartella_senza_collegamenti(const fs::path& cartella, std::string_view relativo) {
  fs::path p = cartella;
  std::size_t inizio = 0;
  while (inizio <= relativo.size()) {
    const std::size_t fine = std::min(relativo.find('/', inizio), relativo.size());
    const std::string_view parte = relativo.substr(inizio, fine - inizio);
    if (parte.empty() || parte == "." || parte == "..") return false;
    p /= pf::percorso_da_testo(std::string(parte));
    auto a = pf::attributi(p);
    if (!a || a->collegamento) return false;
    inizio = fine + 1;
  }
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::vector<VoceDaPortare> elenca_ignorati(const fs::path& cartella, const std::string& prefisso,
                                           unsigned profondita, SessioneGit* sessione) {
  std::vector<VoceDaPortare> risultato;
  // Only the folder itself is listed ("-- ."), and paths, which git prints
  // from the top of the work tree, are taken relative to it: a folder below
  // the top is judged by its own content. The untracked mode is given
  // explicitly: a repository set to show no untracked files would otherwise
  // hide every ignored entry too, and its secrets would travel unclassified.
  // The status does not look into submodules' work trees (see stato_git):
  // each is listed below by a git run of its own.
  auto uscita = git_grezzo(cartella, {"status", "--ignored", "--untracked-files=normal", "--ignore-submodules=dirty",
                                      "--porcelain", "-z", "--", "."}, sessione);
  if (!uscita) return risultato;
  std::string sotto;
  if (auto p = git_grezzo(cartella, {"rev-parse", "--show-prefix"}, sessione)) {
    sotto = *p;
    while (!sotto.empty() && (sotto.back() == '\n' || sotto.back() == '\r')) sotto.pop_back();
  }

  for (const std::string& relativo : percorsi_ignorati(*uscita, sotto)) {
    const std::size_t primo_slash = relativo.find('/');
    const std::string_view prima = std::string_view(relativo).substr(0, primo_slash);
    const std::size_t ultimo_slash = relativo.rfind('/');
    const std::string_view ultima =
        ultimo_slash == std::string::npos ? std::string_view(relativo) : std::string_view(relativo).substr(ultimo_slash + 1);
    if (e_cartella_cache(prima) || e_cartella_cache(ultima)) continue;

    const fs::path completo = cartella / pf::percorso_da_testo(relativo);
    if (auto a = pf::attributi(completo); a && a->collegamento) continue;
    if (solo_collegamenti(completo)) continue;

    std::error_code ec;
    const bool e_cartella = fs::is_directory(completo, ec);
    if (e_cartella && profondita != PROFONDITA_MASSIMA_ANNIDATI && fs::exists(completo / ".git", ec)) {
      // A nested repository that git refuses is carried as one ignored
      // folder, judged by what it holds: the root's own queries were
      // answered.
      auto annidati = elenca_ignorati_a_parte(completo, prefisso + relativo + "/", profondita + 1, sessione);
      if (!annidati.empty()) {
        for (auto& v : annidati) risultato.push_back(std::move(v));
        continue;
      }
    }

    VoceDaPortare v;
    if (e_cartella) {
      const MisuraIgnorato m = misura_cartella_ignorata(completo);
      v.sensibile = m.sensibile;
      v.bytes = m.bytes;
    } else {
      v.sensibile = contiene_sensibili(completo);
      const auto n = fs::file_size(completo, ec);
      v.bytes = ec ? 0 : n;
    }
    v.categoria = classifica(cartella, relativo, completo, v.sensibile);
    v.percorso = prefisso + relativo;
    risultato.push_back(std::move(v));
  }

  // An initialised submodule (its folder holds its ".git") is a repository
  // of its own whose ignored content, its secrets among it, the status above
  // never names: it is listed by its own git, which reads its configuration
  // with the same care (its filters switched off) and lists its own
  // submodules in turn. Submodules do not count towards the depth of nested
  // repositories: each is a folder the project tracks, so their nesting
  // ends where the project's tree does. Paths are relative to the folder.
  if (auto indice = git_grezzo(cartella, {"ls-files", "-z", "--stage", "--", "."}, sessione)) {
    for (const std::string& relativo : percorsi_sottomoduli(*indice)) {
      if (!cartella_senza_collegamenti(cartella, relativo)) continue;
      const fs::path completo = cartella / pf::percorso_da_testo(relativo);
      std::error_code ec;
      if (!fs::exists(completo / ".git", ec)) continue;  // not initialised
      for (auto& v : elenca_ignorati_a_parte(completo, prefisso + relativo + "/", profondita, sessione))
        risultato.push_back(std::move(v));
    }
  }
  return risultato;
}

}  // namespace parvex::analisi
