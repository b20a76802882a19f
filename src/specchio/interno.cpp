/*
 * Groundwork shared by the mirror's copying, deleting and decrypting: matching keys between source
 * and copy, reaching folders handle by handle, writing through temporary files, rationing memory
 * and running jobs on threads. A job gets a Posto (folder handle plus file name) from
 * CartelleSicure, writes into a FileProvvisorio created in that folder, and conferma renames it to
 * its final name. The pool runs jobs on workers but hands their results to the calling thread, so
 * collectors need no lock. CartelleSicure takes no lock of its own: workers sharing one must call
 * it under a mutex.
 */
#include "specchio/interno.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "comune/eccezioni.h"
#include "comune/fili.h"
#include "comune/utf8.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::specchio::interno {

namespace pf = piattaforma;

// The size test comes first: for a shorter text the subtraction would wrap round and substr would
// throw.
bool finisce_con_age(std::string_view t) {
  return t.size() >= SUFFISSO_AGE.size() && t.substr(t.size() - SUFFISSO_AGE.size()) == SUFFISSO_AGE;
}

// The result is a view into the characters of d, so it lives no longer than they do. Without
// encryption a name ending in the suffix is kept whole, as it is then the file's real name.
std::string_view chiave_sorgente(std::string_view d, bool cifra) {
  if (cifra && finisce_con_age(d)) d.remove_suffix(SUFFISSO_AGE.size());
  return d;
}

// The pointer leads into the map and holds only while that entry stays in it.
const VoceSpecchio* controparte(const Elenco& destinazione, const std::string& chiave, bool cifra) {
  auto it = cifra ? destinazione.find(chiave + std::string(SUFFISSO_AGE)) : destinazione.find(chiave);
  return it == destinazione.end() ? nullptr : &it->second;
}

// Encryption changes the size, so an encrypted copy is matched by time alone.
bool corrisponde(const VoceSpecchio& s, const VoceSpecchio& c, bool cifra) {
  return s.modificato == c.modificato && (cifra || s.bytes == c.bytes);
}

// A path with a NUL inside would reach the system cut at that point and test another folder. An
// error counts as no folder.
bool e_cartella(const fs::path& p) {
  std::error_code ec;
  return !pf::percorso_con_nul(p) && fs::is_directory(p, ec);
}

// For comparing only: the folded text may not be the name on disk.
std::string confrontabile(const std::string& testo) {
  return pf::nomi_senza_maiuscole() ? pf::piega_maiuscole(testo) : testo;
}

// Joined as text because the path operator would drop the base if the second part were absolute. A
// separator is added only when missing: "/" and "a" give "/a", "/dati" and "a/b" give "/dati/a/b".
fs::path sotto_a(const fs::path& base, const fs::path::string_type& relativo) {
  if (relativo.empty()) return base;
  fs::path::string_type t = base.native();
  if (!t.empty() && t.back() != fs::path::preferred_separator && t.back() != '/') t += fs::path::preferred_separator;
  t += relativo;
  return fs::path(std::move(t));
}

std::string testo_sotto(const fs::path& base, std::string_view chiave) {
  std::string t = pf::testo_percorso(base);
  if (!t.empty() && t.back() != static_cast<char>(fs::path::preferred_separator) && t.back() != '/')
    t += static_cast<char>(fs::path::preferred_separator);
  t += chiave;
  return t;
}

std::optional<Errore> nome_non_scrivibile(std::string_view chiave) {
  return pf::percorso_non_tenibile(chiave, pf::regole_nomi());
}

GrafieDelSistema::GrafieDelSistema(fs::path base) : base_(std::move(base)), attive_(pf::nomi_senza_maiuscole()) {}

// All names are offered before the first call to conflitto, as decifra_specchio does in two
// passes; otherwise the answer would depend on names not yet seen.
void GrafieDelSistema::offri(std::string_view chiave) {
  if (attive_) nomi_.offri(chiave);
}

std::optional<Errore> GrafieDelSistema::conflitto(std::string_view chiave) {
  if (!attive_) return std::nullopt;
  auto altra = nomi_.altra_grafia(chiave);
  if (!altra) return std::nullopt;
  return errore("maiuscole_in_conflitto", testo_sotto(base_, *altra));
}

