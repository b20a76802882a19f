// Windows implementation of Cartella: a handle on the folder, and every
// entry below it opened or made by NtCreateFile with that handle as its root
// directory and FILE_OPEN_REPARSE_POINT, a reparse point refused. Renames go
// through NtSetInformationFile(FileRenameInformation) with the target
// folder's handle as root: SetFileInformationByHandle takes the same
// record, but wine's turns its name into a full path first, which it then
// refuses beside a root ("Invalid parameter"); the NT call is the one both
// take.

#include "piattaforma/windows/win.h"

#include <winioctl.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "piattaforma/cartella_sicura.h"
#include "piattaforma/guasti_interni.h"
#include "piattaforma/percorso_nul.h"
#include "piattaforma/reparse.h"

namespace parvex::piattaforma {

namespace {

// No open through this value shuts other handles out, so a file can be renamed, or marked for
// deletion, while someone holds it. Exclusion between users of a file comes from LockFileEx
// instead.
constexpr ULONG CONDIVISIONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG CLASSE_RINOMINA = 10;      // FileRenameInformation
constexpr ULONG CLASSE_ELIMINAZIONE = 13;  // FileDispositionInformation
constexpr ULONG CLASSE_BASE = 4;           // FileBasicInformation
// What an open with FILE_DIRECTORY_FILE answers when the name is not a folder; sotto_sistema looks
// closer on this status alone.
constexpr NTSTATUS NON_CARTELLA = static_cast<NTSTATUS>(0xC0000103);  // STATUS_NOT_A_DIRECTORY
// The answer to deleting a read-only entry; elimina clears the attribute and tries again on this
// status alone.
constexpr NTSTATUS NON_CANCELLABILE = static_cast<NTSTATUS>(0xC0000121);  // STATUS_CANNOT_DELETE

// The file system refused the name of an entry it was to make or rename to.
bool del_nome(NTSTATUS s) {
  // NTSTATUS is signed and failures have the top bit set, hence the casts here and the tests for s
  // < 0 elsewhere.
  return s == static_cast<NTSTATUS>(0xC0000033)     // STATUS_OBJECT_NAME_INVALID
         || s == static_cast<NTSTATUS>(0xC0000106);  // STATUS_NAME_TOO_LONG
}

// Laid out as the system's rename record, so the order and types of the fields must stay.
// `lunghezza` counts bytes, and `nome` is only the first character of a name that runs on past the
// struct, without a terminator.
struct InfoRinomina {
  BOOLEAN sostituisci;
  HANDLE radice;
  ULONG lunghezza;
  WCHAR nome[1];
};
// Laid out as the system's basic information record; a zeroed one with a single field set changes
// that field alone.
struct InfoBase {
  LARGE_INTEGER creato, accesso, scritto, cambiato;  // 0: unchanged
  ULONG attributi;                                  // 0: unchanged
};

// The NT calls, from ntdll (always loaded).
struct Nt {
  using CreaFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
  using ImpostaInfo = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  using InDos = ULONG(NTAPI*)(NTSTATUS);
  CreaFile crea = nullptr;
  ImpostaInfo imposta = nullptr;
  InDos in_dos = nullptr;
};

// The functions are looked up once, at the first call; the initialisation of a local static is
// thread safe, so any thread may be first.
const Nt& nt() {
  static const Nt n = [] {
    Nt r;
    HMODULE m = GetModuleHandleW(L"ntdll.dll");
    r.crea = reinterpret_cast<Nt::CreaFile>(reinterpret_cast<void*>(GetProcAddress(m, "NtCreateFile")));
    r.imposta = reinterpret_cast<Nt::ImpostaInfo>(reinterpret_cast<void*>(GetProcAddress(m, "NtSetInformationFile")));
    r.in_dos = reinterpret_cast<Nt::InDos>(reinterpret_cast<void*>(GetProcAddress(m, "RtlNtStatusToDosError")));
    return r;
  }();
  return n;
}

// The status is turned into a Win32 error code first, so that NT and Win32 failures get their
// words from the same function. Without the converter the text is that of a general failure.
std::string testo_stato(NTSTATUS s) { return win::testo_errore(nt().in_dos ? nt().in_dos(s) : ERROR_GEN_FAILURE); }

// The objects keep their handle as an integer, with -1 for none, which is also the value of
// INVALID_HANDLE_VALUE.
HANDLE maniglia(std::intptr_t m) { return reinterpret_cast<HANDLE>(m); }

// Opens `nome` relative to the folder `radice`; `informazione` receives
// whether it was made (FILE_CREATED) or opened.
NTSTATUS apri_relativo(HANDLE radice, const fs::path& nome, ACCESS_MASK accesso, ULONG disposizione, ULONG opzioni,
                       HANDLE* h, ULONG_PTR* informazione = nullptr) {
  if (!nt().crea) return static_cast<NTSTATUS>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  const std::wstring& n = nome.native();
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(n.c_str());
  // The length is in bytes and leaves the terminator out: "nota.txt" gives 16. An empty name gives
  // 0 and opens the folder `radice` itself again, which elenca relies on.
  u.Length = static_cast<USHORT>(n.size() * sizeof(wchar_t));
  u.MaximumLength = u.Length;
  OBJECT_ATTRIBUTES oa;
  // With a root handle the name is looked up in that very folder, even if its path has since been
  // renamed or replaced. Case is ignored, as Win32 opens do.
  InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, radice, nullptr);
  IO_STATUS_BLOCK io{};
  *h = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE in the access, so the two are added together
  // here. With them, operations on the handle finish before they return, and no caller has to deal
  // with a pending one.
  const NTSTATUS s = nt().crea(h, accesso | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, CONDIVISIONE,
                               disposizione, opzioni | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (informazione) *informazione = io.Information;
  // A failed open leaves a null handle and nothing to close, so callers return at once on a
  // negative status.
  if (s < 0) *h = nullptr;
  return s;
}

NTSTATUS imposta_info(HANDLE h, void* info, ULONG n, ULONG classe) {
  IO_STATUS_BLOCK io{};
  return nt().imposta(h, &io, info, n, classe);
}

// The failure value has all its bits set, so it would pass for both a folder and a reparse point:
// callers must compare with it before they test a bit.
DWORD attributi_di(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO t{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t)) return INVALID_FILE_ATTRIBUTES;
  return t.FileAttributes;
}

// Marks an open entry for deletion; a read-only one loses the attribute first.
NTSTATUS elimina(HANDLE h) {
  // The handle needs DELETE access, and FILE_WRITE_ATTRIBUTES too for the read-only case. The mark
  // takes effect when the entry's handles are closed, so callers close theirs straight after.
  FILE_DISPOSITION_INFO via{};
  via.DeleteFile = TRUE;
  NTSTATUS s = imposta_info(h, &via, sizeof via, CLASSE_ELIMINAZIONE);
  if (s == NON_CANCELLABILE) {
    InfoBase b{};
    // NORMAL rather than 0, since 0 would leave the attributes as they are, read-only included.
    b.attributi = FILE_ATTRIBUTE_NORMAL;
    // If the attribute cannot be changed, `s` keeps the first refusal, and that is what the caller
    // reports.
    if (imposta_info(h, &b, sizeof b, CLASSE_BASE) >= 0) s = imposta_info(h, &via, sizeof via, CLASSE_ELIMINAZIONE);
  }
  return s;
}

// Describes the entry the handle is on; for a link opened as itself that is the link, not its
// target. On failure `*ok` is false, the entry is empty, and the caller reads the last error
// before any other call.
VoceCartella da_maniglia(HANDLE h, const fs::path& nome, bool* ok) {
  VoceCartella v;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  *ok = GetFileInformationByHandle(h, &info) && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
  if (!*ok) return v;
  v.nome = nome;
  v.collegamento = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The tag has a meaning only for a reparse point, so it is 0 for anything else.
  v.tag_reparse = v.collegamento ? tag.ReparseTag : 0;
  v.cartella = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  v.regolare = !v.cartella && GetFileType(h) == FILE_TYPE_DISK;
  // The size comes in two 32-bit halves, and the high one must be widened before the shift: high 1
  // and low 5 give 4294967301.
  v.dimensione = v.cartella ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  v.modificato = win::secondi_da_filetime(info.ftLastWriteTime);
  return v;
}

}  // namespace

