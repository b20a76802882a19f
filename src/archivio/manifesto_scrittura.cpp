#include "archivio/manifesto.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comune/fili.h"
#include "comune/su_piu_thread.h"
#include "comune/utf8.h"

namespace parvex {

Json json_manifesto(const Manifesto& m) {
  // "modo" first, the rest as the reader's form has it; moved, not copied
  // (the index of a large tree is tens of thousands of objects).
  Json letto = json_manifesto_letto(m);
  Json j = Json::object();
  j["modo"] = std::move(letto["modo"]);
  for (auto& [chiave, valore] : letto.items())
    if (chiave != "modo") j[chiave] = std::move(valore);
  return j;
}

std::string testo_manifesto(const Manifesto& m) {
  // The text of json_manifesto, the two long lists written row by row into
  // the places of their empty forms: an index of tens of thousands of rows
  // built as JSON values first costs more than the export's walk of them.
  // Room for all of it at once: grown by doubling, a text of tens of
  // megabytes is copied and its memory touched afresh each time.
  const std::string senza_liste = json_indentato(json_manifesto(manifesto_senza_liste(m)));
  constexpr std::size_t PER_RIGA = 120, PER_ELIMINATO = 16;  // what a row adds to its name, at most (escapes aside)
  std::string testo;
  testo.reserve(senza_liste.size() + m.indice.bytes_nomi() + m.indice.size() * PER_RIGA + m.eliminati.bytes_testo() +
                m.eliminati.size() * PER_ELIMINATO);
  scrivi_con_liste_manifesto(senza_liste, m, 2, [&](std::string_view t) { testo += t; });
  return testo;
}

void togli_identita_vuote(Json& j, const Manifesto& m) {
  if (!j.is_object()) return;
  if (m.id.empty()) j.erase("id");
  if (m.catena && m.catena->base_id.empty())
    if (auto c = j.find("catena"); c != j.end() && c->is_object()) c->erase("base_id");
}

Json json_manifesto_letto(const Manifesto& m) {
  Json j = m;
  togli_identita_vuote(j, m);
  return j;
}

namespace {

constexpr std::uint64_t UNI = 0x0101010101010101ull;
constexpr std::uint64_t ALTI = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is one a JSON string escapes: a
// control character, the quotation mark or the backslash (a byte of a
// word below `n` sets its high bit in (w - n...) & ~w, and a borrow starts
// only at such a byte; bytes from 0x80 up are never flagged).
bool da_sfuggire(std::uint64_t w) {
  const auto sotto = [](std::uint64_t x, std::uint64_t n) { return (x - UNI * n) & ~x & ALTI; };
  return (sotto(w, 0x20) | sotto(w ^ (UNI * '"'), 1) | sotto(w ^ (UNI * '\\'), 1)) != 0;
}

// A text as a JSON string at `p`, as json_compatto writes it: only the
// quotation mark, the backslash and control characters escaped; at most
// 6 bytes a byte and the two quotes. Where it ends.
char* scrivi_stringa(char* p, std::string_view t) {
  *p++ = '"';
  const char* d = t.data();
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, d + i, sizeof w);
      if (!da_sfuggire(w)) {
        std::memcpy(p, d + i, sizeof w);
        p += sizeof w;
        i += sizeof w;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(d[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\t': *p++ = 't'; break;
      case '\n': *p++ = 'n'; break;
      case '\f': *p++ = 'f'; break;
      case '\r': *p++ = 'r'; break;
      default: {
        static constexpr char esadecimali[] = "0123456789abcdef";
        const char u[] = {'u', '0', '0', esadecimali[c >> 4], esadecimali[c & 0xF]};
        std::memcpy(p, u, sizeof u);
        p += sizeof u;
      }
    }
  }
  *p++ = '"';
  return p;
}

char* copia(char* p, std::string_view t) {
  if (t.empty()) return p;  // its data may be no pointer at all
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}

// Collects pieces and hands them on about a megabyte at a time. The bytes
// are put straight into a buffer of its own, each piece copied once.
class Raccolta {
 public:
  explicit Raccolta(const ScritturaTesto& s) : s_(&s), buffer_(std::make_unique_for_overwrite<char[]>(CAPIENZA)) {}
  ~Raccolta() { svuota(); }
  // `t` handed on as it is, after what is held.
  void diretto(std::string_view t) {
    svuota();
    if (!t.empty()) (*s_)(t);
  }
  void operator()(std::string_view t) {
    if (t.size() > CAPIENZA - usati_) {
      svuota();
      if (t.size() > CAPIENZA) {
        (*s_)(t);
        return;
      }
    }
    presi(copia(buffer_.get() + usati_, t));
  }
  void operator()(char c) { (*this)(std::string_view(&c, 1)); }
  // Room for `n` bytes after those held, which are handed on first when
  // they would not fit; nullptr when the buffer is too small for them.
  // presi() then takes what was written there.
  char* posto(std::size_t n) {
    if (n > CAPIENZA - usati_) {
      svuota();
      if (n > CAPIENZA) return nullptr;
    }
    return buffer_.get() + usati_;
  }
  void presi(char* fine) {
    usati_ = static_cast<std::size_t>(fine - buffer_.get());
    if (usati_ >= SOGLIA) svuota();
  }
  // A number as std::to_string writes it.
  void numero(std::uint64_t n) {
    char* p = posto(CIFRE);
    presi(std::to_chars(p, p + CIFRE, n).ptr);
  }
  // A text as a JSON string (scrivi_stringa). A text that is not valid
  // UTF-8 (never one the reader let through) goes the library's way, which
  // replaces what is invalid.
  void stringa(std::string_view t) {
    if (!utf8_valido(t)) {
      (*this)(json_compatto(Json(std::string(t))));
      return;
    }
    if (char* p = posto(massimo_stringa(t))) {
      presi(scrivi_stringa(p, t));
      return;
    }
    std::string s(massimo_stringa(t), '\0');
    s.resize(static_cast<std::size_t>(scrivi_stringa(s.data(), t) - s.data()));
    (*this)(s);
  }
  static std::size_t massimo_stringa(std::string_view t) { return 6 * t.size() + 2; }
  void svuota() {
    if (usati_ > 0) (*s_)(std::string_view(buffer_.get(), usati_));
    usati_ = 0;
  }
  // What is held dropped, not handed on: the rest of a slice that failed.
  void scarta() { usati_ = 0; }

