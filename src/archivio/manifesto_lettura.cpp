#include "archivio/manifesto.h"

#include <array>
#include <cstring>

#include "comune/json_rigoroso.h"

namespace parvex {

namespace {

using json_rigoroso::Genere;
using json_rigoroso::LettoreJson;

class Decodificatore;

// One field of a record: its key, whether the object form needs it, whether
// the array form must reach it, and how its value is read.
template <class R>
struct Campo {
  std::string_view chiave;
  bool richiesto;
  bool richiesto_in_lista;
  Esito (*leggi)(Decodificatore&, R&);
};

class Decodificatore {
 public:
  explicit Decodificatore(LettoreJson& l) : l_(l) {}

  LettoreJson& lettore() { return l_; }

  // No error names a place before the next element of a list: a reader that
  // reads the text a piece at a time may let go of what came before.
  void lascia_andare() { (void)l_.posizione(); }

  Esito tipo_errato(std::string_view atteso) {
    const std::size_t pos = l_.posizione();
    auto trovato = l_.descrivi_prossimo();
    if (!trovato) return trovato.errore_da_passare();
    return l_.errore_a(pos, "invalid type: " + *trovato + ", expected " + std::string(atteso));
  }

  Risultato<Genere> genere() { return l_.guarda(); }

  Esito testo(std::string& uscita) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g != Genere::stringa) return tipo_errato("a string");
    return l_.leggi_stringa(uscita);
  }

