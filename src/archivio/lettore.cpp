#include "archivio/lettore.h"

#include "strati/anticipo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "comune/fili.h"
#include "comune/cancella_memoria.h"
#include "comune/eccezioni.h"
#include "piattaforma/piattaforma.h"
#include "strati/gzip.h"

namespace parvex {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t LUNGHEZZA_FIRMA_AGE = 21;  // "age-encryption.org/v1"

// The file from its start: the bytes already read to tell the kind, then the
// rest of the file. Reading the start once and handing it on in front spares
// a repositioning of the file.
class LettoreDaInizio final : public strati::Lettore {
 public:
  LettoreDaInizio(piattaforma::File& f, std::vector<std::uint8_t> inizio) : file_(f), inizio_(std::move(inizio)) {}

  Risultato<std::size_t> leggi(std::span<std::uint8_t> dati) override {
    if (pos_ < inizio_.size()) {
      const std::size_t n = std::min(dati.size(), inizio_.size() - pos_);
      std::copy_n(inizio_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dati.begin());
      pos_ += n;
      return n;
    }
    return file_.leggi(dati);
  }

 private:
  strati::LettoreFile file_;
  std::vector<std::uint8_t> inizio_;
  std::size_t pos_ = 0;
};

bool errore_di_intestazione(const std::string& e) {
  // A malformed header is not a password problem; neither is a file that
  // cannot be read while its header is being read (no age code at all).
  return e.rfind("age_intestazione_non_valida", 0) == 0 || e.rfind("age_", 0) != 0;
}

}  // namespace

// ---------------------------------------------------------------- session

SessioneArchivio::~SessioneArchivio() {
  for (auto& v : voci_) {
    cancella_memoria(v.chiave.data(), v.chiave.size());
    cancella_memoria(v.password.data(), v.password.size());
  }
}

std::optional<strati::ChiaveFile> SessioneArchivio::chiave(const fs::path& archivio, std::string_view password) const {
  for (const auto& v : voci_)
    if (v.archivio == archivio && v.password == password) return v.chiave;
  return std::nullopt;
}

void SessioneArchivio::ricorda(const fs::path& archivio, std::string_view password, const strati::ChiaveFile& chiave) {
  for (auto& v : voci_)
    if (v.archivio == archivio && v.password == password) {
      v.chiave = chiave;
      return;
    }
  voci_.push_back(Voce{archivio, std::string(password), chiave});
}

void SessioneArchivio::dimentica(const fs::path& archivio, std::string_view password) {
  for (auto it = voci_.begin(); it != voci_.end(); ++it)
    if (it->archivio == archivio && it->password == password) {
      cancella_memoria(it->chiave.data(), it->chiave.size());
      cancella_memoria(it->password.data(), it->password.size());
      voci_.erase(it);
      return;
    }
}

// ---------------------------------------------------------------- opening

struct FlussoArchivio::Stato {
  piattaforma::File file;
  std::unique_ptr<LettoreDaInizio> sorgente;
  std::unique_ptr<strati::DecifratoreAge> age;
  // For a manifest, the decrypted payload read ahead, so that decryption and
  // decompression run on two threads; stopped before the decryptor goes.
  // An archive read whole has its payload decrypted ahead by the decryptor's
  // own threads.
  std::unique_ptr<strati::Lettore> age_anticipato;
  // Reads its input 32 KiB at a time: that is the read buffer over the file
  // or over the decrypted payload.
  std::unique_ptr<strati::DecompressoreGzip> gzip;
};

FlussoArchivio::FlussoArchivio(std::unique_ptr<Stato> s) : s_(std::move(s)) {}
FlussoArchivio::~FlussoArchivio() = default;

Risultato<std::size_t> FlussoArchivio::leggi(std::span<std::uint8_t> dati) { return s_->gzip->leggi(dati); }

bool FlussoArchivio::cifrato() const { return s_->age != nullptr; }

Esito FlussoArchivio::leggi_resto_cifrato() {
  if (!s_->age) return {};
  return s_->gzip->leggi_resto();
}

