#pragma once
// Small pieces shared by the folder walks of the analysis: how a listing
// entry is judged, native names to compare against, relative path texts.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/cartella_sicura.h"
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

// What a walk does after one entry.
enum class Passo {
  avanti,  // next entry
  entra,   // push this sub-folder, then the next entry
  basta,   // end the walk
};

// A folder a walk is to list: the walk's first by its path, every other one
// by its name below its parent's handle, held until it is opened (so that no
// whole path goes to the system, which refuses one beyond its length limit:
// depth alone hides nothing from a walk). `percorso` names it for the
// walk's own use.
struct CartellaDaElencare {
  fs::path percorso;
  fs::path nome;
  std::shared_ptr<const piattaforma::Cartella> genitore;
};

// Opens the folder to list; the parent's handle is let go.
inline Risultato<std::shared_ptr<const piattaforma::Cartella>> apri_da_elencare(CartellaDaElencare& c) {
  auto r = c.genitore ? c.genitore->sotto(c.nome) : piattaforma::Cartella::apri_per_elenco(c.percorso);
  c.genitore.reset();
  if (!r) return r.errore_da_passare();
  return std::make_shared<const piattaforma::Cartella>(std::move(*r));
}

// Walks the tree from `inizio` with a stack of folders, the one pushed last
// first, entries in listing order; a folder that can't be listed is passed
// over. `prima(c)` runs for each folder taken from the stack, before it is
// listed (false ends the walk); `aperta(c)` once it has been listed;
// `per_voce(c, v)` for each of its entries.
template <class Prima, class Aperta, class PerVoce>
void cammina(const fs::path& inizio, Prima prima, Aperta aperta, PerVoce per_voce) {
  std::vector<CartellaDaElencare> pila{{inizio, {}, nullptr}};
  while (!pila.empty()) {
    CartellaDaElencare da = std::move(pila.back());
    pila.pop_back();
    const fs::path& c = da.percorso;
    if (!prima(c)) return;
    auto maniglia = apri_da_elencare(da);
    if (!maniglia) continue;
    auto voci = (*maniglia)->elenca();
    if (!voci) continue;
    aperta(c);
    for (const auto& v : *voci) {
      switch (per_voce(c, v)) {
        case Passo::avanti: break;
        case Passo::entra: pila.push_back({c / v.nome, v.nome, *maniglia}); break;
        case Passo::basta: return;
      }
    }
  }
}

template <class PerVoce>
void cammina(const fs::path& inizio, PerVoce per_voce) {
  cammina(inizio, [](const fs::path&) { return true; }, [](const fs::path&) {}, per_voce);
}

// Folder names that no walk of the tree descends into.
const InsiemeNomi& nomi_non_percorsi();  // .git .vite target __pycache__ node_modules

}  // namespace parvex::analisi
