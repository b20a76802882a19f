// The update check against real HTTPS servers on the loopback interface: a
// test certificate authority made with openssl, servers in a python process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installazione/aggiornamenti.h"
#include "installazione/ambiente_prova.h"
#include "piattaforma/https.h"

namespace parvex {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using Orologio = std::chrono::steady_clock;

// The script gets its folder as the only argument. Each server binds port 0, so the system picks a
// free port, and the chosen numbers go to porte.json. That file is written under another name and
// then renamed, so the waiting test never reads half of it. The script ends once a file named
// "ferma" appears, or by itself after 120 seconds.
constexpr const char* SERVER_PY = R"PY(
import http.server, json, os, socket, ssl, sys, threading, time
cartella = sys.argv[1]
porte = {}

class Gestore(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def rispondi(self, codice, corpo, intestazioni=()):
        self.send_response(codice)
        for k, v in intestazioni:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)
    def do_GET(self):
        p = self.path
        if p == "/versione.json":
            self.rispondi(200, b'{"versione":" v1.2.0 ","download":"https://meldrinova.example/scarica"}')
        elif p == "/uguale.json":
            self.rispondi(200, b'{"versione":"1.1.1"}')
        elif p == "/grande":
            self.rispondi(200, b'{"versione":"9.9.9","x":"' + b"a" * (300 * 1024) + b'"}')
        elif p == "/errore":
            self.rispondi(500, b'{"versione":"9.9.9"}')
        elif p == "/rinvia-https":
            self.rispondi(302, b"", [("Location", "/versione.json")])
        elif p == "/rinvia-http":
            self.rispondi(302, b"", [("Location", "http://127.0.0.1:%d/versione.json" % porte["http"])])
        elif p == "/lento":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                pass
        else:
            self.rispondi(404, b"")

def servi(nome, certificato=None):
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
    s.daemon_threads = True
    if certificato:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(cartella, certificato + ".pem"), os.path.join(cartella, certificato + ".key"))
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
    porte[nome] = s.server_address[1]
    threading.Thread(target=s.serve_forever, daemon=True).start()

servi("buono", "buono")
servi("nome_sbagliato", "sbagliato")
servi("http")
# Listens and never answers: the connection completes in the backlog.
muto = socket.socket()
muto.bind(("127.0.0.1", 0))
muto.listen(8)
porte["muto"] = muto.getsockname()[1]

with open(os.path.join(cartella, "porte.tmp"), "w") as f:
    json.dump(porte, f)
os.rename(os.path.join(cartella, "porte.tmp"), os.path.join(cartella, "porte.json"))
fine = time.time() + 120
while time.time() < fine and not os.path.exists(os.path.join(cartella, "ferma")):
    time.sleep(0.05)
)PY";

