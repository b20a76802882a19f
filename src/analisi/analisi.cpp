#include "analisi/analisi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "analisi/cammino.h"
#include "analisi/cammino_radice.h"
#include "analisi/collegamenti.h"
#include "analisi/git.h"
#include "analisi/programmi.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex::analisi {

namespace pf = piattaforma;

namespace {

std::uint64_t meno_fino_a_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

StatoGit stato_git(const fs::path& radice, SessioneGit& sessione) {
  StatoGit g;
  const auto dentro = esegui_git(radice, {"rev-parse", "--is-inside-work-tree"}, &sessione);
  if (!dentro || *dentro != "true") return g;
  g.is_repo = true;
  if (auto remote = esegui_git(radice, {"remote", "get-url", "origin"}, &sessione))
    g.remote = remote_senza_credenziali(*remote);
  g.branch = esegui_git(radice, {"branch", "--show-current"}, &sessione);
  if (auto n = esegui_git(radice, {"rev-list", "--count", "@{u}..HEAD"}, &sessione))
    g.commit_non_pushati = leggi_conteggio(*n);
  // A submodule's own work tree is not looked into: git would run a status
  // in it under the submodule's configuration, whose filters are its own.
  if (auto s = esegui_git(radice, {"status", "--porcelain", "--ignore-submodules=dirty"}, &sessione))
    g.file_sporchi = conta_righe_piene(*s);
  return g;
}

// The git worktrees the root belongs to. A linked worktree's ".git" is a
// file that names its repository's folder, which names the worktree back:
// both are absolute paths, so after a move to another PC or folder neither
// side finds the other until `git worktree repair` is run. The report says
// so on either side: "worktree_git" for a root inside a linked worktree,
// with its repository's main work tree (or the bare repository), and
// "worktree_collegati" for a root whose repository has linked worktrees
// elsewhere, with their paths.
void avvisi_worktree(const fs::path& radice, const std::string& testo_radice, SessioneGit& sessione,
                     std::vector<Avviso>& avvisi) {
  // One query each: a path may hold a line feed, so two answers on one
  // output could not be told apart.
  const auto propria = esegui_git(radice, {"rev-parse", "--path-format=absolute", "--git-dir"}, &sessione);
  if (!propria) return;
  const auto comune = esegui_git(radice, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, &sessione);
  if (!comune) return;
  const fs::path p_comune = pf::percorso_da_testo(*comune);
  if (!stessa_cartella(pf::percorso_da_testo(*propria), p_comune)) {
    // A repository's folder named ".git" lies in its main work tree; any
    // other is a bare repository, the worktrees' only home.
    const fs::path normale = p_comune.lexically_normal();
    const fs::path nome = normale.has_filename() ? normale.filename() : normale.parent_path().filename();
    const fs::path dentro = normale.has_filename() ? normale : normale.parent_path();
    const fs::path principale = nome == ".git" ? dentro.parent_path() : dentro;
    avvisi.push_back({"worktree_git", {{"percorso", testo_radice}, {"repository", pf::testo_percorso(principale)}}});
    return;
  }
  const auto uscita = esegui_git(radice, {"worktree", "list", "--porcelain", "-z"}, &sessione);
  if (!uscita) return;
  const std::vector<std::string> elenco = percorsi_worktree(*uscita);
  std::string altri;
  std::size_t quanti = 0;
  for (std::size_t i = 1; i < elenco.size(); ++i) {
    if (stessa_cartella(pf::percorso_da_testo(elenco[i]), radice)) continue;
    if (!altri.empty()) altri += ", ";
    altri += elenco[i];
    ++quanti;
  }
  if (quanti > 0)
    avvisi.push_back(
        {"worktree_collegati", {{"percorso", testo_radice}, {"quanti", std::to_string(quanti)}, {"worktree", altri}}});
}

RadiceAnalizzata rapporto_inesistente(const fs::path& radice) {
  RadiceAnalizzata r;
  r.radice = pf::testo_percorso(radice);
  r.avvisi.push_back({"cartella_inesistente", {{"percorso", r.radice}}});
  return r;
}

}  // namespace

std::string chiave_memoria(const fs::path& cartella) {
  std::string k = pf::testo_percorso(cartella);
  for (char& c : k)
    if (c == ':' || c == '\\' || c == '/') c = '-';
  return k;
}

std::optional<MemoriaAssistente> trova_memoria(const fs::path& radice) {
  const auto profilo = pf::profilo_utente();
  if (!profilo) return std::nullopt;
  const fs::path progetti = *profilo / ".claude" / "projects";
  // A relative root is looked up by the folder it names: its chain of
  // parents would end in an empty key, which names the projects folder itself.
  std::error_code ec;
  fs::path d = radice.is_absolute() ? radice : fs::absolute(radice, ec);
  if (ec) return std::nullopt;
  while (true) {
    const std::string chiave = chiave_memoria(d);
    const fs::path cartella = progetti / pf::percorso_da_testo(chiave);
    if (!chiave.empty() && fs::is_directory(cartella, ec)) {
      MemoriaAssistente m;
      m.percorso = pf::testo_percorso(cartella);
      m.chiave = chiave;
      m.agganciata_a = pf::testo_percorso(d);
      // Links count as files here, and are not entered.
      cammina(pf::partenza_cammino(cartella), [&](const fs::path&, const VoceCartella& v) {
        if (e_sottocartella(v)) return Passo::entra;
        ++m.file;
        m.bytes += v.dimensione;
        return Passo::avanti;
      });
      return m;
    }
    if (!d.has_relative_path()) return std::nullopt;  // the drive's root folder was the last
    fs::path su = d.parent_path();
    if (su == d || su.empty()) return std::nullopt;
    d = std::move(su);
  }
}

