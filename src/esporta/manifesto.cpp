#include "esporta/manifesto.h"

namespace parvex {
namespace {

Json coppie(const std::vector<Coppia>& v) {
  Json a = Json::array();
  for (const auto& [x, y] : v) a.push_back(Json::array({x, y}));
  return a;
}

}  // namespace

Json json_manifesto(const Manifesto& m) {
  Json j = Json::object();
  j["modo"] = m.modo;
  j["versione"] = m.versione;
  j["creato"] = m.creato;
  j["utente_origine"] = m.utente_origine;
  Json radici = Json::array();
  for (const auto& r : m.radici) {
    Json jr = Json::object();
    jr["slug"] = r.slug;
    jr["percorso_origine"] = r.percorso_origine;
    jr["git_remote"] = r.git_remote ? Json(*r.git_remote) : Json(nullptr);
    Json junction = Json::array();
    for (const auto& g : r.junction) {
      Json jj = Json::object();
      jj["percorso"] = g.percorso;
      jj["destinazione"] = g.destinazione;
      jj["destinazione_interna"] = g.destinazione_interna;
      junction.push_back(std::move(jj));
    }
    jr["junction"] = std::move(junction);
    radici.push_back(std::move(jr));
  }
  j["radici"] = std::move(radici);
  j["memoria"] = coppie(m.memoria);
  j["percorsi_esterni"] = coppie(m.percorsi_esterni);
  j["programmi"] = m.programmi;
  Json o = Json::object();
  o["includi_segreti"] = m.opzioni.includi_segreti;
  o["includi_media"] = m.opzioni.includi_media;
  o["includi_copie_specchio"] = m.opzioni.includi_copie_specchio;
  o["includi_memoria"] = m.opzioni.includi_memoria;
  j["opzioni"] = std::move(o);
  if (m.catena) {
    Json c = Json::object();
    c["tipo"] = m.catena->tipo;
    c["base_file"] = m.catena->base_file;
    c["base_creato"] = m.catena->base_creato;
    c["progressivo"] = m.catena->progressivo;
    j["catena"] = std::move(c);
  } else {
    j["catena"] = nullptr;
  }
  Json indice = Json::array();
  for (const auto& v : m.indice) {
    Json jv = Json::object();
    jv["percorso"] = v.percorso;
    jv["bytes"] = v.bytes;
    jv["modificato"] = v.modificato;
    indice.push_back(std::move(jv));
  }
  j["indice"] = std::move(indice);
  j["eliminati"] = m.eliminati;
  return j;
}

std::string testo_manifesto(const Manifesto& m) { return json_indentato(json_manifesto(m)); }

}  // namespace parvex