  static constexpr std::size_t CIFRE = 20;  // of the largest 64-bit number

 private:
  static constexpr std::size_t SOGLIA = std::size_t{1} << 20;
  static constexpr std::size_t CAPIENZA = 2 * SOGLIA;

  const ScritturaTesto* s_;
  std::unique_ptr<char[]> buffer_;
  std::size_t usati_ = 0;
};

// The texts around the elements of a list in place of its empty form "[]".
// For indented text each element stands on its own line, indented by
// `rientro` + 2 blanks, and the lines inside an element by two blanks more
// (all empty for compact text).
struct RigheLista {
  explicit RigheLista(std::optional<std::size_t> rientro)
      : a_capo(rientro ? "\n" + std::string(*rientro + 4, ' ') : std::string()),
        elementi(rientro ? std::string_view(a_capo).substr(0, *rientro + 3) : std::string_view()),
        dentro(a_capo),
        chiusa(rientro ? std::string_view(a_capo).substr(0, *rientro + 1) : std::string_view()) {}
  RigheLista(const RigheLista&) = delete;
  RigheLista& operator=(const RigheLista&) = delete;

  std::string a_capo;
  std::string_view elementi;  // before each element
  std::string_view dentro;    // before each inner line of an element
  std::string_view chiusa;    // before the list's "]"
};

// The elements of a list in place of its empty form "[]"; `elemento`
// writes element i given the text that opens each of its inner lines and
// the text that opens its closing line.
template <class F>
void scrivi_lista(Raccolta& r, std::size_t n, std::optional<std::size_t> rientro, F&& elemento) {
  if (n == 0) {
    r("[]");
    return;
  }
  const RigheLista righe(rientro);
  r('[');
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) r(',');
    r(righe.elementi);
    elemento(i, righe.dentro, righe.elementi);
  }
  r(righe.chiusa);
  r(']');
}

// The index's rows as their record writes them: "percorso", "bytes",
// "modificato". The text between a row's values is the same for every row,
// made once.
class RigheIndice {
 public:
  RigheIndice(const IndiceManifesto& indice, std::optional<std::size_t> rientro)
      : indice_(indice), righe_(rientro) {
    const std::string_view sep = rientro ? ": " : ":";
    const std::string campo(righe_.dentro);
    apri_ = "{" + campo + "\"percorso\"" + std::string(sep);
    dopo_percorso_ = "," + campo + "\"bytes\"" + std::string(sep);
    dopo_bytes_ = "," + campo + "\"modificato\"" + std::string(sep);
    chiudi_ = std::string(righe_.elementi) + "}";
  }

