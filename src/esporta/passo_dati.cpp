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
                    std::vector<std::string>& cambiati, std::vector<std::string>& non_apribili,
                    const std::shared_ptr<const void>& contenuti) {
  // What the first pass read is written from there, held by `contenuti`
  // (rows that say so without it are read again); the rest is read ahead.
  auto gia_letto = [&](const FileCoperto& f) { return f.gia_letto && contenuti; };
  std::vector<const FileCoperto*> da_scrivere, da_aprire;
  std::vector<strati::LetturaAnticipata::File> da_leggere;
  da_scrivere.reserve(file.size());
  std::uint64_t tenuti = 0;
  for (const auto& f : file) {
    if (f.invariato) {
      ++avanzamento.saltati_per_flag;
      continue;
    }
    da_scrivere.push_back(&f);
    if (gia_letto(f)) {
      tenuti += f.letti;
      continue;
    }
    da_aprire.push_back(&f);
    da_leggere.push_back({nullptr, f.bytes});  // opened through the walk's folders, never by a path
  }
  // What the first pass read is held to the end: the reading ahead takes
  // the rest of the bound, and at least a quarter of it, so that the pass
  // holds little more than it did with every file read here.
  constexpr std::uint64_t LIMITE = strati::LetturaAnticipata::LIMITE_BYTES;
  const auto limite =
      static_cast<std::size_t>(std::max<std::uint64_t>(LIMITE - std::min(tenuti, LIMITE), LIMITE / 4));
  // Each reading thread opens the files through folder handles of its own,
  // made on it from the walk's starting path (ApriCoperti, made by the
  // factory on the reading thread), and closes them there: no handle
  // crosses threads, so each may keep a table of its own.
  strati::LetturaAnticipata lettura(
      std::move(da_leggere), fili::lettura_anticipata(), limite,
      [&] { return [&, apri = std::make_shared<ApriCoperti>()](std::size_t i) { return apri->apri(*da_aprire[i]); }; },
      true);
  std::string nome;
  std::size_t letto = 0;  // the files of `da_aprire` taken so far
  for (const FileCoperto* p : da_scrivere) {
    const FileCoperto& f = *p;
    f.scrivi_nome(nome);
    const bool tenuto = gia_letto(f);
    strati::LetturaAnticipata::Pezzo pezzo;
    if (tenuto) {
      pezzo.dati = std::span<const std::uint8_t>(f.contenuto, f.letti);
      pezzo.custode = contenuti;
      pezzo.corto = f.letti < f.bytes;
      pezzo.fine = true;
    } else {
      pezzo = lettura.prossimo(letto);
    }
    if (!pezzo.aperto) {
      // Opened by the first pass, not any more: listed in the index, not in
      // the archive.
      ++letto;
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
      pezzo = lettura.prossimo(letto);
    }
    if (!tenuto) ++letto;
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