namespace {

// `intero`: the archive is to be read to its end (an inspection, an
// import), so its layers work ahead on several threads; otherwise (a
// manifest, the first entry) they read as little as they can.
Risultato<std::unique_ptr<FlussoArchivio>> apri_una_volta(const fs::path& archivio, std::string_view password,
                                                          const strati::ChiaveFile* chiave, SessioneArchivio* sessione,
                                                          bool intero) {
  auto s = std::make_unique<FlussoArchivio::Stato>();
  auto f = piattaforma::File::apri(archivio, piattaforma::File::Modo::lettura);
  if (!f) return errore("archivio_non_apribile", f.dettaglio_errore());
  s->file = std::move(*f);

  std::vector<std::uint8_t> inizio(LUNGHEZZA_FIRMA_AGE);
  {
    strati::LettoreFile diretto(s->file);
    auto n = strati::leggi_pieno(diretto, inizio);
    if (!n) return errore("archivio_non_apribile", n.dettaglio_errore());
    inizio.resize(*n);
  }
  const bool age = inizio.size() == LUNGHEZZA_FIRMA_AGE && strati::inizia_come_age(inizio);
  const bool gzip = !age && inizio.size() >= 2 && inizio[0] == 0x1F && inizio[1] == 0x8B;
  if (!age && !gzip) return errore("archivio_non_valido", "firma sconosciuta");
  s->sorgente = std::make_unique<LettoreDaInizio>(s->file, std::move(inizio));

  if (age) {
    const unsigned thread = intero ? fili::decifratura() : 1;
    auto d = chiave ? strati::DecifratoreAge::apri_con_chiave(*s->sorgente, *chiave, thread)
                    : strati::DecifratoreAge::apri(*s->sorgente, password, strati::LOG2_N_MASSIMO, thread);
    if (!d) {
      if (errore_di_intestazione(d.errore())) return errore("archivio_non_valido", d.errore());
      return errore("password_errata_o_archivio_corrotto");
    }
    s->age = std::move(*d);
    if (sessione && !chiave) sessione->ricorda(archivio, password, s->age->chiave_file());
    if (intero) {
      s->gzip = std::make_unique<strati::DecompressoreGzip>(*s->age, fili::decompressione());
    } else {
      s->age_anticipato = strati::leggi_in_anticipo(*s->age);
      s->gzip = std::make_unique<strati::DecompressoreGzip>(*s->age_anticipato);
    }
  } else {
    s->gzip = std::make_unique<strati::DecompressoreGzip>(*s->sorgente, intero ? fili::decompressione() : 1);
  }
  return std::make_unique<FlussoArchivio>(std::move(s));
}

Risultato<std::unique_ptr<FlussoArchivio>> apri_archivio_per(const fs::path& archivio, std::string_view password,
                                                             SessioneArchivio* sessione, bool intero) {
  if (sessione) {
    if (auto k = sessione->chiave(archivio, password)) {
      auto r = apri_una_volta(archivio, password, &*k, sessione, intero);
      cancella_memoria(k->data(), k->size());
      // A key that no longer fits (the file was replaced in between) is
      // dropped and the password tried afresh.
      if (r.ok() || r.errore() != "password_errata_o_archivio_corrotto") return r;
      sessione->dimentica(archivio, password);
    }
  }
  return apri_una_volta(archivio, password, nullptr, sessione, intero);
}

}  // namespace

Risultato<std::unique_ptr<FlussoArchivio>> apri_archivio(const fs::path& archivio, std::string_view password,
                                                         SessioneArchivio* sessione) {
  return apri_archivio_per(archivio, password, sessione, false);
}

// ---------------------------------------------------------------- entries

std::string nome_voce(std::string_view percorso_tar) {
  std::string nome(percorso_tar);
  std::replace(nome.begin(), nome.end(), '\\', '/');
  return nome;
}

Risultato<std::optional<strati::VoceTar>> CamminoVoci::prossima() {
  auto v = tar_.prossima();
  if (!v) return v.errore_da_passare();
  if (!*v) return v;
  PARVEX_PROPAGA(come_voce(**v));
  return v;
}

