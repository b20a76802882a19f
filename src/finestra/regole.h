#pragma once
// What the window lets through: navigations, addresses for the opener, the
// file dialog's filters and the window operations of the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/json.h"
#include "piattaforma/finestra.h"

namespace parvex::finestra {

// Every page of the application lives under this origin.
inline constexpr std::string_view ORIGINE_PAGINA = "parvex://app/";

// Whether `indirizzo` matches one of `modelli`, where "*" stands for any text
// (letters compared as they are).
bool corrisponde_ambito(std::string_view indirizzo, const std::vector<std::string>& modelli);

// An address as it is handed to the system's handler: every byte outside the
// characters of the URL grammar (blanks, quotes, control characters, angle
// brackets, backslashes, bytes beyond ASCII...) and every "%" not followed by
// two hex digits is percent-encoded, so that the handler's command line
// ("%1" between quotes) gets it as one argument.
std::string indirizzo_serializzato(std::string_view indirizzo);

// Navigations of the window: inside the application's origin they pass; a
// link that would open a new window, or a primary click with Ctrl or Shift
// (not Alt, not the logo key), goes to the system when `fuori` allows its
// address; everything else is blocked, and so is every reload or step in the
// history (the page is loaded once).
piattaforma::DecisioneNavigazione decidi_navigazione(const piattaforma::Navigazione& n,
                                                     const std::vector<std::string>& fuori);

// Whether the file name ends in "." and one of the extensions, letters in
// either case.
bool ha_estensione(std::string_view nome_file, const std::vector<std::string>& estensioni);

// One filter of the open dialog as the page sends it.
struct FiltroPagina {
  std::string nome;
  std::vector<std::string> estensioni;
};

// A window operation the page asked for, its arguments read by key.
struct OperazioneFinestra {
  std::string nome;
  int larghezza = 0, altezza = 0;       // imposta_dimensione
  std::string titolo;                   // apri_file, scegli_cartella
  std::string lingua;                   // apri_file, scegli_cartella: the page's language
  std::vector<FiltroPagina> filtri;     // apri_file
  std::string testo;                    // apri_esterno (the address), copia_testo
};

// Reads a message of the window channel. An error text when the operation is
// not among `consentite` or its arguments are not of their kinds.
Risultato<OperazioneFinestra> leggi_operazione(const Json& messaggio, const std::vector<std::string>& consentite);

// The open dialog's buttons in the page's interface language ("it", "en",
// "es"; any other is taken as "en", as the page itself does).
piattaforma::PulsantiDialogo pulsanti_dialogo(std::string_view lingua, bool cartella);

// The reply shapes the page's bridge reads.
std::string risposta_ok(const std::string& json_valore);
std::string risposta_errore(const std::string& testo);

}  // namespace parvex::finestra
