// Windows implementation of the file-system part of the platform layer.
// Links are handled through Win32 calls only: mingw's std::filesystem does
// not see junctions and would walk into (or delete through) them.

#include "piattaforma/windows/win.h"

#include <winioctl.h>

#include <string>
#include <vector>

#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/piattaforma.h"
#include "piattaforma/reparse.h"

namespace parvex::piattaforma {
namespace {

using win::stretta;

// Every open in this file shares read, write and delete, so an open handle does not stop others
// from opening, renaming or deleting the file. Keeping others out is left to the byte-range locks
// further down.
constexpr DWORD CONDIVISIONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns one entry of a folder listing into a VoceCartella without opening the file. attributi()
// fills the same fields from a handle, so a change to what a field means has to be made in both.
VoceCartella da_ricerca(const WIN32_FIND_DATAW& d) {
  VoceCartella v;
  v.nome = fs::path(d.cFileName);
  v.collegamento = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The search puts the reparse tag in dwReserved0 when the reparse attribute is set; without it
  // the field has no defined meaning, so 0 is stored.
  v.tag_reparse = v.collegamento ? d.dwReserved0 : 0;
  v.cartella = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  v.regolare = !v.cartella && !(d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  // The cast to 64 bits has to come before the shift, as the high half is a 32-bit value. High 1
  // and low 5 give 4294967296 + 5 = 4294967301.
  v.dimensione = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  if (v.cartella) v.dimensione = 0;
  v.modificato = win::secondi_da_filetime(d.ftLastWriteTime);
  return v;
}

// Opens the entry itself: a link is opened as a link, not as its target, and the backup flag is
// what lets CreateFileW open a folder. Failure is INVALID_HANDLE_VALUE, not null, and the caller
// closes the handle.
HANDLE apri_senza_seguire(const fs::path& p, DWORD accesso) {
  return CreateFileW(win::esteso(p).c_str(), accesso, CONDIVISIONE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Gives the whole listing or an error, not a partial list. The entries come in the order the file
// system returns them, with no sorting here.
Risultato<std::vector<VoceCartella>> elenca_cartella(const fs::path& cartella) {
  if (percorso_con_nul(cartella)) return errore("cartella_illeggibile", PERCORSO_CON_NUL);
  const fs::path modello = cartella / L"*";
  WIN32_FIND_DATAW d;
  // The basic level leaves out the short 8.3 names, which da_ricerca does not read, and the large
  // fetch asks for bigger batches per query.
  HANDLE h = FindFirstFileExW(win::esteso(modello).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // The folder was reached but nothing matched, as in the root of an empty volume, which has no
    // "." entry: an empty list, not an error. A folder that does not exist gives a path-not-found
    // code and goes on to the error below.
    if (e == ERROR_FILE_NOT_FOUND) return std::vector<VoceCartella>{};
    return errore("cartella_illeggibile", win::testo_errore(e));
  }
  std::vector<VoceCartella> out;
  do {
    const wchar_t* n = d.cFileName;
    // Drops exactly "." and "..": a name such as ".git" or "..." fails one of the tests and is
    // kept. In a do-while, continue jumps to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    out.push_back(da_ricerca(d));
  } while (FindNextFileW(h, &d));
  // Anything but the end of the listing: what was read is not the whole folder.
  const DWORD fine = GetLastError();
  // The error code is read before this call, which could overwrite it.
  FindClose(h);
  if (fine != ERROR_NO_MORE_FILES) return errore("cartella_illeggibile", win::testo_errore(fine));
  return out;
}

bool interno::stesso_nome(const fs::path& a, const fs::path& b) {
  // The file system's own rule: ordinal, letter case by its upper-case table.
  const std::wstring &x = a.native(), &y = b.native();
  // The lengths are passed explicitly, so no terminator is searched for. A failed comparison
  // returns 0, which is not CSTR_EQUAL, and so counts as different names.
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

// A search for "folder\\*" already goes through a junction or a folder
// link at the folder itself; only the entries it lists are taken as they are.
fs::path partenza_cammino(const fs::path& cartella) { return cartella; }

// Describes the entry at the path itself: for a link, the attributes, size and time are those of
// the link, not of what it points to.
Risultato<VoceCartella> attributi(const fs::path& percorso) {
  if (percorso_con_nul(percorso)) return errore("percorso_illeggibile", PERCORSO_CON_NUL);
  HANDLE h = apri_senza_seguire(percorso, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return errore("percorso_illeggibile", win::ultimo_errore());
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // Two queries on one handle, so both describe the same object even if the path is renamed
  // meanwhile. The first has size and time but no reparse tag, which the second adds.
  const bool ok = GetFileInformationByHandle(h, &info) &&
                  GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
  const DWORD tipo = GetFileType(h);
  CloseHandle(h);
  if (!ok) return errore("percorso_illeggibile", win::ultimo_errore());
  VoceCartella v;
  v.nome = percorso.filename();
  v.collegamento = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  v.tag_reparse = v.collegamento ? tag.ReparseTag : 0;
  v.cartella = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A handle on a device or a pipe is not of disk type, so such a path is neither a folder nor a
  // regular file.
  v.regolare = !v.cartella && tipo == FILE_TYPE_DISK;
  v.dimensione = v.cartella ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  v.modificato = win::secondi_da_filetime(info.ftLastWriteTime);
  return v;
}

// Works on a handle the caller has already opened on the link itself, and leaves it open. The raw
// reparse data are read here, then decoded by interpreta_reparse and destinazione_reparse.
Risultato<fs::path> win::destinazione_collegamento(HANDLE h) {
  // The largest size the system allows for reparse data, so one call is enough and no retry with a
  // bigger buffer is needed.
  std::vector<std::uint8_t> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD n = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
    return errore("collegamento_illeggibile", win::ultimo_errore());
  // Just the n bytes the system filled in are parsed, not the zeros in the rest of the buffer.
  auto dati = interpreta_reparse(std::span<const std::uint8_t>(buf.data(), n));
  if (!dati) return errore("collegamento_illeggibile", dati.errore());
  const std::u16string d = destinazione_reparse(*dati);
  // wchar_t is 16 bits on Windows, so the units are copied one for one, surrogate pairs included.
  return fs::path(std::wstring(d.begin(), d.end()));
}

Risultato<fs::path> leggi_collegamento(const fs::path& collegamento) {
  if (percorso_con_nul(collegamento)) return errore("collegamento_illeggibile", PERCORSO_CON_NUL);
  // No access rights are asked for: reading the reparse data does not need them, so a link whose
  // content may not be read can still be resolved.
  HANDLE h = apri_senza_seguire(collegamento, 0);
  if (h == INVALID_HANDLE_VALUE) return errore("collegamento_illeggibile", win::ultimo_errore());
  auto target = win::destinazione_collegamento(h);
  CloseHandle(h);
  return target;
}

bool collegamenti_relativi() { return false; }

// Makes a junction in two steps: an empty folder, then the reparse data that turn it into a link.
// If the second step fails, the folder is removed again, so that no plain folder is left in the
// link's place.
Esito crea_collegamento_cartella(const fs::path& collegamento, const fs::path& destinazione) {
  if (percorso_con_nul(collegamento) || percorso_con_nul(destinazione))
    return errore("collegamento_non_creabile", PERCORSO_CON_NUL);
  // Fails when the name is already taken, so an existing folder is not turned into a link, and the
  // removals below act on the folder made here.
  if (!CreateDirectoryW(win::esteso(collegamento).c_str(), nullptr))
    return errore("collegamento_non_creabile", win::ultimo_errore());
  HANDLE h = apri_senza_seguire(collegamento, GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) {
    // The message is taken before RemoveDirectoryW, which may change the last error.
    const std::string e = win::ultimo_errore();
    RemoveDirectoryW(win::esteso(collegamento).c_str());
    return errore("collegamento_non_creabile", e);
  }
  const std::wstring& d = destinazione.native();
  std::vector<std::uint8_t> buf = buffer_junction(std::u16string(d.begin(), d.end()));
  DWORD n = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                                  nullptr, 0, &n, nullptr);
  // Saved at once, since CloseHandle and RemoveDirectoryW may replace it. It is meaningful when ok
  // is false, and is used in that case alone.
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) {
    RemoveDirectoryW(win::esteso(collegamento).c_str());
    return errore("collegamento_non_creabile", win::testo_errore(e));
  }
  return {};
}

Esito rimuovi_collegamento(const fs::path& collegamento) {
  if (percorso_con_nul(collegamento)) return errore("non_cancellabile", PERCORSO_CON_NUL);
  // This call does not follow links: it reports the attributes of the link itself, even when its
  // target is gone.
  const DWORD a = GetFileAttributesW(win::esteso(collegamento).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return errore("non_cancellabile", win::ultimo_errore());
  // Without this check an ordinary file, or an empty folder, would be deleted by the calls below.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return errore("non_cancellabile", "non è un collegamento");
  // A folder link goes with RemoveDirectory, which removes the link alone.
  const BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(win::esteso(collegamento).c_str())
                                                 : DeleteFileW(win::esteso(collegamento).c_str());
  if (!ok) return errore("non_cancellabile", win::ultimo_errore());
  return {};
}

Esito imposta_modificato(const fs::path& percorso, std::uint64_t secondi) {
  if (percorso_con_nul(percorso)) return errore("data_non_impostabile", PERCORSO_CON_NUL);
  HANDLE h = apri_senza_seguire(percorso, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return errore("data_non_impostabile", win::ultimo_errore());
  const FILETIME ft = win::filetime_da_secondi(secondi);
  // Null for creation and last access leaves both as they are, unlike File::imposta_modificato,
  // which sets the last access too. On a link, the date changes on the link and not on its target.
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return errore("data_non_impostabile", win::testo_errore(e));
  return {};
}

fs::path percorso_esteso(const fs::path& p) { return fs::path(win::esteso(p)); }

Esito rinomina_sistema(const fs::path& da, const fs::path& a) {
  if (percorso_con_nul(da) || percorso_con_nul(a)) return errore("rinomina_fallita", PERCORSO_CON_NUL);
  // An existing file at the destination is replaced. Copying is not allowed by the flags, so a
  // move to another volume fails instead of becoming a copy and a delete.
  if (!MoveFileExW(win::esteso(da).c_str(), win::esteso(a).c_str(), MOVEFILE_REPLACE_EXISTING))
    return errore("rinomina_fallita", win::ultimo_errore());
  return {};
}

// ------------------------------------------------------------------ File

Risultato<File> File::apri_sistema(const fs::path& percorso, Modo modo, Opzioni opz) {
  if (percorso_con_nul(percorso)) return errore("file_non_apribile", PERCORSO_CON_NUL);
  // The starting values open for writing, create the file if missing and keep its content. They
  // hold for a mode that the switch does not list.
  DWORD accesso = GENERIC_WRITE, disposizione = OPEN_ALWAYS;
  switch (modo) {
    case Modo::lettura: accesso = GENERIC_READ; disposizione = OPEN_EXISTING; break;
    case Modo::crea_esclusivo: disposizione = CREATE_NEW; break;
    case Modo::crea_o_tronca: disposizione = CREATE_ALWAYS; break;
    // Append access without general write access makes the system put each write at the current
    // end of the file, whatever the file pointer says.
    case Modo::aggiunta: accesso = FILE_APPEND_DATA; disposizione = OPEN_ALWAYS; break;
  }
  DWORD flag = FILE_ATTRIBUTE_NORMAL;
  if (modo == Modo::lettura) flag |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (opz.senza_seguire_collegamenti) flag |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(win::esteso(percorso).c_str(), accesso, CONDIVISIONE, nullptr, disposizione, flag, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore("file_non_apribile", win::ultimo_errore());
  // The flag alone makes a link open as itself; this check on the open handle then refuses it.
  // Testing the handle rather than the path leaves no gap in which the path could be swapped.
  if (opz.senza_seguire_collegamenti) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(h);
      return errore("file_non_apribile", "il percorso è un collegamento");
    }
  }
  // Names such as NUL, or a pipe, open without error but are not of disk type.
  if (modo == Modo::lettura && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return errore("file_non_apribile", "non è un file regolare");
  }
  if (opz.bloccato) {
    // The lock, then a look that the file is not being deleted: one that a
    // clean-up took for a leftover between the open and the lock.
    OVERLAPPED ov{};
    FILE_STANDARD_INFO info{};
    // The zeroed OVERLAPPED starts the range at offset 0, and the two MAXDWORD halves carry it
    // over the whole file. A lock held elsewhere fails at once instead of waiting, and the lock
    // lasts as long as the handle.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.DeletePending) {
      const std::string e = win::ultimo_errore();
      CloseHandle(h);
      return errore("file_bloccato", e);
    }
  }
  File f;
  // From here the File owns the handle; each failure path above has closed it already.
  f.maniglia_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

// Deletes the file if nobody holds the lock that apri_sistema takes with opz.bloccato. True means
// the deletion was accepted; a missing file, a link, a folder or a locked file gives false.
bool rimuovi_se_abbandonato(const fs::path& percorso) {
  if (percorso_con_nul(percorso)) return false;
  // DELETE access is needed to mark the file through this handle, so the file that was locked is
  // the one deleted, even if the path changes meanwhile.
  HANDLE h = CreateFileW(win::esteso(percorso).c_str(), GENERIC_READ | DELETE, CONDIVISIONE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  OVERLAPPED ov{};
  bool tolto = false;
  // Marked for deletion while the lock is held; it goes when the handle closes.
  if (GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
    FILE_DISPOSITION_INFO via{};
    via.DeleteFile = TRUE;
    tolto = SetFileInformationByHandle(h, FileDispositionInfo, &via, sizeof via) != 0;
  }
  CloseHandle(h);
  return tolto;
}

// Tests the lock by trying to take it, and gives it back at once on success. False also covers a
// file that cannot be opened, a link and a folder, so it does not prove that the file is free.
bool bloccato_da_altri(const fs::path& percorso) {
  HANDLE h = CreateFileW(win::esteso(percorso).c_str(), GENERIC_READ, CONDIVISIONE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  OVERLAPPED ov{};
  bool bloccato = false;
  if (GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
      UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
    } else {
      // Any other failure of the lock call says nothing about another holder, and counts as not
      // locked.
      bloccato = GetLastError() == ERROR_LOCK_VIOLATION;
    }
  }
  CloseHandle(h);
  return bloccato;
}

Risultato<BloccoCartella> BloccoCartella::prendi_sistema(const fs::path& cartella) {
  // Folders take no byte-range locks: the lock is a mutex named after what
  // identifies the folder on its volume, whatever path reaches it.
  HANDLE d = CreateFileW(win::esteso(cartella).c_str(), FILE_READ_ATTRIBUTES, CONDIVISIONE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (d == INVALID_HANDLE_VALUE) return errore("cartella_non_bloccabile", win::ultimo_errore());
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL letto = GetFileInformationByHandle(d, &info);
  const DWORD e = GetLastError();
  CloseHandle(d);
  if (!letto) return errore("cartella_non_bloccabile", win::testo_errore(e));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return errore("cartella_non_bloccabile", "non è una cartella");
  std::wstring nome = L"Local\\parvex-cartella-";
  // Writes eight digits, highest first, zeros included: 0x2a becomes "0000002a". The fixed width
  // keeps the two halves of the file index from running together ambiguously.
  auto esadecimale = [&](DWORD v) {
    for (int i = 28; i >= 0; i -= 4) nome += L"0123456789abcdef"[(v >> i) & 15];
  };
  esadecimale(info.dwVolumeSerialNumber);
  nome += L'-';
  esadecimale(info.nFileIndexHigh);
  esadecimale(info.nFileIndexLow);
  // Opens the mutex if one with this name exists. FALSE asks for no ownership at creation, so it
  // is gained in one place, the wait below, whoever created it.
  HANDLE m = CreateMutexW(nullptr, FALSE, nome.c_str());
  if (!m) return errore("cartella_non_bloccabile", win::ultimo_errore());
  // A holder that died leaves the mutex abandoned, and so taken by this wait.
  const DWORD w = WaitForSingleObject(m, INFINITE);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    const std::string t = win::ultimo_errore();
    CloseHandle(m);
    return errore("cartella_non_bloccabile", t);
  }
  BloccoCartella b;
  b.maniglia_ = reinterpret_cast<std::intptr_t>(m);
  return b;
}

// A mutex belongs to the thread that waited for it, so this has to run on the thread that took the
// lock. The value -1 means nothing is held and makes a second call harmless.
void BloccoCartella::lascia() {
  if (maniglia_ == -1) return;
  HANDLE m = reinterpret_cast<HANDLE>(maniglia_);
  ReleaseMutex(m);
  CloseHandle(m);
  maniglia_ = -1;
}

Risultato<std::size_t> File::leggi_sistema(void* dati, std::size_t n) {
  DWORD letti = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB: a request of 5 GiB returns
  // 1 GiB or less. Callers have to go on with the count returned, and 0 marks the end of the file.
  const DWORD quanti = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(maniglia_), dati, quanti, &letti, nullptr))
    return errore("lettura_fallita", win::ultimo_errore());
  return static_cast<std::size_t>(letti);
}

Esito File::scrivi_sistema(const void* dati, std::size_t n) {
  const char* p = static_cast<const char*>(dati);
  // Goes on until everything is written, in pieces of at most 1 GiB: 2.5 GiB takes at least three
  // passes. With n at 0 nothing is called and the result is success. On an error, the earlier
  // pieces stay in the file.
  while (n > 0) {
    DWORD scritti = 0;
    const DWORD quanti = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(maniglia_), p, quanti, &scritti, nullptr))
      return errore("scrittura_fallita", win::ultimo_errore());
    p += scritti;
    n -= scritti;
  }
  return {};
}

Esito File::sincronizza() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(maniglia_)))
    return errore("scrittura_fallita", win::ultimo_errore());
  return {};
}