  Esito testo_opzionale(std::optional<std::string>& uscita) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g == Genere::nullo) {
      uscita.reset();
      return l_.leggi_nullo();
    }
    std::string s;
    PARVEX_PROPAGA(testo(s));
    uscita = std::move(s);
    return {};
  }

  Esito booleano_opzionale(std::optional<bool>& uscita) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g == Genere::nullo) {
      uscita.reset();
      return l_.leggi_nullo();
    }
    bool b = false;
    PARVEX_PROPAGA(booleano(b));
    uscita = b;
    return {};
  }

  Esito booleano(bool& uscita) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g != Genere::booleano) return tipo_errato("a boolean");
    auto b = l_.leggi_booleano();
    if (!b) return b.errore_da_passare();
    uscita = *b;
    return {};
  }

  Esito intero(std::uint64_t& uscita, std::uint64_t massimo, std::string_view nome) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g != Genere::numero) return tipo_errato(nome);
    const std::size_t pos = l_.posizione();
    auto n = l_.leggi_numero();
    if (!n) return n.errore_da_passare();
    const std::string mostrato(n->testo.substr(0, 40));
    if (!n->intero)
      return l_.errore_a(pos, "invalid type: floating point `" + mostrato + "`, expected " + std::string(nome));
    auto v = json_rigoroso::intero_senza_segno(*n, massimo);
    if (!v) return l_.errore_a(pos, "invalid value: integer `" + mostrato + "`, expected " + std::string(nome));
    uscita = *v;
    return {};
  }

  Esito u32(std::uint32_t& uscita) {
    std::uint64_t v = 0;
    PARVEX_PROPAGA(intero(v, 0xFFFFFFFFu, "u32"));
    uscita = static_cast<std::uint32_t>(v);
    return {};
  }

  Esito u64(std::uint64_t& uscita) { return intero(uscita, ~std::uint64_t{0}, "u64"); }

  // A list of any length, each element read by `leggi_elemento`, which
  // reads one value.
  template <class F>
  Esito elementi(F&& leggi_elemento) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g != Genere::lista) return tipo_errato("a sequence");
    PARVEX_PROPAGA(l_.apri_lista());
    for (;;) {
      lascia_andare();
      auto altro = l_.prossimo_elemento();
      if (!altro) return altro.errore_da_passare();
      if (!*altro) return {};
      PARVEX_PROPAGA(leggi_elemento());
    }
  }

  template <class T, class F>
  Esito lista(std::vector<T>& uscita, F&& leggi_elemento) {
    uscita.clear();
    return elementi([&]() -> Esito {
      T elemento{};
      PARVEX_PROPAGA(leggi_elemento(*this, elemento));
      uscita.push_back(std::move(elemento));
      return {};
    });
  }

  Esito lista_testi(std::vector<std::string>& uscita) {
    return lista(uscita, [](Decodificatore& d, std::string& s) { return d.testo(s); });
  }

  // A list into a compact container: each element is read into `elemento`
  // and handed to `aggiungi`, so that no vector of full records is built.
  template <class T, class F, class A>
  Esito lista_compatta(F&& leggi_elemento, A&& aggiungi) {
    T elemento{};
    return elementi([&]() -> Esito {
      PARVEX_PROPAGA(leggi_elemento(*this, elemento));
      aggiungi(elemento);
      return {};
    });
  }

  Esito testi_contigui(TestiContigui& uscita) {
    uscita.clear();
    return lista_compatta<std::string>([](Decodificatore& d, std::string& s) { return d.testo(s); },
                                       [&](const std::string& s) { uscita.push_back(s); });
  }

  // Passes over the rest of a list whose element `gia_letti` (0-based) is
  // next, and answers how many elements it has in all.
  Risultato<std::size_t> conta_resto(std::size_t gia_letti) {
    std::size_t n = gia_letti;
    for (;;) {
      PARVEX_PROPAGA(l_.salta_valore());
      ++n;
      auto altro = l_.prossimo_elemento();
      if (!altro) return altro.errore_da_passare();
      if (!*altro) return n;
    }
  }

  Esito coppia(CoppiaTesti& uscita) {
    static constexpr std::string_view atteso = "a tuple of size 2";
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g != Genere::lista) return tipo_errato(atteso);
    return elementi_contati(
        2, [&](std::size_t i) { return testo(i == 0 ? uscita.first : uscita.second); },
        [](std::size_t i) { return i >= 2; }, [] { return std::string(atteso); });
  }

  Esito lunghezza_errata(std::size_t pos, std::size_t n, std::string_view atteso) {
    return l_.errore_a(pos, "invalid length " + std::to_string(n) + ", expected " + std::string(atteso));
  }

  // A record in object or array form.
  template <class R, std::size_t N>
  Esito record(std::string_view nome, const std::array<Campo<R>, N>& campi, R& r) {
    auto g = l_.guarda();
    if (!g) return g.errore_da_passare();
    if (*g == Genere::oggetto) return record_oggetto(campi, r);
    if (*g == Genere::lista) return record_lista(nome, campi, r);
    return tipo_errato("struct " + std::string(nome));
  }

 private:
  template <class R, std::size_t N>
  Esito record_oggetto(const std::array<Campo<R>, N>& campi, R& r) {
    PARVEX_PROPAGA(l_.apri_oggetto());
    std::array<bool, N> visti{};
    for (;;) {
      const std::size_t pos = l_.posizione();
      auto chiave = l_.prossima_chiave();
      if (!chiave) return chiave.errore_da_passare();
      if (!*chiave) {
        for (std::size_t i = 0; i < N; ++i)
          if (!visti[i] && campi[i].richiesto)
            return l_.errore_a(pos, "missing field `" + std::string(campi[i].chiave) + "`");
        return {};
      }
      std::size_t i = 0;
      while (i < N && campi[i].chiave != **chiave) ++i;
      if (i == N) {
        // Unknown keys, possibly repeated, are passed over whatever they hold.
        PARVEX_PROPAGA(l_.salta_valore());
        continue;
      }
      if (visti[i])
        return l_.errore_a(l_.posizione_ultima_chiave(), "duplicate field `" + std::string(campi[i].chiave) + "`");
      visti[i] = true;
      PARVEX_PROPAGA(campi[i].leggi(*this, r));
    }
  }

  template <class R, std::size_t N>
  Esito record_lista(std::string_view nome, const std::array<Campo<R>, N>& campi, R& r) {
    const auto atteso = [&] { return "struct " + std::string(nome) + " with " + std::to_string(N) + " elements"; };
    const auto basta = [&](std::size_t i) {
      for (std::size_t j = i; j < N; ++j)
        if (campi[j].richiesto_in_lista) return false;
      return true;
    };
    return elementi_contati(N, [&](std::size_t i) { return campi[i].leggi(*this, r); }, basta, atteso);
  }

  // The elements of an open list of at most `n`, element i read by
  // `leggi(i)`. A list that ends after i elements where `basta(i)` is
  // false, or that holds more than `n`, is an error of length against
  // `atteso()`, at the end or at the first element too many.
  template <class L, class B, class A>
  Esito elementi_contati(std::size_t n, L&& leggi, B&& basta, A&& atteso) {
    PARVEX_PROPAGA(l_.apri_lista());
    for (std::size_t i = 0;; ++i) {
      const std::size_t pos = l_.posizione();
      auto altro = l_.prossimo_elemento();
      if (!altro) return altro.errore_da_passare();
      if (!*altro) {
        if (!basta(i)) return lunghezza_errata(pos, i, atteso());
        return {};
      }
      if (i >= n) {
        const std::size_t pos_elemento = l_.posizione();
        auto tutti = conta_resto(i);
        if (!tutti) return tutti.errore_da_passare();
        return lunghezza_errata(pos_elemento, *tutti, atteso());
      }
      PARVEX_PROPAGA(leggi(i));
    }
  }

  LettoreJson& l_;
};

