#pragma once
// Folders held open, and everything written below a destination made
// through them. A path checked first and written later can be redirected in
// between: a folder on the way swapped for a link sends the write wherever
// the link leads. A Cartella is a handle on one folder; the entries below it
// are opened, made, renamed and removed relative to that handle by their
// own names, each component opened as a folder without following a link
// (POSIX: openat with O_DIRECTORY | O_NOFOLLOW and the *at calls; Windows:
// NtCreateFile with the parent's handle as root and FILE_OPEN_REPARSE_POINT,
// a reparse point refused, renames by handle). Once a folder is open, no
// later swap of a name on its way changes where its entries go.
//
// A call that makes or renames an entry and that the file system refuses
// for the name itself (too long, a character it does not take) fails with
// "nome_non_ammesso: {}" (nomi_file.h), whatever its code would be else.
//
// The test hook of piattaforma.h reaches these calls as it reaches the
// path-based ones, with the full path of the entry (the folder's path as
// opened, joined with the name); a folder opened below another asks
// OperazioneFile::cartella. Names are single components: a name that is
// empty, ".", "..", holds a separator or a NUL is refused. Handles may be
// shared between threads: every call is const.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

class Cartella {
 public:
  Cartella() = default;
  Cartella(Cartella&& altra) noexcept;
  Cartella& operator=(Cartella&& altra) noexcept;
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;
  ~Cartella();

  // The caller's own folder, the base of what is written below it: opened
  // as named (a link at it or above it is followed: the user chose it).
  // Fails with "cartella_non_apribile: {}".
  static Risultato<Cartella> apri(const fs::path& percorso);
  // A folder to be walked, opened as elenca_cartella opens it: a link at
  // the path itself is followed where that listing follows one (on
  // Windows; on POSIX only with a trailing separator, see partenza_cammino).
  // Fails with "cartella_non_apribile: {}".
  static Risultato<Cartella> apri_per_elenco(const fs::path& percorso);

  // The folder `nome` inside this one, never through a link. With `crea`,
  // a missing one is made (and `*creata` says whether it was). Fails with
  // "collegamento_nel_percorso: {path}" when the name is a link or another
  // reparse point, "non_cartella: {path}" when it is something else than a
  // folder, "cartella_non_creabile: {reason}" or "cartella_non_apribile: {reason}".
  Risultato<Cartella> sotto(const fs::path& nome, bool crea = false, bool* creata = nullptr) const;

  // A file inside this folder: a link at `nome` is never followed (an open
  // of one fails), whatever the options say.
  Risultato<File> apri_file(const fs::path& nome, File::Modo modo, File::Opzioni opzioni = {}) const;

  // Renames `da` (inside this folder) to `a` inside `verso` (this folder or
  // another), replacing a file or link at `a`; a link at either name is
  // moved or replaced itself, never followed. Errors: "rinomina_fallita: {}".
  Esito rinomina(const fs::path& da, const Cartella& verso, const fs::path& a) const;

  // Removes a file or a link (never followed) inside this folder; a
  // read-only file too. A folder is refused. Errors: "non_cancellabile: {}".
  Esito rimuovi(const fs::path& nome) const;
  // Removes an empty folder inside this one (not a link). Errors: "non_cancellabile: {}".
  Esito rimuovi_cartella(const fs::path& nome) const;

  // Makes the folder link `nome` (a symbolic link on POSIX, a junction on
  // Windows) to `destinazione`. Errors: "collegamento_non_creabile: {}".
  Esito crea_collegamento(const fs::path& nome, const fs::path& destinazione) const;

  // One entry's attributes, the entry itself (a link is not followed).
  // Errors: "percorso_illeggibile: {}".
  Risultato<VoceCartella> attributi(const fs::path& nome) const;

  // The target of the link `nome` inside this folder, as leggi_collegamento
  // reads it. Errors: "collegamento_illeggibile: {}".
  Risultato<fs::path> leggi_collegamento(const fs::path& nome) const;

  // The entries of this folder, as elenca_cartella lists them.
  Risultato<std::vector<VoceCartella>> elenca() const;
  // The same, but a regular file's size and time may be left unread
  // (VoceCartella::guardata false), for a caller that opens each file and
  // takes them from the open file (File::Opzioni::aspetto): on POSIX the
  // listing's own type of an entry tells a regular file without a look at
  // it; on Windows the listing has them anyway, and this is elenca.
  Risultato<std::vector<VoceCartella>> elenca_tipi() const;

  // rimuovi_se_abbandonato and rimuovi_abbandonati of piattaforma.h, for
  // entries of this folder; the paths answered are full ones.
  bool rimuovi_se_abbandonato(const fs::path& nome) const;
  std::vector<fs::path> rimuovi_abbandonati(const std::function<bool(std::string_view nome)>& nome_proprio) const;

  // Whether the folder `altra` lies on the same mounted file system as this
  // one (POSIX: the same mount, by its mount id where the system gives one,
  // else the same device, so that a bind mount of a folder of the same file
  // system counts as another; Windows: the same volume). False when either
  // cannot be asked. What removes a tree never crosses into another.
  bool stesso_montaggio(const Cartella& altra) const;

  // The path this folder was opened by (for messages and the test hook;
  // never used to reach it).
  const fs::path& percorso() const { return percorso_; }
  bool aperta() const { return maniglia_ != -1; }

 private:
  Risultato<Cartella> sotto_sistema(const fs::path& nome, bool crea, bool* creata) const;
  Risultato<File> apri_file_sistema(const fs::path& nome, File::Modo modo, File::Opzioni opzioni) const;
  Esito rinomina_sistema(const fs::path& da, const Cartella& verso, const fs::path& a) const;

  std::intptr_t maniglia_ = -1;
  fs::path percorso_;
};

// The copy of the whole of `sorgente` (an open file, read from where it
// stands) into `destinazione` (an open file, new): the system's in-kernel
// copy where it has one, else reads and writes. Answers the bytes copied.
Risultato<std::uint64_t> copia_contenuto(File& sorgente, File& destinazione);

}  // namespace parvex::piattaforma
