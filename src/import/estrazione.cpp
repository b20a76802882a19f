#include "import/estrazione.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

#include "archivio/lettore.h"
#include "archivio/manifesto.h"
#include "archivio/nomi.h"
#include "import/anteprima.h"
#include "import/esito.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/piattaforma.h"

namespace parvex::import {

namespace fs = std::filesystem;

namespace {

std::string testo(const fs::path& p) { return piattaforma::testo_percorso(p); }

// The per-file progress step of the extraction: one more file, whose bytes
// were counted as its data came.
void conta_estratti(ContestoAvanzamento& avanzamento, const std::string& nome) {
  avanzamento.file += 1;
  segnala_se_e_ora(avanzamento, "archiviazione", nome, 0, 0);
}

// An entry with at least this much left has its bytes lent to its writer;
// a smaller one is copied into the writers' buffer with the files around it.
constexpr std::uint64_t PRESTITO_MINIMO = 64 * 1024;

// How the current entry's data went to the writers: a failure of the
// archive's stream is one of the check (`archivio`), one of the writers is
// the extraction's (`scrittura`).
struct EsitoVoce {
  std::optional<Errore> archivio, scrittura;
};

// Hands the current entry's data to the writers, which leave it under a
// temporary name (or, with `rinomina`, put it under the target's name once
// whole). Its bytes are counted as they go, and a file still coming is
// reported with how much of it is done, as the export reports its files.
// `cartella_nuova`: the pass made the folder and has made nothing in it
// since but files (ScrittoriFile::inizia).
EsitoVoce estrai_voce(CamminoVoci& tar, import::ScrittoriFile& scrittori,
                      std::shared_ptr<const piattaforma::Cartella> cartella, fs::path nome_file,
                      const strati::VoceTar& voce, std::uint64_t ordine, bool rinomina, bool cartella_nuova,
                      ContestoAvanzamento& avanzamento) {
  EsitoVoce e;
  if (auto i = scrittori.inizia(std::move(cartella), std::move(nome_file), voce.modificato, ordine, voce.nome,
                                !rinomina, cartella_nuova);
      !i) {
    e.scrittura = i.errore_da_passare();
    return e;
  }
  for (std::uint64_t resto = voce.dimensione; resto > 0;) {
    // A larger file's bytes go to its writer as the stream holds them, lent
    // (no copy on this thread, which reads every entry).
    std::optional<strati::Lettore::Prestito> prestito;
    if (resto >= PRESTITO_MINIMO) {
      auto p = tar.presta_dati(static_cast<std::size_t>(std::min<std::uint64_t>(resto, SIZE_MAX)));
      if (!p) {
        e.archivio = errore("voce_illeggibile", p.errore());
        return e;
      }
      prestito = std::move(*p);
    }
    std::size_t n = 0;
    if (prestito) {
      n = prestito->dati.size();
      if (auto r = scrittori.presta(prestito->dati, std::move(prestito->custode)); !r) {
        e.scrittura = r.errore_da_passare();
        return e;
      }
    } else {
      // Read straight into the writers' buffer, at most what the entry holds.
      auto dove = scrittori.spazio();
      if (!dove) {
        e.scrittura = dove.errore_da_passare();
        return e;  // the rest of the entry is passed over by the next step of the walk
      }
      const std::size_t chiesti = static_cast<std::size_t>(std::min<std::uint64_t>(dove->size(), resto));
      auto letti = tar.leggi_dati(dove->first(chiesti));
      if (!letti) {
        // As the walk itself names a stream that fails inside an entry.
        e.archivio = errore("voce_illeggibile", letti.errore());
        return e;
      }
      n = *letti;
      scrittori.scritti(n);
    }
    resto -= n;
    avanzamento.bytes += n;
    if (resto > 0)
      segnala_se_e_ora(avanzamento, "archiviazione", voce.nome, voce.dimensione - resto,
                       bytes_file_totali_per(voce.dimensione));
  }
  if (auto f = scrittori.fine(); !f) e.scrittura = f.errore_da_passare();
  return e;
}

}  // namespace

// Step of the extraction for one entry: where it goes, or nothing.
struct Bersaglio {
  const fs::path* base = nullptr;
  std::vector<std::string> pezzi;  // below `base`, the file name last
  std::optional<Errore> motivo;    // why it is refused
};

namespace {

enum class Instradamento { scrivi, salta, rifiuta };

// `b` may come from an earlier entry: its pieces' strings are used again.
Instradamento instrada(const std::string& nome, const fs::path& dest, const std::optional<fs::path>& memoria,
                       bool ripristina_memoria, const ChiaviMemoria& chiavi, Bersaglio& b) {
  b.base = nullptr;
  b.motivo.reset();
  const std::size_t s1 = nome.find('/');
  if (s1 == std::string::npos) return Instradamento::salta;
  const std::size_t s2 = nome.find('/', s1 + 1);
  if (s2 == std::string::npos) return Instradamento::salta;
  const std::string_view ramo = std::string_view(nome).substr(0, s1 + 1);  // with its "/"
  std::string_view secondo = std::string_view(nome).substr(s1 + 1, s2 - s1 - 1);
  const std::string_view resto = std::string_view(nome).substr(s2 + 1);
  if (secondo.empty() || resto.empty()) return Instradamento::salta;
  if (ramo == PREFISSO_DATI || ramo == PREFISSO_ESTERNI) {
    b.base = &dest;
  } else if (ramo == PREFISSO_MEMORIA && ripristina_memoria) {
    if (!memoria) return Instradamento::salta;
    b.base = &*memoria;
    secondo = chiavi.nuova(secondo);
  } else {
    return Instradamento::salta;
  }
  if (!componenti_sicuri_in(resto, b.pezzi, 1) || !import::componente_sicuro(secondo)) {
    b.motivo = import::motivo_non_sicuro(std::string(secondo) + "/" + std::string(resto));
    return Instradamento::rifiuta;
  }
  b.pezzi[0].assign(secondo);
  return Instradamento::scrivi;
}

}  // namespace

// The names an archive made by another system's rules may hold that this
// system cannot: each piece of a target must be held as it stands, and
// where letter case does not count, of the spellings of one folder or file
// the one first in byte order is written (NomiSenzaMaiuscole), the others
// refused, never written over it. The spellings are those of the archive's
// index (every file it covers, those a link of a chain leaves unchanged
// too), so that every link of a chain keeps the same one.
class NomiDelSistema {
 public:
  NomiDelSistema(const ManifestoLetto& m, const fs::path& dest, const std::optional<fs::path>& memoria,
                 bool ripristina_memoria, const ChiaviMemoria& chiavi)
      : regole_(piattaforma::regole_nomi()), dest_(dest) {
    if (!regole_.senza_maiuscole) return;
    // One name and one target for all the rows, their room used again.
    std::string nome;
    Bersaglio b;
    for (const auto& v : m.indice) {
      nome.assign(v.percorso);
      std::replace(nome.begin(), nome.end(), '\\', '/');
      if (instrada(nome, dest, memoria, ripristina_memoria, chiavi, b) == Instradamento::scrivi && !tenibile(b))
        nomi_.offri(chiave(b));
    }
  }

