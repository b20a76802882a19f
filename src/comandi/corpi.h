#pragma once
// The command bodies that belong to the command interface: thin shells
// around one operation each that write the command's log lines, build the
// progress reporter where the operation takes one and hand its result or
// error on unchanged.

#include <cstddef>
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

// What the commands that read archives accept: their answer goes out whole,
// as one text, so a manifest larger than this, or an inspection whose answer
// would be, is refused with "manifesto_non_valido" rather than held. The
// command line, which writes as it goes, keeps the reader's own bound.
inline constexpr std::size_t MANIFESTO_MASSIMO_COMANDI = std::size_t{64} << 20;
inline constexpr std::size_t RISPOSTA_MASSIMA_ISPEZIONE = std::size_t{128} << 20;

Risultato<AnteprimaArchivio> ispeziona_archivio(const std::string& archivio, const std::string& password,
                                                const std::optional<std::string>& destinazione);
// The inspection's answer, compact, written from the compact manifest a piece
// at a time: its long lists are never held as JSON values.
Risultato<std::string> testo_anteprima(const AnteprimaArchivio& anteprima);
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
