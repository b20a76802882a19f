// The parts of the file-system layer that are the same on every system,
// written over the per-system primitives.

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {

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

std::vector<fs::path> rimuovi_abbandonati(const fs::path& cartella, std::string_view inizio, std::string_view fine) {
  std::vector<fs::path> tolti;
  auto voci = elenca_cartella(cartella);
  if (!voci) return tolti;
  for (const auto& v : *voci) {
    if (!v.regolare || v.collegamento) continue;
    const std::string nome = testo_percorso(v.nome);
    if (nome.size() < inizio.size() + fine.size() || nome.compare(0, inizio.size(), inizio) != 0 ||
        nome.compare(nome.size() - fine.size(), fine.size(), fine) != 0)
      continue;
    if (rimuovi_se_abbandonato(cartella / v.nome)) tolti.push_back(cartella / v.nome);
  }
  return tolti;
}

Esito scrivi_file_atomico(const fs::path& percorso, std::string_view contenuto) {
  fs::path temporaneo = percorso;
  temporaneo += ".parvex-tmp";
  auto f = File::apri(temporaneo, File::Modo::crea_o_tronca, {.senza_seguire_collegamenti = true});
  if (!f) return f.errore_da_passare();
  Esito esito = f->scrivi(contenuto.data(), contenuto.size());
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
