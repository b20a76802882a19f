#pragma once
// The import's one pass over its archive, past the manifest: each entry
// checked against the index, sent to its branch's folder and handed to the
// writers under a temporary name, or refused with its reason. The failures
// that do not stop the reading are held until the whole archive has
// checked, and come out in the order the user sees them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comune/risultato.h"
#include "import/limiti_estrazione.h"
#include "import/percorsi_sicuri.h"
#include "import/provvisori.h"
#include "import/scrittura_parallela.h"
#include "registro/avanzamento.h"

namespace parvex {

class CamminoVoci;
class FlussoAnticipato;
struct ManifestoLetto;
namespace strati {
struct VoceTar;
}

namespace import {

class ChiaviMemoria;
struct EsitoImport;

// The failures an import holds while it reads its archive, each kind
// keeping its first.
class FalliteTrattenute {
 public:
  // The archive's own, met on the way: the reading stops there.
  void del_controllo(Errore e);
  // What comes before any writing (the destination's lock, a destination
  // that names no folder): nothing is written after it.
  void prima_di_scrivere(Errore e);
  // The first of the writing: nothing more is written after it.
  void della_scrittura(Errore e);

  const std::optional<Errore>& controllo() const { return controllo_; }
  const std::optional<Errore>& scrittura() const { return scrittura_; }
  // Whether the pass still writes.
  bool si_scrive() const { return !prima_di_scrivere_ && !scrittura_; }

  // The failure that refuses the archive before anything is placed, in the
  // order the user sees them: the check's; the room's (`spazio`, asked once
  // the check has passed); the lock's or the destination's; that of a root
  // to empty (`radici`, asked after those); the writing's when
  // `tutto_o_niente` (a replacing import places nothing unless all of it
  // was written). Nothing when the placement may go on.
  std::optional<Errore> prima_della_posa(const std::function<Esito()>& spazio, const std::function<Esito()>& radici,
                                         bool tutto_o_niente) const;

 private:
  std::optional<Errore> controllo_, prima_di_scrivere_, scrittura_;
};

// The archive opened for the pass: its layers and the walk of its entries
// over them.
struct ArchivioAperto {
  std::unique_ptr<FlussoAnticipato> flusso;
  std::unique_ptr<CamminoVoci> voci;
};

// What the pass works with, fixed for its run; the caller's, which outlive it.
struct ContestoEstrazione {
  const ManifestoLetto& m;
  const std::filesystem::path& destinazione;
  // The assistant's memory folder, and whether its branch is restored.
  const std::optional<std::filesystem::path>& memoria;
  bool ripristina_memoria = false;
  const ChiaviMemoria& chiavi;
  // The free space read before anything was written, and what the index of
  // a full archive declares it writes.
  std::optional<std::uint64_t> libero;
  std::uint64_t da_scrivere_dichiarati = 0;
  Provvisori& provvisori;
  // The folders made for the memory are noted here, to go again when the
  // import fails.
  CartelleMancanti& cartelle_mancanti;
  EsitoImport& esito;
  ContestoAvanzamento& avanzamento;
};

class NomiDelSistema;
struct Rifiutate;
struct Bersaglio;

class Estrazione {
 public:
  // `manifesto_passato`: the walk is past the manifest already.
  // `trattenute`: those met before the pass (prima_di_scrivere).
  Estrazione(const ContestoEstrazione& c, ArchivioAperto archivio, bool manifesto_passato,
             FalliteTrattenute trattenute);
  ~Estrazione();
  Estrazione(const Estrazione&) = delete;
  Estrazione& operator=(const Estrazione&) = delete;

  // The archive's next entry; false at its end or once the check has failed.
  bool voce();
  // The archive read to its end, the writers ended, the refused entries and
  // the files extracted counted into the result; then the failures held,
  // in their order by FalliteTrattenute::prima_della_posa.
  FalliteTrattenute fine();
  // The entries' sizes so far, the manifest's own left out.
  std::uint64_t totale() const { return totale_; }

 private:
  // The steps of one entry that is written.
  void scrivi(std::uint64_t ordine, const std::string& nome, const strati::VoceTar& voce, bool e_cartella,
              Bersaglio& b);
  bool in_cartella_sostituta(Bersaglio& b);
  bool prepara_genitore(std::uint64_t ordine, const std::string& nome, bool e_cartella, bool in_sostituta,
                        const Bersaglio& b);
  bool estrai(std::uint64_t ordine, const std::string& nome, const strati::VoceTar& voce, bool in_sostituta,
              const Bersaglio& b);

  ContestoEstrazione c_;
  ArchivioAperto archivio_;
  bool manifesto_passato_;
  FalliteTrattenute trattenute_;
  std::optional<DimensioniIndice> dimensioni_;
  Sostituzione& sostituzione_;
  const std::vector<std::string>& sostituite_;
  std::uint64_t totale_ = 0;
  std::uint64_t ordine_ = 0;
  std::unique_ptr<Rifiutate> rifiutate_;
  std::unique_ptr<Bersaglio> bersaglio_;  // the current entry's, used again by the next
  std::unique_ptr<NomiDelSistema> nomi_;
  // The loop's state: the writers, the folders checked and made, the
  // parent folder of the last entry held open.
  ScrittoriFile scrittori_;
  bool destinazione_pronta_ = false;
  std::filesystem::path ultimo_genitore_;
  std::shared_ptr<const piattaforma::Cartella> ultima_cartella_;  // ultimo_genitore_'s, held open
  // Whether this pass made ultimo_genitore_ as it came to it: until the
  // pass turns to another folder, only its files go into it (a folder made
  // inside it is another folder, and a later return to this one finds it
  // made, not new).
  bool genitore_nuovo_ = false;
  // ultimo_genitore_ as its base and the names below it: the next entry of
  // the same folder is known by them, with no path built.
  const std::filesystem::path* base_genitore_ = nullptr;
  std::vector<std::string> pezzi_genitore_;
  CartelleDiEstrazione cartelle_;
  std::set<std::filesystem::path> ripulite_;
};

}  // namespace import
}  // namespace parvex