// Builds a throwaway certificate authority and two server certificates for each test, then runs
// the script in a thread of its own. The tests reach the servers either straight through https_get
// with opzioni(), or through the whole update check with controlla().
class ServerHttpsDiProva : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both spellings are set because programs differ in which one they read; a proxy configured on
    // the machine must not stand between the client and the loopback servers.
    var_.imposta("no_proxy", "127.0.0.1,localhost");
    var_.imposta("NO_PROXY", "127.0.0.1,localhost");
    const auto openssl = pf::trova_in_path("openssl");
    const auto python = pf::trova_in_path("python3");
    // A failed ASSERT leaves SetUp here and skips the test body, but TearDown still runs, which is
    // why it asks whether the thread is joinable.
    ASSERT_TRUE(openssl && python) << "openssl and python3 are needed";
    const fs::path d = t_.percorso();
    pf::OpzioniProcesso qui;
    qui.cartella = d;
    auto esegui = [&](const std::vector<std::string>& a) {
      auto r = pf::esegui_processo(*openssl, a, qui);
      ASSERT_TRUE(r.ok()) << r.errore();
      ASSERT_EQ(r->codice, 0) << r->errori;
    };
    // With -nodes the keys are written without a passphrase, so neither openssl nor the Python
    // server stops to ask for one.
    const std::vector<std::string> chiave_ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Takes `a` by value and returns it with `b` appended, so calls can be nested: con({"req"},
    // con(chiave_ec, {...})) gives "req", then the key options, then the rest.
    auto con = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    // The authority signs itself. CA:TRUE and keyCertSign are what allow its key to vouch for the
    // two server certificates below.
    esegui(con({"req", "-x509"}, con(chiave_ec, {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                                 "/CN=Parvex Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"})));
    for (const auto& [nome, san] : {std::pair<std::string, std::string>{"buono", "IP:127.0.0.1"},
                                    std::pair<std::string, std::string>{"sbagliato", "DNS:altrove.example"}}) {
      // The extensions are handed over at signing time through this file, because "x509 -req" does
      // not take them from the request by default.
      ASSERT_TRUE(pf::scrivi_file_atomico(d / (nome + ".ext"),
                                          "subjectAltName=" + san +
                                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                      .ok());
      esegui(con({"req"}, con(chiave_ec, {"-keyout", nome + ".key", "-out", nome + ".csr", "-subj", "/CN=" + nome})));
      esegui({"x509", "-req", "-in", nome + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
              nome + ".pem", "-days", "2", "-extfile", nome + ".ext"});
    }
    ASSERT_TRUE(pf::scrivi_file_atomico(d / "server.py", SERVER_PY).ok());
    // esegui_processo returns only when the script has ended, hence the thread. It outlives SetUp,
    // so `python` and `d` are captured by copy, and it uses `this`, so it must be joined before
    // the fixture is destroyed.
    server_ = std::thread([this, python = *python, d] {
      auto r = pf::esegui_processo(python, {pf::testo_percorso(d / "server.py"), pf::testo_percorso(d)});
      if (r) errori_server_ = r->errori;
    });
    const auto fine = Orologio::now() + std::chrono::seconds(90);
    // The script writes porte.json after all its sockets are listening, so the file's presence
    // also means that the servers can be reached. If it never comes, the read below fails and
    // reports it.
    while (!fs::exists(d / "porte.json") && Orologio::now() < fine)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto porte = pf::leggi_file(d / "porte.json");
    ASSERT_TRUE(porte.ok()) << "the test servers did not start";
    porte_ = Json::parse(*porte);
  }
  void TearDown() override {
    // The settings installed by controlla() would otherwise stay in force for later tests in the
    // same process.
    imposta_controllo_per_prova(std::nullopt);
    (void)pf::scrivi_file_atomico(t_.percorso() / "ferma", "");
    // The "ferma" file has to be written before this join: the script looks for it every 50 ms,
    // and without it the join would last until the script's own time limit.
    if (server_.joinable()) server_.join();
  }

  std::string indirizzo(const std::string& server, const std::string& percorso) {
    return "https://127.0.0.1:" + std::to_string(porte_.value(server, 0)) + percorso;
  }
  pf::OpzioniHttps opzioni(std::chrono::milliseconds limite = LIMITE_CONTROLLO) {
    pf::OpzioniHttps o;
    o.limite_tempo = limite;
    o.certificati_ca = t_.percorso() / "ca.pem";
    return o;
  }
  InfoAggiornamento controlla(const std::string& url, bool con_ca = true,
                              std::chrono::milliseconds limite = LIMITE_CONTROLLO) {
    // The override stays in place until the next call or TearDown. Without a CA the field is left
    // empty, and the test authority is then unknown to the client.
    imposta_controllo_per_prova(ImpostazioniControllo{
        url, con_ca ? std::optional<fs::path>(t_.percorso() / "ca.pem") : std::nullopt, limite});
    return controlla_aggiornamenti();
  }

  test::CartellaTemporanea t_;
  test::VariabiliProvvisorie var_;
  std::thread server_;
  std::string errori_server_;
  Json porte_;
};

