// The parts of the file-system layer that are the same on every system,
// written over the per-system primitives.

#include "piattaforma/guasti_interni.h"
#include "piattaforma/nomi_file.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace parvex::piattaforma {

// ------------------------------------------------------------------- text

std::vector<fs::path> percorsi_da_testi(const std::vector<std::string>& testi) {
  std::vector<fs::path> out;
  out.reserve(testi.size());
  for (const auto& t : testi) out.push_back(percorso_da_testo(t));
  return out;
}

// ------------------------------------------------------------ file system

namespace {

// The absolute path with links in its existing part resolved, as its names.
std::vector<fs::path> nomi_risolti(const fs::path& p) {
  std::error_code ec;
  // Made absolute first, since weakly_canonical may leave a path relative when its first name does
  // not exist. Each failure falls back to a purely textual form, so this function still answers
  // names.
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  fs::path c = fs::weakly_canonical(a, ec);
  if (ec) c = a.lexically_normal();
  std::vector<fs::path> out;
  // A trailing separator shows up as an empty last name; dropping it makes "/a/b/" and "/a/b"
  // equal.
  for (const auto& parte : c)
    if (!parte.empty() && parte != ".") out.push_back(parte);
  return out;
}

}  // namespace

// Compares whole names, not characters: "/a/bc" is not inside "/a/b", while a folder counts as
// inside itself. The size test must come first, because std::equal reads as many names from `a` as
// `b` has.
bool dentro_cartella(const fs::path& percorso, const fs::path& cartella) {
  if (percorso_con_nul(percorso) || percorso_con_nul(cartella)) return false;
  const auto a = nomi_risolti(percorso), b = nomi_risolti(cartella);
  return a.size() >= b.size() &&
         std::equal(b.begin(), b.end(), a.begin(), [](const fs::path& x, const fs::path& y) {
           return interno::stesso_nome(x, y);
         });
}

// ------------------------------------------------------- faults (tests only)

namespace {

// Lets the usual case, no faults set, be decided without taking the mutex that guards
// iniettore_guasti.
std::atomic<bool> guasti_in_atto{false};
std::mutex blocco_guasti;
std::shared_ptr<const IniettoreGuasti> iniettore_guasti;

}  // namespace

bool interno::guasti_attivi() { return guasti_in_atto.load(std::memory_order_acquire); }

std::optional<Guasto> interno::guasto(OperazioneFile operazione, const fs::path& percorso) {
  if (!guasti_in_atto.load(std::memory_order_acquire)) return std::nullopt;
  std::shared_ptr<const IniettoreGuasti> i;
  {
    // The shared pointer is copied under the lock and the injector called outside it, so it may
    // replace itself, and one that is replaced meanwhile lives until its call returns.
    std::lock_guard<std::mutex> g(blocco_guasti);
    i = iniettore_guasti;
  }
  if (!i || !*i) return std::nullopt;
  return (*i)(operazione, percorso);
}

namespace {
using interno::guasto;
}  // namespace

void imposta_guasti_per_prova(IniettoreGuasti iniettore) {
  std::lock_guard<std::mutex> g(blocco_guasti);
  // Taken before the move below, which may leave `iniettore` empty.
  const bool attivo = static_cast<bool>(iniettore);
  iniettore_guasti = attivo ? std::make_shared<const IniettoreGuasti>(std::move(iniettore)) : nullptr;
  // Stored after the pointer, with release order, so that a thread that sees true also sees the
  // injector behind it.
  guasti_in_atto.store(attivo, std::memory_order_release);
}

// ------------------------------------------------------------------- File

// A handle of -1 is no file, on every system (no descriptor, and
// INVALID_HANDLE_VALUE); the one that is moved away stays with the new owner.
File::File(File&& o) noexcept : maniglia_(o.maniglia_), percorso_(std::move(o.percorso_)) { o.maniglia_ = -1; }
// Closes the file held so far before taking the other's handle, or that handle would leak. The
// result of that close is dropped.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)chiudi();
    maniglia_ = o.maniglia_;
    percorso_ = std::move(o.percorso_);
    o.maniglia_ = -1;
  }
  return *this;
}
// A failed close goes unnoticed here; code that must know its data was written calls chiudi itself
// first, as scrivi_file_atomico does.
File::~File() { (void)chiudi(); }

bool File::aperto() const { return maniglia_ != -1; }

// With `con_gancio` each block passes through leggi and scrivi, where test faults apply, in 64 KiB
// steps; without it the system calls are used directly, in 1 MiB steps. On an error the bytes
// already written stay in `a`, and removing them is left to the caller.
Risultato<std::uint64_t> File::copia_per_letture(File& da, File& a, bool con_gancio) {
  std::vector<char> buf(con_gancio ? std::size_t{1} << 16 : std::size_t{1} << 20);
  std::uint64_t totale = 0;
  while (true) {
    auto n = con_gancio ? da.leggi(buf.data(), buf.size()) : da.leggi_sistema(buf.data(), buf.size());
    if (!n) return n.errore_da_passare();
    if (*n == 0) return totale;
    PARVEX_PROPAGA(con_gancio ? a.scrivi(buf.data(), *n) : a.scrivi_sistema(buf.data(), *n));
    totale += *n;
  }
}

