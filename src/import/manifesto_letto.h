#pragma once
// The manifest of an archive as read back ("manifesto.json", the first entry
// of every archive). Reading is more lenient than writing: unknown keys are
// passed over at every level, a few keys may be missing and take defaults,
// and every record may also come as a JSON array of its field values in
// field order. Form and ranges are checked; meanings are left to the callers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/json.h"
#include "comune/risultato.h"

namespace parvex {

// Two texts: [folder name, absolute path] of a memory folder, or
// [safe name, absolute path] of an external folder.
using CoppiaTesti = std::pair<std::string, std::string>;

struct JunctionLetta {
  std::string percorso;  // relative to the root, "/" separators
  std::string destinazione;
  bool destinazione_interna = false;

  bool operator==(const JunctionLetta&) const = default;
};
PARVEX_JSON_RECORD(JunctionLetta, percorso, destinazione, destinazione_interna)

struct RadiceLetta {
  std::string slug;
  std::string percorso_origine;
  std::optional<std::string> git_remote;  // none when absent or null
  std::vector<JunctionLetta> junction;

  bool operator==(const RadiceLetta&) const = default;
};
PARVEX_JSON_RECORD(RadiceLetta, slug, percorso_origine, git_remote, junction)

struct OpzioniLette {
  bool includi_segreti = false;
  bool includi_media = false;
  bool includi_copie_specchio = false;
  bool includi_memoria = false;

  bool operator==(const OpzioniLette&) const = default;
};
PARVEX_JSON_RECORD(OpzioniLette, includi_segreti, includi_media, includi_copie_specchio, includi_memoria)

struct CatenaLetta {
  std::string tipo;
  std::string base_file;
  std::string base_creato;
  std::uint32_t progressivo = 0;

  bool operator==(const CatenaLetta&) const = default;
};
PARVEX_JSON_RECORD(CatenaLetta, tipo, base_file, base_creato, progressivo)

struct VoceIndiceLetta {
  std::string percorso;  // the tar entry name
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;  // seconds since 1970

  bool operator==(const VoceIndiceLetta&) const = default;
};
PARVEX_JSON_RECORD(VoceIndiceLetta, percorso, bytes, modificato)

struct ManifestoLetto {
  std::uint32_t versione = 0;
  std::string modo;  // empty when the key is absent
  std::string creato;
  std::string utente_origine;
  std::vector<RadiceLetta> radici;
  std::vector<CoppiaTesti> memoria;
  std::vector<CoppiaTesti> percorsi_esterni;
  std::vector<std::string> programmi;
  OpzioniLette opzioni;
  std::optional<CatenaLetta> catena;  // none when absent or null
  std::vector<VoceIndiceLetta> indice;
  std::vector<std::string> eliminati;

  bool operator==(const ManifestoLetto&) const = default;
};
PARVEX_JSON_RECORD(ManifestoLetto, versione, modo, creato, utente_origine, radici, memoria, percorsi_esterni, programmi, opzioni, catena, indice, eliminati)

// The largest manifest accepted. The writer sets no bound, but a manifest is
// held in memory whole; this leaves room for an index of millions of files
// while a crafted archive cannot make the reader take all the memory.
inline constexpr std::size_t DIMENSIONE_MASSIMA_MANIFESTO = std::size_t{512} << 20;

// The bytes of a manifest entry as a ManifestoLetto, or the description of
// the first problem found, with its line and column ("missing field `creato`
// at line 14 column 1"). Callers put "manifesto_non_valido: " in front.
Risultato<ManifestoLetto> interpreta_manifesto(std::string_view dati);
Risultato<ManifestoLetto> interpreta_manifesto(std::span<const std::uint8_t> dati);

// The manifest as handed to the page and printed by the command line.
Json json_manifesto_letto(const ManifestoLetto& manifesto);

}  // namespace parvex