// A name that is written as it stands: no empty, "." or ".." part, and
// nothing that this system's rules refuse (on Windows a device, a stream or
// a name the system would change).
bool nome_sicuro(const fs::path& relativo) {
  // On Windows "C:a" counts as relative yet has a root name, hence the separate root test.
  if (relativo.empty() || relativo.is_absolute() || relativo.has_root_path()) return false;
  const pf::RegoleNomi regole = pf::regole_nomi();
  for (const auto& parte : relativo) {
    const std::string t = pf::testo_percorso(parte);
    // A trailing separator leaves an empty last part, so "a/" is refused too.
    if (t.empty() || t == "." || t == "..") return false;
    if (t.find('/') != std::string::npos || pf::nome_non_tenibile(t, regole)) return false;
  }
  return true;
}

// ------------------------------------------------------------ CartelleSicure

namespace {
// Folder handles a run keeps for the files to come, at most.
constexpr std::size_t CARTELLE_TENUTE = 256;
}  // namespace

CartelleSicure::CartelleSicure(fs::path base) : base_(std::move(base)) {}

Risultato<Posto> CartelleSicure::prepara_genitori(const fs::path& relativo) { return percorri(relativo, true); }
Risultato<Posto> CartelleSicure::verifica_genitori(const fs::path& relativo) { return percorri(relativo, false); }

// Walks the parent folders one at a time, each opened from the handle of the one above. For
// "a/b/c.txt" it opens "a", then "a/b", and returns the handle of "a/b" with the name "c.txt"; a
// file directly in the base gets the base's own handle.
Risultato<Posto> CartelleSicure::percorri(const fs::path& relativo, bool crea) {
  if (!radice_) {
    auto r = pf::Cartella::apri(base_);
    if (!r) return errore("cartella_non_creabile", pf::testo_percorso(base_) + ": " + r.dettaglio_errore());
    radice_ = std::make_shared<const pf::Cartella>(std::move(*r));
  }
  // Dropping the cache closes nothing still in use: a Posto shares ownership of its handle. The
  // test runs before the walk, so one deep path can exceed the limit for a while.
  if (aperte_.size() > CARTELLE_TENUTE) aperte_.clear();
  std::shared_ptr<const pf::Cartella> corrente = radice_;
  fs::path parziale;
  for (const auto& parte : relativo.parent_path()) {
    if (parte.empty()) continue;
    parziale /= parte;
    // Nothing is removed on another file system mounted below the base.
    auto montato_altrove = [&] {
      return !crea && altri_montaggi_.count(parziale.native())
                 ? std::optional<Errore>(errore("altro_file_system", pf::testo_percorso(base_ / parziale)))
                 : std::nullopt;
    };
    // A folder cached by a creating call may now be asked for by a verifying one, so the mount
    // test is repeated here.
    if (auto it = aperte_.find(parziale.native()); it != aperte_.end()) {
      if (auto e = montato_altrove()) return *e;
      corrente = it->second;
      continue;
    }
    const fs::path completo = base_ / parziale;
    // The first file below a folder that cannot be made gets "cartella_non_creabile", later ones
    // "cartella_non_creata". Corsa::copia relies on the two prefixes to list the folder once.
    if (non_creabili_.count(completo.native())) return errore("cartella_non_creata", pf::testo_percorso(completo));
    auto c = corrente->sotto(parte, crea);
    if (!c) {
      const std::string& e = c.errore();
      if (e.rfind("collegamento_nel_percorso", 0) == 0) return errore("collegamento_nel_percorso", pf::testo_percorso(completo));
      // Without creating, the caller's own step finds nothing there.
      if (!crea) return Posto{nullptr, relativo.filename()};
      non_creabili_.insert(completo.native());
      const std::string motivo = e.rfind("non_cartella", 0) == 0
                                     ? std::make_error_code(std::errc::not_a_directory).message()
                                     : Errore{e}.dettaglio();
      return errore("cartella_non_creabile", pf::testo_percorso(completo) + ": " + motivo);
    }
    corrente = std::make_shared<const pf::Cartella>(std::move(*c));
    // Compared with the base and not with the parent, so folders deeper inside the other mount are
    // noted as well.
    if (!corrente->stesso_montaggio(*radice_)) altri_montaggi_.insert(parziale.native());
    aperte_.emplace(parziale.native(), corrente);
    if (auto e = montato_altrove()) return *e;
  }
  return Posto{std::move(corrente), relativo.filename()};
}

// ------------------------------------------------------------ FileProvvisorio

