/*
 * Pins how Argomenti reads a command line by position: a single value is the argument after the
 * option's first occurrence, and a list is the whole rest of the line. A list option therefore
 * belongs last.
 */
#include "riga_comando/opzioni.h"

#include <gtest/gtest.h>

namespace parvex::riga_comando {
namespace {

using V = std::vector<std::string>;

TEST(Opzioni, ValoreListaEFlag) {
  const Argomenti a(V{"parvex", "--esporta", "D", "--radici", "A", "--nome", "N"});
  EXPECT_EQ(a.valore("--esporta"), "D");
  EXPECT_EQ(a.valore("--nome"), "N");
  // A list option takes everything after it, options included.
  EXPECT_EQ(a.lista("--radici"), (V{"A", "--nome", "N"}));
  EXPECT_TRUE(a.presente("--nome"));
  EXPECT_FALSE(a.presente("--NOME")) << "options are case-sensitive";
  EXPECT_FALSE(a.valore("--password").has_value());
}

TEST(Opzioni, ValoreDopoLUltimoEdOpzioneComeValore) {
  const Argomenti a(V{"parvex", "--esporta", "--radici", "A"});
  // The value is whatever follows, another option included.
  EXPECT_EQ(a.valore("--esporta"), "--radici");
  EXPECT_EQ(a.lista("--radici"), V{"A"});
  const Argomenti b(V{"parvex", "--radici", "A", "--in"});
  // --in ends the line, so valore is empty and valore_o falls back to its default.
  EXPECT_FALSE(b.valore("--in").has_value());
  EXPECT_EQ(b.valore_o("--in", "."), ".");
}

TEST(Opzioni, SoloLaPrimaOccorrenzaConta) {
  const Argomenti a(V{"parvex", "--nome", "uno", "--nome", "due", "--scan", "x", "--scan", "y"});
  EXPECT_EQ(a.valore("--nome"), "uno");
  EXPECT_EQ(a.lista("--scan"), (V{"x", "--scan", "y"}));
}

TEST(Opzioni, PrimaFraPiuOpzioni) {
  const Argomenti a(V{"parvex", "--importa", "a.age", "--ispeziona", "b.age"});
  // The order on the command line decides, not the order asked for: --importa wins though
  // --ispeziona heads the list.
  EXPECT_EQ(a.prima_fra({"--ispeziona", "--importa"}), "--importa");
  EXPECT_FALSE(a.prima_fra({"--scan", "--esterni"}).has_value());
}

}  // namespace
}  // namespace parvex::riga_comando
