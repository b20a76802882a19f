#pragma once
// The archive's manifest ("manifesto.json", the first entry of every
// archive): its records, which the export writes and the import reads back
// field for field, the writer of its text and its reader side by side.
// The text is written pretty-printed with the keys in a fixed order. Reading
// is more lenient than writing: unknown keys are passed over at every level,
// a few keys may be missing and take defaults, and every record may also
// come as a JSON array of its field values in field order. Form and ranges
// are checked; meanings are left to the callers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/array_crescente.h"
#include "comune/json.h"
#include "comune/json_rigoroso.h"
#include "comune/risultato.h"

namespace parvex {

// Two texts: [folder name, absolute path] of a memory folder, or
// [safe name, absolute path] of an external folder.
using CoppiaTesti = std::pair<std::string, std::string>;

struct Junction {
  std::string percorso;  // relative to the root, "/" separators
  std::string destinazione;
  bool destinazione_interna = false;

  bool operator==(const Junction&) const = default;
};
PARVEX_JSON_RECORD(Junction, percorso, destinazione, destinazione_interna)

struct Radice {
  std::string slug;
  std::string percorso_origine;
  std::optional<std::string> git_remote;  // none when absent or null
  std::vector<Junction> junction;

  bool operator==(const Radice&) const = default;
};
PARVEX_JSON_RECORD(Radice, slug, percorso_origine, git_remote, junction)

struct Opzioni {
  bool includi_segreti = false;
  bool includi_media = false;
  bool includi_copie_specchio = false;
  bool includi_memoria = false;
  // Whether the build caches under the roots were carried (never in the
  // smart mode); none in a manifest written before it was recorded.
  std::optional<bool> includi_cache{};

  bool operator==(const Opzioni&) const = default;
};
PARVEX_JSON_RECORD(Opzioni, includi_segreti, includi_media, includi_copie_specchio, includi_memoria, includi_cache)

struct Catena {
  std::string tipo;
  std::string base_file;
  std::string base_creato;
  std::uint32_t progressivo = 0;
  // The file names of the chain's archives before this one, the full
  // archive first and the base last: `progressivo` of them. Empty when not
  // known (a manifest written before it was recorded, or a base whose own
  // list was not known).
  std::vector<std::string> archivi{};
  // The base manifest's `id`: the base is the very archive this one was made
  // against, not another of the same name and minute. Empty when not known
  // (a manifest written before it was recorded, or a base without an id),
  // and the base is then known by its `creato` alone.
  std::string base_id = {};

  bool operator==(const Catena&) const = default;
};
PARVEX_JSON_RECORD(Catena, tipo, base_file, base_creato, progressivo, archivi, base_id)

// One row of the index. As handed out by IndiceManifesto the name is a view
// into the index's own text, valid while the index is neither changed nor
// gone; when a row is added the name is copied.
struct VoceIndice {
  std::string_view percorso;  // the tar entry name
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;  // seconds since 1970

  bool operator==(const VoceIndice&) const = default;
};
PARVEX_JSON_RECORD(VoceIndice, percorso, bytes, modificato)

// Walks a container that hands out its elements by value from their place
// (`c[i]`), as the two compact containers below do.
template <class C, class V>
class IteratoreAPosto {
 public:
  using value_type = V;
  using difference_type = std::ptrdiff_t;
  IteratoreAPosto() = default;
  IteratoreAPosto(const C* c, std::size_t i) : c_(c), i_(i) {}
  V operator*() const { return (*c_)[i_]; }
  IteratoreAPosto& operator++() {
    ++i_;
    return *this;
  }
  IteratoreAPosto operator++(int) {
    auto copia = *this;
    ++i_;
    return copia;
  }
  bool operator==(const IteratoreAPosto& o) const { return i_ == o.i_; }

 private:
  const C* c_ = nullptr;
  std::size_t i_ = 0;
};

// Texts kept one after the other in one buffer. A manifest may list millions
// of names; kept so, each costs its bytes and eight more, not a string object
// and an allocation of its own, and the buffers grow without copies.
class TestiContigui {
 public:
  TestiContigui() = default;
  TestiContigui(std::initializer_list<std::string_view> testi) {
    for (auto t : testi) push_back(t);
  }

  void push_back(std::string_view t) {
    testo_.aggiungi(t.data(), t.size());
    fini_.push_back(testo_.size());
  }
  void clear() {
    testo_.clear();
    fini_.clear();
  }
  std::size_t size() const { return fini_.size(); }
  bool empty() const { return fini_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t inizio = i == 0 ? 0 : fini_[i - 1];
    return std::string_view(testo_.data() + inizio, fini_[i] - inizio);
  }
  // The bytes of all the texts together.
  std::size_t bytes_testo() const { return testo_.size(); }

  using iterator = IteratoreAPosto<TestiContigui, std::string_view>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  bool operator==(const TestiContigui& o) const { return fini_ == o.fini_ && testo_ == o.testo_; }

 private:
  ArrayCrescente<char> testo_;
  ArrayCrescente<std::size_t> fini_;  // where each text ends in testo_
};

// The index of an archive: rows of a name and two numbers, the names kept
// together as in TestiContigui.
class IndiceManifesto {
 public:
  IndiceManifesto() = default;
  IndiceManifesto(std::initializer_list<VoceIndice> voci) {
    for (const auto& v : voci) push_back(v);
  }

