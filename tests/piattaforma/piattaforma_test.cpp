#include "piattaforma/piattaforma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/programma.h"
#include "piattaforma/reparse.h"
#include "supporto/cartella_temporanea.h"

namespace parvex::piattaforma {
namespace {

TEST(File, ScritturaLetturaEsclusivo) {
  test::CartellaTemporanea t;
  const auto p = t.percorso() / "a.bin";
  {
    auto f = File::apri(p, File::Modo::crea_esclusivo);
    ASSERT_TRUE(f.ok()) << f.errore();
    ASSERT_TRUE(f->scrivi("ciao", 4).ok());
    ASSERT_TRUE(f->chiudi().ok());
  }
  EXPECT_FALSE(File::apri(p, File::Modo::crea_esclusivo).ok()) << "il nome è già preso";
  auto testo = leggi_file(p);
  ASSERT_TRUE(testo.ok());
  EXPECT_EQ(*testo, "ciao");
  EXPECT_FALSE(File::apri(t.percorso() / "manca", File::Modo::lettura).ok());
  EXPECT_FALSE(File::apri(t.percorso(), File::Modo::lettura).ok()) << "una cartella non è un file";
}

// A moved file goes on with its new owner: the one it leaves holds none, the
// one it replaces lets its own file go, and neither closes it behind it.
TEST(File, LetturaFinoAUnLimite) {
  test::CartellaTemporanea t;
  const auto p = t.percorso() / "a.bin";
  const struct {
    std::size_t bytes, massimo;
    bool letto;
  } casi[] = {{0, 0, true}, {5, 5, true}, {6, 5, false}, {200000, 131072, false}, {131072, 131072, true}};
  for (const auto& c : casi) {
    ASSERT_TRUE(scrivi_file_atomico(p, std::string(c.bytes, 'x')).ok());
    auto r = leggi_file_fino_a(p, c.massimo);
    EXPECT_EQ(r.ok(), c.letto) << c.bytes << " of " << c.massimo;
    if (r) EXPECT_EQ(r->size(), c.bytes);
    else
      EXPECT_EQ(r.errore(), "file_troppo_grande");
  }
  EXPECT_FALSE(leggi_file_fino_a(t.percorso() / "manca", 10).ok());
}

TEST(File, SpostamentiPassanoIlFileAperto) {
  test::CartellaTemporanea t;
  const auto a = t.percorso() / "a.bin", b = t.percorso() / "b.bin";
  File tenuto;
  EXPECT_FALSE(tenuto.aperto());
  {
    auto fa = File::apri(a, File::Modo::crea_o_tronca, {.bloccato = true});
    auto fb = File::apri(b, File::Modo::crea_o_tronca, {.bloccato = true});
    ASSERT_TRUE(fa.ok()) << fa.errore();
    ASSERT_TRUE(fb.ok()) << fb.errore();
    File mosso(std::move(*fa));
    EXPECT_FALSE(fa->aperto());
    EXPECT_TRUE(mosso.aperto());
    EXPECT_TRUE(bloccato_da_altri(a));
    File& stesso = mosso;
    mosso = std::move(stesso);
    EXPECT_TRUE(mosso.aperto()) << "moved onto itself";
    EXPECT_TRUE(bloccato_da_altri(a));
    mosso = std::move(*fb);
    EXPECT_FALSE(fb->aperto());
    EXPECT_FALSE(bloccato_da_altri(a)) << "the file it held stays open";
    EXPECT_TRUE(bloccato_da_altri(b));
    tenuto = std::move(mosso);
  }
  ASSERT_TRUE(tenuto.aperto());
  EXPECT_TRUE(bloccato_da_altri(b)) << "closed by an owner it left";
  ASSERT_TRUE(tenuto.scrivi("ciao", 4).ok());
  ASSERT_TRUE(tenuto.chiudi().ok());
  EXPECT_FALSE(tenuto.aperto());
  EXPECT_FALSE(bloccato_da_altri(b));
  EXPECT_EQ(*leggi_file(b), "ciao");
}

TEST(File, ElencoConAttributiEDate) {
  test::CartellaTemporanea t;
  std::filesystem::create_directory(t.percorso() / "sotto");
  ASSERT_TRUE(scrivi_file_atomico(t.percorso() / "uno.txt", "12345").ok());
  ASSERT_TRUE(imposta_modificato(t.percorso() / "uno.txt", 1700000000).ok());
  auto voci = elenca_cartella(t.percorso());
  ASSERT_TRUE(voci.ok()) << voci.errore();
  ASSERT_EQ(voci->size(), 2u);
  auto trova = [&](const char* n) {
    return *std::find_if(voci->begin(), voci->end(), [&](const VoceCartella& v) { return v.nome == n; });
  };
  const VoceCartella f = trova("uno.txt"), c = trova("sotto");
  EXPECT_TRUE(f.regolare);
  EXPECT_FALSE(f.cartella);
  EXPECT_EQ(f.dimensione, 5u);
  EXPECT_EQ(f.modificato, 1700000000u);
  EXPECT_TRUE(c.cartella);
  EXPECT_FALSE(c.collegamento);
  auto a = attributi(t.percorso() / "uno.txt");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->modificato, 1700000000u);
  EXPECT_FALSE(elenca_cartella(t.percorso() / "uno.txt").ok());
}

// The listing that may leave a regular file's look to its open gives the
// same entries as the whole one, every one but a regular file looked at;
// the open then gives the look left out.
TEST(File, ElencoDeiTipiEAspettoAllApertura) {
  test::CartellaTemporanea t;
  std::filesystem::create_directory(t.percorso() / "sotto");
  ASSERT_TRUE(scrivi_file_atomico(t.percorso() / "uno.txt", "12345").ok());
  ASSERT_TRUE(imposta_modificato(t.percorso() / "uno.txt", 1700000000).ok());
  // A folder link where the file system makes one (wine's does not).
  const bool giunto = crea_collegamento_cartella(t.percorso() / "giunto", t.percorso() / "sotto").ok();
  auto cartella = Cartella::apri_per_elenco(t.percorso());
  ASSERT_TRUE(cartella.ok()) << cartella.errore();
  auto tutte = cartella->elenca();
  auto tipi = cartella->elenca_tipi();
  ASSERT_TRUE(tutte.ok() && tipi.ok());
  ASSERT_EQ(tipi->size(), giunto ? 3u : 2u);
  ASSERT_EQ(tipi->size(), tutte->size());
  for (std::size_t i = 0; i < tipi->size(); ++i) {
    const VoceCartella &a = (*tutte)[i], &b = (*tipi)[i];
    SCOPED_TRACE(testo_percorso(a.nome));
    EXPECT_EQ(a.nome, b.nome);
    EXPECT_EQ(a.cartella, b.cartella);
    EXPECT_EQ(a.collegamento, b.collegamento);
    EXPECT_EQ(a.tag_reparse, b.tag_reparse);
    EXPECT_EQ(a.regolare, b.regolare);
    EXPECT_TRUE(a.guardata);
    if (!b.regolare || b.collegamento) {
      EXPECT_TRUE(b.guardata);
    }
    if (b.guardata) {
      EXPECT_EQ(a.dimensione, b.dimensione);
      EXPECT_EQ(a.modificato, b.modificato);
    }
  }
  File::Opzioni opzioni;
  File::Opzioni::Aspetto aspetto;
  opzioni.aspetto = &aspetto;
  auto f = cartella->apri_file("uno.txt", File::Modo::lettura, opzioni);
  ASSERT_TRUE(f.ok()) << f.errore();
  EXPECT_EQ(aspetto.dimensione, 5u);
  EXPECT_EQ(aspetto.modificato, 1700000000u);
}

TEST(Testo, PercorsoAndataERitorno) {
  const std::string s = "cartella/perch\xC3\xA9";
  EXPECT_EQ(testo_percorso(percorso_da_testo(s)), s);
}

TEST(Ambiente, VariabiliImpostateERimosse) {
  imposta_variabile("PARVEX_PROVA", "valore è");
  EXPECT_EQ(variabile("PARVEX_PROVA"), "valore è");
  imposta_variabile("PARVEX_PROVA", std::nullopt);
  EXPECT_FALSE(variabile("PARVEX_PROVA").has_value());
  const auto vecchia = variabile("LOCALAPPDATA");
  imposta_variabile("LOCALAPPDATA", "/da/qualche/parte");
  EXPECT_EQ(cartella_dati_locali(), percorso_da_testo("/da/qualche/parte"));
  imposta_variabile("LOCALAPPDATA", vecchia);
}

TEST(Casuale, RiempieIlBuffer) {
  std::uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(byte_casuali(a).ok());
  ASSERT_TRUE(byte_casuali(b).ok());
  EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));
}

