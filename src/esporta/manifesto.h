#pragma once
// The archive's manifest as the export writes it: the first tar entry,
// "manifesto.json", pretty-printed JSON with the keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comune/json.h"

namespace parvex {

struct Junction {
  std::string percorso;      // relative to the root, "/" separators
  std::string destinazione;  // the target on the PC of origin
  bool destinazione_interna = false;
};

struct Radice {
  std::string slug;
  std::string percorso_origine;
  std::optional<std::string> git_remote;
  std::vector<Junction> junction;
};

struct Opzioni {
  bool includi_segreti = true;
  bool includi_media = true;
  bool includi_copie_specchio = true;
  bool includi_memoria = true;
};

struct Catena {
  std::string tipo;
  std::string base_file;
  std::string base_creato;
  std::uint32_t progressivo = 0;
};

struct VoceIndice {
  std::string percorso;
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;
};

using Coppia = std::pair<std::string, std::string>;

struct Manifesto {
  std::string modo;
  std::uint32_t versione = 1;
  std::string creato;
  std::string utente_origine;
  std::vector<Radice> radici;
  std::vector<Coppia> memoria;
  std::vector<Coppia> percorsi_esterni;
  std::vector<std::string> programmi;
  Opzioni opzioni;
  std::optional<Catena> catena;
  std::vector<VoceIndice> indice;
  std::vector<std::string> eliminati;
};

Json json_manifesto(const Manifesto& m);
// The bytes of "manifesto.json": indented by two blanks, no final line feed.
std::string testo_manifesto(const Manifesto& m);

}  // namespace parvex
