#pragma once
// The command bodies that belong to the command interface: thin shells
// around one operation each that write the command's log lines, build the
// progress reporter where the operation takes one and hand its result or
// error on unchanged.

#include <optional>
#include <string>
#include <vector>

#include "analisi/rapporto.h"
#include "comandi/smista.h"
#include "dipendenze/dipendenze.h"
#include "import/anteprima.h"
#include "import/catena.h"
#include "import/ripristino.h"
#include "riconoscitori/percorsi_esterni.h"
#include "specchio/specchio.h"

namespace parvex::comandi {

std::vector<PercorsoEsterno> percorsi_esterni(const std::vector<std::string>& radici);
std::vector<PassoDipendenza> dipendenze_progetto(const std::vector<std::string>& radici);
// Empties the log, then writes the entry that starts the new one.
void svuota_log_utente();

Risultato<AnteprimaArchivio> ispeziona_archivio(const std::string& archivio, const std::string& password,
                                                const std::optional<std::string>& destinazione);
Risultato<std::vector<AnelloCatena>> catena_archivio(const std::string& archivio, const std::string& password);
Risultato<EsitoImport> importa_archivio(const Applicazione& app, const std::string& archivio,
                                        const std::string& password, const std::string& destinazione,
                                        bool ripristina_memoria, bool sostituisci);
Risultato<EsitoImport> importa_catena(const Applicazione& app, const std::string& archivio,
                                      const std::string& password, const std::string& destinazione,
                                      bool ripristina_memoria, bool sostituisci);

// The preview, or the refusal the run would give.
Risultato<specchio::AnteprimaSpecchio> specchio_anteprima(const Applicazione& app,
                                                          const std::vector<std::string>& radici,
                                                          const std::string& destinazione, bool con_cache,
                                                          bool cifra);
Risultato<specchio::EsitoSpecchio> specchio_esegui(const Applicazione& app, const std::vector<std::string>& radici,
                                                   const std::string& destinazione, bool con_cache, bool elimina,
                                                   const std::string& password);
Risultato<specchio::EsitoSpecchio> specchio_decifra(const Applicazione& app, const std::string& origine,
                                                    const std::string& destinazione, const std::string& password);

// The analysis of the export screen, with "export-avanzamento" progress.
std::vector<analisi::RadiceAnalizzata> scansiona(const Applicazione& app, const std::vector<std::string>& radici);

}  // namespace parvex::comandi
