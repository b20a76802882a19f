// The second pass of the export: the entries of the files the walk listed,
// read ahead on several threads and appended to the archive in the walk's
// order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comune/fili.h"
#include "esporta/cammino.h"
#include "strati/lettura_anticipata.h"
#include "strati/tar.h"

namespace parvex {

namespace {

using Lettura = strati::LetturaAnticipata;

const std::string FASE = "archiviazione";

// Framed files between two looks at the clock for a progress record: a
// look costs as much as the rest of a small file's work on this thread,
// and 64 of them pass in microseconds, far within the records' interval.
constexpr std::size_t FILE_PER_OROLOGIO = 64;

// The headers' bytes of `f` when its whole entry may be framed on a
// reading thread: a name the tar writer takes (never empty, no NUL; the
// others go through it, for its error) and an entry that fits one buffer.
std::uint32_t cornice_di(const FileCoperto& f) {
  const std::string& cartella = f.cartelle->voce(f.cartella);
  const std::string_view proprio = f.nome_proprio();
  if (std::memchr(cartella.data(), 0, cartella.size()) || std::memchr(proprio.data(), 0, proprio.size())) return 0;
  if (f.bytes > Lettura::PEZZO_BYTES) return 0;
  const std::size_t intestazioni = strati::byte_intestazioni_file(f.lunghezza_nome());
  if (intestazioni + strati::byte_dati_tar(f.bytes) > Lettura::PEZZO_BYTES) return 0;
  return static_cast<std::uint32_t>(intestazioni);
}

}  // namespace

Esito archivia_file(ScrittoreVoci& scrittore, const std::vector<FileCoperto>& file, ContestoAvanzamento& avanzamento,
                    std::vector<std::string>& cambiati, std::vector<std::string>& non_apribili,
                    const std::shared_ptr<const void>& contenuti) {
  // What the first pass read is written from there, held by `contenuti`
  // (rows that say so without it are read again); the rest is read ahead.
  // A writer that takes framed entries gets the small files framed whole
  // on the reading threads, those the first pass read copied there from
  // what it holds, many entries in one call: this thread then only counts
  // them, and frames one by one only the large files (and a name the tar
  // writer refuses, for its error).
  const bool incorniciate = scrittore.prende_voci();
  auto gia_letto = [&](const FileCoperto& f) { return f.gia_letto && contenuti; };
  std::vector<const FileCoperto*> da_scrivere, da_aprire;
  std::vector<Lettura::File> da_leggere;
  da_scrivere.reserve(file.size());
  if (incorniciate) da_leggere.reserve(file.size());
  std::uint64_t tenuti = 0;
  for (const auto& f : file) {
    if (f.invariato) {
      ++avanzamento.saltati_per_flag;
      continue;
    }
    da_scrivere.push_back(&f);
    if (incorniciate) {
      Lettura::File l{nullptr, f.bytes};  // opened through the walk's folders, never by a path
      l.cornice = cornice_di(f);
      if (gia_letto(f)) {
        tenuti += f.letti;
        l.tenuto = true;
        l.letti = f.letti;
        l.in_memoria = f.contenuto;
      }
      da_leggere.push_back(l);
      continue;
    }
    if (gia_letto(f)) {
      tenuti += f.letti;
      continue;
    }
    da_aprire.push_back(&f);
    da_leggere.push_back({nullptr, f.bytes});  // opened through the walk's folders, never by a path
  }
  // The files the readers open: all of them, by their place in the pass,
  // when they frame entries (the ones read before are copied, not opened).
  const std::vector<const FileCoperto*>& aperti = incorniciate ? da_scrivere : da_aprire;
  // What the first pass read is held to the end: the reading ahead takes
  // the rest of the bound, and at least a quarter of it, so that the pass
  // holds little more than it did with every file read here.
  constexpr std::uint64_t LIMITE = Lettura::LIMITE_BYTES;
  const auto limite =
      static_cast<std::size_t>(std::max<std::uint64_t>(LIMITE - std::min(tenuti, LIMITE), LIMITE / 4));
  // Each reading thread opens the files through folder handles of its own,
  // made on it from the walk's starting path (ApriCoperti, made by the
  // factory on the reading thread), and closes them there: no handle
  // crosses threads, so each may keep a table of its own.
  Lettura::FabbricaIncornicia incornicia;
  if (incorniciate)
    incornicia = [&] {
      return [&, nome = std::string()](std::size_t i, std::uint8_t* dove) mutable {
        const FileCoperto& f = *da_scrivere[i];
        f.scrivi_nome(nome);
        strati::scrivi_intestazioni_file(dove, nome, f.bytes, f.modificato);
      };
    };
  Lettura lettura(
      std::move(da_leggere), fili::lettura_anticipata(), limite,
      [&] { return [&, apri = std::make_shared<ApriCoperti>()](std::size_t i) { return apri->apri(*aperti[i]); }; },
      true, std::move(incornicia));
  std::string nome;
  std::size_t letto = 0;  // the files of the reading taken so far
  std::size_t da_orologio = 0;  // framed files since the last look at the clock
  for (std::size_t k = 0; k < da_scrivere.size(); ++k) {
    const FileCoperto& f = *da_scrivere[k];
    const bool tenuto = !incorniciate && gia_letto(f);
    Lettura::Pezzo pezzo;
    if (tenuto) {
      pezzo.dati = std::span<const std::uint8_t>(f.contenuto, f.letti);
      pezzo.custode = contenuti;
      pezzo.corto = f.letti < f.bytes;
      pezzo.fine = true;
    } else {
      pezzo = lettura.prossimo(letto);
    }
    if (pezzo.incorniciati > 0) {
      // Whole entries of the files from this one on, in one call; then what
      // became of each, in their order, as below.
      if (!pezzo.dati.empty()) PARVEX_PROPAGA(scrittore.presta_voci(pezzo.dati, pezzo.custode));
      const std::size_t fino = k + pezzo.incorniciati;
      for (std::size_t j = k; j < fino; ++j) {
        const FileCoperto& g = *da_scrivere[j];
        const Lettura::Incorniciato e = lettura.incorniciato(j);
        if (!e.aperto) {
          ++avanzamento.cambiati_durante;
          g.scrivi_nome(nome);
          non_apribili.push_back(nome);
          continue;
        }
        avanzamento.bytes += g.bytes;
        if (e.corto) {
          ++avanzamento.cambiati_durante;
          g.scrivi_nome(nome);
          cambiati.push_back(nome);
        }
        ++avanzamento.file;
        if (++da_orologio >= FILE_PER_OROLOGIO || j + 1 == fino) {
          da_orologio = 0;
          if (avanzamento.e_ora_di_segnalare()) {
            g.scrivi_nome(nome);
            segnala_avanzamento(avanzamento, FASE, nome, 0, 0);
          }
        }
      }
      letto = fino;
      k = fino - 1;  // the loop's step takes the file after them
      continue;
    }
    f.scrivi_nome(nome);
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
      segnala_se_e_ora(avanzamento, FASE, nome, letti, totale_file);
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
    segnala_se_e_ora(avanzamento, FASE, nome);
  }
  return {};
}

}  // namespace parvex
