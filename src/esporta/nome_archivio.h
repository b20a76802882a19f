#pragma once
// The names an export gives its files in the destination, and the clean-up
// of those a killed export left: the archive's final name with its date-time
// and counter, its partial files, the guide's name and its temporary file.
// A name is taken by making and locking its partial file; the lock is what
// tells a live export's file from a killed one's.

#include <filesystem>
#include <string>
#include <string_view>

#include "comune/risultato.h"
#include "piattaforma/piattaforma.h"

namespace parvex {

// The archive written a second time, without the files its data pass could
// not write whole.
inline constexpr std::string_view SUFFISSO_RISCRITTURA = ".riscrittura";
// The guide while it is written, beside its final name.
inline constexpr std::string_view SUFFISSO_GUIDA_PROVVISORIA = ".parvex-tmp";

// The archive's name from the user's: trimmed, cleaned, "parvex" when
// nothing is left, at most 60 characters.
std::string nome_archivio(const std::string& nome);

// `p` with `suffisso` after its last name.
std::filesystem::path con_suffisso(std::filesystem::path p, std::string_view suffisso);

// The restore guide's file name beside the archive `nome`.
std::string nome_guida(std::string_view prefisso, const std::string& nome);

// What a killed export left in the destination: a partial file of its own
// form that no live export holds locked (and the empty placeholder that
// earlier versions kept under its final name beside it), and a guide's
// temporary file that no live export holds. A partial file whose second
// partial file (the archive being written again) a live export holds is
// that export's, which reads it. A user's file that merely ends in one of
// the suffixes is never taken.
void togli_resti(const std::filesystem::path& cartella);

// A partial file made and locked: the lock is what tells a live export's
// file from a killed one's. Another export's clean-up may take the file
// for a leftover between its making and its lock (it is empty then): it is
// made again. Something already under the name (another export's file, as
// it was seen then) gives the error NOME_PRESO.
inline constexpr std::string_view NOME_PRESO = "nome_preso";
Risultato<piattaforma::File> crea_bloccato(const std::filesystem::path& p);

// A file of this export's own name (a guide's temporary file), made or
// emptied and locked; made again while another export's clean-up holds it
// for the look at its lock, or has just taken it away.
Risultato<piattaforma::File> apri_proprio_bloccato(const std::filesystem::path& p);

// The archive's final name, and its partial file, made and locked under
// `nome` + ".parziale": the name is taken while anything of an export
// stands under it (the archive, its partial files, those of the other kind
// of archive, which would share its guide's name). Nothing is put under
// the final name before the archive is whole.
struct NomeRiservato {
  std::filesystem::path percorso;
  std::string nome;
  std::filesystem::path parziale;
  piattaforma::File file;
};

// The first free name "{nome}_{data_ora}.{estensione}", then with the
// counters "_2" to "_998"; "troppi_archivi_stesso_nome" when none is free,
// "archivio_non_creabile: {}" when the partial file cannot be made.
Risultato<NomeRiservato> riserva_nome(const std::filesystem::path& cartella, const std::string& nome,
                                      const std::string& data_ora, const std::string& estensione);

}  // namespace parvex
