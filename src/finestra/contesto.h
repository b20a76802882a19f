#pragma once
// The application context: the fixed description of the program that the
// window is started with. Every value is a constant of the build.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "finestra/pagine.h"

namespace parvex::finestra {

struct ConfigFinestra {
  std::string etichetta;  // "main"
  std::string pagina;     // "index.html", from the embedded page files
  std::string titolo;
  int larghezza, altezza;
  int larghezza_minima, altezza_minima;
  bool visibile;  // false: only the page shows it
  bool centrata;  // false: the page centres it
  bool ridimensionabile;
};

struct InfoPacchetto {
  std::string nome;
  int maggiore, minore, correzione;
  std::string autori;
  std::string descrizione;
  std::string nome_pacchetto;
};

struct ContestoApplicazione {
  std::string nome_prodotto;
  std::string versione;
  std::string identificativo;
  ConfigFinestra finestra;
  InfoPacchetto pacchetto;
  // The window operations the page may call (all to the window "main").
  std::vector<std::string> operazioni_consentite;
  // The page opener's allowed address patterns ("*" = any text).
  std::vector<std::string> ambito_apertura;
  int lato_icona;
  std::span<const std::uint8_t> icona_rgba;
  std::span<const FilePagina> pagine;
};

// Called once, on the start-up thread.
ContestoApplicazione costruisci_contesto(std::span<const FilePagina> pagine);

}  // namespace parvex::finestra