Risultato<bool> CamminoVoci::prossima(strati::VoceTar& voce) {
  auto v = tar_.prossima(voce);
  if (!v || !*v) return v;
  PARVEX_PROPAGA(come_voce(voce));
  return true;
}

Esito CamminoVoci::come_voce(strati::VoceTar& v) const {
  std::string& nome = v.nome;  // nome_voce, in place
  if (nome.find('\\') != std::string::npos) std::replace(nome.begin(), nome.end(), '\\', '/');
  if (v.dimensione > capienza_ && nome != VOCE_MANIFESTO)
    return errore("voce_illeggibile", "tar_intestazione_corrotta: dimensione oltre il flusso");
  return {};
}

Risultato<std::size_t> CamminoVoci::leggi_dati(std::span<std::uint8_t> dati) { return tar_.leggi_dati(dati); }

Risultato<std::optional<strati::Lettore::Prestito>> CamminoVoci::presta_dati(std::size_t massimo) {
  return tar_.presta_dati(massimo);
}

std::uint64_t capienza_tar(std::uint64_t bytes_file) {
  constexpr std::uint64_t massimo = ~std::uint64_t{0};
  if (bytes_file > massimo / RAPPORTO_MASSIMO_DEFLATE) return massimo;
  return bytes_file * RAPPORTO_MASSIMO_DEFLATE;
}

std::uint64_t capienza_tar(const fs::path& archivio) {
  auto a = piattaforma::attributi(archivio);
  if (!a) return ~std::uint64_t{0};
  return capienza_tar(a->dimensione);
}

namespace {

// The size is known from the header: a manifest too large to be accepted,
// or larger than the whole archive can carry, is refused before anything
// is held in memory.
Esito controlla_dimensione_manifesto(std::uint64_t dimensione, std::uint64_t capienza, std::size_t massimo) {
  if (dimensione > std::min(massimo, DIMENSIONE_MASSIMA_MANIFESTO))
    return errore("manifesto_non_valido", "manifest too large: " + std::to_string(dimensione) + " bytes");
  if (dimensione > capienza)
    return errore("manifesto_non_valido", "manifest of " + std::to_string(dimensione) +
                                              " bytes, more than the archive can hold (" + std::to_string(capienza) +
                                              " bytes)");
  return {};
}

}  // namespace

Risultato<ManifestoLetto> leggi_manifesto_dalla_voce(CamminoVoci& cammino, std::uint64_t dimensione,
                                                     std::uint64_t capienza, std::size_t massimo) {
  if (auto r = controlla_dimensione_manifesto(dimensione, capienza, massimo); !r) return r.errore_da_passare();
  // Interpreted as the data come: what has been interpreted is not held, and
  // a header announcing more than the stream holds costs no memory. A read
  // that fails, or a stream that ends early, is the error, wherever the text
  // went wrong first: the rest of the entry is read to find out.
  std::uint64_t letti = 0;
  std::optional<std::string> illeggibile;
  const auto leggi = [&](std::span<std::uint8_t> dove) -> std::size_t {
    if (illeggibile || letti == dimensione) return 0;
    const auto chiesti = static_cast<std::size_t>(std::min<std::uint64_t>(dove.size(), dimensione - letti));
    auto n = cammino.leggi_dati(dove.first(chiesti));
    if (!n) illeggibile = n.errore();
    else if (*n == 0) illeggibile = "il flusso finisce dentro il manifesto";
    if (illeggibile) return 0;
    letti += *n;
    return *n;
  };
  auto m = interpreta_manifesto_a_pezzi([&](std::span<char> dove) {
    return leggi(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(dove.data()), dove.size()));
  });
  if (!m && !illeggibile) {
    std::array<std::uint8_t, 64 * 1024> resto;
    while (leggi(resto) > 0) {
    }
  }
  if (illeggibile) return errore("manifesto_illeggibile", *illeggibile);
  if (!m) return errore("manifesto_non_valido", m.errore());
  return m;
}

// ---------------------------------------------------------------- manifest on a thread

struct ManifestoAParte::Stato {
  // A piece of the text: lent by the stream (held by its custode), or a
  // copy of its own.
  struct Pezzo {
    std::vector<char> proprio;
    const char* dati = nullptr;  // proprio's bytes, or the lent ones
    std::size_t n = 0;
    std::shared_ptr<const void> custode;
  };

