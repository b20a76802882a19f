#include "finestra/contesto.h"

namespace parvex::finestra {

ContestoApplicazione costruisci_contesto(std::span<const FilePagina> pagine) {
  ContestoApplicazione c;
  c.nome_prodotto = "Parvex ZN";
  c.versione = PARVEX_VERSIONE;
  c.identificativo = "com.meldrin.parvex";
  c.finestra = ConfigFinestra{"main", "index.html", "Parvex ZN", 1000, 760, 420, 380, false, false, true};
  c.pacchetto = InfoPacchetto{"Parvex ZN", 1, 1, 1, "Meldrinova",
                              "Parvex, trasloco di progetti fra PC: capisce cosa serve davvero e lo rimonta "
                              "dall'altra parte",
                              "parvex"};
  // What the page uses: the inner size, set size, centre and show of its
  // window, the open dialog for a file or a folder, the opener, the clipboard.
  c.operazioni_consentite = {"dimensione_interna", "imposta_dimensione", "centra",       "mostra",
                             "apri_file",          "scegli_cartella",    "apri_esterno", "copia_testo"};
  c.ambito_apertura = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.lato_icona = LATO_ICONA;
  c.icona_rgba = icona_finestra();
  c.pagine = pagine;
  return c;
}

}  // namespace parvex::finestra
