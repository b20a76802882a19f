// The readers of git's output: the ignored paths of `status --porcelain -z
// --ignored` below the prefix of `rev-parse --show-prefix` (the input's
// first line), the filter drivers of `config -z --show-scope`, the count of
// `rev-list --count` (against the standard library's reading), the lines of
// `status --porcelain`, the submodules of `ls-files -z --stage`, the work
// trees of `worktree list --porcelain -z`, and the remote address without
// its credentials.
#include <charconv>
#include <cstdlib>
#include <set>

#include "analisi/git.h"
#include "supporto_fuzz.h"

namespace {

std::string_view autorita(std::string_view indirizzo) {
  const std::size_t schema = indirizzo.find("://");
  if (schema == std::string_view::npos) return {};
  indirizzo.remove_prefix(schema + 3);
  return indirizzo.substr(0, indirizzo.find_first_of("/?#"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
  namespace a = parvex::analisi;
  const std::string_view t = parvex::fuzz::testo(d, n);
  const std::size_t a_capo = t.find('\n');
  const std::string_view prefisso = t.substr(0, a_capo);
  const std::string_view uscita = a_capo == std::string_view::npos ? std::string_view() : t.substr(a_capo + 1);

  for (const std::string& p : a::percorsi_ignorati(uscita, prefisso))
    if (p.empty() || p.back() == '/') std::abort();
  (void)a::percorsi_ignorati(t, "");

  if (auto filtri = a::filtri_da_configurazione(t)) {
    std::set<std::string> visti;
    for (const auto& f : *filtri)
      if (!visti.insert(f).second) std::abort();
  }

  const std::uint64_t conteggio = a::leggi_conteggio(t);
  std::string_view cifre = t.substr(!t.empty() && t[0] == '+' ? 1 : 0);
  std::uint64_t atteso = 0;
  const auto [fine, e] = std::from_chars(cifre.data(), cifre.data() + cifre.size(), atteso);
  const bool valido = !cifre.empty() && e == std::errc() && fine == cifre.data() + cifre.size();
  if (conteggio != (valido ? atteso : 0)) std::abort();

  std::uint64_t righe = 1;
  for (char c : t) righe += c == '\n';
  if (a::conta_righe_piene(t) > righe) std::abort();

  // No password is left, and over http no user part; a second pass changes nothing.
  const std::string senza = a::remote_senza_credenziali(t);
  if (a::remote_senza_credenziali(senza) != senza) std::abort();
  const std::string_view au = autorita(senza);
  const std::size_t chiocciola = au.rfind('@');
  if (chiocciola != std::string_view::npos && au.substr(0, chiocciola).find(':') != std::string_view::npos) std::abort();
  std::string schema(senza.substr(0, senza.find("://")));
  for (char& c : schema) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if ((schema == "http" || schema == "https") && senza.find("://") != std::string::npos &&
      au.find('@') != std::string_view::npos)
    std::abort();

  // Paths are whole fields: never empty, never holding the separator; a
  // submodule listed once per stage is one path.
  const auto sottomoduli = a::percorsi_sottomoduli(t);
  for (std::size_t i = 0; i < sottomoduli.size(); ++i)
    if (sottomoduli[i].empty() || sottomoduli[i].find('\0') != std::string::npos ||
        (i > 0 && sottomoduli[i] == sottomoduli[i - 1]))
      std::abort();
  for (const std::string& w : a::percorsi_worktree(t))
    if (w.empty() || w.find('\0') != std::string::npos) std::abort();
  return 0;
}