Cartella::~Cartella() {
  if (maniglia_ != -1) CloseHandle(maniglia(maniglia_));
}

Risultato<Cartella> Cartella::apri(const fs::path& percorso) {
  if (percorso.empty() || percorso_con_nul(percorso))
    return errore("cartella_non_apribile", percorso.empty() ? "percorso vuoto" : PERCORSO_CON_NUL);
  // Here, unlike in the opens by name below, a link at `percorso` is followed: the caller's path
  // is the starting point, and links are refused only beneath it. FILE_FLAG_BACKUP_SEMANTICS is
  // what lets CreateFileW open a folder.
  HANDLE h = CreateFileW(win::esteso(percorso).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         CONDIVISIONE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore("cartella_non_apribile", win::ultimo_errore());
  Cartella c;
  // The object takes the handle before the checks, so that its destructor closes it on an error
  // return.
  c.maniglia_ = reinterpret_cast<std::intptr_t>(h);
  c.percorso_ = percorso;
  // The open succeeds on a plain file as well, so the attributes must confirm that this is a
  // folder.
  const DWORD a = attributi_di(h);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
    return errore("cartella_non_apribile", win::testo_errore(ERROR_DIRECTORY));
  return c;
}

// A search for "folder\\*" goes through a junction or a folder link at the
// folder itself, and so does the opening by path.
Risultato<Cartella> Cartella::apri_per_elenco(const fs::path& percorso) { return apri(percorso); }

// Opens the folder `nome` directly below this one, making it if `crea` is set and it is not there.
// `creata` may be null and is written on success only.
Risultato<Cartella> Cartella::sotto_sistema(const fs::path& nome, bool crea, bool* creata) const {
  auto percorso = [&] { return testo_percorso(percorso_ / nome); };
  HANDLE h = nullptr;
  ULONG_PTR info = 0;
  const NTSTATUS s =
      apri_relativo(maniglia(maniglia_), nome, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                    crea ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h, &info);
  if (s < 0) {
    if (s == NON_CARTELLA) {
      // A file, or a link to one.
      HANDLE f = nullptr;
      // Opened again without asking for a folder, only to choose the error: a link to a file gives
      // collegamento_nel_percorso, a plain file non_cartella. If this open fails too, the answer
      // stays non_cartella.
      if (apri_relativo(maniglia(maniglia_), nome, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &f) >= 0) {
        const DWORD a = attributi_di(f);
        CloseHandle(f);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
          return errore("collegamento_nel_percorso", percorso());
      }
      return errore("non_cartella", percorso());
    }
    // A bad name is reported as such only when the folder was to be made; in a plain open it is
    // one more folder that cannot be opened.
    if (crea && del_nome(s)) return errore("nome_non_ammesso", testo_stato(s));
    return errore(crea ? "cartella_non_creabile" : "cartella_non_apribile", testo_stato(s));
  }
  Cartella c;
  c.maniglia_ = reinterpret_cast<std::intptr_t>(h);
  c.percorso_ = percorso_ / nome;
  // FILE_DIRECTORY_FILE lets junctions and folder links through, since they carry the folder
  // attribute too; only this look at the open handle tells them apart.
  const DWORD a = attributi_di(h);
  if (a == INVALID_FILE_ATTRIBUTES) return errore("cartella_non_apribile", win::ultimo_errore());
  // A junction or a folder symbolic link, opened as itself.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return errore("collegamento_nel_percorso", percorso());
  if (creata) *creata = info == FILE_CREATED;
  return c;
}

Risultato<File> Cartella::apri_file_sistema(const fs::path& nome, File::Modo modo, File::Opzioni opz) const {
  // These defaults serve the writing modes, and the switch changes what differs. FILE_OPEN_IF
  // remains for `aggiunta` alone, which opens the file or makes it.
  ACCESS_MASK accesso = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  ULONG disposizione = FILE_OPEN_IF;
  ULONG opzioni = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  switch (modo) {
    case File::Modo::lettura:
      accesso = GENERIC_READ;
      disposizione = FILE_OPEN;
      opzioni |= FILE_SEQUENTIAL_ONLY;
      break;
    // Fails when the name is already taken, even by a link, so success means that this call made
    // the file.
    case File::Modo::crea_esclusivo: disposizione = FILE_CREATE; break;
    case File::Modo::crea_o_tronca: disposizione = FILE_OVERWRITE_IF; break;
    // Append access without the right to write data: the system puts each write at the end of the
    // file, wherever that is by then.
    case File::Modo::aggiunta: accesso = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES; break;
  }
  HANDLE h = nullptr;
  const NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, accesso, disposizione, opzioni, &h);
  if (s < 0) {
    if (modo != File::Modo::lettura && del_nome(s)) return errore("nome_non_ammesso", testo_stato(s));
    return errore("file_non_apribile", testo_stato(s));
  }
  File f;
  f.maniglia_ = reinterpret_cast<std::intptr_t>(h);
  // The open does not follow a link but succeeds on it, so the link has to be recognised on the
  // handle and refused here.
  const DWORD a = attributi_di(h);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return errore("file_non_apribile", "il percorso è un collegamento");
  // A name may also lead to a device or a pipe, where reading could wait without end or have no
  // size.
  if (modo == File::Modo::lettura && GetFileType(h) != FILE_TYPE_DISK)
    return errore("file_non_apribile", "non è un file regolare");
  if (modo == File::Modo::lettura && opz.aspetto) {
    // Size and time asked of the handle alone: the whole-information call
    // also wants the file's name, which a deep file's handle may not give.
    FILE_STANDARD_INFO dimensione{};
    FILE_BASIC_INFO tempi{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &dimensione, sizeof dimensione) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &tempi, sizeof tempi))
      return errore("file_non_apribile", win::ultimo_errore());
    // The same count of 100-nanosecond steps, split into the two halves that the conversion to
    // seconds takes.
    FILETIME scritto{};
    scritto.dwLowDateTime = tempi.LastWriteTime.LowPart;
    scritto.dwHighDateTime = static_cast<DWORD>(tempi.LastWriteTime.HighPart);
    *opz.aspetto = {static_cast<std::uint64_t>(dimensione.EndOfFile.QuadPart), win::secondi_da_filetime(scritto)};
  }
  if (opz.bloccato) {
    // The lock, then a look that the file is not being deleted: one that a
    // clean-up took for a leftover between the open and the lock.
    OVERLAPPED ov{};
    FILE_STANDARD_INFO info{};
    // Offset 0 and the largest length cover the whole file, the same range that
    // rimuovi_se_abbandonato locks, so only one of the two gets it, and neither waits. If the
    // clean-up locks, marks and closes after our open, our lock then succeeds on a file about to
    // vanish: DeletePending catches that.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.DeletePending)
      return errore("file_bloccato", win::ultimo_errore());
  }
  return f;
}

