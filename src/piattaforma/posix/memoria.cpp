#include "piattaforma/memoria.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace parvex::piattaforma::sistema {

namespace {

constexpr std::uint64_t SENZA_LIMITE = ~std::uint64_t{0};

std::uint64_t pagina() {
  const long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<std::uint64_t>(p) : 4096;
}

// MemAvailable of /proc/meminfo: what can be had without swapping.
std::uint64_t disponibile_nel_sistema() {
  std::ifstream f("/proc/meminfo");
  std::string chiave;
  std::uint64_t kib = 0;
  std::string unita;
  while (f >> chiave >> kib) {
    std::getline(f, unita);
    if (chiave == "MemAvailable:") return kib * 1024;
  }
  const long pagine = ::sysconf(_SC_AVPHYS_PAGES);
  return pagine > 0 ? static_cast<std::uint64_t>(pagine) * pagina() : SENZA_LIMITE;
}

// What a resource limit leaves beside what the process holds already.
std::uint64_t resto_del_limite(int risorsa, std::uint64_t in_uso) {
  rlimit r{};
  if (::getrlimit(risorsa, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SENZA_LIMITE;
  const auto limite = static_cast<std::uint64_t>(r.rlim_cur);
  return limite > in_uso ? limite - in_uso : 0;
}

std::uint64_t numero_in(const std::string& percorso) {
  std::ifstream f(percorso);
  std::string t;
  if (!(f >> t) || t == "max") return SENZA_LIMITE;
  try {
    return std::stoull(t);
  } catch (...) {
    return SENZA_LIMITE;
  }
}

// The tightest of the memory limits of this process's control group and
// its parents (cgroup v2): past it the process is killed, not refused.
std::uint64_t resto_del_gruppo() {
  std::ifstream f("/proc/self/cgroup");
  std::string riga, gruppo;
  while (std::getline(f, riga))
    if (riga.rfind("0::", 0) == 0) gruppo = riga.substr(3);
  if (gruppo.empty()) return SENZA_LIMITE;
  std::uint64_t resto = SENZA_LIMITE;
  while (true) {
    const std::string cartella = "/sys/fs/cgroup" + (gruppo == "/" ? std::string() : gruppo);
    const std::uint64_t massimo = numero_in(cartella + "/memory.max");
    if (massimo != SENZA_LIMITE) {
      const std::uint64_t attuale = numero_in(cartella + "/memory.current");
      if (attuale != SENZA_LIMITE) resto = std::min(resto, massimo > attuale ? massimo - attuale : 0);
    }
    if (gruppo.empty() || gruppo == "/") break;
    gruppo.resize(gruppo.find_last_of('/'));
  }
  return resto;
}

}  // namespace

void* alloca_blocco_grande(std::size_t dimensione) {
  // Huge pages only cover whole aligned 2 MiB: a block of whole huge pages
  // is cut out of a mapping one huge page longer, on a huge page's start.
  constexpr std::size_t GRANDE = MemoriaGrande::PAGINA_GRANDE;
  const bool intera = dimensione >= GRANDE && dimensione % GRANDE == 0;
  const std::size_t chiesta = intera ? dimensione + GRANDE : dimensione;
  void* p = ::mmap(nullptr, chiesta, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (intera) {
    auto* inizio = static_cast<std::uint8_t*>(p);
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(inizio);
    auto* allineato = inizio + ((GRANDE - a % GRANDE) % GRANDE);
    if (allineato > inizio) ::munmap(inizio, static_cast<std::size_t>(allineato - inizio));
    auto* fine = allineato + dimensione;
    if (fine < inizio + chiesta) ::munmap(fine, static_cast<std::size_t>(inizio + chiesta - fine));
    p = allineato;
  }
#ifdef MADV_HUGEPAGE
  ::madvise(p, dimensione, MADV_HUGEPAGE);  // a hint: refused where unsupported
#endif
  return p;
}

void libera_blocco_grande(void* blocco, std::size_t dimensione) {
  if (blocco) ::munmap(blocco, dimensione);
}

std::optional<std::uint64_t> memoria_disponibile() {
  // /proc/self/statm: total program size, then resident, shared, text,
  // library and data+stack pages.
  std::uint64_t totale = 0, residente = 0, condivise = 0, testo = 0, librerie = 0, dati = 0;
  {
    std::ifstream f("/proc/self/statm");
    f >> totale >> residente >> condivise >> testo >> librerie >> dati;
  }
  const std::uint64_t p = pagina();
  std::uint64_t resto = disponibile_nel_sistema();
  resto = std::min(resto, resto_del_limite(RLIMIT_AS, totale * p));
  resto = std::min(resto, resto_del_limite(RLIMIT_DATA, dati * p));
  resto = std::min(resto, resto_del_gruppo());
  if (resto == SENZA_LIMITE) return std::nullopt;
  return resto;
}

}  // namespace parvex::piattaforma::sistema