// Junction buffers are parsed where junctions cannot be made.
TEST(Reparse, JunctionAndataERitorno) {
  const std::u16string d = u"C:\\work\\città";
  const auto buf = buffer_junction(d);
  auto letto = interpreta_reparse(buf);
  ASSERT_TRUE(letto.ok()) << letto.errore();
  EXPECT_EQ(letto->tag, TAG_MOUNT_POINT);
  EXPECT_EQ(letto->nome_sostituto, u"\\??\\C:\\work\\città");
  EXPECT_EQ(destinazione_reparse(*letto), d);
}

TEST(Reparse, SostitutoSenzaNomeStampa) {
  DatiReparse d;
  d.nome_sostituto = u"\\??\\D:\\dati";
  EXPECT_EQ(destinazione_reparse(d), u"D:\\dati");
  d.nome_sostituto = u"\\??\\UNC\\server\\share";
  EXPECT_EQ(destinazione_reparse(d), u"\\\\server\\share");
}

TEST(Reparse, BufferRovinatiRifiutati) {
  auto buf = buffer_junction(u"C:\\x");
  EXPECT_FALSE(interpreta_reparse(std::span(buf).first(6)).ok());
  EXPECT_FALSE(interpreta_reparse(std::span(buf).first(buf.size() - 2)).ok());
  auto storto = buf;
  storto[10] = 0xFF;  // substitute length beyond the data
  EXPECT_FALSE(interpreta_reparse(storto).ok());
  // A reparse point of another kind carries no names but is not an error.
  std::vector<std::uint8_t> altro = {0x17, 0, 0, 0x80, 0, 0, 0, 0};
  auto r = interpreta_reparse(altro);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tag, 0x80000017u);
}