  std::size_t size() const { return indice_.size(); }
  std::string_view chiusa() const { return righe_.chiusa; }

  // Rows [da, a), each after the "," that follows the row before it and
  // the line that opens it: the list's text between its "[" and the line
  // that closes it, cut anywhere between two rows.
  void scrivi(Raccolta& r, std::size_t da, std::size_t a) const {
    for (std::size_t i = da; i < a; ++i) {
      if (i > 0) r(',');
      r(righe_.elementi);
      riga(r, indice_[i]);
    }
  }

 private:
  void riga(Raccolta& r, const VoceIndice& v) const {
    // The row in one piece where its name needs no other care.
    if (utf8_valido(v.percorso)) {
      const std::size_t serve = apri_.size() + Raccolta::massimo_stringa(v.percorso) + dopo_percorso_.size() +
                                dopo_bytes_.size() + chiudi_.size() + 2 * Raccolta::CIFRE;
      if (char* p = r.posto(serve)) {
        p = scrivi_stringa(copia(p, apri_), v.percorso);
        p = copia(p, dopo_percorso_);
        p = std::to_chars(p, p + Raccolta::CIFRE, v.bytes).ptr;
        p = copia(p, dopo_bytes_);
        p = std::to_chars(p, p + Raccolta::CIFRE, v.modificato).ptr;
        r.presi(copia(p, chiudi_));
        return;
      }
    }
    r(apri_);
    r.stringa(v.percorso);
    r(dopo_percorso_);
    r.numero(v.bytes);
    r(dopo_bytes_);
    r.numero(v.modificato);
    r(chiudi_);
  }

  const IndiceManifesto& indice_;
  const RigheLista righe_;
  std::string apri_, dopo_percorso_, dopo_bytes_, chiudi_;
};

// An index of twice this many rows and more is written in slices of this
// many rows, on several threads: a million rows take a tenth of a second on
// one, while the export waits for them.
constexpr std::size_t RIGHE_PER_FETTA = 4096;
// Slices written and not yet handed on, at most, per thread (about half a
// megabyte each), so that the text is not held twice: at 300,000 rows two
// a thread of twice the size held 12 MB more at the peak of an export, and
// were no quicker.
constexpr std::size_t FETTE_AVANTI_PER_THREAD = 1;

// The index's rows handed to `r` in order: slice by slice, each written on
// whichever thread takes it (the calling thread among them) and handed on
// from the calling thread in order, so that `r` and what it writes to are
// only ever used there.
void scrivi_righe_a_fette(Raccolta& r, const RigheIndice& righe) {
  const std::size_t n = righe.size();
  const std::size_t fette = (n + RIGHE_PER_FETTA - 1) / RIGHE_PER_FETTA;
  const unsigned thread = static_cast<unsigned>(std::min<std::size_t>(fili::testo_manifesto(), fette));
  const std::size_t avanti = FETTE_AVANTI_PER_THREAD * std::max(thread, 1u);
  struct Fetta {
    std::string testo;
    bool fatta = false;
    std::exception_ptr eccezione;
  };
  std::vector<Fetta> fatte(fette);
  std::mutex m;
  std::condition_variable cv;
  std::size_t prossima = 0;  // the first slice nobody took
  std::size_t consegnate = 0;
  bool stop = false;
  const auto chiamante = std::this_thread::get_id();
  auto lavoro = [&] {
    if (std::this_thread::get_id() != chiamante) {
      // A helper: the next slice, while few enough wait to be handed on,
      // written into its place through a collector of its own, whose
      // writer lives as long as it does.
      std::string* dove = nullptr;
      const ScritturaTesto in_fetta = [&dove](std::string_view pezzo) { *dove += pezzo; };
      std::unique_ptr<Raccolta> propria;
      for (;;) {
        std::size_t k;
        {
          std::unique_lock<std::mutex> l(m);
          cv.wait(l, [&] { return stop || prossima >= fette || prossima < consegnate + avanti; });
          if (stop || prossima >= fette) return;
          k = prossima++;
        }
        std::exception_ptr e;
        try {
          if (!propria) propria = std::make_unique<Raccolta>(in_fetta);
          dove = &fatte[k].testo;
          const std::size_t da = k * RIGHE_PER_FETTA, a = std::min(n, da + RIGHE_PER_FETTA);
          righe.scrivi(*propria, da, a);
          propria->svuota();
        } catch (...) {
          e = std::current_exception();
          // Its rest is not handed to the next slice, nor on at the end.
          if (propria) propria->scarta();
        }
        {
          std::lock_guard<std::mutex> l(m);
          fatte[k].fatta = true;
          fatte[k].eccezione = e;
        }
        cv.notify_all();
      }
    }
    // The calling thread hands the slices on in order, and writes itself a
    // slice nobody took yet (all of them, when no helper started).
    try {
      for (std::size_t k = 0; k < fette; ++k) {
        bool mia = false;
        {
          std::unique_lock<std::mutex> l(m);
          if (prossima == k) {
            ++prossima;
            mia = true;
          } else {
            cv.wait(l, [&] { return fatte[k].fatta; });
          }
        }
        if (mia) {
          const std::size_t da = k * RIGHE_PER_FETTA, a = std::min(n, da + RIGHE_PER_FETTA);
          righe.scrivi(r, da, a);
        } else {
          if (fatte[k].eccezione) std::rethrow_exception(fatte[k].eccezione);
          r.diretto(fatte[k].testo);
          std::string().swap(fatte[k].testo);
        }
        {
          std::lock_guard<std::mutex> l(m);
          consegnate = k + 1;
        }
        cv.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> l(m);
        stop = true;
      }
      cv.notify_all();
      throw;
    }
  };
  su_piu_thread(std::max(thread, 1u), lavoro);
}