TEST_F(ServerHttpsDiProva, ControlloSuiPercorsiDelServer) {
  struct Caso {
    std::string server, percorso;
    bool con_ca;
    bool disponibile;
    std::string ultima, dove;
  };
  const std::string predefinita = PAGINA_DOWNLOAD;
  // The replies that must be refused carry a newer version than 1.1.1 (9.9.9 for /grande and
  // /errore), so wrongly accepting one would show up as an available update. `ultima` keeps the
  // text as the server sent it, spaces and "v" included.
  const Caso casi[] = {
      {"buono", "/versione.json", true, true, " v1.2.0 ", "https://meldrinova.example/scarica"},
      {"buono", "/uguale.json", true, false, "1.1.1", predefinita},
      {"buono", "/rinvia-https", true, true, " v1.2.0 ", "https://meldrinova.example/scarica"},
      {"buono", "/rinvia-http", true, false, "", predefinita},  // never down to plain HTTP
      {"buono", "/grande", true, false, "", predefinita},       // over the body cap
      {"buono", "/errore", true, false, "", predefinita},       // an error status is a failure
      {"buono", "/versione.json", false, false, "", predefinita},          // unknown CA for the system
      {"nome_sbagliato", "/versione.json", true, false, "", predefinita},  // host name does not match
  };
  for (const auto& c : casi) {
    const InfoAggiornamento i = controlla(indirizzo(c.server, c.percorso), c.con_ca);
    const std::string dove = c.server + c.percorso + (c.con_ca ? "" : " (system CA)");
    EXPECT_EQ(i.disponibile, c.disponibile) << dove;
    EXPECT_EQ(i.qui, "1.1.1");
    EXPECT_EQ(i.ultima, c.ultima) << dove;
    EXPECT_EQ(i.dove, c.dove) << dove;
  }
}

// The update check turns every failure in the table above into the same empty result; here
// https_get is called directly, so the separate causes can be told apart.
TEST_F(ServerHttpsDiProva, ErroriDelClient) {
  auto grande = pf::https_get(indirizzo("buono", "/grande"), opzioni());
  ASSERT_FALSE(grande.ok());
  EXPECT_EQ(grande.errore(), "risposta_troppo_grande");
  auto nome = pf::https_get(indirizzo("nome_sbagliato", "/versione.json"), opzioni());
  ASSERT_FALSE(nome.ok());
  // rfind with position 0 tests for a prefix; the detail after it is not compared.
  EXPECT_EQ(nome.errore().rfind("richiesta_fallita: ", 0), 0u) << nome.errore();
  // Written by hand because indirizzo() always gives https. The plain server really is listening
  // on this port, so the refusal comes from the scheme and not from a dead address.
  auto http = pf::https_get("http://127.0.0.1:" + std::to_string(porte_.value("http", 0)) + "/versione.json", opzioni());
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.errore(), "indirizzo_non_https");
  auto buona = pf::https_get(indirizzo("buono", "/uguale.json"), opzioni());
  ASSERT_TRUE(buona.ok()) << buona.errore() << errori_server_;
  EXPECT_EQ(buona->stato, 200);
  EXPECT_EQ(buona->corpo, "{\"versione\":\"1.1.1\"}");
}

TEST_F(ServerHttpsDiProva, ServerCheNonRispondeFinisceEntroIlLimite) {
  const auto limite = std::chrono::milliseconds(1200);
  // Without the limit the silent server would hold the request until it
  // goes (120 s) and the slow one would take 30 s: the upper bound sits well
  // short of both and leaves a busy machine room, it is no timing target.
  const auto margine = std::chrono::seconds(15);
  // The two addresses stall in different phases. "muto" never answers the TLS handshake, while
  // /lento completes it and then sends one byte every 0.3 s, so a limit on idle time alone would
  // never fire there: the limit must cover the whole request.
  for (const std::string& url : {indirizzo("muto", "/versione.json"), indirizzo("buono", "/lento")}) {
    const auto inizio = Orologio::now();
    auto r = pf::https_get(url, opzioni(limite));
    const auto durata = Orologio::now() - inizio;
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.errore(), "tempo_scaduto") << url;
    // The lower bound, 1150 ms with its small tolerance, shows that the client really waited and
    // did not fail early for another reason.
    EXPECT_GE(durata, limite - std::chrono::milliseconds(50)) << url;
    EXPECT_LT(durata, limite + margine) << url;
  }
  const auto inizio = Orologio::now();
  // The same limit must also reach the request when it is passed through the check's settings, and
  // a timeout must end as "no update" with no version.
  const InfoAggiornamento i = controlla(indirizzo("muto", "/versione.json"), true, limite);
  EXPECT_LT(Orologio::now() - inizio, limite + margine);
  EXPECT_FALSE(i.disponibile);
  EXPECT_EQ(i.ultima, "");
}

}  // namespace
}  // namespace parvex