// A time set on the handle stays when the handle is closed: the file system
// does not change it again for writes made through that handle before.
// The last access takes the same time as the last write.
Esito File::imposta_modificato(std::uint64_t secondi) {
  const FILETIME ft = win::filetime_da_secondi(secondi);
  if (!SetFileTime(reinterpret_cast<HANDLE>(maniglia_), nullptr, &ft, &ft))
    return errore("data_non_impostabile", win::ultimo_errore());
  return {};
}

// Windows keeps one permission: the read-only attribute, set when the
// owner may not write (as the C library's chmod does).
Esito File::imposta_permessi(fs::perms permessi) {
  HANDLE h = reinterpret_cast<HANDLE>(maniglia_);
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
    return errore("permessi_non_impostabili", win::ultimo_errore());
  // The owner's write bit alone decides: 0444 sets read-only, 0644 clears it, and the bits of
  // group and others have no effect.
  const bool sola_lettura = (permessi & fs::perms::owner_write) == fs::perms::none;
  DWORD a = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (sola_lettura) a |= FILE_ATTRIBUTE_READONLY;
  if (a == info.FileAttributes) return {};
  // Times of 0 are left as they are.
  FILE_BASIC_INFO nuovo{};
  // Attributes of 0 would mean "leave unchanged", so a file whose one attribute was read-only
  // would stay read-only. NORMAL stands for no attributes at all.
  nuovo.FileAttributes = a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &nuovo, sizeof nuovo))
    return errore("permessi_non_impostabili", win::ultimo_errore());
  return {};
}