// Field tables, in field order (the order of the array form and of the
// "missing field" search).

const std::array<Campo<Junction>, 3> CAMPI_JUNCTION{{
    {"percorso", true, true, [](Decodificatore& d, Junction& j) { return d.testo(j.percorso); }},
    {"destinazione", true, true, [](Decodificatore& d, Junction& j) { return d.testo(j.destinazione); }},
    {"destinazione_interna", true, true,
     [](Decodificatore& d, Junction& j) { return d.booleano(j.destinazione_interna); }},
}};

Esito leggi_junction(Decodificatore& d, Junction& j) { return d.record("JunctionLetta", CAMPI_JUNCTION, j); }

const std::array<Campo<Radice>, 4> CAMPI_RADICE{{
    {"slug", true, true, [](Decodificatore& d, Radice& r) { return d.testo(r.slug); }},
    {"percorso_origine", true, true, [](Decodificatore& d, Radice& r) { return d.testo(r.percorso_origine); }},
    // May be left out of an object, but an array must hold it (null or a text).
    {"git_remote", false, true, [](Decodificatore& d, Radice& r) { return d.testo_opzionale(r.git_remote); }},
    {"junction", true, true, [](Decodificatore& d, Radice& r) { return d.lista(r.junction, leggi_junction); }},
}};

Esito leggi_radice(Decodificatore& d, Radice& r) { return d.record("RadiceLetta", CAMPI_RADICE, r); }

// The last field of each, added later, may be missing in either form.
const std::array<Campo<Opzioni>, 5> CAMPI_OPZIONI{{
    {"includi_segreti", true, true, [](Decodificatore& d, Opzioni& o) { return d.booleano(o.includi_segreti); }},
    {"includi_media", true, true, [](Decodificatore& d, Opzioni& o) { return d.booleano(o.includi_media); }},
    {"includi_copie_specchio", true, true,
     [](Decodificatore& d, Opzioni& o) { return d.booleano(o.includi_copie_specchio); }},
    {"includi_memoria", true, true, [](Decodificatore& d, Opzioni& o) { return d.booleano(o.includi_memoria); }},
    {"includi_cache", false, false, [](Decodificatore& d, Opzioni& o) { return d.booleano_opzionale(o.includi_cache); }},
}};

const std::array<Campo<Catena>, 6> CAMPI_CATENA{{
    {"tipo", true, true, [](Decodificatore& d, Catena& c) { return d.testo(c.tipo); }},
    {"base_file", true, true, [](Decodificatore& d, Catena& c) { return d.testo(c.base_file); }},
    {"base_creato", true, true, [](Decodificatore& d, Catena& c) { return d.testo(c.base_creato); }},
    {"progressivo", true, true, [](Decodificatore& d, Catena& c) { return d.u32(c.progressivo); }},
    {"archivi", false, false, [](Decodificatore& d, Catena& c) { return d.lista_testi(c.archivi); }},
    {"base_id", false, false, [](Decodificatore& d, Catena& c) { return d.testo(c.base_id); }},
}};

// A row of the index while it is read; its name is then copied into the index.
struct VoceInLettura {
  std::string percorso;
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;
};

const std::array<Campo<VoceInLettura>, 3> CAMPI_VOCE{{
    {"percorso", true, true, [](Decodificatore& d, VoceInLettura& v) { return d.testo(v.percorso); }},
    {"bytes", true, true, [](Decodificatore& d, VoceInLettura& v) { return d.u64(v.bytes); }},
    {"modificato", true, true, [](Decodificatore& d, VoceInLettura& v) { return d.u64(v.modificato); }},
}};

