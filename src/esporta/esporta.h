#pragma once
// The export driver: the export of the command line's "--esporta" and of the
// window's "esporta" command. It analyses the roots, reads the base's
// manifest when there is one and hands everything to the archive writer.
// Errors: those of the manifest reader while the base is read (after
// `prefisso_errore_base`), "base_non_e_un_pieno", "base_in_altra_cartella:
// {base's file name}" (the archive would be written into another folder
// than its base, which holds no copy of it: its chain could not be found
// from there), and those of crea_archivio.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archivio/manifesto.h"
#include "esporta/archivio.h"

namespace parvex {

// The user's choices (ScelteEsporta), the folders as text, and how the
// driver reports.
struct ArgomentiEsporta : ScelteEsporta {
  std::vector<std::string> radici;
  std::vector<std::string> esterni;
  std::string destinazione;
  std::optional<std::string> base;
  std::optional<std::string> base_password;
  // When given (the command line: the settings' language), it is asked for
  // the guide's language code instead of `lingua`, once the roots are
  // analysed and the base is read.
  std::function<std::string()> lingua_da_impostazioni;
  // The start line, the end of the analysis, the base taken and the
  // outcome: the command writes them, the command line writes no line of its
  // own (the archive writer's own lines are written either way).
  bool registra = true;
  // Put before the manifest reader's error when the base cannot be read
  // (the command line's "base illeggibile: ").
  std::string prefisso_errore_base;
  // The progress records of the analysis and of the writer; none when empty.
  std::function<void(const Avanzamento&)> avanzamento;
  // Handed the roots' reports once they are analysed, before anything is
  // written (the command line prints their warnings); none when empty.
  std::function<void(const std::vector<analisi::RadiceAnalizzata>&)> dopo_analisi;
};

// The mode word as the page gives it: anything but the three exact words
// is the smart mode.
ModoEsporta modo_da_parola(const std::string& parola);

// What an export needs of its base archive's manifest.
BaseCatena base_da_manifesto(const std::string& percorso_base, const ManifestoLetto& m);

// The whole export. Clears the stop flag when it begins (the export itself
// never tests it: a stop only shortens the analysis).
Risultato<EsitoEsporta> esporta(const ArgomentiEsporta& a);

}  // namespace parvex