  std::mutex m;
  std::condition_variable cv;
  std::deque<Pezzo> coda;  // the text not yet taken by the thread
  std::size_t in_coda = 0;  // its bytes
  bool chiusa = false;                 // no more text comes
  bool finito = false;                 // the thread takes no more
  std::atomic<bool> fallito{false};    // and has found its error
  std::optional<Risultato<ManifestoLetto>> esito;
  std::thread filo;

  // The text, handed to the interpretation as it asks.
  Pezzo pezzo;
  std::size_t pos = 0;

  std::size_t fonte(std::span<char> dove) {
    if (pos == pezzo.n) {
      // A piece read to its end is let go at once: what it holds of the
      // stream's memory goes back to the stream.
      pezzo = Pezzo{};
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return !coda.empty() || chiusa; });
      if (coda.empty()) return 0;
      pezzo = std::move(coda.front());
      coda.pop_front();
      in_coda -= pezzo.n;
      pos = 0;
      l.unlock();
      cv.notify_all();
    }
    const std::size_t n = std::min(dove.size(), pezzo.n - pos);
    std::memcpy(dove.data(), pezzo.dati + pos, n);
    pos += n;
    return n;
  }

  void interpreta() {
    std::exception_ptr e;
    std::optional<Risultato<ManifestoLetto>> r;
    trattieni_eccezioni(e, [&] { r = interpreta_manifesto_a_pezzi([this](std::span<char> d) { return fonte(d); }); });
    if (e) r = Risultato<ManifestoLetto>(errore_da_eccezione(e));
    {
      std::lock_guard<std::mutex> l(m);
      fallito.store(!r->ok(), std::memory_order_relaxed);
      esito = std::move(r);
      finito = true;
      coda.clear();
      in_coda = 0;
    }
    cv.notify_all();
  }

  // False once the thread takes no more (it has found its error): the
  // rest of the text is then only read, not handed on.
  bool dai(Pezzo t) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return finito || in_coda < MANIFESTO_IN_CODA; });
    if (finito) return false;
    in_coda += t.n;
    coda.push_back(std::move(t));
    l.unlock();
    cv.notify_all();
    return true;
  }

  void chiudi() {
    {
      std::lock_guard<std::mutex> l(m);
      chiusa = true;
    }
    cv.notify_all();
  }
};

ManifestoAParte::ManifestoAParte() : s_(std::make_unique<Stato>()) {}

ManifestoAParte::~ManifestoAParte() {
  if (!s_->filo.joinable()) return;
  s_->chiudi();
  s_->filo.join();
}

bool ManifestoAParte::fallito() const { return s_->fallito.load(std::memory_order_relaxed); }

Risultato<ManifestoLetto> ManifestoAParte::prendi() {
  if (s_->filo.joinable()) {
    s_->chiudi();
    s_->filo.join();
  }
  if (!s_->esito) return errore("manifesto_non_valido", "manifest already taken");
  auto r = std::move(*s_->esito);
  s_->esito.reset();
  if (!r) return errore("manifesto_non_valido", r.errore());
  return r;
}