  // Why the target cannot be written under its own name, or nothing.
  std::optional<Errore> rifiuto(const Bersaglio& b) {
    if (auto e = tenibile(b)) return e;
    if (!regole_.senza_maiuscole) return std::nullopt;
    auto altra = nomi_.altra_grafia(chiave(b));
    if (!altra) return std::nullopt;
    std::vector<std::string> pezzi;
    for (std::size_t i = 2, j; i <= altra->size(); i = j + 1) {
      j = std::min(altra->find('/', i), altra->size());
      pezzi.push_back(altra->substr(i, j - i));
    }
    return errore("maiuscole_in_conflitto", testo(import::unisci(*b.base, pezzi)));
  }

 private:
  std::optional<Errore> tenibile(const Bersaglio& b) const {
    for (const auto& p : b.pezzi)
      if (auto e = piattaforma::nome_non_tenibile(p, regole_)) return e;
    return std::nullopt;
  }
  // The target below its base, the base told by its first letter.
  std::string chiave(const Bersaglio& b) const {
    std::string k = b.base == &dest_ ? "d" : "m";
    for (const auto& p : b.pezzi) k += "/" + p;
    return k;
  }

  piattaforma::RegoleNomi regole_;
  const fs::path& dest_;
  piattaforma::NomiSenzaMaiuscole nomi_;
};

// The refused entries of one archive, by their place in it, each as
// "{entry}: {reason}": some are refused while the stream is read, those
// whose target is a link by the writers.
struct Rifiutate {
  std::uint64_t quante = 0;
  std::vector<std::pair<std::uint64_t, std::string>> prime;  // the first NOMI_RIFIUTATI_MOSTRATI

