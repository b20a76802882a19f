#pragma once
// The walk over one folder that the export makes: one listing of the
// covered files, whose list gives both the manifest's index (first pass) and
// the entries appended to the archive (second pass). Both passes see the same
// list, so the index and the data describe the same files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archivio/manifesto.h"
#include "comune/cartelle_cache.h"
#include "comune/risultato.h"
#include "piattaforma/cartella_sicura.h"
#include "piattaforma/piattaforma.h"
#include "registro/avanzamento.h"

namespace parvex {

// The base archive's index: entry name to (bytes, modificato), in byte order.
using IndiceBase = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// Where the second pass appends entries (the tar writer, in the export).
class ScrittoreVoci {
 public:
  virtual ~ScrittoreVoci() = default;
  virtual Esito inizia_voce(std::string_view nome, std::uint64_t dimensione, std::uint64_t modificato) = 0;
  virtual Esito scrivi_dati(std::span<const std::uint8_t> dati) = 0;
  // The same data, valid while `custode` is held (strati::Scrittore::presta).
  virtual Esito presta_dati(std::span<const std::uint8_t> dati, const std::shared_ptr<const void>& custode) {
    (void)custode;
    return scrivi_dati(dati);
  }
  virtual Esito fine_voce() = 0;
  // True when it takes whole entries framed as tar bytes (presta_voci): the
  // pass then has them framed on its reading threads, many small files in
  // one call, instead of one entry at a time through the calls above.
  virtual bool prende_voci() const { return false; }
  // Whole regular-file entries, each exactly the bytes inizia_voce,
  // presta_dati and fine_voce give it (strati::scrivi_intestazioni_file,
  // the data, zeros to a whole block); valid while `custode` is held.
  virtual Esito presta_voci(std::span<const std::uint8_t> voci, const std::shared_ptr<const void>& custode) {
    (void)voci;
    (void)custode;
    return errore("tar_uso_errato", "voci incorniciate non accettate");
  }
};

struct Cammino {
  std::filesystem::path cartella;
  std::string prefisso;                // "dati/app", "memoria/k", "esterni/x"
  std::vector<std::string> esclusioni;  // relative paths, "/" separators
  bool salta_cache = false;
  const IndiceBase* base = nullptr;
  // Files never carried: the archive being written, when its destination
  // lies inside a walked folder.
  std::vector<std::filesystem::path> propri{};
  // When set, the links met (junctions, symbolic links and every other
  // reparse point, never followed) are recorded, each judged inside or
  // outside these roots, the ones exported together.
  const std::vector<std::filesystem::path>* radici_dei_collegamenti = nullptr;
  // The files' sizes and times are left to the first pass, which opens
  // every file and takes them from the open file (FileCoperto::da_guardare):
  // one look at each file, not two (on POSIX the listing then looks at no
  // regular file), and a file rewritten since the listing travels as it is
  // at that open. Never with a base, whose unchanged files are judged by
  // the listing and never opened.
  bool aspetto_all_apertura = false;
};

// A folder below the walked one that holds nothing the archive carries
// (nothing at all, or only what is left out): it travels as a folder entry
// of its own, so that it comes back.
struct CartellaVuota {
  std::string nome;  // the entry name: prefix + "/" + relative path
  std::uint64_t modificato = 0;
};

// What the walk meets besides the covered files, in walk order.
struct StrutturaCammino {
  std::vector<Junction> collegamenti;  // only with Cammino::radici_dei_collegamenti
  std::vector<CartellaVuota> cartelle_vuote;
};

// Whether the walk of `c` would carry a file at `relativo` (below its
// folder, "/" separators) were it there: neither under one of its
// exclusions nor under a build cache it skips.
bool copre(const Cammino& c, std::string_view relativo);

// The folders one walk listed, each by its parent and its own name, through
// which the files found are opened (ApriCoperti): every folder below the
// walked one again relative to its parent's handle, never by its whole
// path, which the system refuses beyond its length limit however deep the
// file system lets a tree go. Each folder keeps the entry name it gives its
// files once, and the files' own names are kept here one after the other,
// so that a file's row holds two numbers, not a path and a name of its own.
// Read only once the walk is over.
class CartelleCammino {
 public:
  CartelleCammino(std::filesystem::path partenza, std::string voce) : partenza_(std::move(partenza)) {
    voci_.push_back({0, {}, std::move(voce)});
  }
  // Folder `cartella` is `nome` inside `genitore`, its entry name `voce`
  // (the prefix and its relative path); the walked folder is 0.
  std::uint32_t aggiungi(std::uint32_t genitore, std::filesystem::path nome, std::string voce) {
    voci_.push_back({genitore, std::move(nome), std::move(voce)});
    return static_cast<std::uint32_t>(voci_.size() - 1);
  }
  const std::filesystem::path& partenza() const { return partenza_; }
  std::uint32_t genitore(std::uint32_t cartella) const { return voci_[cartella].genitore; }
  const std::filesystem::path& nome(std::uint32_t cartella) const { return voci_[cartella].nome; }
  const std::string& voce(std::uint32_t cartella) const { return voci_[cartella].voce; }
  // A file's own name in its folder, kept here; answers its number.
  std::uint32_t aggiungi_nome_file(std::string_view nome) {
    nomi_file_.push_back(nome);
    return static_cast<std::uint32_t>(nomi_file_.size() - 1);
  }
  std::string_view nome_file(std::uint32_t i) const { return nomi_file_[i]; }

