#include "analisi/rapporto.h"

namespace parvex::analisi {

namespace {
Json opzionale(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

template <class T, class F>
Json elenco(const std::vector<T>& v, F f) {
  Json a = Json::array();
  for (const auto& x : v) a.push_back(f(x));
  return a;
}
}  // namespace

const char* nome_categoria(Categoria c) {
  switch (c) {
    case Categoria::Segreti: return "Segreti";
    case Categoria::MediaGenerati: return "MediaGenerati";
    case Categoria::CopiaSpecchio: return "CopiaSpecchio";
    case Categoria::Configurazione: return "Configurazione";
    case Categoria::OutputBuild: return "OutputBuild";
    case Categoria::Altro: return "Altro";
  }
  return "Altro";
}

Json json_stato_git(const StatoGit& g) {
  Json j = Json::object();
  j["is_repo"] = g.is_repo;
  j["remote"] = opzionale(g.remote);
  j["branch"] = opzionale(g.branch);
  j["commit_non_pushati"] = g.commit_non_pushati;
  j["file_sporchi"] = g.file_sporchi;
  return j;
}

Json json_junction_trovata(const JunctionTrovata& x) {
  Json j = Json::object();
  j["percorso"] = x.percorso;
  j["destinazione"] = x.destinazione;
  j["destinazione_interna"] = x.destinazione_interna;
  return j;
}

Json json_voce_da_portare(const VoceDaPortare& v) {
  Json j = Json::object();
  j["percorso"] = v.percorso;
  j["bytes"] = v.bytes;
  j["categoria"] = nome_categoria(v.categoria);
  j["sensibile"] = v.sensibile;
  return j;
}

Json json_cache_esclusa(const CacheEsclusa& c) {
  Json j = Json::object();
  j["percorso"] = c.percorso;
  j["bytes"] = c.bytes;
  j["raggruppate"] = c.raggruppate;
  return j;
}

Json json_memoria_assistente(const MemoriaAssistente& m) {
  Json j = Json::object();
  j["percorso"] = m.percorso;
  j["chiave"] = m.chiave;
  j["agganciata_a"] = m.agganciata_a;
  j["file"] = m.file;
  j["bytes"] = m.bytes;
  return j;
}

Json json_avviso(const Avviso& a) {
  Json j = Json::object();
  j["codice"] = a.codice;
  Json p = Json::object();
  for (const auto& [k, v] : a.parametri) p[k] = v;  // std::map: ascending byte order
  j["parametri"] = std::move(p);
  return j;
}

Json json_radice_analizzata(const RadiceAnalizzata& r) {
  Json j = Json::object();
  j["radice"] = r.radice;
  j["esiste"] = r.esiste;
  j["git"] = json_stato_git(r.git);
  j["junction"] = elenco(r.junction, json_junction_trovata);
  j["da_portare"] = elenco(r.da_portare, json_voce_da_portare);
  j["cache_escluse"] = elenco(r.cache_escluse, json_cache_esclusa);
  j["programmi_richiesti"] = elenco(r.programmi_richiesti, [](const std::string& s) { return Json(s); });
  j["memoria"] = r.memoria ? json_memoria_assistente(*r.memoria) : Json(nullptr);
  j["bytes_da_archiviare"] = r.bytes_da_archiviare;
  j["fermata"] = r.fermata;
  j["avvisi"] = elenco(r.avvisi, json_avviso);
  return j;
}

Json json_radici_analizzate(const std::vector<RadiceAnalizzata>& rapporti) {
  return elenco(rapporti, json_radice_analizzata);
}

void serializza_radice_analizzata(const RadiceAnalizzata& r, std::string& buffer) {
  buffer += json_compatto(json_radice_analizzata(r));
}

std::string serializza_radici_compatte(const std::vector<RadiceAnalizzata>& rapporti) {
  std::string out = "[";
  for (std::size_t i = 0; i < rapporti.size(); ++i) {
    if (i > 0) out += ',';
    serializza_radice_analizzata(rapporti[i], out);
  }
  out += ']';
  return out;
}

std::string serializza_radici_indentate(const std::vector<RadiceAnalizzata>& rapporti) {
  return json_indentato(json_radici_analizzate(rapporti));
}

}  // namespace parvex::analisi