  void aggiungi(std::uint64_t ordine, const std::string& nome, const Errore& motivo) {
    ++quante;
    if (prime.size() < NOMI_RIFIUTATI_MOSTRATI) prime.emplace_back(ordine, nome + ": " + motivo.testo);
  }
  // Those of the writers (in order, already "{entry}: {reason}") joined in;
  // the result goes into `esito`.
  void metti_in(EsitoImport& esito, std::vector<std::pair<std::uint64_t, std::string>> degli_scrittori) {
    quante += degli_scrittori.size();
    prime.insert(prime.end(), std::make_move_iterator(degli_scrittori.begin()),
                 std::make_move_iterator(degli_scrittori.end()));
    std::stable_sort(prime.begin(), prime.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    esito.voci_rifiutate += quante;
    for (auto& [ordine, riga] : prime)
      if (esito.rifiutate.size() < NOMI_RIFIUTATI_MOSTRATI) esito.rifiutate.push_back(std::move(riga));
  }
};

void FalliteTrattenute::del_controllo(Errore e) {
  if (!controllo_) controllo_ = std::move(e);
}

void FalliteTrattenute::prima_di_scrivere(Errore e) {
  if (!prima_di_scrivere_) prima_di_scrivere_ = std::move(e);
}

void FalliteTrattenute::della_scrittura(Errore e) {
  if (!scrittura_) scrittura_ = std::move(e);
}

std::optional<Errore> FalliteTrattenute::prima_della_posa(const std::function<Esito()>& spazio,
                                                          const std::function<Esito()>& radici,
                                                          bool tutto_o_niente) const {
  if (controllo_) return controllo_;
  if (auto s = spazio(); !s) return s.errore_da_passare();
  if (prima_di_scrivere_) return prima_di_scrivere_;
  if (auto r = radici(); !r) return r.errore_da_passare();
  if (scrittura_ && tutto_o_niente) return scrittura_;
  return std::nullopt;
}

Estrazione::Estrazione(const ContestoEstrazione& c, ArchivioAperto archivio, bool manifesto_passato,
                       FalliteTrattenute trattenute)
    : c_(c),
      archivio_(std::move(archivio)),
      manifesto_passato_(manifesto_passato),
      trattenute_(std::move(trattenute)),
      sostituzione_(c.provvisori.sostituzione()),
      sostituite_(sostituzione_.radici()),
      rifiutate_(std::make_unique<Rifiutate>()),
      bersaglio_(std::make_unique<Bersaglio>()),
      nomi_(std::make_unique<NomiDelSistema>(c.m, c.destinazione, c.memoria, c.ripristina_memoria, c.chiavi)),
      cartelle_(c.provvisori.create()) {
  if (manifesto_passato_) dimensioni_.emplace(c_.m.indice);
}

Estrazione::~Estrazione() = default;

bool Estrazione::voce() {
  const std::uint64_t ordine = ordine_++;
  auto v = archivio_.voci->prossima();
  if (!v) {
    trattenute_.del_controllo(v.errore_da_passare());
    return false;
  }
  if (!*v) return false;
  const strati::VoceTar& voce = **v;
  // A folder is made (empty folders travel so); its name may end in "/".
  const bool e_cartella = voce.tipo == '5';
  std::string nome_cartella;
  if (e_cartella) {
    nome_cartella = voce.nome;
    while (!nome_cartella.empty() && nome_cartella.back() == '/') nome_cartella.pop_back();
  }
  const std::string& nome = e_cartella ? nome_cartella : voce.nome;
  if (nome == VOCE_MANIFESTO) {
    // Only the first is the manifest; every one is passed over.
    if (!manifesto_passato_) {
      manifesto_passato_ = true;
      dimensioni_.emplace(c_.m.indice);
    }
    return true;
  }
  if (dimensioni_)
    if (auto d = dimensioni_->verifica(nome, voce.dimensione); !d) {
      trattenute_.del_controllo(d.errore_da_passare());
      return false;
    }
  totale_ += voce.dimensione;
  // Beyond the free space nothing more is written: the archive is
  // refused once it has checked.
  const bool si_scrive =
      trattenute_.si_scrive() && (!c_.libero || std::max(totale_, c_.da_scrivere_dichiarati) <= *c_.libero);

  Bersaglio& b = *bersaglio_;
  const Instradamento s = instrada(nome, c_.destinazione, c_.memoria, c_.ripristina_memoria, c_.chiavi, b);
  if (s == Instradamento::salta) return true;
  if (s == Instradamento::rifiuta) {
    rifiutate_->aggiungi(ordine, nome, *b.motivo);
    return true;
  }
  // A root's entries go into its own folder alone: under "dati/" the first
  // piece is a root's slug (an archive whose root's own name held a
  // backslash has them under the pieces of that name, another folder).
  if (std::string_view(nome).starts_with(PREFISSO_DATI) &&
      std::none_of(c_.m.radici.begin(), c_.m.radici.end(), [&](const RadiceLetta& r) { return r.slug == b.pezzi[0]; })) {
    rifiutate_->aggiungi(ordine, nome, errore("fuori_dalla_cartella"));
    return true;
  }
  if (!e_cartella && voce.tipo != '0' && voce.tipo != '\0') return true;  // links, devices
  if (auto no = nomi_->rifiuto(b)) {
    rifiutate_->aggiungi(ordine, nome, *no);
    return true;
  }
  if (!si_scrive) return true;
  // A replaced root's files go into its new folder beside it, where
  // they may take their names at once: the folder takes the root's
  // name only after the check.
  bool in_sostituta = false;
  if (b.base == &c_.destinazione &&
      std::find(sostituite_.begin(), sostituite_.end(), b.pezzi[0]) != sostituite_.end()) {
    if (!in_cartella_sostituta(b)) return true;
    in_sostituta = true;
  }
  if (!prepara_genitore(ordine, nome, e_cartella, in_sostituta, b)) return true;
  if (e_cartella) return true;
  return estrai(ordine, nome, voce, in_sostituta, b);
}

bool Estrazione::in_cartella_sostituta(Bersaglio& b) {
  if (!destinazione_pronta_) {
    std::error_code ec;
    fs::create_directories(c_.destinazione, ec);
    if (ec) {
      trattenute_.della_scrittura(errore("cartella_non_creabile", testo(c_.destinazione) + ": " + ec.message()));
      return false;
    }
    destinazione_pronta_ = true;
  }
  auto nuova = sostituzione_.cartella(b.pezzi[0]);
  if (!nuova) {
    trattenute_.della_scrittura(errore("cartella_non_creabile", nuova.errore()));
    return false;
  }
  b.pezzi[0] = *nuova;
  return true;
}

bool Estrazione::prepara_genitore(std::uint64_t ordine, const std::string& nome, bool e_cartella, bool in_sostituta,
                                  const Bersaglio& b) {
  // The parent folder checked and made for the previous entry needs no
  // second look: this pass writes regular files and folders only, never
  // links. The target itself is looked at by its writer; a folder entry
  // is made here with the folders above it.
  const std::size_t cartelle_sopra = e_cartella ? b.pezzi.size() : b.pezzi.size() - 1;
  // Most entries share the previous one's folder: its names tell, before
  // any path is built.
  if (b.base == base_genitore_ && cartelle_sopra == pezzi_genitore_.size() &&
      std::equal(pezzi_genitore_.begin(), pezzi_genitore_.end(), b.pezzi.begin()))
    return true;
  fs::path bersaglio = import::unisci(*b.base, b.pezzi);
  fs::path genitore = e_cartella ? std::move(bersaglio) : bersaglio.parent_path();
  if (genitore == ultimo_genitore_) return true;
  if (b.base != &c_.destinazione || !destinazione_pronta_) {
    if (b.base != &c_.destinazione) c_.cartelle_mancanti.nota(*b.base);
    std::error_code ec;
    fs::create_directories(*b.base, ec);
    if (ec) {
      trattenute_.della_scrittura(errore("cartella_non_creabile", testo(*b.base) + ": " + ec.message()));
      return false;
    }
    if (b.base == &c_.destinazione) destinazione_pronta_ = true;
  }
  auto c = cartelle_.prepara(*b.base, b.pezzi, cartelle_sopra);
  if (!c) {
    trattenute_.della_scrittura(errore("cartella_non_creabile", c.errore()));
    return false;
  }
  if (c->collegamento) {
    rifiutate_->aggiungi(ordine, nome, errore(c->altro_montaggio ? "altro_file_system" : "collegamento_nel_percorso"));
    return false;
  }
  if (c->nome_rifiutato) {
    rifiutate_->aggiungi(ordine, nome, *c->nome_rifiutato);
    return false;
  }
  // A file where the entry needs a folder is not the archive's to remove
  // (a chain clears what its own links put there before the link comes).
  if (c->non_cartella) {
    rifiutate_->aggiungi(ordine, nome, errore("non_cartella"));
    return false;
  }
  // What a killed import left in a folder this one writes into (one
  // it has just made holds nothing) goes once the files are placed.
  if (ripulite_.insert(genitore).second && !c->nuova && !in_sostituta)
    c_.provvisori.da_ripulire(*b.base, b.pezzi, cartelle_sopra);
  ultimo_genitore_ = std::move(genitore);
  ultima_cartella_ = c->cartella;
  genitore_nuovo_ = c->nuova;
  base_genitore_ = b.base;
  pezzi_genitore_.assign(b.pezzi.begin(), b.pezzi.begin() + static_cast<std::ptrdiff_t>(cartelle_sopra));
  return true;
}

bool Estrazione::estrai(std::uint64_t ordine, const std::string& nome, const strati::VoceTar& voce, bool in_sostituta,
                        const Bersaglio& b) {
  // An archive that holds more than its index declares still ends at 100 %.
  ContestoAvanzamento& avanzamento = c_.avanzamento;
  avanzamento.bytes_totali = std::max(avanzamento.bytes_totali, avanzamento.bytes + voce.dimensione);
  if (avanzamento.file_totali > 0) avanzamento.file_totali = std::max(avanzamento.file_totali, avanzamento.file + 1);
  auto e = estrai_voce(*archivio_.voci, scrittori_, ultima_cartella_, piattaforma::percorso_da_testo(b.pezzi.back()),
                       voce, ordine, in_sostituta, genitore_nuovo_, avanzamento);
  if (e.archivio) {
    trattenute_.del_controllo(*e.archivio);
    return false;
  }
  if (!in_sostituta) c_.provvisori.file(ordine, *b.base, b.pezzi, ultima_cartella_);
  if (e.scrittura) {
    trattenute_.della_scrittura(*e.scrittura);
    return true;
  }
  conta_estratti(avanzamento, nome);
  ++c_.esito.file_estratti;
  return true;
}

FalliteTrattenute Estrazione::fine() {
  // The archive's end: the gzip trailer and the encrypted payload's last
  // chunk are part of the check.
  if (!trattenute_.controllo())
    if (auto f = archivio_.flusso->leggi_fino_alla_fine(); !f)
      trattenute_.del_controllo(errore("voce_illeggibile", f.errore()));
  archivio_.voci.reset();
  archivio_.flusso.reset();
  // After a failure of the check the file being handed over is left
  // unfinished: the writers drop it as they end.
  if (!trattenute_.controllo())
    if (auto a = scrittori_.attendi(); !a) trattenute_.della_scrittura(a.errore_da_passare());
  scrittori_.termina();
  c_.provvisori.temporanei(scrittori_.temporanei());
  auto degli_scrittori = scrittori_.rifiutati();
  c_.esito.file_estratti -= std::min<std::uint64_t>(c_.esito.file_estratti, degli_scrittori.size());
  rifiutate_->metti_in(c_.esito, std::move(degli_scrittori));
  // Once the archive has checked, the progress's total is what it held.
  if (!trattenute_.controllo()) c_.avanzamento.bytes_totali = totale_;
  return std::move(trattenute_);
}

}  // namespace parvex::import
