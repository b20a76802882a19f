/*
 * Builds the restore guide that describes an archive, as one Markdown string in Italian, English
 * or Spanish. `testi_guida` picks a table of fixed texts by language code, and `scrivi_guida`
 * walks the manifest from top to bottom, appending those texts and the manifest's values to a
 * single string; sections that do not apply are left out. Most values pass through `codice`, which
 * flattens them with `su_una_riga` and fences them as a code span; paths inside a repair command
 * are quoted by `argomento_powershell` before that. The three tables are constant and the string
 * is local, so calls share no changing state. The texts are reached by number, so the tables and
 * `scrivi_guida` must change together.
 */
#include "esporta/guida.h"

#include <algorithm>

#include "analisi/git.h"

namespace parvex {
namespace {

// `scrivi_guida` picks these texts by position, and its numbers match the entries counted from
// one: the title is `t[2]`, the table header `t[16]`, the last entry `t[34]`. Adjacent literals
// with no comma between them are one entry, so a lost or added comma shifts every text after it.
// Texts that stand as paragraphs or headings carry their own blank line at the end, while words
// such as `t[3]` or `t[27]` are bare because the code puts them inside a line.
const TestiGuida ITALIANO{{
    "GUIDA",
    "# Parvex: come rimettere in piedi tutto\n\n",
    "Archivio",
    "Creato",
    "PC di origine, utente",
    "> L'archivio è cifrato. Senza la password non si apre, e la password non è qui dentro.\n\n---\n\n",
    "## 1. Installa quello che serve\n\nDa PowerShell (non serve l'amministratore):\n\n",
    "# nessun programma rilevato dai manifesti del progetto\n",
    "## 2. Riporta i file\n\nCopia `parvex.exe` sul PC nuovo e lancialo, oppure da riga di comando:\n\n",
    "<archivio>",
    "<la-tua-password>",
    "L'import ricrea da solo i collegamenti fra cartelle (junction e link simbolici) elencati più sotto.\n\n",
    "## 3. Cosa devi fare a mano\n\nQueste due cose **non sono trasferibili** e nessun backup può portarle:\n\n"
    "- **login degli assistenti** (Claude Code, Codex e simili): rifallo sul PC nuovo\n"
    "- **credenziali GitHub**: stanno nel Gestore credenziali di Windows, non nelle cartelle: al primo "
    "`git push` te le richiede\n\nNon è un guasto dell'import: è come funziona.\n\n",
    "## 4. Le cartelle che non sono nell'archivio\n\nLe cache di build non vengono portate: pesano moltissimo "
    "e contengono percorsi assoluti, quindi qui tornerebbero rotte. Non sono perse, ma **non ricompaiono da "
    "sole**:\n\n- **`node_modules`**: apri la cartella del progetto e lancia `npm install` (serve Node)\n"
    "- **`target`** (Rust): apri la cartella del progetto e lancia `cargo build` (serve Rust). Il primo "
    "riscarica e ricompila tutto: parecchi minuti e diversi GB di disco\n- **`__pycache__`** e **`.vite`**: "
    "queste sì tornano da sole, al primo avvio\n\nÈ il motivo per cui il punto 1 elenca i programmi da "
    "installare: senza Node o Rust quei comandi non partono.\n\n",
    "## Cosa c'è dentro\n\n",
    "| cartella | veniva da | tornerà in | repo |\n|---|---|---|---|\n",
    "nessuno",
    "### Collegamenti fra cartelle (junction)\n\nRicreati automaticamente dall'import. **Non sono copie**: "
    "sono la stessa cartella vista da due strade.\n\n",
    "### Memoria dell'assistente\n\n",
    "verrà rimessa sotto l'utente di questo PC",
    "## ⚠️ Questo backup NON è completo\n\nAlcuni flag erano spenti:\n\n",
    "- **segreti e dati utente esclusi**: configurazioni e credenziali non ci sono: il progetto non ripartirà "
    "da solo\n",
    "- media e output generati esclusi\n",
    "- copie specchio escluse\n",
    "- memoria dell'assistente esclusa\n",
    "Questo archivio porta solo ciò che è cambiato dall'archivio prima di lui: da solo non basta. Tieni nella "
    "stessa cartella tutti gli archivi della catena, questi, dal più vecchio al più nuovo:\n\n",
    "(questo)",
    "gli archivi della catena più vecchi di questi, fino a quello completo",
    "Con `--catena` l'import li ripristina uno dopo l'altro, dal più vecchio a questo, e toglie i file che la "
    "catena segna come eliminati.\n\n",
    "Con `--con-memoria` rimette anche la memoria dell'assistente, sotto l'utente di questo PC e con la chiave "
    "della cartella in cui torna il suo progetto.\n\n",
    "### Worktree git\n\nUn worktree git e il suo repository si ritrovano solo ai percorsi che avevano sul PC di "
    "origine.\n\n",
    "Dopo l'import rimettili in contatto: da PowerShell, per ciascuno:\n\n",
    "Il repository di questi worktree non è nell'archivio: riportalo, poi lancia nella sua cartella `git worktree "
    "repair` seguito dal percorso del worktree:\n\n",
    "Questi repository hanno worktree che non sono nell'archivio: se non li riporti, `git worktree prune` li "
    "toglie dal loro elenco:\n\n",
}};

// Same entries in the same order as `ITALIANO`: a text added, removed or moved in one table has to
// be so in all three, or this language prints the wrong sentence at that number. Options and
// commands inside the texts (`--catena`, `--con-memoria`, `git worktree repair`) stay
// untranslated, since the reader types them as they are.
const TestiGuida INGLESE{{
    "GUIDE",
    "# Parvex: how to put everything back\n\n",
    "Archive",
    "Created",
    "Source PC, user",
    "> The archive is encrypted. Without the password it does not open, and the password is not in here.\n\n"
    "---\n\n",
    "## 1. Install what you need\n\nFrom PowerShell (you do not need to be an administrator):\n\n",
    "# no program detected from the project manifests\n",
    "## 2. Bring the files back\n\nCopy `parvex.exe` to the new PC and open it, or from the command line:\n\n",
    "<archive>",
    "<your-password>",
    "The import recreates by itself the links between folders (junctions and symbolic links) listed further "
    "down.\n\n",
    "## 3. What you still have to do by hand\n\nThese two things **cannot be transferred**, and no backup can "
    "carry them:\n\n- **assistant sign-ins** (Claude Code, Codex and the like): sign in again on the new PC\n"
    "- **GitHub credentials**: they live in the Windows Credential Manager, not in the folders, so the first "
    "`git push` will ask for them\n\nIt is not a fault in the import: that is how it works.\n\n",
    "## 4. The folders that are not in the archive\n\nBuild caches are not carried over: they weigh a great "
    "deal and they contain absolute paths, so here they would come back broken. They are not lost, but **they "
    "do not reappear on their own**:\n\n- **`node_modules`**: open the project folder and run `npm install` "
    "(you need Node)\n- **`target`** (Rust): open the project folder and run `cargo build` (you need Rust). "
    "The first one downloads and compiles everything again: several minutes and a few GB of disk\n"
    "- **`__pycache__`** and **`.vite`**: these do come back on their own, the first time you run the "
    "project\n\nThis is why step 1 lists the programs to install: without Node or Rust those commands do not "
    "run.\n\n",
    "## What is inside\n\n",
    "| folder | came from | goes back to | repo |\n|---|---|---|---|\n",
    "none",
    "### Links between folders (junctions)\n\nThe import recreates them automatically. **They are not "
    "copies**: they are the same folder seen from two roads.\n\n",
    "### Assistant memory\n\n",
    "will be put back under this PC's user",
    "## ⚠️ This backup is NOT complete\n\nSome switches were off:\n\n",
    "- **secrets and user data excluded**: settings and credentials are not in here, so the project will not "
    "start on its own\n",
    "- media and generated output excluded\n",
    "- mirror copies excluded\n",
    "- assistant memory excluded\n",
    "This archive carries only what changed since the archive before it: on its own it is not enough. Keep "
    "every archive of the chain in one folder; these, oldest first:\n\n",
    "(this one)",
    "the archives of the chain older than these, back to the full one",
    "With `--catena` the import restores them one after the other, from the oldest to this one, and removes "
    "the files the chain records as deleted.\n\n",
    "With `--con-memoria` it also puts the assistant's memory back, under this PC's user and under the key of "
    "the folder its project goes back to.\n\n",
    "### Git worktrees\n\nA git worktree and its repository find each other only at the paths they had on the "
    "source PC.\n\n",
    "After the import, put them back in touch: from PowerShell, for each one:\n\n",
    "The repository of these worktrees is not in the archive: bring it back, then run `git worktree repair` in "
    "its folder followed by the worktree's path:\n\n",
    "These repositories have worktrees that are not in the archive: unless you bring them back, `git worktree "
    "prune` removes them from their list:\n\n",
}};

// The fallback line `t[8]` begins with `#` in each table because it is printed inside the
// PowerShell block, where it must read as a comment. The header in `t[16]` has four columns, the
// number of cells `scrivi_guida` writes for each root. The text of `t[14]` refers to step 1 by its
// number, so renumbering the headings means changing it too.
const TestiGuida SPAGNOLO{{
    "GUIA",
    "# Parvex: cómo volver a levantarlo todo\n\n",
    "Archivo",
    "Creado",
    "PC de origen, usuario",
    "> El archivo está cifrado. Sin la contraseña no se abre, y la contraseña no está aquí dentro.\n\n"
    "---\n\n",
    "## 1. Instala lo que hace falta\n\nDesde PowerShell (no hace falta ser administrador):\n\n",
    "# ningún programa detectado en los manifiestos del proyecto\n",
    "## 2. Devuelve los ficheros a su sitio\n\nCopia `parvex.exe` al PC nuevo y ábrelo, o desde la línea de "
    "comandos:\n\n",
    "<archivo>",
    "<tu-contraseña>",
    "La importación recrea sola los enlaces entre carpetas (junctions y enlaces simbólicos) que se enumeran más "
    "abajo.\n\n",
    "## 3. Lo que tienes que hacer a mano\n\nEstas dos cosas **no se pueden transferir**, y ninguna copia de "
    "seguridad puede llevarlas:\n\n- **el acceso a los asistentes** (Claude Code, Codex y similares): vuelve "
    "a entrar en el PC nuevo\n- **las credenciales de GitHub**: están en el Administrador de credenciales de "
    "Windows, no en las carpetas, así que en el primer `git push` te las pedirá\n\nNo es un fallo de la "
    "importación: es como funciona.\n\n",
    "## 4. Las carpetas que no están en el archivo\n\nLas cachés de compilación no se llevan: pesan "
    "muchísimo y contienen rutas absolutas, así que aquí volverían rotas. No están perdidas, pero **no "
    "reaparecen solas**:\n\n- **`node_modules`**: abre la carpeta del proyecto y ejecuta `npm install` (hace "
    "falta Node)\n- **`target`** (Rust): abre la carpeta del proyecto y ejecuta `cargo build` (hace falta "
    "Rust). La primera vez se lo descarga y lo recompila todo: bastantes minutos y varios GB de disco\n"
    "- **`__pycache__`** y **`.vite`**: estas sí vuelven solas, la primera vez que arrancas\n\nEs el motivo "
    "por el que el punto 1 enumera los programas que hay que instalar: sin Node ni Rust esos comandos no "
    "arrancan.\n\n",
    "## Qué hay dentro\n\n",
    "| carpeta | venía de | volverá a | repo |\n|---|---|---|---|\n",
    "ninguno",
    "### Enlaces entre carpetas (junctions)\n\nLa importación los recrea automáticamente. **No son copias**: "
    "son la misma carpeta vista desde dos caminos.\n\n",
    "### Memoria del asistente\n\n",
    "volverá a colocarse bajo el usuario de este PC",
    "## ⚠️ Esta copia NO está completa\n\nAlgunas casillas estaban apagadas:\n\n",
    "- **secretos y datos de usuario excluidos**: los ajustes y las credenciales no están, así que el "
    "proyecto no arrancará solo\n",
    "- medios y salidas generadas excluidos\n",
    "- copias espejo excluidas\n",
    "- memoria del asistente excluida\n",
    "Este archivo solo lleva lo que cambió desde el archivo anterior: por sí solo no basta. Deja en una misma "
    "carpeta todos los archivos de la cadena; estos, del más antiguo al más nuevo:\n\n",
    "(este)",
    "los archivos de la cadena más antiguos que estos, hasta el completo",
    "Con `--catena` la importación los restaura uno tras otro, del más antiguo a este, y quita los ficheros que "
    "la cadena marca como eliminados.\n\n",
    "Con `--con-memoria` también devuelve la memoria del asistente, bajo el usuario de este PC y con la clave de "
    "la carpeta a la que vuelve su proyecto.\n\n",
    "### Worktrees de git\n\nUn worktree de git y su repositorio solo se encuentran en las rutas que tenían en el "
    "PC de origen.\n\n",
    "Después de la importación, vuelve a conectarlos: desde PowerShell, para cada uno:\n\n",
    "El repositorio de estos worktrees no está en el archivo: tráelo, y luego ejecuta en su carpeta `git worktree "
    "repair` seguido de la ruta del worktree:\n\n",
    "Estos repositorios tienen worktrees que no están en el archivo: si no los traes, `git worktree prune` los "
    "quita de su lista:\n\n",
}};

// The size test comes first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap to a huge position and `substr` would throw. The match is exact in case, so
// "x.age" ends with ".age" and "x.AGE" does not.
bool finisce_con(std::string_view s, std::string_view fine) {
  return s.size() >= fine.size() && s.substr(s.size() - fine.size()) == fine;
}

// A value as it can be shown on one line: each control character (C0, DEL,
// C1) and each Unicode line or paragraph separator written as an escape, a
// line feed as "\n", so that no value can end the line it stands on.
std::string su_una_riga(std::string_view v) {
  static constexpr char CIFRE[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(v.size());
  // Writes one byte as two upper-case digits, high half first: 0x1B gives "1B", and 0x07 keeps its
  // leading zero as "07".
  auto esadecimale = [&](unsigned char c) {
    out += CIFRE[c >> 4];
    out += CIFRE[c & 0xF];
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The byte is taken as unsigned because plain `char` may be signed: a UTF-8 byte such as 0xC3
    // would then be negative, pass the `c < 0x20` test and be escaped as a control character.
    const auto c = static_cast<unsigned char>(v[i]);
    // The following byte, or 0 at the end of the text. Zero is outside 0x80-0x9F, so a lone 0xC2
    // in last place is not taken for a C1 character and is copied as it stands.
    const unsigned char dopo = i + 1 < v.size() ? static_cast<unsigned char>(v[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      esadecimale(c);
    } else if (c == 0xC2 && dopo >= 0x80 && dopo <= 0x9F) {  // C1, two bytes in UTF-8
      out += "\\u{";
      esadecimale(dopo);
      out += '}';
      // Steps over the second byte, already written as part of the escape; otherwise it would be
      // copied alone as a broken UTF-8 byte.
      ++i;
    } else if (v.substr(i, 3) == "\xE2\x80\xA8" || v.substr(i, 3) == "\xE2\x80\xA9") {
      // The two separators differ only in their third byte. Reading `v[i + 2]` is within bounds
      // here, because `substr` gives fewer than three bytes near the end and the comparison above
      // would have failed.
      out += v[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A text as one PowerShell argument: in single quotes, each one inside doubled.
std::string argomento_powershell(std::string_view t) {
  // PowerShell expands neither `$` nor the backtick within single quotes, so a folder called
  // `$app` stays that name. For example `it's` becomes `'it''s'`, and an empty text becomes `''`,
  // still an argument of its own.
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A value from the project (a name, a path, a remote) as a Markdown code
// span that reads as that value and nothing else: on one line, fenced by
// one backtick more than the longest run it holds, so none of its own can
// close it, and padded with a blank where it begins or ends with a
// backtick or a blank (one blank each side is what a reader strips). In a
// table's cell a "|" would end the cell, even inside the span: it is
// escaped, which the table reads as the character itself.
std::string codice(std::string_view valore, bool in_tabella = false) {
  // Flattening comes first and the cell's escapes second; the fence is measured last, on the text
  // that will really stand inside it.
  std::string v = su_una_riga(valore);
  if (in_tabella) {
    std::string t;
    for (char c : v) {
      if (c == '|') t += '\\';
      t += c;
    }
    v = std::move(t);
  }
  // Finds the longest unbroken run of backticks, starting the count again at each other character.
  // In "a``b`c" the runs are 2 and 1, so the fence is three backticks; a value with none gets a
  // fence of one.
  std::size_t piu_lunga = 0, corsa = 0;
  for (char c : v) {
    corsa = c == '`' ? corsa + 1 : 0;
    piu_lunga = std::max(piu_lunga, corsa);
  }
  const std::string recinto(piu_lunga + 1, '`');
  // A span made only of blanks is not stripped by a Markdown reader, so it needs no padding;
  // adding some would show more blanks than the value has. The test is also true for an empty
  // text, which the next line returns before it matters.
  const bool solo_spazi = v.find_first_not_of(' ') == std::string::npos;
  if (v.empty()) return "` `";  // a span cannot be empty: a lone blank, which no reader strips
  // `front` and `back` need a non-empty text, so this has to stay after the early return above.
  // The padding goes on both sides even when only one end calls for it, because a reader strips a
  // blank only when both ends have one: "`x" is written as "`` `x ``".
  const bool margine = !solo_spazi && (v.front() == '`' || v.back() == '`' || v.front() == ' ' || v.back() == ' ');
  const std::string bordo = margine ? " " : "";
  return recinto + bordo + v + bordo + recinto;
}

}  // namespace

// Only the exact codes "en" and "es" choose another table; "it", an empty code, "EN" or an unknown
// one all give Italian, so there is no failure to handle. The tables live as long as the program,
// and the reference stays valid after the call.
const TestiGuida& testi_guida(std::string_view lingua) {
  if (lingua == "en") return INGLESE;
  if (lingua == "es") return SPAGNOLO;
  return ITALIANO;
}

// Passes a freshly built `WorktreeGuida`, for callers that have no worktrees to report; everything
// else in the guide is the same as from the other overload.
std::string scrivi_guida(const Manifesto& m, std::string_view nome_archivio, std::string_view lingua) {
  return scrivi_guida(m, nome_archivio, lingua, WorktreeGuida{});
}

// Appends in the order the reader follows: header, programs, restore command, chain, manual steps,
// then the lists of contents and what was left out. The conditions are taken from the manifest, so
// a text that explains an option is printed under the same condition that puts the option in the
// command.
std::string scrivi_guida(const Manifesto& m, std::string_view nome_archivio, std::string_view lingua,
                         const WorktreeGuida& worktree) {
  const TestiGuida& t = testi_guida(lingua);
  // Where the restore command below puts things, and what it is given.
  static constexpr std::string_view DESTINAZIONE = "C:\\";
  const bool intelligente = m.modo == "intelligente";
  // True when at least one root has a link. It decides both the sentence after the restore command
  // and the list further down, so the first never promises a list that is absent.
  const bool collegamenti =
      std::any_of(m.radici.begin(), m.radici.end(), [](const Radice& r) { return !r.junction.empty(); });
  std::string g;
  g += t[2];
  // Every value below comes from outside the program's texts (the
  // project's names and paths, the user's, the manifest of a base) and is
  // written through `codice`, so that the guide's headings, steps and
  // commands are the program's alone.
  g += std::string(t[3]) + ": " + codice(nome_archivio) + "  \n" + t[4] + ": " + su_una_riga(m.creato) + "  \n";
  // The two lines before this one end in two blanks, a Markdown line break within the same
  // paragraph; this one ends in an empty line and closes the header.
  g += std::string(t[5]) + ": " + codice(m.utente_origine) + "\n\n";
  // The encryption note only where it is true: a plain archive is readable
  // by anyone who holds it.
  if (finisce_con(nome_archivio, ".age")) g += t[6];
  g += t[7];
  g += "```powershell\n";
  for (const auto& p : m.programmi)
    g += "winget install --id " + p + " --accept-package-agreements --accept-source-agreements\n";
  // With no program to install, the block still gets a line, a PowerShell comment, so that it is
  // neither empty nor harmful to paste.
  if (m.programmi.empty()) g += t[8];
  g += "```\n\n";
  g += t[9];
  // The archive and the password are shown as placeholders from the table, never as real values.
  // The options follow the manifest: a chain link with memory gets `--catena --con-memoria`, a
  // full archive without memory gets neither.
  g += std::string("```powershell\nparvex.exe --importa ") + t[10] + " --password " + t[11] + " --in " +
       std::string(DESTINAZIONE) + (m.catena ? " --catena" : "") + (m.memoria.empty() ? "" : " --con-memoria") +
       "\n```\n\n";
  // A link of a chain holds only what changed: the chain is restored whole,
  // every archive of it beside this one.
  if (m.catena) {
    g += t[26];
    const auto& archivi = m.catena->archivi;
    // The names are complete only when there is one for each archive before this one, the same
    // count `base_da_manifesto` checks before it extends the list. With `progressivo` 3 and three
    // names, the guide lists those three and then this archive as number 4; with only two names it
    // takes the other branch rather than print a list with a gap.
    const bool noti = !archivi.empty() && archivi.size() == m.catena->progressivo;
    std::size_t n = 0;
    // Numbers the entries from 1, since `n` is raised before it is printed. It takes text that is
    // already formatted: names must come through `codice`, while the program's own sentences are
    // passed plain.
    auto voce = [&](const std::string& testo) { g += std::to_string(++n) + ". " + testo + "\n"; };
    if (noti) {
      for (const auto& a : archivi) voce(codice(a));
    } else {
      // Without the full list, one sentence stands for the older archives and only the base is
      // named, so the list has three entries however long the chain is.
      voce(t[28]);
      voce(codice(m.catena->base_file));
    }
    // This archive goes last in both branches, because the text above the list announces it from
    // the oldest to the newest.
    voce(codice(nome_archivio) + " " + t[27]);
    g += "\n";
    g += t[29];
  }
  if (collegamenti) g += t[12];
  // Explains `--con-memoria`, which the command above carries under this same condition.
  if (!m.memoria.empty()) g += t[30];
  g += t[13];
  // Worktrees: the repair, run in the repository's new place with the
  // worktree's, mends both sides; each command is a value like any other,
  // shown in a code span.
  if (!worktree.empty()) {
    g += t[31];
    const std::string dest(DESTINAZIONE);
    if (!worktree.da_riparare.empty()) {
      g += t[32];
      // Each path is quoted for PowerShell first and the whole command is fenced for Markdown
      // afterwards. With repository `app` and worktree `app-wt` the line reads `git -C 'C:\app'
      // worktree repair 'C:\app-wt'`: both are places after the restore, not those on the source
      // PC.
      for (const auto& [repository, wt] : worktree.da_riparare)
        g += "- " +
             codice("git -C " + argomento_powershell(dest + repository) + " worktree repair " +
                    argomento_powershell(dest + wt)) +
             "\n";
      g += "\n";
    }
    if (!worktree.senza_repository.empty()) {
      g += t[33];
      // The pair is the other way round from `da_riparare`: the worktree comes first. Only the
      // worktree gets the destination in front, because its repository is not in the archive and
      // has no restored place to point to.
      for (const auto& [wt, repository] : worktree.senza_repository)
        g += "- " + codice(dest + wt) + " ← " + codice(repository) + "\n";
      g += "\n";
    }
    if (!worktree.worktree_fuori.empty()) {
      g += t[34];
      // Here the repository is the one that was archived, so it is shown at its restored place;
      // `altri` is printed as given, in a single span.
      for (const auto& [repository, altri] : worktree.worktree_fuori)
        g += "- " + codice(dest + repository) + ": " + codice(altri) + "\n";
      g += "\n";
    }
  }
  // The build caches' section where they were left out: always in the smart
  // mode, unless asked for in the others (an archive that does not say is
  // taken as the default left them).
  if (intelligente || !m.opzioni.includi_cache.value_or(false)) g += t[14];
  if (!m.radici.empty()) {
    g += t[15];
    g += t[16];
    for (const auto& r : m.radici) {
      // Every value in the row asks `codice` for the table form, since one bare `|` in a path
      // would add a cell and push the rest out of their columns. A root with slug `app` is shown
      // as going back to `C:\app`. The word for a missing remote is left outside a code span,
      // which tells it apart from a remote's actual text.
      g += "| " + codice(r.slug, true) + " | " + codice(r.percorso_origine, true) + " | " +
           codice(std::string(DESTINAZIONE) + r.slug, true) + " | " +
           (r.git_remote ? codice(analisi::remote_senza_credenziali(*r.git_remote), true) : std::string(t[17])) +
           " |\n";
    }
    g += "\n";
    // Being inside the test on the roots loses nothing: `collegamenti` can be true only if there
    // is a root. The link's own path is shown under its root's slug, and roots without links add
    // no line. These are list items, so `codice` is called without the table escape.
    if (collegamenti) {
      g += t[18];
      for (const auto& r : m.radici)
        for (const auto& j : r.junction)
          g += "- " + codice(r.slug + "\\" + j.percorso) + " → " + codice(j.destinazione) + "\n";
      g += "\n";
    }
  }
  if (!m.memoria.empty()) {
    g += t[19];
    // Only the name is shown from each pair. The source path is passed over for the sentence in
    // `t[20]`, since the memory goes back under the user of the PC that restores it.
    for (const auto& [nome, percorso] : m.memoria) g += "- " + codice(nome) + " → " + t[20] + "\n";
    g += "\n";
  }
  // The switches of secrets, media and mirror copies leave files out in the
  // smart mode only; the others carry everything under the roots.
  const Opzioni& o = m.opzioni;
  // Each flag is true when something was left out. Memory is not tied to the mode: a "completo"
  // export with secrets and memory both switched off reports memory alone, because its secrets
  // were archived anyway.
  const bool segreti = intelligente && !o.includi_segreti, media = intelligente && !o.includi_media,
             specchio = intelligente && !o.includi_copie_specchio, memoria = !o.includi_memoria;
  // The heading says the backup is not complete, so it is printed only with at least one line
  // under it; when nothing was left out the guide ends without this section.
  if (segreti || media || specchio || memoria) {
    g += t[21];
    if (segreti) g += t[22];
    if (media) g += t[23];
    if (specchio) g += t[24];
    if (memoria) g += t[25];
  }
  return g;
}

}  // namespace parvex