namespace {

// Made once per process: six bytes become twelve hex digits, the byte 0xa7 giving "a7".
// provvisorio_di_questo_processo depends on it staying the same.
std::string prefisso_provvisorio() {
  static const std::string prefisso = [] {
    std::uint8_t caso[6] = {};
    (void)pf::byte_casuali(caso);
    std::string p = ".parvex-";
    for (auto b : caso) {
      p += "0123456789abcdef"[b >> 4];
      p += "0123456789abcdef"[b & 15];
    }
    return p;
  }();
  return prefisso;
}

}  // namespace

bool e_nome_provvisorio(std::string_view nome) {
  // ".parvex-" 12 hex digits "-" a counter ".tmp", as made below.
  constexpr std::string_view inizio = ".parvex-", fine = ".tmp";
  // The shortest name accepted has 8 + 12 + 2 + 4 = 26 characters, the 2 being the dash and one
  // counter digit. This bound also keeps the indexing below within the name.
  if (nome.size() < inizio.size() + 12 + 2 + fine.size() || nome.substr(0, inizio.size()) != inizio ||
      nome.substr(nome.size() - fine.size()) != fine)
    return false;
  nome.remove_prefix(inizio.size());
  nome.remove_suffix(fine.size());
  for (std::size_t i = 0; i < 12; ++i)
    if (!((nome[i] >= '0' && nome[i] <= '9') || (nome[i] >= 'a' && nome[i] <= 'f'))) return false;
  if (nome[12] != '-') return false;
  nome.remove_prefix(13);
  return !nome.empty() && std::all_of(nome.begin(), nome.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool provvisorio_di_questo_processo(std::string_view nome) {
  return e_nome_provvisorio(nome) && nome.substr(0, prefisso_provvisorio().size()) == prefisso_provvisorio();
}

// Clears this one folder, not those below it. A folder that cannot be listed is left as it is.
void togli_provvisori_altrui(const pf::Cartella& cartella, const std::function<bool(const fs::path&)>& tieni) {
  auto voci = cartella.elenca();
  if (!voci) return;
  for (const auto& v : *voci) {
    if (!v.regolare || v.collegamento) continue;
    const std::string nome = pf::testo_percorso(v.nome);
    // Kept are names of another shape, this process's copies in progress, and whatever the caller
    // claims through tieni, such as an output that happens to have a temporary name.
    if (!e_nome_provvisorio(nome) || provvisorio_di_questo_processo(nome) || tieni(cartella.percorso() / v.nome)) continue;
    (void)cartella.rimuovi_se_abbandonato(v.nome);  // passed over when it fails: it is no file of ours
  }
}

fs::path FileProvvisorio::nome_provvisorio() {
  // Shared by all threads, so two workers never draw the same name.
  static std::atomic<std::uint64_t> contatore{0};
  // Short and independent of the target's name, so a long name still fits.
  return fs::path(prefisso_provvisorio() + "-" + std::to_string(contatore++) + ".tmp");
}

FileProvvisorio::~FileProvvisorio() { abbandona(); }

Esito FileProvvisorio::crea(const Posto& finale, bool solo_proprietario) {
  abbandona();
  Risultato<pf::File> f = errore("file_non_apribile");
  fs::path p;
  // Each attempt draws a new counter value, so trying again helps only when the name was taken.
  for (int tentativo = 0; tentativo < 3; ++tentativo) {
    p = nome_provvisorio();
    // Locked while written: a live copy is told from a killed run's leftover.
    f = finale.cartella->apri_file(
        p, pf::File::Modo::crea_esclusivo,
        {.senza_seguire_collegamenti = true, .solo_proprietario = solo_proprietario, .bloccato = true});
    if (f) break;
    if (!finale.cartella->attributi(p)) break;  // not a name clash: give up at once
  }
  if (!f) return f.errore_da_passare();
  file_ = std::move(*f);
  provvisorio_ = std::move(p);
  posto_ = finale;
  // From here on the destructor removes the file unless conferma succeeds.
  attivo_ = true;
  return {};
}

// Only remembered here; conferma applies them once the content is written.
void FileProvvisorio::permessi_da(const fs::path& sorgente) {
  std::error_code ec;
  const fs::file_status st = fs::status(pf::percorso_esteso(sorgente), ec);
  if (!ec) permessi_ = st.permissions();
}

void FileProvvisorio::attributi_da(pf::File& sorgente) { attributi_ = sorgente.attributi_da_copiare(); }

// Any failure returns with attivo_ still set, so the temporary file is removed later. A failed
// close returns before the rename and leaves the final name untouched.
Esito FileProvvisorio::conferma(std::optional<std::uint64_t> modificato) {
  if (file_.aperto()) {
    if (permessi_) (void)file_.imposta_permessi(*permessi_);  // passed over when it fails
    (void)file_.aggiungi_attributi(attributi_);               // the same
    // The time is set before the move, so the copy never shows under its
    // name without it; a time that cannot be set is passed over.
    if (modificato) (void)file_.imposta_modificato(*modificato);
    auto c = file_.chiudi();
    if (!c) return c;
  }
  auto r = posto_.cartella->rinomina(provvisorio_, *posto_.cartella, posto_.nome);
  if (!r) return r;
  attivo_ = false;
  return {};
}

void FileProvvisorio::abbandona() {
  if (!attivo_) return;
  (void)file_.chiudi();
  (void)posto_.cartella->rimuovi(provvisorio_);
  attivo_ = false;
}

// ------------------------------------------------------------ memory

namespace {
std::atomic<std::uint64_t> bilancio_per_test{0};  // 0: BILANCIO_DERIVAZIONI
}  // namespace

// Zero means not set, so passing 0 is the same as passing nothing. Only objects built afterwards
// see the change.
void imposta_bilancio_derivazioni_per_test(std::optional<std::uint64_t> bilancio) {
  bilancio_per_test = bilancio.value_or(0);
}

MemoriaDerivazioni::MemoriaDerivazioni(std::optional<std::uint64_t> disponibile) {
  const std::uint64_t per_test = bilancio_per_test.load();
  bilancio_ = per_test != 0 ? per_test : BILANCIO_DERIVAZIONI;
  // At most half of the available memory: a budget of 1000 with 1200 available becomes 600.
  if (disponibile) bilancio_ = std::min(*bilancio_, *disponibile / 2);
}

MemoriaDerivazioni::Permesso::Permesso(MemoriaDerivazioni& m, std::uint64_t bytes, bool da_sola)
    : m_(m), bytes_(bytes) {
  std::unique_lock<std::mutex> lk(m.mx_);
  // Alone means that nobody else is inside at entry. While one waits here no ordinary request gets
  // in, so the count can fall to zero; afterwards others may join if the budget allows.
  if (da_sola) {
    ++m.attese_sole_;
    m.cv_.wait(lk, [&] { return m.quante_ == 0; });
    --m.attese_sole_;
  } else {
    // A retry waiting to run alone goes first, or it might wait for ever.
    m.cv_.wait(lk, [&] {
      // With nobody inside the budget is not looked at, or a request larger than it would never
      // get in. Otherwise, with a budget of 1000 and 600 in use, 400 enters and 500 waits.
      if (m.quante_ == 0) return m.attese_sole_ == 0;
      return m.attese_sole_ == 0 && (!m.bilancio_ || m.in_volo_ + bytes <= *m.bilancio_);
    });
  }
  in_compagnia_ = m.quante_ > 0;
  ++m.quante_;
  m.in_volo_ += bytes;
  // A ticket number: if the counter has moved on, someone came in later, even if they have already
  // left.
  ingresso_ = ++m.ingressi_;
}

// True if another derivation overlapped this one at any moment since entry. If this one entered as
// number 5 and number 6 came and went, the counter reads 6 and still tells.
bool MemoriaDerivazioni::Permesso::in_compagnia() {
  std::lock_guard<std::mutex> lk(m_.mx_);
  return in_compagnia_ || m_.quante_ > 1 || m_.ingressi_ != ingresso_;
}

void MemoriaDerivazioni::Permesso::rendi() {
  if (!tenuto_) return;
  tenuto_ = false;
  {
    std::lock_guard<std::mutex> lk(m_.mx_);
    --m_.quante_;
    m_.in_volo_ -= bytes_;
  }
  // All are woken because the waiters have different conditions, and a single one woken might not
  // be able to go on.
  m_.cv_.notify_all();
}

bool memoria_esaurita(const std::string& errore_age) {
  return errore_age.rfind("age_memoria_insufficiente", 0) == 0;
}

// ------------------------------------------------------------ pool

unsigned lavoratori_massimi() { return fili::specchio(); }

// Each group goes whole to one worker, which runs its jobs in order; groups run side by side. Both
// raccogli and attesa run on the calling thread.
void esegui_in_parallelo(const std::vector<std::vector<std::size_t>>& gruppi, bool rispetta_stop,
                         const std::function<EsitoLavoro(std::size_t, Sorveglianza&)>& esegui,
                         const std::function<void(std::size_t, const EsitoLavoro&)>& raccogli,
                         const std::function<void(const std::vector<Sorveglianza>&)>& attesa) {
  if (gruppi.empty()) return;
  const std::size_t quanti = std::min<std::size_t>(lavoratori_massimi(), gruppi.size());
  std::vector<Sorveglianza> sorveglianze(quanti);
  std::atomic<std::size_t> prossimo{0};
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::size_t, EsitoLavoro>> finiti;
  std::size_t vivi = 0;
  std::exception_ptr eccezione;  // under m: what ended a worker, thrown once all are done

  auto lavora_gruppi = [&](Sorveglianza& s) {
    while (true) {
      const std::size_t g = prossimo.fetch_add(1);
      if (g >= gruppi.size()) break;
      for (std::size_t i : gruppi[g]) {
        EsitoLavoro e;
        // After a stop the remaining jobs are still reported, one by one, as stopped. A job
        // already running is not interrupted from here.
        if (rispetta_stop && fermato_richiesto()) {
          e.stato = Stato::fermato;
        } else {
          // Reset before the index is published, so a reader that sees the new job does not count
          // the previous one's bytes.
          s.bytes_file.store(0);
          s.indice.store(i);
          try {
            e = esegui(i, s);
          } catch (...) {
            e = EsitoLavoro{Stato::fallito, 0, errore_da_eccezione(std::current_exception()).testo};
          }
          // Cleared before the result is queued, or progress could count the file both as running
          // and as finished.
          s.indice.store(NESSUN_LAVORO);
        }
        std::lock_guard<std::mutex> lk(m);
        finiti.emplace_back(i, std::move(e));
        cv.notify_one();
      }
    }
  };

  // Nothing a worker meets ends the process: a file's own failure is its
  // result, and what is met beyond it (memory exhausted, say) fails the run.
  auto lavora = [&](Sorveglianza& s) {
    std::exception_ptr fuori;
    trattieni_eccezioni(fuori, [&] { lavora_gruppi(s); });
    std::lock_guard<std::mutex> lk(m);
    if (fuori && !eccezione) eccezione = fuori;
    // Lowered only after this worker's last result is queued, so zero means that nothing more will
    // arrive.
    --vivi;
    cv.notify_one();
  };

  std::vector<std::thread> fili;
  for (std::size_t w = 0; w < quanti; ++w) {
    {
      std::lock_guard<std::mutex> lk(m);
      // Counted before the thread starts, so the collector cannot see zero while a worker is still
      // to begin.
      ++vivi;
    }
    try {
      fili.emplace_back(lavora, std::ref(sorveglianze[w]));
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lk(m);
      --vivi;
      // The threads already started are enough: they draw groups from the shared counter until
      // none is left.
      break;
    }
  }
  if (fili.empty()) {
    // No thread could be started: the calling thread does the work itself.
    std::lock_guard<std::mutex> lk(m);
    ++vivi;
  }
  const bool in_linea = fili.empty();
  if (in_linea) {
    // Done outside the lock; results are collected below as usual.
    lavora(sorveglianze[0]);
  }

  while (true) {
    std::deque<std::pair<std::size_t, EsitoLavoro>> presi;
    bool fine = false;
    {
      std::unique_lock<std::mutex> lk(m);
      // Wakes for a result or the last worker's end, and otherwise after the interval, so that
      // attesa can report a long copy.
      cv.wait_for(lk, INTERVALLO_AVANZAMENTO, [&] { return !finiti.empty() || vivi == 0; });
      presi.swap(finiti);
      // Read under the same lock as the swap, so no result can slip in between and be lost.
      fine = vivi == 0;
    }
    for (auto& [i, e] : presi) raccogli(i, e);
    if (fine) break;
    attesa(sorveglianze);
  }
  // The workers hold references to this function's locals, so they are joined before any exception
  // leaves it.
  for (auto& f : fili) f.join();
  if (eccezione) std::rethrow_exception(eccezione);
}

}  // namespace parvex::specchio::interno
