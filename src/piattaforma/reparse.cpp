/*
 * Converts between raw reparse-point bytes and UTF-16 names, with no system calls. Reading goes
 * through interpreta_reparse, whose result destinazione_reparse turns into a path; buffer_junction
 * goes the other way and lays out a mount point that interpreta_reparse can read back. All share
 * the little-endian helpers, which check no bounds, so callers must establish the size first.
 */
#include "piattaforma/reparse.h"

#include <cstring>

#include "piattaforma/piattaforma.h"

namespace parvex::piattaforma {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint32_t>(u16(b, o)) | (static_cast<std::uint32_t>(u16(b, o + 2)) << 16);
}
void metti16(std::vector<std::uint8_t>& b, std::size_t o, std::uint16_t v) {
  b[o] = static_cast<std::uint8_t>(v);
  b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}
void metti32(std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
  metti16(b, o, static_cast<std::uint16_t>(v));
  metti16(b, o + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

Risultato<DatiReparse> interpreta_reparse(std::span<const std::uint8_t> b) {
  // Header: tag (4), data length (2), reserved (2).
  if (b.size() < 8) return errore("reparse_non_valido", "buffer troppo corto");
  DatiReparse d;
  d.tag = u32(b, 0);
  const std::size_t lunghezza = u16(b, 4);
  // Bytes beyond the declared length are tolerated, but names may not reach into them.
  if (8 + lunghezza > b.size()) return errore("reparse_non_valido", "lunghezza oltre il buffer");
  std::size_t inizio_nomi;
  if (d.tag == TAG_MOUNT_POINT) {
    inizio_nomi = 8 + 8;
  } else if (d.tag == TAG_SYMLINK) {
    inizio_nomi = 8 + 12;  // one more field: Flags
  } else {
    // Still a success: the tag is set and both names stay empty.
    return d;  // other reparse points carry no names the program reads
  }
  // Guarantees that the four name fields, bytes 8 to 15, lie inside the data before they are read.
  if (lunghezza < inizio_nomi - 8) return errore("reparse_non_valido", "dati troppo corti");
  const std::size_t so = u16(b, 8), sl = u16(b, 10), po = u16(b, 12), pl = u16(b, 14);
  const std::size_t fine = 8 + lunghezza;
  // Offsets and lengths are in bytes, counted from inizio_nomi; odd ones would split a UTF-16
  // unit. For a junction, offset 18 and length 8 cover bytes 34 to 41.
  auto nome = [&](std::size_t off, std::size_t len, std::u16string& out) -> bool {
    if (off % 2 || len % 2) return false;
    const std::size_t a = inizio_nomi + off;
    if (a + len > fine) return false;
    out.resize(len / 2);
    for (std::size_t i = 0; i < len / 2; ++i) out[i] = static_cast<char16_t>(u16(b, a + 2 * i));
    return true;
  };
  if (!nome(so, sl, d.nome_sostituto) || !nome(po, pl, d.nome_stampa))
    return errore("reparse_non_valido", "nomi fuori dai dati");
  return d;
}

std::u16string destinazione_reparse(const DatiReparse& d) {
  if (!d.nome_stampa.empty()) return d.nome_stampa;
  std::u16string s = d.nome_sostituto;
  // Tested before the shorter prefix, which also matches and would leave "UNC\srv\dir" instead of
  // "\\srv\dir".
  if (s.rfind(u"\\??\\UNC\\", 0) == 0) return u"\\\\" + s.substr(8);
  if (s.rfind(u"\\??\\", 0) == 0) return s.substr(4);
  return s;
}

std::vector<std::uint8_t> buffer_junction(const std::u16string& destinazione) {
  const std::u16string sostituto = u"\\??\\" + destinazione;
  const std::size_t sl = sostituto.size() * 2, pl = destinazione.size() * 2;
  // Path buffer: substitute name, NUL, print name, NUL.
  const std::size_t percorsi = sl + 2 + pl + 2;
  const std::size_t lunghezza = 8 + percorsi;
  // Zero filling supplies the reserved field and both NULs. For C:\a, sl is 16, pl 8, lunghezza 36
  // and the buffer 44 bytes.
  std::vector<std::uint8_t> b(8 + lunghezza, 0);
  metti32(b, 0, TAG_MOUNT_POINT);
  metti16(b, 4, static_cast<std::uint16_t>(lunghezza));
  metti16(b, 8, 0);
  metti16(b, 10, static_cast<std::uint16_t>(sl));
  // The print name starts after the substitute's NUL, which sl leaves out.
  metti16(b, 12, static_cast<std::uint16_t>(sl + 2));
  metti16(b, 14, static_cast<std::uint16_t>(pl));
  for (std::size_t i = 0; i < sostituto.size(); ++i) metti16(b, 16 + 2 * i, sostituto[i]);
  for (std::size_t i = 0; i < destinazione.size(); ++i)
    metti16(b, 16 + sl + 2 + 2 * i, destinazione[i]);
  return b;
}

}  // namespace parvex::piattaforma
