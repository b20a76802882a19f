#pragma once
// What an import writes while it reads its archive, before the archive has
// checked: each file under the writers' temporary name beside its target
// (scrittura_parallela.h), the folders made for them, and, for each root
// folder the import replaces, the root's new content in a folder of its own
// beside it, named like the temporaries (Sostituzione). Nothing of it stands
// under a final name. Once the whole archive has checked, posa() puts it
// there (each replaced root swapped for its new content); a run that fails
// before has togli() take it all away, and the destination is as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/array_crescente.h"
#include "comune/risultato.h"
#include "import/percorsi_sicuri.h"

namespace parvex::import {

// The folders missing on the way to a folder, noted before it is made, so
// that a run that fails takes away those it made: deepest first, each only
// while it is an empty folder.
class CartelleMancanti {
 public:
  void nota(const std::filesystem::path& cartella);
  void togli() const;

 private:
  std::vector<std::filesystem::path> mancanti_;  // outermost first
};

// The root folders an import replaces. Each root's new content is written
// into a folder of its own beside it (named like the writers' temporaries,
// made on its first file), which takes the root's name only once whole:
// the old root is first moved aside under a name of its own
// ("{slug}.parvex-vecchia-{hex}"), and removed once every replaced root has
// its new content. A failure on the way puts every root back as it was. A
// chain import keeps one for all its links, so that its roots change only
// once the last link is restored.
class Sostituzione {
 public:
  explicit Sostituzione(std::filesystem::path destinazione) : destinazione_(std::move(destinazione)) {}
  ~Sostituzione();
  Sostituzione(const Sostituzione&) = delete;
  Sostituzione& operator=(const Sostituzione&) = delete;

  // The roots replaced (slugs), given once.
  void imposta(std::vector<std::string> radici) { radici_ = std::move(radici); }
  const std::vector<std::string>& radici() const { return radici_; }
  bool sostituisce(std::string_view slug) const;

  // Where the files of the replaced root `slug` are written: the name of
  // its new folder, made on the first call through the destination's
  // handle. Failures: "{folder}: {reason}".
  Risultato<std::string> cartella(const std::string& slug);
  // The name of that folder once made; none before.
  std::optional<std::string> fatta(std::string_view slug) const;
  // Whether `nome` is one of these new folders.
  bool nuova(std::string_view nome) const;

  // Every replaced root that exists moved aside and its new folder (when
  // there is one: a root of which the archive holds nothing is left with
  // none) put under its name; then the old roots removed. Errors:
  // "non_cancellabile: {root}: {reason}" (a root that cannot be moved
  // aside), "estrazione_fallita: {root}: {reason}" (a new folder that
  // cannot take its name); after one every root is put back and the new
  // folders are taken away. An old root that cannot be removed once the
  // new one stands is logged and left under its name aside.
  Esito scambia();
  // Takes away the new folders; the roots stay untouched.
  void togli();

  // The name of the folder that an old root is moved aside to: within
  // NOME_MASSIMO_BYTE whatever the slug.
  static std::string nome_vecchia(std::string_view slug, std::uint64_t numero);
  static bool e_nome_vecchia(std::string_view nome);
  // The old roots left aside in `destinazione` (by this import or an
  // earlier one, whose removal failed or was killed), as paths, sorted.
  static std::vector<std::string> vecchie_in(const std::filesystem::path& destinazione);
  static constexpr std::string_view SUFFISSO_VECCHIA = ".parvex-vecchia-";
  static constexpr std::size_t NOME_MASSIMO_BYTE = 255;

 private:
  std::filesystem::path destinazione_;
  std::vector<std::string> radici_;
  std::vector<std::pair<std::string, std::string>> nuove_;  // slug, folder name
};

class Provvisori {
 public:
  // `sostituzione`: the replaced roots of a chain import, swapped by the
  // chain once its last link is restored; without one the import's own
  // (the roots given to posa()) are swapped by posa().
  explicit Provvisori(std::filesystem::path destinazione, Sostituzione* sostituzione = nullptr)
      : destinazione_(destinazione), propria_(std::move(destinazione)), sostituzione_(sostituzione ? sostituzione : &propria_) {}

