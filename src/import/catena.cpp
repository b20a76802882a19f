#include "import/catena.h"

#include <algorithm>
#include <system_error>

#include "archivio/lettore.h"
#include "import/percorsi_sicuri.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace fs = std::filesystem;

fs::path cartella_catena(const fs::path& archivio) {
  if (!archivio.has_parent_path()) return fs::path(".");
  return archivio.parent_path();
}

Risultato<std::vector<AnelloCatena>> risolvi_catena(const fs::path& archivio, const std::string& password) {
  SessioneArchivio sessione;
  return risolvi_catena(archivio, password, &sessione);
}

Risultato<std::vector<AnelloCatena>> risolvi_catena(const fs::path& archivio, const std::string& password,
                                                    SessioneArchivio* sessione) {
  return risolvi_catena(archivio, PasswordCatena{password, std::nullopt}, sessione);
}

namespace {

// The manifest with the first password that opens the archive; whether it
// was the base's.
Risultato<ManifestoLetto> manifesto_con(const fs::path& archivio, const PasswordCatena& p, SessioneArchivio* sessione,
                                        bool& con_base) {
  con_base = false;
  auto m = leggi_manifesto(archivio, p.password, sessione);
  if (m || m.codice_errore() != "password_errata_o_archivio_corrotto" || !p.base || *p.base == p.password) return m;
  auto b = leggi_manifesto(archivio, *p.base, sessione);
  if (b) con_base = true;
  return b.ok() || b.codice_errore() != "password_errata_o_archivio_corrotto" ? std::move(b) : std::move(m);
}

}  // namespace

Risultato<std::vector<AnelloCatena>> risolvi_catena(const fs::path& archivio, const PasswordCatena& password,
                                                    SessioneArchivio* sessione, std::vector<bool>* con_base) {
  const fs::path cartella = cartella_catena(archivio);
  fs::path corrente = archivio;
  bool base_usata = false;
  auto m = manifesto_con(corrente, password, sessione, base_usata);
  if (!m) return m.errore_da_passare();
  std::vector<AnelloCatena> anelli;
  std::vector<bool> usate;
  for (;;) {
    AnelloCatena a;
    a.file = piattaforma::testo_percorso(corrente.filename());
    a.creato = m->creato;
    if (m->catena) {
      a.tipo = m->catena->tipo;
      a.progressivo = m->catena->progressivo;
    } else {
      a.tipo = "pieno";
    }
    for (const auto& r : m->radici) a.radici.push_back(r.slug);
    anelli.push_back(std::move(a));
    usate.push_back(base_usata);
    if (!m->catena) break;
    const CatenaLetta c = *m->catena;
    // The base is a file of the chain's own folder, named by the archive:
    // a name with separators or ".." could make the import open (and
    // restore) any file on the PC.
    if (!import::nome_semplice(c.base_file)) return errore("anello_mancante", c.base_file);
    const fs::path base = cartella / piattaforma::percorso_da_testo(c.base_file);
    std::error_code ec;
    if (piattaforma::percorso_con_nul(base) || !fs::is_regular_file(base, ec))
      return errore("anello_mancante", c.base_file);
    // A base's failure names the base: the user chose only the last link.
    auto mb = manifesto_con(base, password, sessione, base_usata);
    if (!mb) {
      if (mb.codice_errore() == "password_errata_o_archivio_corrotto")
        return errore("password_errata_anello", c.base_file);
      return errore("anello_fallito", c.base_file + ": " + mb.errore());
    }
    // The stamp is the minute already in the file name: another chain's
    // archive of the same name and minute has it too. A link that records
    // its base's id knows it by that.
    if (mb->creato != c.base_creato || (!c.base_id.empty() && mb->id != c.base_id))
      return errore("anello_sbagliato", c.base_file);
    if (anelli.size() > MASSIMO_ANELLI) return errore("catena_troppo_lunga");
    // A base already in the chain: from here the same links come round again
    // until the bound, each archive read once more every time (whatever its
    // size), so the bound's answer is given now.
    if (std::any_of(anelli.begin(), anelli.end(), [&](const AnelloCatena& a) { return a.file == c.base_file; }))
      return errore("catena_troppo_lunga");
    corrente = base;
    m = std::move(mb);
  }
  std::reverse(anelli.begin(), anelli.end());
  std::reverse(usate.begin(), usate.end());
  if (con_base) *con_base = std::move(usate);
  return anelli;
}

Json json_catena(const std::vector<AnelloCatena>& anelli) {
  return anelli;
}

}  // namespace parvex::import
