/*
 * Checks the compressed page table and the context built around it. Paths go through servi_pagina,
 * which finds the entry, unpacks it and returns body and type, or nothing. The same checks run on
 * the program's own table and on a small test table whose source files are known, so sizes, types
 * and whole contents can be compared. The last test hands the table to costruisci_contesto and
 * checks the product values, window settings and default icon that come back.
 */
#include "finestra/pagine.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>

#include "finestra/contesto.h"
#include "supporto/file_prova.h"

namespace parvex::finestra {
// Declared outside the unnamed namespace: inside it the name would have internal linkage and would
// not refer to the definition in another source file.
std::span<const FilePagina> tabella_pagine_prova();

namespace {

TEST(TabellaPagine, OgniFileSiDecomprimeAllaSuaDimensione) {
  for (const auto tabella : {tabella_pagine(), tabella_pagine_prova()}) {
    // An empty table would skip the inner loop and pass without checking anything.
    ASSERT_FALSE(tabella.empty());
    for (const auto& f : tabella) {
      const auto s = servi_pagina(tabella, f.percorso);
      ASSERT_TRUE(s.has_value()) << f.percorso;
      EXPECT_EQ(s->corpo.size(), f.dimensione) << f.percorso;
      EXPECT_EQ(s->tipo, tipo_contenuto(f.percorso));
      // Packing can lengthen tiny files, hence the margin: a 10-byte file may take up to 73 bytes.
      EXPECT_LT(f.compressi.size(), f.dimensione + 64) << f.percorso;
    }
  }
}

TEST(TabellaPagine, IlDocumentoNominaSoloFileDellaTabella) {
  const auto tabella = tabella_pagine();
  const auto doc = servi_pagina(tabella, "/index.html");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->tipo, "text/html");
  // Group 1 captures only double-quoted values that start with a slash. The "re" delimiter is
  // needed because the pattern itself contains the )" that would end a plain raw string.
  const std::regex rif(R"re((?:src|href)="(/[^"]*)")re");
  int trovati = 0;
  for (std::sregex_iterator i(doc->corpo.begin(), doc->corpo.end(), rif), fine; i != fine; ++i, ++trovati)
    EXPECT_TRUE(servi_pagina(tabella, (*i)[1].str()).has_value()) << (*i)[1].str();
  // A pattern that matched nothing would otherwise pass the loop unnoticed.
  EXPECT_GE(trovati, 2);  // the script and the style sheet
}

TEST(TabellaPagine, ContenutoTipiEPercorsiAssenti) {
  const auto t = tabella_pagine_prova();
  const auto doc = servi_pagina(t, "/index.html");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->corpo, parvex::test::leggi_testo(PARVEX_SORGENTE "/tests/finestra/pagina_prova/index.html"));
  EXPECT_EQ(servi_pagina(t, "/")->corpo, doc->corpo);
  EXPECT_EQ(servi_pagina(t, "/assets/prova.js")->tipo, "text/javascript");
  EXPECT_EQ(servi_pagina(t, "/assets/prova.css")->tipo, "text/css");
  EXPECT_EQ(servi_pagina(t, "/assets/prova.ttf")->tipo, "font/ttf");
  // Paths match exactly, by case and without dropping a query or resolving "..". The empty path is
  // absent, while "/" serves the document.
  for (const char* p : {"", "index.html", "/INDEX.HTML", "/assets/", "/../index.html", "/assets/prova.js/",
                        "/index.html?x=1", "/nonce"})
    EXPECT_FALSE(servi_pagina(t, p).has_value()) << p;
}

TEST(TabellaPagine, TipiDiContenuto) {
  // The ending alone does not decide: "/a/x-1.js" is a script, but a bare ".js" gets the fallback
  // type.
  const struct {
    const char* nome;
    const char* tipo;
  } casi[] = {{"/index.html", "text/html"}, {"/a/x-1.js", "text/javascript"}, {"/a.css", "text/css"},
              {"/f.ttf", "font/ttf"},       {"/f.woff2", "font/woff2"},       {"/e.svg", "image/svg+xml"},
              {"/i.png", "image/png"},      {"/x.bin", "application/octet-stream"}, {".js", "application/octet-stream"}};
  for (const auto& c : casi) EXPECT_EQ(tipo_contenuto(c.nome), c.tipo) << c.nome;
}

TEST(TabellaPagine, FileCorrottoNonServito) {
  // The path exists, but these 5 bytes do not unpack to the declared 10, so the lookup must yield
  // nothing.
  static const std::uint8_t rotti[] = {1, 2, 3, 4, 5};
  const FilePagina t[] = {{"/x.js", "text/javascript", rotti, 10}};
  EXPECT_FALSE(servi_pagina(t, "/x.js").has_value());
}

TEST(Contesto, ValoriDellaBuild) {
  const auto c = costruisci_contesto(tabella_pagine());
  EXPECT_EQ(c.nome_prodotto, "Parvex ZN");
  EXPECT_EQ(c.versione, "1.1.1");
  EXPECT_EQ(c.identificativo, "com.meldrin.parvex");
  EXPECT_EQ(c.finestra.etichetta, "main");
  EXPECT_EQ(c.finestra.pagina, "index.html");
  EXPECT_EQ(c.finestra.titolo, "Parvex ZN");
  EXPECT_EQ(std::make_pair(c.finestra.larghezza, c.finestra.altezza), std::make_pair(1000, 760));
  EXPECT_EQ(std::make_pair(c.finestra.larghezza_minima, c.finestra.altezza_minima), std::make_pair(420, 380));
  EXPECT_FALSE(c.finestra.visibile);
  EXPECT_FALSE(c.finestra.centrata);
  EXPECT_EQ(c.pacchetto.nome_pacchetto, "parvex");
  EXPECT_EQ(c.pacchetto.autori, "Meldrinova");
  // Equal pointers show that the context refers to the table it was given, not to a copy.
  EXPECT_EQ(c.pagine.data(), tabella_pagine().data());
  // The default icon: 32 x 32 RGBA, fully opaque, the background colour in
  // its corner and white somewhere inside.
  ASSERT_EQ(c.icona_rgba.size(), 4096u);
  bool opaca = true, bianco = false;
  // Four bytes per pixel, 1024 pixels; the flags gather the result so a bad icon gives one
  // failure, not hundreds.
  for (std::size_t i = 0; i < 4096; i += 4) {
    opaca = opaca && c.icona_rgba[i + 3] == 255;
    bianco = bianco || (c.icona_rgba[i] > 240 && c.icona_rgba[i + 1] > 240 && c.icona_rgba[i + 2] > 240);
  }
  EXPECT_TRUE(opaca);
  EXPECT_TRUE(bianco);
  EXPECT_EQ(c.icona_rgba[0], 0x0f);
  EXPECT_EQ(c.icona_rgba[1], 0x12);
  EXPECT_EQ(c.icona_rgba[2], 0x16);
}

}  // namespace
}  // namespace parvex::finestra