// Where `"chiave": []` (or the compact form) stands in a text written by
// json_indentato / json_compatto. Outside a string a quote only opens or
// closes one, and a string is followed by ":" only when it is a key, so the
// first place found is the key's.
std::size_t posto_lista(const std::string& testo, std::string_view chiave, bool indentato, std::size_t da) {
  const std::string cercato = "\"" + std::string(chiave) + (indentato ? "\": []" : "\":[]");
  for (std::size_t p = testo.find(cercato, da); p != std::string::npos; p = testo.find(cercato, p + 1)) {
    std::size_t barre = 0;
    while (p > barre && testo[p - barre - 1] == '\\') ++barre;
    if (barre % 2 == 0) return p + cercato.size() - 2;
  }
  return std::string::npos;
}

}  // namespace

void scrivi_con_liste_manifesto(const std::string& testo, const Manifesto& m, std::optional<std::size_t> rientro,
                                const ScritturaTesto& scrivi) {
  Raccolta r(scrivi);
  const bool indentato = rientro.has_value();
  const std::size_t p_indice = posto_lista(testo, "indice", indentato, 0);
  const std::size_t p_eliminati =
      p_indice == std::string::npos ? std::string::npos : posto_lista(testo, "eliminati", indentato, p_indice);
  if (p_eliminati == std::string::npos) {
    r(testo);
    return;
  }
  const std::string_view t(testo);
  r(t.substr(0, p_indice));
  const RigheIndice righe(m.indice, rientro);
  if (righe.size() == 0) {
    r("[]");
  } else {
    r('[');
    if (righe.size() >= 2 * RIGHE_PER_FETTA) scrivi_righe_a_fette(r, righe);
    else righe.scrivi(r, 0, righe.size());
    r(righe.chiusa());
    r(']');
  }
  r(t.substr(p_indice + 2, p_eliminati - p_indice - 2));
  scrivi_lista(r, m.eliminati.size(), rientro,
               [&](std::size_t i, std::string_view, std::string_view) { r.stringa(m.eliminati[i]); });
  r(t.substr(p_eliminati + 2));
}

Json json_manifesto_letto_senza_liste(const Manifesto& m) { return json_manifesto_letto(manifesto_senza_liste(m)); }

Manifesto manifesto_senza_liste(const Manifesto& m) {
  Manifesto senza;
  senza.versione = m.versione;
  senza.modo = m.modo;
  senza.creato = m.creato;
  senza.utente_origine = m.utente_origine;
  senza.radici = m.radici;
  senza.memoria = m.memoria;
  senza.percorsi_esterni = m.percorsi_esterni;
  senza.programmi = m.programmi;
  senza.opzioni = m.opzioni;
  senza.catena = m.catena;
  senza.id = m.id;
  return senza;
}

}  // namespace parvex
