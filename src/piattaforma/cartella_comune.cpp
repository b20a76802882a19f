// The parts of Cartella that are the same on every system: the checks of
// names and the test hook in front of the system's calls.

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"

namespace parvex::piattaforma {

bool interno::nome_componente(const fs::path& nome) {
  const auto& n = nome.native();
  if (n.empty() || percorso_con_nul(nome)) return false;
  using C = fs::path::value_type;
  if (n == fs::path::string_type(1, C('.')) || n == fs::path::string_type(2, C('.'))) return false;
  for (C c : n)
    if (c == C('/') || (sistema_windows() && c == C('\\'))) return false;
  return true;
}

const char* interno::motivo_nome(const fs::path& nome) {
  return percorso_con_nul(nome) ? PERCORSO_CON_NUL : "nome non valido";
}

namespace {
using interno::motivo_nome;
bool nome_semplice(const fs::path& nome) { return interno::nome_componente(nome); }
}  // namespace

Cartella::Cartella(Cartella&& altra) noexcept : maniglia_(altra.maniglia_), percorso_(std::move(altra.percorso_)) {
  altra.maniglia_ = -1;
}

Cartella& Cartella::operator=(Cartella&& altra) noexcept {
  if (this != &altra) {
    Cartella vecchia(std::move(*this));
    maniglia_ = altra.maniglia_;
    percorso_ = std::move(altra.percorso_);
    altra.maniglia_ = -1;
  }
  return *this;
}

Risultato<Cartella> Cartella::sotto(const fs::path& nome, bool crea, bool* creata) const {
  if (creata) *creata = false;
  if (!nome_semplice(nome)) return errore("cartella_non_apribile", motivo_nome(nome));
  // The whole path is made for the tests' faults only: once per file it
  // costs more than the call it stands beside.
  if (interno::guasti_attivi())
    if (auto g = interno::guasto(OperazioneFile::cartella, percorso_ / nome); g && !g->errore.empty())
      return Errore{g->errore};
  return sotto_sistema(nome, crea, creata);
}

Risultato<File> Cartella::apri_file(const fs::path& nome, File::Modo modo, File::Opzioni opzioni) const {
  if (!nome_semplice(nome)) return errore("file_non_apribile", motivo_nome(nome));
  if (!interno::guasti_attivi()) return apri_file_sistema(nome, modo, opzioni);
  const fs::path completo = percorso_ / nome;
  if (auto g = interno::guasto(OperazioneFile::apri, completo); g && !g->errore.empty()) return Errore{g->errore};
  auto f = apri_file_sistema(nome, modo, opzioni);
  if (f) f->percorso_ = completo;
  return f;
}

Esito Cartella::rinomina(const fs::path& da, const Cartella& verso, const fs::path& a) const {
  if (!nome_semplice(da)) return errore("rinomina_fallita", motivo_nome(da));
  if (!nome_semplice(a)) return errore("rinomina_fallita", motivo_nome(a));
  if (interno::guasti_attivi())
    if (auto g = interno::guasto(OperazioneFile::rinomina, verso.percorso_ / a); g && !g->errore.empty())
      return Errore{g->errore};
  return rinomina_sistema(da, verso, a);
}

std::vector<fs::path> Cartella::rimuovi_abbandonati(
    const std::function<bool(std::string_view nome)>& nome_proprio) const {
  std::vector<fs::path> tolti;
  auto voci = elenca();
  if (!voci) return tolti;
  for (const auto& v : *voci) {
    if (!v.regolare || v.collegamento) continue;
    if (!nome_proprio(testo_percorso(v.nome))) continue;
    if (rimuovi_se_abbandonato(v.nome)) tolti.push_back(percorso_ / v.nome);
  }
  return tolti;
}

Risultato<std::uint64_t> copia_contenuto(File& sorgente, File& destinazione) {
  // Through File's own reads and writes while a test's faults are in
  // place, so that they reach the copy as they reach every other file.
  if (!interno::guasti_attivi()) return File::copia_sistema(sorgente, destinazione);
  return File::copia_per_letture(sorgente, destinazione, true);
}

}  // namespace parvex::piattaforma