Risultato<std::unique_ptr<ManifestoAParte>> leggi_manifesto_a_parte(CamminoVoci& cammino, std::uint64_t dimensione,
                                                                   std::uint64_t capienza, std::size_t massimo) {
  if (auto r = controlla_dimensione_manifesto(dimensione, capienza, massimo); !r) return r.errore_da_passare();
  auto a = std::make_unique<ManifestoAParte>();
  ManifestoAParte::Stato& s = *a->s_;
  bool a_parte = true;
  try {
    s.filo = std::thread([&s] { s.interpreta(); });
  } catch (const std::exception&) {
    a_parte = false;  // no thread: interpreted here, as the text is read
  }
  if (!a_parte) {
    auto m = leggi_manifesto_dalla_voce(cammino, dimensione, capienza, massimo);
    if (!m) return m.errore_da_passare();
    s.esito = std::move(m);
    return a;
  }
  // The text as the stream lends it, else copied in pieces of up to 1 MiB;
  // a header announcing more than the stream holds costs no more than what
  // came.
  constexpr std::size_t PEZZO = 1u << 20;
  std::optional<std::string> illeggibile;
  bool dare = true;
  for (std::uint64_t letti = 0; letti < dimensione && !illeggibile;) {
    const auto voluti = static_cast<std::size_t>(std::min<std::uint64_t>(PEZZO, dimensione - letti));
    ManifestoAParte::Stato::Pezzo t;
    auto prestito = cammino.presta_dati(voluti);
    if (!prestito) {
      illeggibile = prestito.errore();
    } else if (*prestito) {
      if ((*prestito)->dati.empty()) illeggibile = "il flusso finisce dentro il manifesto";
      t.dati = reinterpret_cast<const char*>((*prestito)->dati.data());
      t.n = (*prestito)->dati.size();
      t.custode = std::move((*prestito)->custode);
    } else {
      t.proprio.resize(voluti);
      while (t.n < voluti) {
        auto n = cammino.leggi_dati(
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(t.proprio.data()) + t.n, voluti - t.n));
        if (!n) illeggibile = n.errore();
        else if (*n == 0) illeggibile = "il flusso finisce dentro il manifesto";
        if (illeggibile) break;
        t.n += *n;
      }
      t.dati = t.proprio.data();
    }
    letti += t.n;
    if (dare && t.n > 0) dare = s.dai(std::move(t));
  }
  s.chiudi();
  if (illeggibile) return errore("manifesto_illeggibile", *illeggibile);
  return a;
}

Risultato<ManifestoLetto> leggi_manifesto(const fs::path& archivio, std::string_view password,
                                          SessioneArchivio* sessione) {
  auto flusso = apri_archivio(archivio, password, sessione);
  if (!flusso) return flusso.errore_da_passare();
  const std::uint64_t capienza = capienza_tar(archivio);
  CamminoVoci cammino(**flusso, capienza);
  for (;;) {
    auto v = cammino.prossima();
    if (!v) return v.errore_da_passare();
    if (!*v) return errore("manifesto_mancante");
    if ((*v)->nome == VOCE_MANIFESTO)
      return leggi_manifesto_dalla_voce(cammino, (*v)->dimensione, capienza,
                                        sessione ? sessione->manifesto_massimo() : DIMENSIONE_MASSIMA_MANIFESTO);
  }
}

FlussoAnticipato::FlussoAnticipato(std::unique_ptr<FlussoArchivio> flusso, Misura misura)
    : flusso_(std::move(flusso)),
      anticipo_(strati::leggi_in_anticipo(*flusso_, strati::BLOCCO_ANTICIPO, misura.blocchi, misura.avanti)) {}

// The thread stops before the stream it reads is closed.
FlussoAnticipato::~FlussoAnticipato() { anticipo_.reset(); }

Risultato<std::size_t> FlussoAnticipato::leggi(std::span<std::uint8_t> dati) { return anticipo_->leggi(dati); }

Risultato<std::optional<strati::Lettore::Prestito>> FlussoAnticipato::presta(std::size_t massimo) {
  return anticipo_->presta(massimo);
}

Esito FlussoAnticipato::leggi_fino_alla_fine() {
  std::vector<std::uint8_t> scarto(64 * 1024);
  for (;;) {
    auto n = anticipo_->leggi(scarto);
    if (!n) return n.errore_da_passare();
    if (*n == 0) break;
  }
  // The thread has handed out the end and reads nothing more: the layers
  // below are this caller's again.
  return flusso_->leggi_resto_cifrato();
}

Risultato<std::unique_ptr<FlussoAnticipato>> apri_archivio_anticipato(const std::filesystem::path& archivio,
                                                                      std::string_view password,
                                                                      SessioneArchivio* sessione,
                                                                      FlussoAnticipato::Misura misura) {
  auto f = apri_archivio_per(archivio, password, sessione, true);
  if (!f) return f.errore_da_passare();
  return std::make_unique<FlussoAnticipato>(std::move(*f), misura);
}

}  // namespace parvex
