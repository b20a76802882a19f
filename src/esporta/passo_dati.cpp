// The second pass of the export: the entries of the files the walk listed,
// read ahead on several threads and appended to the archive in the walk's
// order.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comune/fili.h"
#include "esporta/cammino.h"
#include "strati/lettura_anticipata.h"

namespace parvex {

Esito archivia_file(ScrittoreVoci& scrittore, const std::vector<FileCoperto>& file, ContestoAvanzamento& avanzamento,
                    std::vector<std::string>& cambiati, std::vector<std::string>& non_apribili) {
  std::vector<const FileCoperto*> da_scrivere;
  std::vector<strati::LetturaAnticipata::File> da_leggere;
  da_scrivere.reserve(file.size());
  da_leggere.reserve(file.size());
  for (const auto& f : file) {
    if (f.invariato) {
      ++avanzamento.saltati_per_flag;
      continue;
    }
    da_scrivere.push_back(&f);
    da_leggere.push_back({nullptr, f.bytes});  // opened through the walk's folders, never by a path
  }
  // Each reading thread opens the files through folder handles of its own.
  strati::LetturaAnticipata lettura(std::move(da_leggere), fili::lettura_anticipata(),
                                    strati::LetturaAnticipata::LIMITE_BYTES, [&] {
    return [&, apri = std::make_shared<ApriCoperti>()](std::size_t i) { return apri->apri(*da_scrivere[i]); };
  });
  std::string nome;
  for (std::size_t i = 0; i < da_scrivere.size(); ++i) {
    const FileCoperto& f = *da_scrivere[i];
    f.scrivi_nome(nome);
    auto pezzo = lettura.prossimo(i);
    if (!pezzo.aperto) {
      // Opened by the first pass, not any more: listed in the index, not in
      // the archive.
      ++avanzamento.cambiati_durante;
      non_apribili.push_back(nome);
      continue;
    }
    PARVEX_PROPAGA(scrittore.inizia_voce(nome, f.bytes, f.modificato));
    const std::uint64_t totale_file = bytes_file_totali_per(f.bytes);
    std::uint64_t letti = 0;
    for (;;) {
      // Lent, not copied here: the compressor's workers copy them.
      PARVEX_PROPAGA(scrittore.presta_dati(pezzo.dati, pezzo.custode));
      letti += pezzo.dati.size();
      avanzamento.bytes += pezzo.dati.size();
      segnala_se_e_ora(avanzamento, "archiviazione", nome, letti, totale_file);
      if (pezzo.fine) break;
      pezzo = lettura.prossimo(i);
    }
    if (pezzo.corto) {
      // Shrunk, or unreadable from here on: the listed size is kept and the
      // rest is zeros, so the tar stream stays well-formed.
      static const std::vector<std::uint8_t> zeri(1 << 16, 0);
      for (std::uint64_t r = f.bytes - letti; r > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r, zeri.size()));
        PARVEX_PROPAGA(scrittore.scrivi_dati(std::span<const std::uint8_t>(zeri.data(), n)));
        r -= n;
        avanzamento.bytes += n;
      }
      ++avanzamento.cambiati_durante;
      cambiati.push_back(nome);
    }
    PARVEX_PROPAGA(scrittore.fine_voce());
    ++avanzamento.file;
    segnala_se_e_ora(avanzamento, "archiviazione", nome);
  }
  return {};
}

}  // namespace parvex
