#pragma once
// What an import writes while it reads its archive, before the archive has
// checked: each file under the writers' temporary name beside its target
// (scrittura_parallela.h), the folders made for them, and, for each root
// folder the import replaces, the root's new content in a folder of its own
// beside it, named like the temporaries. Nothing of it stands under a final
// name. Once the whole archive has checked, posa() puts it there (the
// replaced roots emptied first); a run that fails before has togli() take
// it all away, and the destination is as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class Provvisori {
 public:
  explicit Provvisori(std::filesystem::path destinazione) : destinazione_(std::move(destinazione)) {}

  // Where the files of the replaced root `slug` are written while the
  // archive is read: the name of a folder beside it, made on the first call
  // through the destination's handle. Failures: "{folder}: {reason}".
  Risultato<std::string> sostituta(const std::string& slug);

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

  // The placement, once the archive has checked: each root of `radici`
  // (slugs) that exists is removed (rimuovi_albero), the replaced roots'
  // new folders take their names, then every file its target's name, in
  // the archive's order. A failure ("non_cancellabile: {}" of a removal,
  // "estrazione_fallita: {target}: {reason}" of a rename) stops it: what was
  // placed stays, what was not is taken away.
  Esito posa(const std::vector<std::string>& radici);
  // Takes away all that was not placed: temporaries, the replaced roots'
  // new folders, the folders made (those still empty).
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
    std::shared_ptr<const piattaforma::Cartella> aperta;  // kept, or none
  };
  // The folder of `c`: its kept handle, or opened again through `aperte`.
  Risultato<std::shared_ptr<const piattaforma::Cartella>> apri(const Cartella& c, CartelleDiEstrazione& aperte);
  struct File {
    std::uint64_t ordine = 0;
    std::uint64_t numero = 0;  // of the temporary name
    std::uint32_t cartella = 0;
    bool temporaneo = false;  // whole under its temporary name, not yet placed
    std::string nome;
  };
  std::uint32_t indice_cartella(std::vector<Cartella>& dove, const std::filesystem::path& base,
                                const std::vector<std::string>& pezzi, std::size_t quanti);
  void togli_file(std::size_t da);
  void togli_create();
  void lascia_cartelle();

  std::filesystem::path destinazione_;
  std::vector<std::pair<std::string, std::string>> sostitute_;  // slug, folder name
  std::vector<CartelleDiEstrazione::Creata> create_;
  std::vector<Cartella> cartelle_;
  std::vector<File> file_;
  std::vector<Cartella> da_ripulire_;
  std::size_t tenute_ = 0;
};

}  // namespace parvex::import