Risultato<File> File::apri(const fs::path& percorso, Modo modo, Opzioni opzioni) {
  if (auto g = guasto(OperazioneFile::apri, percorso); g && !g->errore.empty()) return Errore{g->errore};
  auto f = apri_sistema(percorso, modo, opzioni);
  // The path serves the faults, so it is stored just while they are active.
  if (f && guasti_in_atto.load(std::memory_order_acquire)) f->percorso_ = percorso;
  return f;
}

Risultato<std::size_t> File::leggi(void* dati, std::size_t n) {
  if (auto g = guasto(OperazioneFile::leggi, percorso_)) {
    if (!g->errore.empty()) return Errore{g->errore};
    // A fault's byte count caps the read: 10 turns a request for 65536 into one for at most 10,
    // and 0 looks like the end of the file.
    if (g->bytes) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *g->bytes));
    if (n == 0) return std::size_t{0};
  }
  return leggi_sistema(dati, n);
}

Esito File::scrivi(const void* dati, std::size_t n) {
  if (auto g = guasto(OperazioneFile::scrivi, percorso_)) {
    // The part before the fault is really written. For n = 100 and a count of 40, 40 bytes go out
    // and then the fault's error is answered, or a full disk when it has none. A fault without a
    // count writes everything before its error.
    const auto parte = static_cast<std::size_t>(std::min<std::uint64_t>(n, g->bytes.value_or(n)));
    if (parte > 0) PARVEX_PROPAGA(scrivi_sistema(dati, parte));
    if (!g->errore.empty()) return Errore{g->errore};
    if (parte < n) return errore("scrittura_fallita", "No space left on device");
    return {};
  }
  return scrivi_sistema(dati, n);
}

Esito rinomina(const fs::path& da, const fs::path& a) {
  // The fault is asked about the new name, not the old one.
  if (auto g = guasto(OperazioneFile::rinomina, a); g && !g->errore.empty()) return Errore{g->errore};
  return rinomina_sistema(da, a);
}

namespace {

// The copy made through File, so that a test's faults reach its open, its
// reads and its writes as they reach every other file operation.
Risultato<std::uint64_t> copia_per_blocchi(const fs::path& da, const fs::path& a) {
  auto in = File::apri(da, File::Modo::lettura);
  if (!in) return in.errore_da_passare();
  auto out = File::apri(a, File::Modo::crea_esclusivo, {.senza_seguire_collegamenti = true});
  if (!out) return out.errore_da_passare();
  // Defined after the exclusive open has succeeded, so it removes a file made here and not one
  // that stood at `a` before. It closes first because Windows may refuse to remove an open file.
  auto togli = [&](const Errore& e) -> Risultato<std::uint64_t> {
    (void)out->chiudi();
    std::error_code ec;
    fs::remove(a, ec);
    return e;
  };
  std::uint64_t totale = 0;
  std::vector<char> buf(1 << 16);
  while (true) {
    auto n = in->leggi(buf.data(), buf.size());
    if (!n) return togli(Errore{n.errore()});
    if (*n == 0) break;
    if (auto w = out->scrivi(buf.data(), *n); !w) return togli(Errore{w.errore()});
    totale += *n;
  }
  // Closing can report a write error that came late, so it counts as a failed copy.
  if (auto c = out->chiudi(); !c) return togli(Errore{c.errore()});
  std::error_code ec;
  const fs::file_status st = fs::status(percorso_esteso(da), ec);
  // Carrying over the permissions is best effort: a failure here does not undo the copy.
  if (!ec) fs::permissions(percorso_esteso(a), st.permissions(), ec);
  return totale;
}

}  // namespace

Risultato<std::uint64_t> copia_file(const fs::path& da, const fs::path& a) {
  if (percorso_con_nul(da) || percorso_con_nul(a)) return errore("copia_fallita", PERCORSO_CON_NUL);
  if (guasti_in_atto.load(std::memory_order_acquire)) return copia_per_blocchi(da, a);
  std::error_code ec;
  const fs::path da_e = percorso_esteso(da), a_e = percorso_esteso(a);
  if (!fs::copy_file(da_e, a_e, fs::copy_options::none, ec) || ec) {
    // A name already taken is someone else's file and stays.
    if (ec != std::errc::file_exists) {
      std::error_code ignorato;
      fs::remove(a_e, ignorato);
    }
    return errore("copia_fallita", ec ? ec.message() : std::string("copia non riuscita"));
  }
  const std::uintmax_t copiati = fs::file_size(a_e, ec);
  // The copy is complete by now, so a size that cannot be read gives 0 and not an error.
  return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(copiati);
}

