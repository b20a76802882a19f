#include "esporta/nome_archivio.h"

#include <algorithm>

#include "archivio/nomi.h"
#include "comune/utf8.h"
#include "esporta/guida.h"
#include "piattaforma/piattaforma.h"
#include "registro/log.h"

namespace parvex {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

std::string senza_estensione(const std::string& nome) {
  for (const std::string e : {".age", ".tar.gz"})
    if (nome.size() >= e.size() && nome.compare(nome.size() - e.size(), e.size(), e) == 0)
      return nome.substr(0, nome.size() - e.size());
  return nome;
}

constexpr std::string_view SUFFISSO_PARZIALE = ".parziale";

bool toglie_in_fondo(std::string_view& testo, std::string_view fine) {
  if (testo.size() < fine.size() || testo.substr(testo.size() - fine.size()) != fine) return false;
  testo.remove_suffix(fine.size());
  return true;
}

// "_" and a date-time "%Y-%m-%d_%H-%M" at the end of `testo`, taken off.
bool toglie_data_ora(std::string_view& testo) {
  constexpr std::string_view forma = "_0000-00-00_00-00";
  if (testo.size() < forma.size()) return false;
  const std::string_view d = testo.substr(testo.size() - forma.size());
  for (std::size_t i = 0; i < forma.size(); ++i) {
    const bool cifra = d[i] >= '0' && d[i] <= '9';
    if (forma[i] == '0' ? !cifra : d[i] != forma[i]) return false;
  }
  auto numero = [&](std::size_t da, std::size_t n) { return std::stoi(std::string(d.substr(da, n))); };
  const int mese = numero(6, 2), giorno = numero(9, 2), ora = numero(12, 2), minuto = numero(15, 2);
  if (mese < 1 || mese > 12 || giorno < 1 || giorno > 31 || ora > 23 || minuto > 59) return false;
  testo.remove_suffix(forma.size());
  return true;
}

// "_" and a counter 2 to 998 at the end of `testo`, taken off.
bool toglie_contatore(std::string_view& testo) {
  const auto barra = testo.rfind('_');
  if (barra == std::string_view::npos) return false;
  const std::string_view n = testo.substr(barra + 1);
  if (n.empty() || n.size() > 3 || n[0] == '0' ||
      !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int v = std::stoi(std::string(n));
  if (v < 2 || v > 998) return false;
  testo.remove_suffix(n.size() + 1);
  return true;
}

// Whether `nome` is the partial file of an archive in the exact form an
// export gives it: a name the export makes of some name, the date-time,
// the counter when there is one, the extension, the partial suffix. A
// user's file that merely ends in the suffix is never one.
bool nome_di_parziale(std::string_view nome) {
  if (!toglie_in_fondo(nome, SUFFISSO_PARZIALE) && !toglie_in_fondo(nome, SUFFISSO_RISCRITTURA)) return false;
  if (!toglie_in_fondo(nome, ".age") && !toglie_in_fondo(nome, ".tar.gz")) return false;
  auto nome_fatto = [](std::string_view n) {
    if (!toglie_data_ora(n) || n.empty() || !utf8_valido(n)) return false;
    const std::string s(n);
    // At 60 characters the cut may have left a blank or a dot at the end.
    return nome_archivio(s) == s || nome_archivio(s + "a") == s;
  };
  if (nome_fatto(nome)) return true;
  return toglie_contatore(nome) && nome_fatto(nome);
}

// Whether `nome` is a guide's temporary file in the exact form an export
// gives it: a guide's name (in any of its languages) beside an archive
// name of the export's form, and the temporary suffix.
bool nome_di_guida_provvisoria(std::string_view nome) {
  if (!toglie_in_fondo(nome, SUFFISSO_GUIDA_PROVVISORIA) || !toglie_in_fondo(nome, ".md")) return false;
  for (std::string_view lingua : {"it", "en", "es"}) {
    const std::string prefisso = std::string(testi_guida(lingua)[1]) + "_";
    if (nome.size() <= prefisso.size() || nome.substr(0, prefisso.size()) != prefisso) continue;
    const std::string archivio(nome.substr(prefisso.size()));
    if (nome_di_parziale(archivio + ".tar.gz" + std::string(SUFFISSO_PARZIALE))) return true;
  }
  return false;
}

}  // namespace

std::string nome_guida(std::string_view prefisso, const std::string& nome) {
  return std::string(prefisso) + "_" + senza_estensione(nome) + ".md";
}

void togli_resti(const fs::path& cartella) {
  auto abbandonato = [&cartella](std::string_view nome) {
    if (nome_di_guida_provvisoria(nome)) return true;
    if (!nome_di_parziale(nome)) return false;
    std::string_view base = nome;
    if (!toglie_in_fondo(base, SUFFISSO_PARZIALE)) return true;
    return !pf::bloccato_da_altri(cartella / pf::percorso_da_testo(std::string(base) + std::string(SUFFISSO_RISCRITTURA)));
  };
  for (const auto& parziale : pf::rimuovi_abbandonati(cartella, abbandonato)) {
    if (nome_di_guida_provvisoria(pf::testo_percorso(parziale.filename()))) {
      scrivi_log("info", "esporta: tolta la guida provvisoria di un'esportazione interrotta: " +
                             pf::testo_percorso(parziale));
      continue;
    }
    fs::path finale = parziale;
    finale.replace_extension();
    auto a = pf::attributi(finale);
    std::error_code ec;
    if (a && a->regolare && !a->collegamento && a->dimensione == 0) fs::remove(finale, ec);
    scrivi_log("info", "esporta: tolti i resti di un'esportazione interrotta: " + pf::testo_percorso(parziale));
  }
}

Risultato<pf::File> crea_bloccato(const fs::path& p) {
  for (int prova = 0;; ++prova) {
    auto f = pf::File::apri(p, pf::File::Modo::crea_esclusivo, pf::File::Opzioni{.bloccato = true});
    if (f) return f;
    if (pf::attributi(p).ok()) return errore(std::string(NOME_PRESO));
    if (prova == 10) return f;
  }
}

Risultato<pf::File> apri_proprio_bloccato(const fs::path& p) {
  // Each clean-up about looks at a file once, so the tries are bounded by
  // the exports running beside this one, not by time.
  for (int prova = 0;; ++prova) {
    auto f = pf::File::apri(p, pf::File::Modo::crea_o_tronca,
                            pf::File::Opzioni{.senza_seguire_collegamenti = true, .bloccato = true});
    if (f || prova == 1000 || f.codice_errore() != "file_bloccato") return f;
  }
}

fs::path con_suffisso(fs::path p, std::string_view suffisso) {
  p += std::string(suffisso);
  return p;
}

Risultato<NomeRiservato> riserva_nome(const fs::path& cartella, const std::string& nome, const std::string& data_ora,
                                      const std::string& estensione) {
  const std::string altra = estensione == "age" ? "tar.gz" : "age";
  // In the order an export's files follow one another (the first partial
  // goes only once the second is there, the last takes the final name), so
  // that a look in between never misses all three.
  auto occupato = [](const fs::path& p) {
    for (std::string_view s : {SUFFISSO_PARZIALE, SUFFISSO_RISCRITTURA, std::string_view()})
      if (pf::attributi(con_suffisso(p, s)).ok()) return true;
    return false;
  };
  for (int n = 1; n <= 998; ++n) {
    const std::string radice = n == 1 ? nome + "_" + data_ora : nome + "_" + data_ora + "_" + std::to_string(n);
    const fs::path p = cartella / pf::percorso_da_testo(radice + "." + estensione);
    const fs::path gemello = cartella / pf::percorso_da_testo(radice + "." + altra);
    if (occupato(p) || occupato(gemello)) continue;
    const fs::path parziale = con_suffisso(p, SUFFISSO_PARZIALE);
    auto f = crea_bloccato(parziale);
    if (!f) {
      if (f.errore() == NOME_PRESO) continue;  // another export was quicker
      return errore("archivio_non_creabile", f.dettaglio_errore());
    }
    // Looked at again with the partial file held, after which no other
    // export can come to this name: one that held it may have given its
    // archive the final name (or begun writing it again) between the look
    // above and the making, and that archive would be written over. Of a
    // plain and an encrypted export that took one counter at once, each that
    // sees the other moves on (both may: a counter is skipped).
    auto tenuto_da_altri = [&] {
      for (std::string_view s : {SUFFISSO_RISCRITTURA, std::string_view()})
        if (pf::attributi(con_suffisso(p, s)).ok()) return true;
      return occupato(gemello);
    };
    if (tenuto_da_altri()) {
      (void)f->chiudi();
      std::error_code ec;
      fs::remove(parziale, ec);
      continue;
    }
    return NomeRiservato{p, radice + "." + estensione, parziale, std::move(*f)};
  }
  return errore("troppi_archivi_stesso_nome");
}

std::string nome_archivio(const std::string& nome) {
  std::string n(taglia_spazi(nome));
  n = pulisci_nome(n);
  n = std::string(taglia_spazi(n));
  const auto a = n.find_first_not_of('.');
  n = a == std::string::npos ? "" : n.substr(a, n.find_last_not_of('.') - a + 1);
  n = std::string(taglia_spazi(n));
  if (n.empty()) return "parvex";
  return std::string(primi_caratteri(n, 60));
}

}  // namespace parvex