  // The replaced roots' new folders (Sostituzione::cartella).
  Sostituzione& sostituzione() { return *sostituzione_; }
  // Whether the replaced roots are swapped by posa(), not by a chain.
  bool scambia_in_posa() const { return sostituzione_ == &propria_; }

  // Where the folders that the extraction makes are listed
  // (CartelleDiEstrazione).
  std::vector<CartelleDiEstrazione::Creata>* create() { return &create_; }

  // The `ordine`-th entry, left by the writers under a temporary name in
  // base/pezzi[0..n-1] (opened as `cartella`), its target pezzi[n-1] there.
  // Entries come in order. The handles of the first CARTELLE_TENUTE folders
  // are kept, and their files renamed through them, wherever the folder went
  // meanwhile; the others are opened again as the extraction opened them,
  // never through a link.
  void file(std::uint64_t ordine, const std::filesystem::path& base, const std::vector<std::string>& pezzi,
            std::shared_ptr<const piattaforma::Cartella> cartella);
  static constexpr std::size_t CARTELLE_TENUTE = 256;
  // A folder that was there before the import wrote into it: what a killed
  // import left in it is looked for once the files are placed.
  void da_ripulire(const std::filesystem::path& base, const std::vector<std::string>& pezzi, std::size_t quanti);
  // The writers' temporaries, after they have all ended
  // (ScrittoriFile::temporanei), by `ordine`.
  void temporanei(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& t);

  // The placement, once the archive has checked: the replaced roots
  // swapped for their new content (Sostituzione::scambia, unless a chain
  // swaps them), then every file its target's name, in the archive's
  // order. A failure of the swap leaves the roots as they were and takes
  // everything away; one of a rename ("estrazione_fallita: {target}:
  // {reason}") stops the placement: what was placed stays, what was not is
  // taken away. A file whose name the file system refuses (nome_non_ammesso)
  // is taken away alone and named in `rifiutati` ("{target}: {reason}").
  Esito posa(std::vector<std::string>& rifiutati);
  // Takes away all that was not placed: temporaries, the replaced roots'
  // new folders (unless a chain's), the folders made (those still empty).
  void togli();
  // After the placement: the writers' temporaries that no live writer holds
  // in the folders of da_ripulire() for which `abbandonato` answers true,
  // and the folders of a replaced root left directly in the destination by
  // a killed import (`abbandonato` answers for their names). Answers how
  // many were removed.
  std::size_t ripulisci(const std::function<bool(std::string_view)>& abbandonato);

 private:
  struct Cartella {
    std::filesystem::path base;
    std::vector<std::string> pezzi;
    std::shared_ptr<const piattaforma::Cartella> aperta{};  // kept, or none
  };
  // The folder of `c`: its kept handle, or opened again through `aperte`.
  Risultato<std::shared_ptr<const piattaforma::Cartella>> apri(const Cartella& c, CartelleDiEstrazione& aperte);
  // A plain record, its name kept in `nomi_`: a million files cost a few
  // tens of megabytes, grown without copying (ArrayCrescente).
  struct File {
    std::uint64_t ordine = 0;
    std::uint64_t numero = 0;  // of the temporary name
    std::uint64_t inizio_nome = 0;  // in nomi_
    std::uint32_t lunghezza_nome = 0;
    std::uint32_t cartella = 0;
    bool temporaneo = false;  // whole under its temporary name, not yet placed
  };
  std::string_view nome(const File& f) const { return {nomi_.data() + f.inizio_nome, f.lunghezza_nome}; }
  std::uint32_t indice_cartella(std::vector<Cartella>& dove, const std::filesystem::path& base,
                                const std::vector<std::string>& pezzi, std::size_t quanti);
  void togli_file(std::size_t da);
  void togli_create();
  void lascia_cartelle();

  std::filesystem::path destinazione_;
  Sostituzione propria_;
  Sostituzione* sostituzione_;
  std::vector<CartelleDiEstrazione::Creata> create_;
  std::vector<Cartella> cartelle_;
  ArrayCrescente<File> file_;
  ArrayCrescente<char> nomi_;
  std::vector<Cartella> da_ripulire_;
  std::size_t tenute_ = 0;
};

}  // namespace parvex::import