  void push_back(const VoceIndice& v) {
    nomi_.push_back(v.percorso);
    numeri_.push_back({v.bytes, v.modificato});
  }
  void clear() {
    nomi_.clear();
    numeri_.clear();
  }
  std::size_t size() const { return numeri_.size(); }
  bool empty() const { return numeri_.empty(); }
  // The bytes of all the names together.
  std::size_t bytes_nomi() const { return nomi_.bytes_testo(); }
  VoceIndice operator[](std::size_t i) const { return {nomi_[i], numeri_[i].bytes, numeri_[i].modificato}; }
  VoceIndice at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("IndiceManifesto::at");
    return (*this)[i];
  }

  using iterator = IteratoreAPosto<IndiceManifesto, VoceIndice>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  bool operator==(const IndiceManifesto& o) const = default;

 private:
  struct Numeri {
    std::uint64_t bytes;
    std::uint64_t modificato;
    bool operator==(const Numeri&) const = default;
  };
  TestiContigui nomi_;
  ArrayCrescente<Numeri> numeri_;
};

struct Manifesto {
  std::uint32_t versione = 0;
  std::string modo;  // empty when the key is absent
  std::string creato;
  std::string utente_origine;
  std::vector<Radice> radici;
  std::vector<CoppiaTesti> memoria;
  std::vector<CoppiaTesti> percorsi_esterni;
  std::vector<std::string> programmi;
  Opzioni opzioni;
  std::optional<Catena> catena;  // none when absent or null
  IndiceManifesto indice;
  TestiContigui eliminati;
  // The archive's own identity, drawn at random by the export that wrote
  // it, which the links made against it record. Empty when absent (an
  // archive written before it was recorded).
  std::string id = {};

  bool operator==(const Manifesto&) const = default;
};
inline void to_json(Json& j, const IndiceManifesto& indice) {
  j = Json::array();
  for (const auto& v : indice) j.push_back(v);
}
inline void to_json(Json& j, const TestiContigui& testi) {
  j = Json::array();
  for (const auto& t : testi) j.push_back(std::string(t));
}
PARVEX_JSON_RECORD(Manifesto, versione, modo, creato, utente_origine, radici, memoria, percorsi_esterni, programmi, opzioni, catena, indice, eliminati, id)

// The manifest as the reader hands it out: the record the writer wrote,
// under the reading side's names.
struct ManifestoLetto : Manifesto {
  ManifestoLetto() = default;
  ManifestoLetto(Manifesto m) : Manifesto(std::move(m)) {}
};
using RadiceLetta = Radice;
using JunctionLetta = Junction;
using OpzioniLette = Opzioni;
using CatenaLetta = Catena;
using VoceIndiceLetta = VoceIndice;

// The writer.

// The written form: "modo" first, then the keys in the order they are read.
Json json_manifesto(const Manifesto& m);
// The bytes of the manifest entry: the text of json_manifesto indented by
// two blanks, no final line feed.
std::string testo_manifesto(const Manifesto& m);

// The manifest as handed to the page and printed by the command line. Its
// identities (`id`, the chain's `base_id`) are keys only where there are
// some: a manifest without them is written, and reads out, as before they
// were recorded.
Json json_manifesto_letto(const Manifesto& manifesto);
// The same for the manifest's JSON form `j` made otherwise (within a record
// that holds it).
void togli_identita_vuote(Json& j, const Manifesto& manifesto);
// The same with "indice" and "eliminati" left empty, for a writer that
// puts the two lists in with scrivi_con_liste_manifesto.
Json json_manifesto_letto_senza_liste(const Manifesto& manifesto);
// A copy of the manifest with "indice" and "eliminati" left empty.
Manifesto manifesto_senza_liste(const Manifesto& manifesto);

// Receives written text a piece at a time.
using ScritturaTesto = std::function<void(std::string_view)>;

// Writes a JSON text that holds the manifest's form of json_manifesto_letto
// or json_manifesto_letto_senza_liste to `scrivi`, the two lists written row
// by row into the places of their empty forms, so that an index of millions
// of rows is never held as JSON values. `rientro` is the indentation of the
// manifest's keys for indented text (as json_indentato writes it), none for
// compact text.
void scrivi_con_liste_manifesto(const std::string& testo_senza_liste, const Manifesto& manifesto,
                                std::optional<std::size_t> rientro, const ScritturaTesto& scrivi);

// The reader.

// The largest manifest accepted. The writer sets no bound, but a manifest is
// held in memory whole; this leaves room for an index of millions of files
// while a crafted archive cannot make the reader take all the memory.
inline constexpr std::size_t DIMENSIONE_MASSIMA_MANIFESTO = std::size_t{512} << 20;

// The bytes of a manifest entry as a ManifestoLetto, or the description of
// the first problem found, with its line and column ("missing field `creato`
// at line 14 column 1"). Callers put "manifesto_non_valido: " in front.
Risultato<ManifestoLetto> interpreta_manifesto(std::string_view dati);
Risultato<ManifestoLetto> interpreta_manifesto(std::span<const std::uint8_t> dati);
// The same for a text read from `fonte` a piece at a time, the caller
// bounding its length: what has been interpreted is not held.
Risultato<ManifestoLetto> interpreta_manifesto_a_pezzi(json_rigoroso::FonteTesto fonte);

}  // namespace parvex