Risultato<std::uint64_t> spazio_libero(const fs::path& percorso) {
  if (auto g = guasto(OperazioneFile::spazio_libero, percorso); g && g->bytes) return *g->bytes;
  if (percorso_con_nul(percorso)) return errore("spazio_non_leggibile", PERCORSO_CON_NUL);
  fs::path p = percorso;
  std::error_code ec;
  // The destination may not exist yet, so this climbs to the nearest folder that does:
  // "/data/new/sub" is measured at "/data" when "new" is missing. The root is its own parent,
  // which ends the loop; a relative name can run out and then stands for the current folder.
  while (!p.empty() && !fs::exists(p, ec)) {
    const fs::path su = p.parent_path();
    if (su == p) break;
    p = su;
  }
  if (p.empty()) p = ".";
  const auto s = fs::space(p, ec);
  if (ec) return errore("spazio_non_leggibile", ec.message());
  return static_cast<std::uint64_t>(s.available);
}

Risultato<std::string> leggi_file(const fs::path& percorso) {
  auto f = File::apri(percorso, File::Modo::lettura);
  if (!f) return f.errore_da_passare();
  std::string out;
  char buf[65536];
  while (true) {
    auto n = f->leggi(buf, sizeof buf);
    if (!n) return n.errore_da_passare();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Risultato<std::string> leggi_file_fino_a(const fs::path& percorso, std::uint64_t massimo) {
  auto f = File::apri(percorso, File::Modo::lettura);
  if (!f) return f.errore_da_passare();
  std::string out;
  char buf[65536];
  while (true) {
    // One byte beyond the bound tells a file that holds more from one
    // that ends there; the size is not asked first, since a file may grow
    // while it is read (or be a pipe).
    const std::uint64_t resto = massimo + 1 - out.size();
    // With a bound of 10 the first read asks for 11 bytes. A file of 10 gives 10, then a read of 1
    // finds the end; a file of 11 exceeds the bound and fails.
    auto n = f->leggi(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, resto)));
    if (!n) return n.errore_da_passare();
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > massimo) return Errore{"file_troppo_grande"};
  }
  return out;
}

std::vector<fs::path> rimuovi_abbandonati(const fs::path& cartella,
                                          const std::function<bool(std::string_view nome)>& nome_proprio) {
  std::vector<fs::path> tolti;
  auto voci = elenca_cartella(cartella);
  // A folder that cannot be listed counts as having nothing to remove.
  if (!voci) return tolti;
  for (const auto& v : *voci) {
    if (!v.regolare || v.collegamento) continue;
    // The caller's test of the name comes before the removal is tried, so files it does not claim
    // are left alone.
    if (!nome_proprio(testo_percorso(v.nome))) continue;
    if (rimuovi_se_abbandonato(cartella / v.nome)) tolti.push_back(cartella / v.nome);
  }
  return tolti;
}

Risultato<BloccoCartella> BloccoCartella::prendi(const fs::path& cartella) {
  if (auto g = guasto(OperazioneFile::blocca, cartella); g && !g->errore.empty()) return Errore{g->errore};
  return prendi_sistema(cartella);
}

BloccoCartella::BloccoCartella(BloccoCartella&& o) noexcept : maniglia_(o.maniglia_) { o.maniglia_ = -1; }
BloccoCartella& BloccoCartella::operator=(BloccoCartella&& o) noexcept {
  if (this != &o) {
    // Releases the lock held so far before taking over the other one; the -1 left in `o` marks it
    // as holding none.
    lascia();
    maniglia_ = o.maniglia_;
    o.maniglia_ = -1;
  }
  return *this;
}
BloccoCartella::~BloccoCartella() { lascia(); }

// Writes a temporary file beside the target and renames it over, so that readers find the old
// content or the new, not a part. Being in the same folder keeps the rename within one file
// system.
Esito scrivi_file_atomico(const fs::path& percorso, std::string_view contenuto) {
  fs::path temporaneo = percorso;
  // += extends the file name ("a.json" becomes "a.json.parvex-tmp"), where / would make a path
  // below it.
  temporaneo += ".parvex-tmp";
  auto f = File::apri(temporaneo, File::Modo::crea_o_tronca, {.senza_seguire_collegamenti = true});
  if (!f) return f.errore_da_passare();
  Esito esito = f->scrivi(contenuto.data(), contenuto.size());
  // Each step runs only if the one before succeeded. Synchronising before the rename keeps the
  // final name from pointing at data that has not reached the disk, and closing first matters on
  // Windows, where an open file may refuse to be renamed.
  if (esito) esito = f->sincronizza();
  if (esito) esito = f->chiudi();
  if (esito) esito = rinomina(temporaneo, percorso);
  if (!esito) {
    // Nothing half-written stays behind under either name.
    (void)f->chiudi();
    std::error_code ec;
    fs::remove(temporaneo, ec);
  }
  return esito;
}

}  // namespace parvex::piattaforma
