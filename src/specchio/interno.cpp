#include "specchio/interno.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "comune/eccezioni.h"
#include "comune/utf8.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"

namespace parvex::specchio::interno {

namespace pf = piattaforma;

bool finisce_con_age(std::string_view t) {
  return t.size() >= SUFFISSO_AGE.size() && t.substr(t.size() - SUFFISSO_AGE.size()) == SUFFISSO_AGE;
}

std::string_view chiave_sorgente(std::string_view d, bool cifra) {
  if (cifra && finisce_con_age(d)) d.remove_suffix(SUFFISSO_AGE.size());
  return d;
}

const VoceSpecchio* controparte(const Elenco& destinazione, const std::string& chiave, bool cifra) {
  auto it = cifra ? destinazione.find(chiave + std::string(SUFFISSO_AGE)) : destinazione.find(chiave);
  return it == destinazione.end() ? nullptr : &it->second;
}

bool corrisponde(const VoceSpecchio& s, const VoceSpecchio& c, bool cifra) {
  return s.modificato == c.modificato && (cifra || s.bytes == c.bytes);
}

bool e_cartella(const fs::path& p) {
  std::error_code ec;
  return !pf::percorso_con_nul(p) && fs::is_directory(p, ec);
}

std::string piega_maiuscole(std::string_view testo) {
  // Through UTF-16, as the file system compares names; letters outside
  // ASCII and Latin-1 keep their case, a narrower match than the system's,
  // which only means fewer copies are spared from the deletion pass.
  std::u16string u = utf16_da_utf8(testo);
  for (char16_t& c : u) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  }
  return utf8_da_utf16(u);
}

std::string confrontabile(const std::string& testo) {
  return pf::nomi_senza_maiuscole() ? piega_maiuscole(testo) : testo;
}

namespace {

bool nome_riservato_windows(std::string nome) {
  // A device name stays a device whatever extension follows it.
  const auto punto = nome.find('.');
  if (punto != std::string::npos) nome.resize(punto);
  while (!nome.empty() && nome.back() == ' ') nome.pop_back();
  for (char& c : nome)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (nome == "CON" || nome == "PRN" || nome == "AUX" || nome == "NUL") return true;
  return nome.size() == 4 && (nome.rfind("COM", 0) == 0 || nome.rfind("LPT", 0) == 0) && nome[3] >= '1' &&
         nome[3] <= '9';
}

}  // namespace

