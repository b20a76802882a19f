/*
 * Checks when progress records reach the receiver and what they carry. A phase record goes out at
 * once, while the records for single items wait until 120 ms have passed since the last one sent.
 * Counters live in the context and are copied into each record, so work can be counted without
 * sending anything. The stop flag is separate, process-wide state.
 */
#include "registro/avanzamento.h"

#include <gtest/gtest.h>

#include <vector>

namespace parvex {
namespace {

using namespace std::chrono_literals;
using Istante = std::chrono::steady_clock::time_point;

// A reporter on a clock the test moves by hand.
struct Banco {
  // Both functions in ctx hold this object's address, so a Banco must not be copied or moved once
  // built.
  Istante ora{};
  std::vector<Avanzamento> ricevuti;
  ContestoAvanzamento ctx{[this](const Avanzamento& a) { ricevuti.push_back(a); },
                          [this] { return ora; }};
};

TEST(Avanzamento, SogliaDei120ms) {
  Banco b;
  segnala_fase(b.ctx, "archiviazione");
  // The two steps add up to exactly 120 ms, which is already enough to send.
  b.ora += 119999999ns;
  segnala_se_e_ora(b.ctx, "archiviazione", "a.txt");
  EXPECT_EQ(b.ricevuti.size(), 1u) << "troppo presto";
  b.ora += 1ns;
  segnala_se_e_ora(b.ctx, "archiviazione", "b.txt");
  ASSERT_EQ(b.ricevuti.size(), 2u);
  EXPECT_EQ(b.ricevuti[1].corrente, "b.txt");
  // The record restarts the interval.
  b.ora += 100ms;
  // This is 220 ms after the phase record but only 100 ms after the last one sent.
  segnala_se_e_ora(b.ctx, "archiviazione", "c.txt");
  EXPECT_EQ(b.ricevuti.size(), 2u);
}

TEST(Avanzamento, FaseSubitoERiportaIContatori) {
  Banco b;
  b.ctx.bytes_totali = 1000;
  b.ctx.file_totali = 7;
  b.ctx.file = 3;
  b.ctx.bytes = 500;
  segnala_avanzamento(b.ctx, "archiviazione", "x", 10, 0);
  b.ora += 1ms;
  segnala_fase(b.ctx, "chiusura");  // a phase record ignores the throttle
  ASSERT_EQ(b.ricevuti.size(), 2u);
  const Avanzamento& f = b.ricevuti[1];
  EXPECT_EQ(f.fase, "chiusura");
  EXPECT_EQ(f.corrente, "");
  // The earlier record had "x" and 10 here; a new phase starts with no current item.
  EXPECT_EQ(f.bytes_file, 0u);
  EXPECT_EQ(json_compatto(json_avanzamento(b.ricevuti[0])),
            "{\"fase\":\"archiviazione\",\"file\":3,\"bytes\":500,\"bytes_totali\":1000,"
            "\"corrente\":\"x\",\"file_totali\":7,\"bytes_file\":10,\"bytes_file_totali\":0,"
            "\"lavoro\":\"\"}");  // the job's identity is the command interface's to fill
}

TEST(Avanzamento, LavoroBreveNonMandaRecordPerElemento) {
  Banco b;
  segnala_fase(b.ctx, "analisi");
  // One hundred steps of 1 ms stay below the 120 ms threshold, so the phase record remains alone.
  for (int i = 0; i < 100; ++i) {
    b.ora += 1ms;
    ++b.ctx.file;
    segnala_se_e_ora(b.ctx, "analisi", "cartella");
  }
  EXPECT_EQ(b.ricevuti.size(), 1u);
}

TEST(Avanzamento, BarraPerFileDa8MiB) {
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes; one byte less gives 0.
  EXPECT_EQ(bytes_file_totali_per(8388607), 0u);
  EXPECT_EQ(bytes_file_totali_per(8388608), 8388608u);
}

TEST(Avanzamento, MutoContaSenzaMandare) {
  ContestoAvanzamento m = avanzamento_muto();
  m.file = 5;
  segnala_fase(m, "analisi");
  segnala_avanzamento(m, "analisi", "x", 0, 0);
  EXPECT_EQ(m.file, 5u);
}

TEST(StopLavoro, RestaImpostatoFinoAllaPulizia) {
  imposta_stop(true);
  EXPECT_TRUE(fermato_richiesto());
  // The flag outlives the test, so it must be cleared for those that follow in the process.
  imposta_stop(false);
  EXPECT_FALSE(fermato_richiesto());
}

}  // namespace
}  // namespace parvex