Esito Cartella::rinomina_sistema(const fs::path& da, const Cartella& verso, const fs::path& a) const {
  HANDLE h = nullptr;
  // Renaming needs DELETE access to the entry. A link is opened as itself, so it is the link that
  // moves, not its target.
  NTSTATUS s = apri_relativo(maniglia(maniglia_), da, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("rinomina_fallita", testo_stato(s));
  const std::wstring& n = a.native();
  // The struct already has room for one character and its padding, so the buffer is a little
  // larger than needed. On 64 bits the struct takes 24 bytes and the name starts at 20: "ab" gets
  // 28 bytes and ends at 24.
  std::vector<std::uint8_t> buf(sizeof(InfoRinomina) + n.size() * sizeof(wchar_t));
  auto* r = reinterpret_cast<InfoRinomina*>(buf.data());
  // An existing file of the new name is replaced in the same step, with no moment in which the
  // name is missing.
  r->sostituisci = TRUE;
  // The new name is looked up in the folder held by `verso`, not through its path. A rename cannot
  // cross volumes; stesso_montaggio tells beforehand.
  r->radice = maniglia(verso.maniglia_);
  r->lunghezza = static_cast<ULONG>(n.size() * sizeof(wchar_t));
  std::memcpy(r->nome, n.data(), r->lunghezza);
  s = imposta_info(h, r, static_cast<ULONG>(buf.size()), CLASSE_RINOMINA);
  CloseHandle(h);
  if (s < 0) return errore(del_nome(s) ? "nome_non_ammesso" : "rinomina_fallita", testo_stato(s));
  return {};
}

// Removes a file or a link of any kind, never a real folder. The name must be a single component,
// so that it cannot lead out of this folder.
Esito Cartella::rimuovi(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("non_cancellabile", interno::motivo_nome(nome));
  HANDLE h = nullptr;
  NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("non_cancellabile", testo_stato(s));
  const DWORD a = attributi_di(h);
  // A junction has both attributes and goes on to be deleted as a link, its target untouched; a
  // folder without the reparse attribute stops here.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return errore("non_cancellabile", testo_percorso(percorso_ / nome) + ": non è un file");
  }
  s = elimina(h);
  CloseHandle(h);
  if (s < 0) return errore("non_cancellabile", testo_stato(s));
  return {};
}

