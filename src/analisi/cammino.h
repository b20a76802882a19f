#pragma once
// Small pieces shared by the folder walks of the analysis: how a listing
// entry is judged, native names to compare against, relative path texts.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace parvex::analisi {

namespace fs = std::filesystem;
using piattaforma::VoceCartella;
using NomeNativo = fs::path::string_type;

// A sub-folder by the listing's attributes: the directory attribute, and not
// a junction or symbolic link (a reparse point with the name-surrogate bit).
inline bool e_sottocartella(const VoceCartella& v) {
  return v.cartella && !(v.collegamento && (v.tag_reparse & piattaforma::BIT_NAME_SURROGATE) != 0);
}

// A plain ASCII name in the system's native form. Comparing native names is
// the same as comparing their texts for these names: a part that is not
// valid Unicode can never equal an ASCII name.
NomeNativo nativo(std::string_view ascii);

class InsiemeNomi {
 public:
  InsiemeNomi(std::initializer_list<const char*> nomi);
  bool contiene(const fs::path& nome) const;

 private:
  std::vector<NomeNativo> nomi_;
};

bool nome_uguale(const fs::path& nome, const NomeNativo& atteso);
bool finisce_con(const fs::path& nome, const NomeNativo& coda);

// The path of `completo` below `radice` as text, parts joined by `separatore`;
// the whole of `completo` as text when it does not lie below `radice`.
std::string relativo_testo(const fs::path& radice, const fs::path& completo, char separatore);

// Folder names that no walk of the tree descends into.
const InsiemeNomi& nomi_non_percorsi();  // .git .vite target __pycache__ node_modules

}  // namespace parvex::analisi