// A row read off the text held: its name a view of that text.
struct RigaScritta {
  std::string_view percorso;
  std::uint64_t bytes = 0;
  std::uint64_t modificato = 0;
};

bool blanco(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Whether the bytes of `t` are all plain ASCII characters that a JSON string
// holds as they are (no control character, no backslash; the quotation mark
// is looked for before), eight at a time.
bool nome_semplice(std::string_view t) {
  constexpr std::uint64_t UNI = 0x0101010101010101ull, ALTI = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, sizeof w);
    // A byte below 0x20 sets its high bit in (w - 0x20...) & ~w, a
    // backslash its own in the same of w ^ '\\'...; bytes from 0x80 up
    // have theirs set already.
    const std::uint64_t sotto = (w - UNI * 0x20) & ~w;
    const std::uint64_t x = w ^ (UNI * '\\');
    const std::uint64_t barra = (x - UNI) & ~x;
    if ((sotto | barra | w) & ALTI) return false;
  }
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '\\' || c < 0x20 || c >= 0x80) return false;
  }
  return true;
}

// A row as the writer spells it: the three keys in their order, a name of
// plain ASCII characters without escapes, numbers of at most 19 digits
// without a leading zero, blanks anywhere between. Bytes taken from `t`,
// or 0 for anything else (also a row that goes on past the text held),
// which the general reading then reads, with its errors.
std::size_t riga_come_scritta(std::string_view t, RigaScritta& v) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  const auto blanchi = [&] {
    while (i < n && blanco(t[i])) ++i;
  };
  // A character of the grammar, and a key with its quotes, each after
  // blanks; the key's length known here, so that its comparison is a few
  // words.
  const auto segno = [&](char c) {
    blanchi();
    if (i >= n || t[i] != c) return false;
    ++i;
    return true;
  };
  const auto chiave = [&]<std::size_t N>(const char (&k)[N]) {
    blanchi();
    if (n - i < N - 1 || std::memcmp(t.data() + i, k, N - 1) != 0) return false;
    i += N - 1;
    return true;
  };
  const auto testo = [&](std::string_view& uscita) {
    blanchi();
    if (i >= n || t[i] != '"') return false;
    const std::size_t inizio = ++i;
    const void* fine = std::memchr(t.data() + inizio, '"', n - inizio);
    if (!fine) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(fine) - t.data());
    uscita = t.substr(inizio, i - inizio);
    if (!nome_semplice(uscita)) return false;
    ++i;
    return true;
  };
  const auto numero = [&](std::uint64_t& uscita) {
    blanchi();
    const std::size_t inizio = i;
    std::uint64_t x = 0;
    // Up to 19 digits cannot overflow; a twentieth is the general reading's.
    for (; i < n && i - inizio < 20; ++i) {
      const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
      if (d > 9) break;
      x = x * 10 + d;
    }
    const std::size_t cifre = i - inizio;
    if (cifre == 0 || cifre > 19 || (cifre > 1 && t[inizio] == '0')) return false;
    // What follows must end the number: a fraction, an exponent or the
    // text's end is the general reading's.
    if (i >= n || t[i] == '.' || t[i] == 'e' || t[i] == 'E') return false;
    uscita = x;
    return true;
  };
  if (!segno('{') || !chiave("\"percorso\"") || !segno(':') || !testo(v.percorso) || !segno(',') ||
      !chiave("\"bytes\"") || !segno(':') || !numero(v.bytes) || !segno(',') || !chiave("\"modificato\"") ||
      !segno(':') || !numero(v.modificato) || !segno('}'))
    return 0;
  return i;
}

Esito leggi_indice(Decodificatore& d, IndiceManifesto& indice) {
  indice.clear();
  VoceInLettura v;
  return d.elementi([&]() -> Esito {
    // Most rows are read here, the rest as any record.
    LettoreJson& l = d.lettore();
    constexpr std::size_t RIGA_LUNGA = 8192;
    const std::string_view t = l.tenuto(RIGA_LUNGA);
    RigaScritta r;
    std::size_t presi = riga_come_scritta(t, r);
    if (presi == 0) {
      v.percorso.clear();
      PARVEX_PROPAGA(d.record("VoceIndiceLetta", CAMPI_VOCE, v));
      indice.push_back({v.percorso, v.bytes, v.modificato});
      return {};
    }
    // Then each row after it that the text held has whole, behind its
    // comma, as the list's own loop would read them one at a time: anything
    // else after a row (its list's end, a row spelt otherwise, the end of
    // what is held) is left to that loop.
    for (;;) {
      indice.push_back({r.percorso, r.bytes, r.modificato});
      std::size_t j = presi;
      while (j < t.size() && blanco(t[j])) ++j;
      if (j >= t.size() || t[j] != ',') break;
      const std::size_t k = riga_come_scritta(t.substr(j + 1), r);
      if (k == 0) break;
      presi = j + 1 + k;
    }
    l.presi(presi);
    return {};
  });
}