TEST(Processi, ArgomentiUnoAUnoEUsciteSeparate) {
  auto prog = trova_in_path(sistema_windows() ? "cmd" : "sh");
  ASSERT_TRUE(prog.has_value());
  if (sistema_windows()) GTEST_SKIP() << "the POSIX shell drives this case";
  auto r = esegui_processo(*prog, {"-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "x", "a b", "it's; rm -rf /", "$HOME"});
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->codice, 3);
  EXPECT_EQ(r->uscita, "a b|it's; rm -rf /|$HOME|");
  EXPECT_EQ(r->errori, "err\n");
}

TEST(Processi, UscitaGrandeSenzaStallo) {
  if (sistema_windows()) GTEST_SKIP();
  auto sh = trova_in_path("sh");
  ASSERT_TRUE(sh);
  // Both pipes well past their buffer size at once.
  auto r = esegui_processo(*sh, {"-c", "head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uscita.size(), 3000000u);
  EXPECT_EQ(r->errori.size(), 3000000u);
}

TEST(Processi, AmbienteECartella) {
  if (sistema_windows()) GTEST_SKIP();
  test::CartellaTemporanea t;
  auto sh = trova_in_path("sh");
  OpzioniProcesso o;
  o.cartella = t.percorso();
  o.ambiente = {{"PARVEX_X", "1"}, {"HOME", std::nullopt}};
  auto r = esegui_processo(*sh, {"-c", "echo \"$PARVEX_X:${HOME-niente}:$(pwd)\""}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uscita, "1:niente:" + testo_percorso(t.percorso()) + "\n");
  EXPECT_FALSE(esegui_processo(t.percorso() / "non-esiste", {}).ok());
}

// Threads that take a table of handles of their own while children are
// started with pipes: none may keep a copy of a pipe's write end, which
// would hold the child's output open until that thread ends (here: after
// every run, so a run would end only at its limit).
TEST(Processi, TabelleProprieNonTengonoITubiDeiFigli) {
  if (sistema_windows()) GTEST_SKIP();
  auto sh = trova_in_path("sh");
  ASSERT_TRUE(sh);
  std::mutex m;
  std::condition_variable cv;
  bool via = false;
  std::atomic<bool> fine{false}, propria{true};
  std::vector<std::thread> tenitori;  // made and joined by `lanciatore` alone
  std::thread lanciatore([&] {
    while (!fine.load() && tenitori.size() < 400) {
      tenitori.emplace_back([&] {
        if (!tabella_maniglie_propria()) propria = false;
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return via; });
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  OpzioniProcesso o;
  o.limite = std::chrono::seconds(20);
  std::vector<std::string> esiti;
  for (int i = 0; i < 60; ++i) {
    auto r = esegui_processo(*sh, {"-c", "echo x"}, o);
    esiti.push_back(r ? r->uscita : r.errore());
  }
  fine = true;
  {
    std::lock_guard<std::mutex> l(m);
    via = true;
  }
  cv.notify_all();
  lanciatore.join();
  for (auto& t : tenitori) t.join();
  if (!propria) GTEST_SKIP() << "no table of handles of a thread's own here";
  EXPECT_EQ(std::count(esiti.begin(), esiti.end(), "x\n"), 60) << esiti.back();
}

// The child below runs the one case it is named, whatever share of the
// cases the run that starts it was given (GoogleTest's sharding, which the
// Windows suite uses, would otherwise leave it nothing to run in every
// share but the first).
void senza_suddivisione(OpzioniProcesso& o) {
  o.ambiente.emplace_back("GTEST_TOTAL_SHARDS", std::nullopt);
  o.ambiente.emplace_back("GTEST_SHARD_INDEX", std::nullopt);
}

// Not a case of its own: the child that the bounded runs below start, this
// very program again. With PARVEX_FIGLIO_NIPOTE it starts one more child
// like itself and waits for it; that one holds the lock of the file named
// by PARVEX_FIGLIO_BLOCCO. Either waits for ever.
TEST(Processi, FiglioSenzaFine) {
  const auto blocco = variabile("PARVEX_FIGLIO_BLOCCO");
  if (!blocco) GTEST_SKIP() << "started only by the bounded runs";
  std::optional<File> tenuto;
  if (variabile("PARVEX_FIGLIO_NIPOTE")) {
    OpzioniProcesso o;
    o.ambiente = {{"PARVEX_FIGLIO_NIPOTE", std::nullopt}};
    (void)esegui_processo(*percorso_eseguibile(), {"--gtest_filter=Processi.FiglioSenzaFine"}, o);
  } else if (!blocco->empty()) {
    auto f = File::apri(percorso_da_testo(*blocco), File::Modo::crea_o_tronca, {.bloccato = true});
    if (f) tenuto = std::move(*f);
  }
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A bounded run of a child that never ends fails with its own error.
TEST(Processi, OltreIlLimiteIlFiglioFinisce) {
  auto io = percorso_eseguibile();
  ASSERT_TRUE(io.ok());
  OpzioniProcesso o;
  o.ambiente = {{"PARVEX_FIGLIO_BLOCCO", ""}};
  senza_suddivisione(o);
  o.limite = std::chrono::milliseconds(300);
  auto r = esegui_processo(*io, {"--gtest_filter=Processi.FiglioSenzaFine"}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "processo_scaduto");
}

// A run asked to stop ends its child and every process the child started:
// the lock the grandchild holds is let go.
TEST(Processi, InterrottoFinisceConTuttoCioCheHaAvviato) {
  test::CartellaTemporanea t;
  const fs::path blocco = t.percorso() / "blocco";
  auto io = percorso_eseguibile();
  ASSERT_TRUE(io.ok());
  OpzioniProcesso o;
  o.ambiente = {{"PARVEX_FIGLIO_BLOCCO", testo_percorso(blocco)}, {"PARVEX_FIGLIO_NIPOTE", "1"}};
  senza_suddivisione(o);
  o.interrompi = [&] { return bloccato_da_altri(blocco); };
  auto r = esegui_processo(*io, {"--gtest_filter=Processi.FiglioSenzaFine"}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "processo_interrotto");
  // The system lets the lock go as the grandchild ends; far longer than
  // that ever takes.
  const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (bloccato_da_altri(blocco) && std::chrono::steady_clock::now() < fine)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bloccato_da_altri(blocco)) << "the grandchild outlived the run";
}

}  // namespace
}  // namespace parvex::piattaforma
