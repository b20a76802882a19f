// The times of restored files as the system keeps them: the last access
// takes the entry's modification time along with the last write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "import/aiuti_import.h"
#include "import/ripristino.h"

namespace parvex::test {
namespace {

using TempiRipristinati = ProvaImport;

TEST_F(TempiRipristinati, UltimoAccessoComeUltimaScrittura) {
  ManifestoLetto m = manifesto();
  // A small file, one large enough to be written on its own, and one whose
  // header time is 0 (written as 1).
  const std::string grande((3 << 20) + 17, 'g');
  const auto p = archivio("a.tar.gz", CostruttoreTar()
                                          .manifesto(testo_manifesto(m))
                                          .file("dati/app/piccolo.txt", "p", 1600000000)
                                          .file("dati/app/grande.bin", grande, 1500000000)
                                          .file("dati/app/zero.txt", "z", 0));
  auto ctx = avanzamento_muto();
  auto r = import::ripristina_archivio(p, "", dest(), {}, ctx);
  ASSERT_TRUE(r.ok()) << r.errore();
  for (const auto& [nome, atteso] : std::vector<std::pair<std::string, time_t>>{
           {"piccolo.txt", 1600000000}, {"grande.bin", 1500000000}, {"zero.txt", 1}}) {
    // Looked at before anything reads the file, which could move its access time.
    struct stat st{};
    ASSERT_EQ(::stat((dest() / "app" / nome).c_str(), &st), 0) << nome;
    EXPECT_EQ(st.st_mtim.tv_sec, atteso) << nome;
    EXPECT_EQ(st.st_atim.tv_sec, atteso) << nome;
  }
}

}  // namespace
}  // namespace parvex::test