Esito leggi_catena(Decodificatore& d, std::optional<Catena>& c) {
  auto g = d.genere();
  if (!g) return g.errore_da_passare();
  if (*g == Genere::nullo) {
    c.reset();
    return d.lettore().leggi_nullo();
  }
  Catena letta;
  PARVEX_PROPAGA(d.record("CatenaLetta", CAMPI_CATENA, letta));
  c = std::move(letta);
  return {};
}

Esito leggi_coppie(Decodificatore& d, std::vector<CoppiaTesti>& v) {
  return d.lista(v, [](Decodificatore& dd, CoppiaTesti& c) { return dd.coppia(c); });
}

const std::array<Campo<Manifesto>, 13> CAMPI_MANIFESTO{{
    {"versione", true, true, [](Decodificatore& d, Manifesto& m) { return d.u32(m.versione); }},
    {"modo", false, true, [](Decodificatore& d, Manifesto& m) { return d.testo(m.modo); }},
    {"creato", true, true, [](Decodificatore& d, Manifesto& m) { return d.testo(m.creato); }},
    {"utente_origine", true, true, [](Decodificatore& d, Manifesto& m) { return d.testo(m.utente_origine); }},
    {"radici", true, true, [](Decodificatore& d, Manifesto& m) { return d.lista(m.radici, leggi_radice); }},
    {"memoria", true, true, [](Decodificatore& d, Manifesto& m) { return leggi_coppie(d, m.memoria); }},
    {"percorsi_esterni", true, true,
     [](Decodificatore& d, Manifesto& m) { return leggi_coppie(d, m.percorsi_esterni); }},
    {"programmi", true, true, [](Decodificatore& d, Manifesto& m) { return d.lista_testi(m.programmi); }},
    {"opzioni", true, true,
     [](Decodificatore& d, Manifesto& m) { return d.record("OpzioniLette", CAMPI_OPZIONI, m.opzioni); }},
    {"catena", false, false, [](Decodificatore& d, Manifesto& m) { return leggi_catena(d, m.catena); }},
    {"indice", false, false, [](Decodificatore& d, Manifesto& m) { return leggi_indice(d, m.indice); }},
    {"eliminati", false, false, [](Decodificatore& d, Manifesto& m) { return d.testi_contigui(m.eliminati); }},
    {"id", false, false, [](Decodificatore& d, Manifesto& m) { return d.testo(m.id); }},
}};

}  // namespace

namespace {

Risultato<ManifestoLetto> interpreta(LettoreJson& lettore) {
  Decodificatore d(lettore);
  ManifestoLetto m;
  PARVEX_PROPAGA(d.record("ManifestoLetto", CAMPI_MANIFESTO, static_cast<Manifesto&>(m)));
  PARVEX_PROPAGA(lettore.fine());
  return m;
}

}  // namespace

Risultato<ManifestoLetto> interpreta_manifesto(std::string_view dati) {
  if (dati.size() > DIMENSIONE_MASSIMA_MANIFESTO)
    return Errore{"manifest too large: more than " + std::to_string(DIMENSIONE_MASSIMA_MANIFESTO) + " bytes"};
  LettoreJson lettore(dati);
  return interpreta(lettore);
}

Risultato<ManifestoLetto> interpreta_manifesto_a_pezzi(json_rigoroso::FonteTesto fonte) {
  LettoreJson lettore(std::move(fonte));
  return interpreta(lettore);
}

Risultato<ManifestoLetto> interpreta_manifesto(std::span<const std::uint8_t> dati) {
  return interpreta_manifesto(std::string_view(reinterpret_cast<const char*>(dati.data()), dati.size()));
}

}  // namespace parvex