RadiceAnalizzata analizza_radice(const fs::path& radice, const std::vector<fs::path>& radici,
                                 ContestoAvanzamento& av) {
  std::error_code ec;
  // A root whose path ends a name in a dot or a blank is, as the walks take
  // names, not there (the system's own calls would find another folder).
  if (pf::percorso_con_nul(radice) || pf::percorso_dato_non_tenibile(radice) || !fs::is_directory(radice, ec))
    return rapporto_inesistente(radice);
  segnala_fase(av, FASE_ANALISI);

  RadiceAnalizzata r;
  r.radice = pf::testo_percorso(radice);
  r.esiste = true;
  SessioneGit sessione;
  r.git = stato_git(radice, sessione);
  std::uint64_t contatore = 0;

  EsitoCammino cammino = cammina_radice(radice, radici, av, contatore);
  r.junction = std::move(cammino.junction);
  r.avvisi = std::move(cammino.avvisi);

  if (r.git.is_repo) {
    r.da_portare = elenca_ignorati(radice, "", 0, &sessione);
    std::stable_sort(r.da_portare.begin(), r.da_portare.end(),
                     [](const VoceDaPortare& a, const VoceDaPortare& b) { return a.bytes > b.bytes; });
  }
  r.cache_escluse = std::move(cammino.cache);

  // The program markers stay complete even when a stop cut the walk short.
  if (cammino.programmi_completi) r.programmi_richiesti.assign(cammino.programmi.begin(), cammino.programmi.end());
  else r.programmi_richiesti = rileva_programmi_richiesti(radice);

  r.memoria = trova_memoria(radice);

  std::uint64_t output_build = 0;
  for (const auto& v : r.da_portare)
    if (v.categoria == Categoria::OutputBuild) output_build += v.bytes;
  r.bytes_da_archiviare = meno_fino_a_zero(cammino.bytes_fuori_cache, output_build);

  if (r.git.is_repo) {
    if (r.git.commit_non_pushati > 0)
      r.avvisi.push_back({"commit_non_pushati", {{"quanti", std::to_string(r.git.commit_non_pushati)}}});
    avvisi_worktree(radice, r.radice, sessione, r.avvisi);
  } else if (sessione.rifiutato) {
    // A repository all the same, which git will not read for this user
    // (one brought from another PC or user): what it ignores is not known.
    r.avvisi.push_back({"repo_git_rifiutato", {{"percorso", r.radice}}});
  } else if (!sessione.interrotta()) {
    r.avvisi.push_back({"nessun_repo_git", {}});
  }
  // git said nothing more of this root after a query was ended: the
  // analysis goes on without it.
  if (sessione.scaduto) r.avvisi.push_back({"git_scaduto", {{"percorso", r.radice}}});
  else if (sessione.fermato) r.avvisi.push_back({"git_interrotto", {{"percorso", r.radice}}});
  if (std::any_of(r.da_portare.begin(), r.da_portare.end(), [](const VoceDaPortare& v) { return v.sensibile; }))
    r.avvisi.push_back({"cifratura_obbligatoria", {}});

  r.fermata = fermato_richiesto();
  return r;
}

std::vector<RadiceAnalizzata> analizza_elenco_radici(const std::vector<fs::path>& radici,
                                                     ContestoAvanzamento& av) {
  std::vector<RadiceAnalizzata> out;
  out.reserve(radici.size());
  for (const auto& radice : radici) out.push_back(analizza_radice(radice, radici, av));
  return out;
}

std::vector<RadiceAnalizzata> analizza_radici(const std::vector<fs::path>& radici) {
  std::vector<RadiceAnalizzata> out;
  out.reserve(radici.size());
  for (const auto& radice : radici) {
    ContestoAvanzamento muto = avanzamento_muto();
    out.push_back(analizza_radice(radice, radici, muto));
  }
  return out;
}

std::vector<RadiceAnalizzata> scansiona(const ArgomentiScansione& a) {
  std::optional<ContestoAvanzamento> av;
  if (a.avanzamento) av.emplace(a.avanzamento);
  const auto inizio = std::chrono::steady_clock::now();
  imposta_stop(false);
  if (a.registra) scrivi_log("info", "scansiona: avvio, radici=" + lista_per_log(a.radici));
  const auto percorsi = pf::percorsi_da_testi(a.radici);
  auto rapporti = av ? analizza_elenco_radici(percorsi, *av) : analizza_radici(percorsi);
  if (!a.registra) return rapporti;
  for (const auto& r : rapporti) {
    if (!r.esiste) scrivi_log("avviso", "scansiona: la cartella non esiste: " + r.radice);
    scrivi_log("info", "scansiona: " + r.radice + ", " + std::to_string(r.bytes_da_archiviare) + " byte, " +
                           std::to_string(r.da_portare.size()) + " da portare, " + std::to_string(r.junction.size()) +
                           " junction, " + std::to_string(r.avvisi.size()) + " avvisi");
  }
  scrivi_log("info", "scansiona: concluso in " + testo_durata(std::chrono::steady_clock::now() - inizio));
  return rapporti;
}

}  // namespace parvex::analisi
