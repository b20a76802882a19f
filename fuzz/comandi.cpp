// The command interface's decoding of a call as the page sends it: the text
// read with its nesting bound, the command's name and arguments taken from
// its envelope, the arguments copied and written back, and every
// kind of argument asked for under the keys the commands use, in an order
// the input picks, from a JSON object and from a bytes payload.
#include <initializer_list>

#include "comandi/argomenti.h"
#include "comandi/smista.h"
#include "supporto_fuzz.h"

namespace {

const char* const CHIAVI[] = {"radici", "esterni", "destinazione", "password", "nome", "modo", "conCache",
                              "base", "basePassword", "lingua", "archivio", "id", "genere", "cartella",
                              "origine", "elimina", "cifra", "associa", "sostituisci", "ripristinaMemoria"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  namespace c = parvex::comandi;
  if (n == 0) return 0;
  const std::uint8_t ordine = d[0];
  auto letto = c::leggi_json_pagina(parvex::fuzz::testo(d + 1, n - 1));
  if (!letto) return 0;
  // The envelope as the window and the bridge read it; any other value is
  // decoded whole as the arguments of "esporta".
  std::string nome = "esporta";
  parvex::Json argomenti = *letto;
  if (auto chiamata = c::leggi_chiamata(*letto)) {
    nome = std::move(chiamata->nome);
    argomenti = std::move(chiamata->argomenti);
  }
  (void)c::e_comando(nome);
  (void)parvex::json_compatto(argomenti);
  for (const bool payload_byte : {false, true}) {
    c::Argomenti a(nome, argomenti, payload_byte);
    std::size_t k = ordine;
    for (const char* chiave : CHIAVI) {
      switch (k++ % 4) {
        case 0: (void)a.testo(chiave); break;
        case 1: (void)a.testo_opzionale(chiave); break;
        case 2: (void)a.si_no(chiave); break;
        default: (void)a.lista_testi(chiave); break;
      }
    }
    (void)c::genere_json(argomenti);
    if (a.rifiuto()) (void)a.rifiuto()->size();
  }
  // Each accessor alone on each key, so that no refusal hides the rest.
  for (const char* chiave : CHIAVI) {
    c::Argomenti t(nome, argomenti, false), o(nome, argomenti, false), s(nome, argomenti, false),
        l(nome, argomenti, false);
    (void)t.testo(chiave);
    (void)o.testo_opzionale(chiave);
    (void)s.si_no(chiave);
    (void)l.lista_testi(chiave);
  }
  return 0;
}