 private:
  struct Voce {
    std::uint32_t genitore = 0;
    std::filesystem::path nome;
    std::string voce;
  };
  std::filesystem::path partenza_;
  std::vector<Voce> voci_;  // [0] is the walked folder
  TestiContigui nomi_file_;
};

// One covered file as the walk found it: a row of a million-file walk, so
// its folder's part of its name and of its path is kept by the folder.
struct FileCoperto {
  // The walk's folders, its own among them and its own name there.
  std::shared_ptr<const CartelleCammino> cartelle;
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;
  std::uint32_t cartella = 0;
  std::uint32_t nome_file = 0;
  bool invariato = false;  // equal to the base's entry: listed in the index, not written
  // `bytes` and `modificato` not read yet (Cammino::aspetto_all_apertura):
  // the first pass takes them from the file it opens.
  bool da_guardare = false;
  // Its contents when the first pass read them (a small file, within a
  // bound on them all): `letti` bytes at `contenuto`, fewer than `bytes`
  // when the file ended or failed before. Valid while the contents that
  // pass gave are held.
  bool gia_letto = false;
  std::uint32_t letti = 0;
  const std::uint8_t* contenuto = nullptr;

  // Its own name in its folder (UTF-8: a carried name is valid Unicode).
  std::string_view nome_proprio() const { return cartelle->nome_file(nome_file); }

  // The entry name: its folder's entry name, "/", its own.
  std::string nome() const {
    std::string n;
    scrivi_nome(n);
    return n;
  }
  // The same into `n`, whose room is used again (one buffer for a pass).
  void scrivi_nome(std::string& n) const {
    const std::string& v = cartelle->voce(cartella);
    n.assign(v).append(1, '/').append(nome_proprio());
  }
  // Its length, without writing it.
  std::size_t lunghezza_nome() const { return cartelle->voce(cartella).size() + 1 + nome_proprio().size(); }
};

// Opens covered files to be read, each through its folder's handle (a link
// at the file is never followed), keeping the handles of the few folders
// used last: the files of one folder come one after the other and share
// it, and a folder not kept is opened below its nearest kept parent. One
// per thread, never shared; its handles go with it.
class ApriCoperti {
 public:
  // With `aspetto`, the open file's size and time are put there.
  Risultato<piattaforma::File> apri(const FileCoperto& f, piattaforma::File::Opzioni::Aspetto* aspetto = nullptr);

 private:
  static constexpr std::size_t TENUTE = 8;
  struct Tenuta {
    const CartelleCammino* di = nullptr;
    std::uint32_t cartella = 0;
    std::shared_ptr<const piattaforma::Cartella> maniglia;
    std::uint64_t uso = 0;
  };
  std::shared_ptr<const piattaforma::Cartella> tenuta(const CartelleCammino* di, std::uint32_t cartella);
  void tieni(const CartelleCammino* di, std::uint32_t cartella, std::shared_ptr<const piattaforma::Cartella> maniglia);
  Risultato<std::shared_ptr<const piattaforma::Cartella>> cartella(const CartelleCammino& di, std::uint32_t cartella);