// The counterpart of rimuovi: real folders only. Files already fail at the open, links at the
// check of the attributes, and a folder that is not empty at the deletion, which the system
// refuses.
Esito Cartella::rimuovi_cartella(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("non_cancellabile", interno::motivo_nome(nome));
  HANDLE h = nullptr;
  NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("non_cancellabile", testo_stato(s));
  const DWORD a = attributi_di(h);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return errore("non_cancellabile", testo_percorso(percorso_ / nome) + ": non è una cartella");
  }
  s = elimina(h);
  CloseHandle(h);
  if (s < 0) return errore("non_cancellabile", testo_stato(s));
  return {};
}

Esito Cartella::crea_collegamento(const fs::path& nome, const fs::path& destinazione) const {
  if (!interno::nome_componente(nome)) return errore("collegamento_non_creabile", interno::motivo_nome(nome));
  if (percorso_con_nul(destinazione)) return errore("collegamento_non_creabile", PERCORSO_CON_NUL);
  // A new folder, made a junction through its own handle.
  HANDLE h = nullptr;
  // FILE_CREATE fails on a name already taken, so an existing folder is never turned into a
  // junction. DELETE is asked for so that the new folder can be taken away again if the next step
  // fails.
  const NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                                   FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("collegamento_non_creabile", testo_stato(s));
  const std::wstring& d = destinazione.native();
  // wchar_t is 16 bits on Windows, so the copy keeps the text unit by unit.
  std::vector<std::uint8_t> buf = buffer_junction(std::u16string(d.begin(), d.end()));
  DWORD n = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                  &n, nullptr);
  // Kept at once, because the deletion and the close below can change the last error.
  const DWORD e = GetLastError();
  // Takes back the empty folder, so that a failure does not leave an ordinary folder under the
  // link's name. The result is ignored: the error to report is the first one.
  if (!ok) (void)elimina(h);
  CloseHandle(h);
  if (!ok) return errore("collegamento_non_creabile", win::testo_errore(e));
  return {};
}