namespace {
// The same mask filters both the reading and the setting of attributes, so an attribute added here
// is carried by both.
constexpr DWORD ATTRIBUTI_DA_COPIARE =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
}  // namespace

std::uint32_t File::attributi_da_copiare() {
  FILE_BASIC_INFO info{};
  // A failed query gives the same 0 as a file with none of these attributes, and
  // aggiungi_attributi does nothing with 0.
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(maniglia_), FileBasicInfo, &info, sizeof info)) return 0;
  return info.FileAttributes & ATTRIBUTI_DA_COPIARE;
}

Esito File::aggiungi_attributi(std::uint32_t attributi) {
  // Bits outside the mask, read-only among them, are dropped without an error.
  attributi &= ATTRIBUTI_DA_COPIARE;
  if (attributi == 0) return {};
  HANDLE h = reinterpret_cast<HANDLE>(maniglia_);
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
    return errore("attributi_non_impostabili", win::ultimo_errore());
  // Attributes are added and those present stay, except NORMAL, which is valid only alone: NORMAL
  // with HIDDEN added becomes just HIDDEN.
  const DWORD a = (info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | attributi;
  if (a == info.FileAttributes) return {};
  // Times of 0 are left as they are.
  FILE_BASIC_INFO nuovo{};
  nuovo.FileAttributes = a;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &nuovo, sizeof nuovo))
    return errore("attributi_non_impostabili", win::ultimo_errore());
  return {};
}

// The system has no copy of one open file into another: reads and writes.
Risultato<std::uint64_t> File::copia_sistema(File& da, File& a) { return copia_per_letture(da, a); }

Esito File::chiudi() {
  if (maniglia_ == -1) return {};
  HANDLE h = reinterpret_cast<HANDLE>(maniglia_);
  // Cleared before the close, so that a failed close is not tried again on a handle value the
  // system may have given to something else. A later call finds -1 and succeeds.
  maniglia_ = -1;
  if (!CloseHandle(h)) return errore("scrittura_fallita", win::ultimo_errore());
  return {};
}

}  // namespace parvex::piattaforma