// A name that is written as it stands: no empty, "." or ".." part, and on
// Windows nothing that the system would read as a device, a stream or a
// different name.
bool nome_sicuro(const fs::path& relativo) {
  if (relativo.empty() || relativo.is_absolute() || relativo.has_root_path()) return false;
  for (const auto& parte : relativo) {
    const std::string t = pf::testo_percorso(parte);
    if (t.empty() || t == "." || t == "..") return false;
    if (pf::nomi_ristretti()) {
      for (unsigned char c : t)
        if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' ||
            c == '/' || c == '\\')
          return false;
      if (t.back() == '.' || t.back() == ' ') return false;
      if (nome_riservato_windows(t)) return false;
    }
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

Risultato<Posto> CartelleSicure::percorri(const fs::path& relativo, bool crea) {
  if (!radice_) {
    auto r = pf::Cartella::apri(base_);
    if (!r) return errore("cartella_non_creabile", pf::testo_percorso(base_) + ": " + r.dettaglio_errore());
    radice_ = std::make_shared<const pf::Cartella>(std::move(*r));
  }
  if (aperte_.size() > CARTELLE_TENUTE) aperte_.clear();
  std::shared_ptr<const pf::Cartella> corrente = radice_;
  fs::path parziale;
  for (const auto& parte : relativo.parent_path()) {
    if (parte.empty()) continue;
    parziale /= parte;
    if (auto it = aperte_.find(parziale.native()); it != aperte_.end()) {
      corrente = it->second;
      continue;
    }
    const fs::path completo = base_ / parziale;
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
    aperte_.emplace(parziale.native(), corrente);
  }
  return Posto{std::move(corrente), relativo.filename()};
}

// ------------------------------------------------------------ FileProvvisorio

namespace {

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

void togli_provvisori_altrui(const pf::Cartella& cartella, const std::function<bool(const fs::path&)>& tieni) {
  auto voci = cartella.elenca();
  if (!voci) return;
  for (const auto& v : *voci) {
    if (!v.regolare || v.collegamento) continue;
    const std::string nome = pf::testo_percorso(v.nome);
    if (!e_nome_provvisorio(nome) || provvisorio_di_questo_processo(nome) || tieni(cartella.percorso() / v.nome)) continue;
    (void)cartella.rimuovi_se_abbandonato(v.nome);  // passed over when it fails: it is no file of ours
  }
}

fs::path FileProvvisorio::nome_provvisorio() {
  static std::atomic<std::uint64_t> contatore{0};
  // Short and independent of the target's name, so a long name still fits.
  return fs::path(prefisso_provvisorio() + "-" + std::to_string(contatore++) + ".tmp");
}

FileProvvisorio::~FileProvvisorio() { abbandona(); }

Esito FileProvvisorio::crea(const Posto& finale, bool solo_proprietario) {
  abbandona();
  Risultato<pf::File> f = errore("file_non_apribile");
  fs::path p;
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
  attivo_ = true;
  return {};
}

void FileProvvisorio::permessi_da(const fs::path& sorgente) {
  std::error_code ec;
  const fs::file_status st = fs::status(sorgente, ec);
  if (!ec) permessi_ = st.permissions();
}

Esito FileProvvisorio::conferma(std::optional<std::uint64_t> modificato) {
  if (file_.aperto()) {
    if (permessi_) (void)file_.imposta_permessi(*permessi_);  // passed over when it fails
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

void imposta_bilancio_derivazioni_per_test(std::optional<std::uint64_t> bilancio) {
  bilancio_per_test = bilancio.value_or(0);
}

MemoriaDerivazioni::MemoriaDerivazioni(std::optional<std::uint64_t> disponibile) {
  const std::uint64_t per_test = bilancio_per_test.load();
  bilancio_ = per_test != 0 ? per_test : BILANCIO_DERIVAZIONI;
  if (disponibile) bilancio_ = std::min(*bilancio_, *disponibile / 2);
}

MemoriaDerivazioni::Permesso::Permesso(MemoriaDerivazioni& m, std::uint64_t bytes, bool da_sola)
    : m_(m), bytes_(bytes) {
  std::unique_lock<std::mutex> lk(m.mx_);
  if (da_sola) {
    ++m.attese_sole_;
    m.cv_.wait(lk, [&] { return m.quante_ == 0; });
    --m.attese_sole_;
  } else {
    // A retry waiting to run alone goes first, or it might wait for ever.
    m.cv_.wait(lk, [&] {
      if (m.quante_ == 0) return m.attese_sole_ == 0;
      return m.attese_sole_ == 0 && (!m.bilancio_ || m.in_volo_ + bytes <= *m.bilancio_);
    });
  }
  in_compagnia_ = m.quante_ > 0;
  ++m.quante_;
  m.in_volo_ += bytes;
  ingresso_ = ++m.ingressi_;
}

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
  m_.cv_.notify_all();
}

bool memoria_esaurita(const std::string& errore_age) {
  return errore_age.rfind("age_memoria_insufficiente", 0) == 0;
}

// ------------------------------------------------------------ pool

unsigned lavoratori_massimi() {
  const unsigned core = std::max(1u, std::thread::hardware_concurrency());
  return std::min(core, 8u);
}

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
        if (rispetta_stop && fermato_richiesto()) {
          e.stato = Stato::fermato;
        } else {
          s.bytes_file.store(0);
          s.indice.store(i);
          try {
            e = esegui(i, s);
          } catch (...) {
            e = EsitoLavoro{Stato::fallito, 0, errore_da_eccezione(std::current_exception()).testo};
          }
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
    --vivi;
    cv.notify_one();
  };

  std::vector<std::thread> fili;
  for (std::size_t w = 0; w < quanti; ++w) {
    {
      std::lock_guard<std::mutex> lk(m);
      ++vivi;
    }
    try {
      fili.emplace_back(lavora, std::ref(sorveglianze[w]));
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lk(m);
      --vivi;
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
      cv.wait_for(lk, INTERVALLO_AVANZAMENTO, [&] { return !finiti.empty() || vivi == 0; });
      presi.swap(finiti);
      fine = vivi == 0;
    }
    for (auto& [i, e] : presi) raccogli(i, e);
    if (fine) break;
    attesa(sorveglianze);
  }
  for (auto& f : fili) f.join();
  if (eccezione) std::rethrow_exception(eccezione);
}

}  // namespace parvex::specchio::interno