  std::vector<Tenuta> tenute_;
  std::uint64_t orologio_ = 0;
};

// A folder the walk could not list (unreadable, or its path too long to
// open): nothing below it was seen, so nothing below it may pass for gone.
struct CartellaNonLeggibile {
  std::string nome;       // in the form of an entry name: the prefix, or prefix + "/" + relative path
  std::string dettaglio;  // the system's description
  bool radice = false;    // the walked folder itself
};

// A file, folder or link left out for its name.
struct NomeNonValido {
  std::string nome;    // its entry name as the text of its path, a backslash kept as it is
  std::string motivo;  // piattaforma::nome_non_trasportabile's code
};

// The one walk over a folder (its folders listed on several threads), its
// attributes from the listings alone: every covered file in archive order.
// Exclusions are counted in `saltati_per_flag`. The folders that could not be
// listed are returned in walk order. A file, folder or link whose name the
// archive cannot carry exactly (not valid Unicode: written with U+FFFD it
// would be restored under another name, and two such names as one; or
// holding a backslash, which entry names read as a separator: "a\b" would
// come back as "a/b", beside or over the real one) is left out and goes
// into `nomi_non_validi`. The links and empty folders go into `struttura`
// when given.
std::vector<CartellaNonLeggibile> elenca_coperti(const Cammino& c, std::vector<FileCoperto>& file,
                                                 ContestoAvanzamento& avanzamento,
                                                 std::vector<NomeNonValido>* nomi_non_validi = nullptr,
                                                 StrutturaCammino* struttura = nullptr);

// The first pass's reading: files of at most CONTENUTO_MASSIMO bytes, the
// buffers that hold them at most CONTENUTI_MASSIMI bytes in all, and past
// those up to CONTENUTI_MINUTI_MASSIMI for the tiny files (at most
// CONTENUTO_MINUTO bytes), whose second open would cost the most for their
// bytes (held until the second pass is over); from CONTENUTI_DA_FILE files
// up: on fewer a second open costs nothing worth the memory. A million files
// of ~100 B (about 95 MiB in buffers of a megabyte) are held whole; a tree
// of larger files holds no more than before.
inline constexpr std::uint64_t CONTENUTO_MASSIMO = 64u << 10;
inline constexpr std::uint64_t CONTENUTI_MASSIMI = 64u << 20;
inline constexpr std::uint64_t CONTENUTO_MINUTO = 1024;
inline constexpr std::uint64_t CONTENUTI_MINUTI_MASSIMI = 128u << 20;
inline constexpr std::size_t CONTENUTI_DA_FILE = 4096;

// The bounds on the first pass's buffers: `tutti` for any file it reads,
// `minuti` (the larger) with the tiny ones.
struct LimitiContenuti {
  std::uint64_t tutti = CONTENUTI_MASSIMI;
  std::uint64_t minuti = CONTENUTI_MINUTI_MASSIMI;
};

// First pass: the index of `file`. A file whose size and time the walk left
// to it has them from the file it opens. A file that would be written but cannot
// be opened (tried on several threads) is left out of the index (a later
// differential would otherwise take it for unchanged and never carry it),
// taken off `file` and named in `non_apribili`. With `contenuti`, and from
// CONTENUTI_DA_FILE files up, the small files it opens are read there and
// then, into buffers within `limiti` (mostly the first ones in archive
// order: the threads take the files in turn), so that the second pass does
// not open them again: their rows point into what `*contenuti` holds.
void indicizza(std::vector<FileCoperto>& file, IndiceManifesto& indice,
               std::vector<std::string>& non_apribili, std::shared_ptr<const void>* contenuti = nullptr,
               LimitiContenuti limiti = {});

// Second pass: the entries of the files to be written, read ahead on several
// threads, those the first pass read taken from `contenuti` (what it gave).
// Problems of the source side never fail it (a file that cannot be opened
// any more is passed over, counted in `cambiati_durante` and named in
// `non_apribili`; one that cannot be read to its end is padded with zeros,
// counted and named in `cambiati`); a failure of the output ends it with
// that error.
Esito archivia_file(ScrittoreVoci& scrittore, const std::vector<FileCoperto>& file, ContestoAvanzamento& avanzamento,
                    std::vector<std::string>& cambiati, std::vector<std::string>& non_apribili,
                    const std::shared_ptr<const void>& contenuti = nullptr);

}  // namespace parvex