bool Cartella::stesso_montaggio(const Cartella& altra) const {
  // False also stands for "cannot tell": no handle here, or a failed query below.
  if (maniglia_ == -1 || altra.maniglia_ == -1) return false;
  // A volume mounted in a folder is reached through a reparse point, which
  // no handle here goes through; the volume's serial number tells the rest.
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(maniglia(maniglia_), &a) || !GetFileInformationByHandle(maniglia(altra.maniglia_), &b))
    return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
}

Risultato<VoceCartella> Cartella::attributi(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("percorso_illeggibile", interno::motivo_nome(nome));
  HANDLE h = nullptr;
  // Asks for the attributes alone, and for a link gives those of the link itself.
  const NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("percorso_illeggibile", testo_stato(s));
  bool ok = false;
  VoceCartella v = da_maniglia(h, nome, &ok);
  // Read before CloseHandle, which may replace it; it counts only when `ok` is false.
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return errore("percorso_illeggibile", win::testo_errore(e));
  return v;
}

Risultato<fs::path> Cartella::leggi_collegamento(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return errore("collegamento_illeggibile", interno::motivo_nome(nome));
  HANDLE h = nullptr;
  const NTSTATUS s = apri_relativo(maniglia(maniglia_), nome, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
  if (s < 0) return errore("collegamento_illeggibile", testo_stato(s));
  // Read while the handle is open; its result, path or error, is passed on as it is.
  auto target = win::destinazione_collegamento(h);
  CloseHandle(h);
  return target;
}

Risultato<std::vector<VoceCartella>> Cartella::elenca() const {
  // A handle of its own: a listing's place belongs to the handle, and this
  // folder's may be shared.
  HANDLE h = nullptr;
  // The empty name opens this same folder again, through its handle and not its path, so the
  // listing is of the folder held even if the path now leads elsewhere.
  const NTSTATUS s = apri_relativo(maniglia(maniglia_), fs::path(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_OPEN, FILE_DIRECTORY_FILE, &h);
  if (s < 0) return errore("cartella_illeggibile", testo_stato(s));
  std::vector<VoceCartella> out;
  std::vector<std::uint64_t> buf(8192);  // 64 KiB, aligned for the records
  // The first call restarts the listing from the beginning; the loop then changes to the class
  // that continues, or it would read the first block for ever.
  FILE_INFO_BY_HANDLE_CLASS classe = FileIdBothDirectoryRestartInfo;
  DWORD fine = ERROR_SUCCESS;
  while (true) {
    // The call fails both at the end of the listing and on an error; `fine` keeps the code that
    // tells them apart after the loop.
    if (!GetFileInformationByHandleEx(h, classe, buf.data(), static_cast<DWORD>(buf.size() * sizeof buf[0]))) {
      fine = GetLastError();
      break;
    }
    classe = FileIdBothDirectoryInfo;
    const auto* base = reinterpret_cast<const std::uint8_t*>(buf.data());
    // One block holds many records, each giving the distance to the next from its own start, 0 in
    // the last one.
    for (std::size_t o = 0;;) {
      const auto* d = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + o);
      // The name has no terminator and its length is in bytes: "a.txt" has 10, hence 5 characters.
      const std::wstring n(d->FileName, d->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") {
        VoceCartella v;
        v.nome = fs::path(n);
        v.collegamento = (d->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        v.tag_reparse = v.collegamento ? d->EaSize : 0;  // the tag, for a reparse point
        v.cartella = (d->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // There is no handle for each entry here, so the device attribute stands in for the
        // GetFileType test of da_maniglia.
        v.regolare = !v.cartella && !(d->FileAttributes & FILE_ATTRIBUTE_DEVICE);
        v.dimensione = v.cartella ? 0 : static_cast<std::uint64_t>(d->EndOfFile.QuadPart);
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(d->LastWriteTime.QuadPart);
        // Shifted as unsigned, so that the high half is taken without regard to a sign.
        ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(d->LastWriteTime.QuadPart) >> 32);
        v.modificato = win::secondi_da_filetime(ft);
        out.push_back(std::move(v));
      }
      if (d->NextEntryOffset == 0) break;
      o += d->NextEntryOffset;
    }
  }
  CloseHandle(h);
  // Only ERROR_NO_MORE_FILES means that the listing is whole; after any other code the entries
  // gathered so far are dropped rather than returned as if complete.
  if (fine != ERROR_NO_MORE_FILES) return errore("cartella_illeggibile", win::testo_errore(fine));
  return out;
}

// The records that elenca reads already carry the type of each entry, so asking for the types
// alone would save nothing.
Risultato<std::vector<VoceCartella>> Cartella::elenca_tipi() const { return elenca(); }

// Deletes a file only if nobody holds its lock. True means that it was marked for deletion; false
// covers a missing file, a link, a folder, one in use and one that the system will not delete.
bool Cartella::rimuovi_se_abbandonato(const fs::path& nome) const {
  if (!interno::nome_componente(nome)) return false;
  HANDLE h = nullptr;
  // LockFileEx needs read or write access, the deletion needs DELETE. The open succeeds beside a
  // user of the file who shares deletion, as CONDIVISIONE does, so the lock decides.
  if (apri_relativo(maniglia(maniglia_), nome, GENERIC_READ | DELETE, FILE_OPEN,
                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h) < 0)
    return false;
  OVERLAPPED ov{};
  bool tolto = false;
  // Marked for deletion while the lock is held; it goes when the handle closes.
  const DWORD a = attributi_di(h);
  // The attributes come first, so that a link is never locked or deleted. A lock held elsewhere
  // makes LockFileEx fail at once, and the file is left alone.
  if (a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
    FILE_DISPOSITION_INFO via{};
    via.DeleteFile = TRUE;
    // Marking before the lock is released closes the gap: whoever had opened the file meanwhile
    // and locks it next finds DeletePending set in apri_file_sistema.
    tolto = imposta_info(h, &via, sizeof via, CLASSE_ELIMINAZIONE) >= 0;
  }
  CloseHandle(h);
  return tolto;
}

}  // namespace parvex::piattaforma
