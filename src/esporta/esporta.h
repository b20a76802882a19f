#pragma once
// The export driver: the body of the window's "esporta" command.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "esporta/archivio.h"
#include "import/manifesto_letto.h"

namespace parvex {

struct ArgomentiEsporta {
  std::vector<std::string> radici;
  std::vector<std::string> esterni;
  std::string destinazione;
  std::string password;
  std::string nome;
  std::string modo;
  bool con_cache = false;
  std::optional<std::string> base;
  std::optional<std::string> base_password;
  bool includi_segreti = true;
  bool includi_media = true;
  bool includi_copie_specchio = true;
  bool includi_memoria = true;
  std::string lingua;
};

// The mode word as the export reads it: anything but the three exact words
// is the smart mode.
ModoEsporta modo_da_parola(const std::string& parola);

// What an export needs of its base archive's manifest.
BaseCatena base_da_manifesto(const std::string& percorso_base, const ManifestoLetto& m);

// The whole export; `callback` receives the progress records of the
// analysis and of the writer.
Risultato<EsitoEsporta> esporta(const ArgomentiEsporta& a, const std::function<void(const Avanzamento&)>& callback);

}  // namespace parvex
