#!/usr/bin/env python3
"""parvex-ponte driven by a real HTTP client: a command round trip, refusals,
the unknown-command text, the 403s, 400, 404, 413, the page files, an export
whose progress reaches two event streams while a short command is answered,
slow connections and many event streams beside a call, a thousand idle
connections beside a call, and a burst of a thousand connections."""

import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

PONTE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/linux/parvex-ponte"

# A thousand connections at once, here and in the bridge (which inherits the
# limit), whatever the machine's default.
_morbido, _duro = resource.getrlimit(resource.RLIMIT_NOFILE)
if _morbido != resource.RLIM_INFINITY and _morbido < 8192:
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192 if _duro == resource.RLIM_INFINITY else min(8192, _duro), _duro))


def ambiente_di_prova(cartella):
    """The environment of a bridge whose user folders are under `cartella`."""
    ambiente = dict(os.environ)
    ambiente["LOCALAPPDATA"] = os.path.join(cartella, "locale")
    ambiente["APPDATA"] = os.path.join(cartella, "roaming")
    ambiente["HOME"] = os.path.join(cartella, "casa")
    ambiente["USERPROFILE"] = ambiente["HOME"]
    os.makedirs(ambiente["HOME"])
    return ambiente


def leggi_fino_alla_chiusura(presa):
    """What a raw connection receives until the other side closes it."""
    risposta = b""
    while True:
        pezzo = presa.recv(4096)
        if not pezzo:
            return risposta
        risposta += pezzo


class Ponte:
    def __init__(self, ambiente, pagine=None):
        argomenti = [PONTE, "--porta", "0"] + (["--pagine", pagine] if pagine else [])
        self.processo = subprocess.Popen(argomenti, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ambiente)
        riga = self.processo.stdout.readline().decode().strip()
        assert riga.startswith("http://127.0.0.1:"), riga
        self.indirizzo = riga
        self.porta = int(riga.split(":")[2].split("/")[0])
        self.gettone = riga.split("gettone=")[1]

    def richiesta(self, metodo, percorso, corpo=None, intestazioni=None, host=None):
        c = http.client.HTTPConnection("127.0.0.1", self.porta, timeout=120)
        c.putrequest(metodo, percorso, skip_host=True)
        c.putheader("Host", host or "127.0.0.1:%d" % self.porta)
        for k, v in (intestazioni or {}).items():
            c.putheader(k, v)
        dati = corpo.encode() if isinstance(corpo, str) else corpo
        if dati is not None:
            c.putheader("Content-Length", str(len(dati)))
        c.endheaders(dati)
        r = c.getresponse()
        testo = r.read()
        c.close()
        return r.status, r.getheader("Content-Type"), testo

    def invoca(self, comando, argomenti=None, gettone=None):
        corpo = json.dumps({"comando": comando, "argomenti": argomenti or {}})
        stato, _, testo = self.richiesta("POST", "/ponte/invoca", corpo,
                                         {"X-Gettone": gettone or self.gettone})
        return stato, json.loads(testo) if stato == 200 else testo

    def chiudi(self):
        self.processo.stdin.close()
        self.processo.wait(timeout=30)
        self.processo.stdout.close()


class Flusso(threading.Thread):
    """One Server-Sent Events client, collecting (name, payload) pairs."""

    def __init__(self, ponte):
        super().__init__(daemon=True)
        self.eventi = []
        self.pronto = threading.Event()
        self.c = http.client.HTTPConnection("127.0.0.1", ponte.porta, timeout=120)
        self.c.request("GET", "/ponte/eventi?gettone=" + ponte.gettone)
        self.r = self.c.getresponse()
        assert self.r.status == 200
        assert self.r.getheader("Content-Type").startswith("text/event-stream")
        self.start()

    def run(self):
        try:
            self.leggi()
        except (OSError, ValueError, AttributeError):
            pass  # the test closed the connection

    def leggi(self):
        nome = None
        while True:
            riga = self.r.readline()
            if not riga:
                return
            riga = riga.decode().rstrip("\n")
            if riga.startswith(":"):
                self.pronto.set()
            elif riga.startswith("event: "):
                nome = riga[len("event: "):]
            elif riga.startswith("data: "):
                self.eventi.append((nome, json.loads(riga[len("data: "):]), time.monotonic()))


def archivio_dall_indice_enorme(percorso, righe):
    """A tar.gz of a few dozen kilobytes whose only entry is a manifest with
    `righe` index rows, written as arrays (the short form the reader takes)."""
    testa = ('{"versione":1,"modo":"completo","creato":"c","utente_origine":"u","radici":[],"memoria":[],'
             '"percorsi_esterni":[],"programmi":[],"opzioni":[false,false,false,false],"indice":[["dati/a",0,0]')
    riga, coda = ',["dati/a",0,0]', '],"eliminati":[]}'
    dimensione = len(testa) + (righe - 1) * len(riga) + len(coda)
    intestazione = bytearray(512)
    for posto, valore in ((0, b"manifesto.json"), (100, b"0000644\0"), (108, b"0000000\0"), (116, b"0000000\0"),
                          (124, b"%011o\0" % dimensione), (136, b"00000000000\0"), (156, b"0"),
                          (257, b"ustar  \0")):
        intestazione[posto:posto + len(valore)] = valore
    intestazione[148:156] = b"        "
    intestazione[148:156] = b"%06o\0 " % sum(intestazione)
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    with open(percorso, "wb") as f:
        f.write(z.compress(bytes(intestazione)) + z.compress(testa.encode()))
        blocco = (riga * 10000).encode()
        for _ in range((righe - 1) // 10000):
            f.write(z.compress(blocco))
        f.write(z.compress((riga * ((righe - 1) % 10000)).encode()))
        f.write(z.compress(coda.encode() + b"\0" * ((-dimensione) % 512 + 1024)))
        f.write(z.flush())
    return dimensione


def processore(pid):
    """The processor time a live process has spent, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        campi = f.read().rsplit(")", 1)[1].split()
    return (int(campi[11]) + int(campi[12])) / os.sysconf("SC_CLK_TCK")


def fili_di(pid):
    """The threads of a live process."""
    with open("/proc/%d/status" % pid) as f:
        for riga in f:
            if riga.startswith("Threads:"):
                return int(riga.split()[1])
    raise AssertionError("no Threads")


def picco_mb(processo):
    """The peak resident memory of a live process, in MB."""
    with open("/proc/%d/status" % processo.pid) as f:
        for riga in f:
            if riga.startswith("VmHWM:"):
                return int(riga.split()[1]) // 1024
    raise AssertionError("no VmHWM")


class ProvaPonte(unittest.TestCase):
    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="parvex-ponte-")
        ambiente = ambiente_di_prova(self.cartella)
        pagine = os.path.join(self.cartella, "pagine")
        os.makedirs(pagine)
        with open(os.path.join(pagine, "index.html"), "w") as f:
            f.write("<!doctype html><title>prova</title>")
        with open(os.path.join(pagine, "app.js"), "w") as f:
            f.write("let a = 1;")
        self.ponte = Ponte(ambiente, pagine)

    def tearDown(self):
        self.ponte.chiudi()
        shutil.rmtree(self.cartella, ignore_errors=True)

    def test_andata_e_ritorno(self):
        p = self.ponte
        self.assertEqual(len(p.gettone), 32)
        self.assertTrue(all(c in "0123456789abcdef" for c in p.gettone))
        self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))
        self.assertEqual(p.invoca("Versione"), (200, {"errore": "Command Versione not found"}))
        self.assertEqual(p.invoca("installa_qui", {"lingua": "it"}),
                         (200, {"errore": "invalid args `associa` for command `installa_qui`: command installa_qui "
                                          "missing required key associa"}))
        self.assertEqual(p.invoca("comando_installazione", {"id": "git"}), (200, {"errore": "programma_non_valido"}))
        self.assertEqual(p.invoca("percorsi_esterni", {"radici": []}), (200, {"ok": []}))

    def test_rifiuti_http(self):
        p = self.ponte
        corpo = json.dumps({"comando": "versione", "argomenti": {}})
        invoca = "/ponte/invoca"
        self.assertEqual(p.invoca("versione", gettone="0" * 32)[0], 403)
        self.assertEqual(p.richiesta("POST", invoca, corpo)[0], 403)
        stranieri = ["esempio.it:%d" % p.porta, "127.0.0.1", "127.0.0.1:%d" % (p.porta + 1), "localhost"]
        for host in stranieri:
            self.assertEqual(p.richiesta("POST", invoca, corpo, {"X-Gettone": p.gettone}, host=host)[0], 403, host)
            self.assertEqual(p.richiesta("GET", "/", host=host)[0], 403, host)
        self.assertEqual(p.richiesta("POST", invoca, corpo, {"X-Gettone": p.gettone},
                                     host="localhost:%d" % p.porta)[0], 200)
        for cattivo in ["[1]", "\"versione\"", "{\"comando\": 3}", "{", "{\"argomenti\": {}}", "[" * 5000]:
            self.assertEqual(p.richiesta("POST", invoca, cattivo, {"X-Gettone": p.gettone})[0], 400, cattivo)
        grande = b"{\"comando\": \"versione\", \"x\": \"" + b"a" * (16 * 1024 * 1024) + b"\"}"
        self.assertEqual(p.richiesta("POST", invoca, grande, {"X-Gettone": p.gettone})[0], 413)
        self.assertEqual(p.richiesta("GET", "/ponte/eventi?gettone=sbagliato")[0], 403)
        self.assertEqual(p.richiesta("GET", "/altro")[0], 404)
        self.assertEqual(p.richiesta("GET", "/ponte/altro", intestazioni={"X-Gettone": p.gettone})[0], 404)

    def test_ispezione_di_un_indice_enorme_in_memoria_limitata(self):
        # An archive small on disk whose manifest holds a 20 MB index: the
        # window's inspection answers it whole, written from the compact
        # manifest, not through JSON values of every row (1.5 million of
        # them took gigabytes).
        p = self.ponte
        archivio = os.path.join(self.cartella, "indice.tar.gz")
        righe = 1500000
        dimensione = archivio_dall_indice_enorme(archivio, righe)
        self.assertGreater(dimensione, 20000000)
        self.assertLess(os.path.getsize(archivio), 200000)
        corpo = json.dumps({"comando": "ispeziona_archivio", "argomenti": {"archivio": archivio, "password": ""}})
        stato, tipo, testo = p.richiesta("POST", "/ponte/invoca", corpo, {"X-Gettone": p.gettone})
        self.assertEqual((stato, tipo), (200, "application/json"))
        self.assertTrue(testo.startswith(b'{"ok":{"manifesto":{"versione":1,"modo":"completo",'), testo[:200])
        self.assertEqual(testo.count(b'{"percorso":"dati/a","bytes":0,"modificato":0}'), righe)
        self.assertIn(b'],"eliminati":[]},"file_totali":0,"bytes_totali":0,"per_ramo":[],"utente_attuale":"',
                      testo[-300:])
        self.assertTrue(testo.endswith(b'"sovrascriverebbe":[],"sovrascriverebbe_memoria":[]}}'), testo[-300:])
        del testo
        self.assertLess(picco_mb(p.processo), 600, "peak resident memory of the bridge, MB")

    def test_pagine(self):
        p = self.ponte
        stato, tipo, testo = p.richiesta("GET", "/?gettone=" + p.gettone)
        self.assertEqual((stato, tipo), (200, "text/html"))
        self.assertIn(b"<title>prova</title>", testo)
        stato, tipo, _ = p.richiesta("GET", "/app.js")
        self.assertEqual((stato, tipo), (200, "text/javascript"))
        self.assertIn(p.richiesta("GET", "/../pagine/app.js")[0], (400, 404))

    def test_esportazione_con_eventi_e_comando_breve(self):
        p = self.ponte
        radice = os.path.join(self.cartella, "progetto")
        os.makedirs(os.path.join(radice, "dati"))
        for i in range(300):
            with open(os.path.join(radice, "dati", "f%03d.txt" % i), "w") as f:
                f.write("contenuto %d\n" % i * 50)
        with open(os.path.join(radice, "grande.bin"), "wb") as f:
            f.write(os.urandom(24 * 1024 * 1024))
        destinazione = os.path.join(self.cartella, "archivi")
        os.makedirs(destinazione)
        flussi = [Flusso(p), Flusso(p)]
        for f in flussi:
            self.assertTrue(f.pronto.wait(30))
        esito = {}

        def esporta():
            esito["risposta"] = p.invoca("esporta", {
                "radici": [radice], "esterni": [], "destinazione": destinazione, "password": "parola-del-ponte",
                "nome": "prova", "modo": "completo", "conCache": False, "base": None,
                "includiSegreti": True, "includiMedia": True, "includiCopieSpecchio": True,
                "includiMemoria": False, "lingua": "it"})
            esito["fine"] = time.monotonic()

        lavoro = threading.Thread(target=esporta)
        lavoro.start()
        # A short command while the export runs: answered before it ends.
        while not any(n == "export-avanzamento" and e["fase"] == "archiviazione" for n, e, _ in flussi[0].eventi):
            self.assertTrue(lavoro.is_alive() or "risposta" in esito)
            if not lavoro.is_alive():
                break
            time.sleep(0.005)
        self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))
        breve = time.monotonic()
        lavoro.join(120)
        stato, risposta = esito["risposta"]
        self.assertEqual(stato, 200)
        self.assertIn("ok", risposta, risposta)
        self.assertEqual(list(risposta["ok"].keys()),
                         ["archivio", "guida", "bytes_scritti", "file_archiviati", "saltati_per_flag",
                          "cambiati_durante", "non_archiviati", "lasciati_per_nome", "per_nome", "lavoro"])
        self.assertLess(breve, esito["fine"])
        # The answer may come before the streams have carried the last record:
        # wait until each holds the closing one (the bound only keeps a bridge
        # that never sends it from holding the run for ever).
        limite = time.monotonic() + 120
        while time.monotonic() < limite and not all(
                any(n == "export-avanzamento" and e["fase"] == "chiusura" for n, e, _ in list(f.eventi))
                for f in flussi):
            time.sleep(0.01)
        fasi = []
        for f in flussi:
            nomi = {n for n, _, _ in f.eventi}
            self.assertEqual(nomi, {"export-avanzamento"})
            fasi.append([e["fase"] for _, e, _ in f.eventi])
            self.assertEqual(list(f.eventi[0][1].keys()),
                             ["fase", "file", "bytes", "bytes_totali", "corrente", "file_totali", "bytes_file",
                              "bytes_file_totali", "lavoro"])
        self.assertEqual(fasi[0], fasi[1])
        self.assertEqual(fasi[0][0], "analisi")
        self.assertIn("archiviazione", fasi[0])
        self.assertEqual(fasi[0][-1], "chiusura")
        # No password in the log the page can read.
        stato, log = p.invoca("leggi_log")
        self.assertNotIn("parola-del-ponte", json.dumps(log))
        for f in flussi:
            f.c.close()

    def test_due_host_rifiutati(self):
        p = self.ponte
        corpo = json.dumps({"comando": "versione", "argomenti": {}}).encode()
        for secondo in ["127.0.0.1:%d" % p.porta, "esempio.it"]:
            with socket.create_connection(("127.0.0.1", p.porta), timeout=30) as s:
                s.sendall(b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: %s\r\n"
                          b"X-Gettone: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                          % (p.porta, secondo.encode(), p.gettone.encode(), len(corpo), corpo))
                risposta = leggi_fino_alla_chiusura(s)
            self.assertTrue(risposta.startswith(b"HTTP/1.1 403 "), (secondo, risposta[:60]))

    def test_due_lunghezze_rifiutate(self):
        # Two Content-Length headers, whatever their values and the method:
        # 400, and nothing else on the connection (the call is not made).
        p = self.ponte
        corpo = json.dumps({"comando": "versione", "argomenti": {}}).encode()
        casi = [("POST", len(corpo), len(corpo)), ("POST", len(corpo), 0), ("POST", 0, len(corpo)),
                ("GET", 0, 0)]
        for metodo, prima, seconda in casi:
            percorso = b"/ponte/invoca" if metodo == "POST" else b"/?gettone=" + p.gettone.encode()
            with socket.create_connection(("127.0.0.1", p.porta), timeout=30) as s:
                s.sendall(b"%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Gettone: %s\r\n"
                          b"Content-Length: %d\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                          % (metodo.encode(), percorso, p.porta, p.gettone.encode(), prima, seconda,
                             corpo if metodo == "POST" else b""))
                risposta = leggi_fino_alla_chiusura(s)
            self.assertTrue(risposta.startswith(b"HTTP/1.1 400 "), (metodo, prima, seconda, risposta[:60]))
            self.assertEqual(risposta.count(b"HTTP/1.1 "), 1, risposta)
        self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))

    def test_connessioni_lente_e_flussi_non_fermano_una_chiamata(self):
        # More slow connections without a token than any fixed pool of
        # threads, each sending a byte of its headers every half second,
        # and more open event streams: a valid call is still answered, and
        # each slow connection is closed by the request deadline.
        p = self.ponte
        lente = []
        for _ in range(110):
            s = socket.create_connection(("127.0.0.1", p.porta), timeout=120)
            s.sendall(b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % p.porta)
            lente.append(s)
        fine = threading.Event()
        chiuse = set()

        def goccia():
            while not fine.is_set() and len(chiuse) < len(lente):
                for i, s in enumerate(lente):
                    if i in chiuse:
                        continue
                    try:
                        s.sendall(b"X")
                    except OSError:
                        chiuse.add(i)
                fine.wait(0.5)

        gocciolatore = threading.Thread(target=goccia, daemon=True)
        gocciolatore.start()
        flussi = [Flusso(p) for _ in range(110)]
        try:
            for f in flussi:
                self.assertTrue(f.pronto.wait(60))
            self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))
            # The deadline closes every slow connection (what it answers,
            # if anything, is no concern here).
            for s in lente:
                s.settimeout(120)
                try:
                    while s.recv(4096):
                        pass
                except OSError:
                    pass
            # The event streams, with a handler in place, are never cut by it.
            self.assertTrue(all(f.is_alive() for f in flussi))
        finally:
            fine.set()
            gocciolatore.join(30)
            for s in lente:
                s.close()
            for f in flussi:
                f.c.close()

    def test_corpo_di_una_chiamata_rifiutata(self):
        # A call refused before its body is read (no token, a wrong Host)
        # on a kept-alive connection: its body is not taken for the next
        # request, which is answered as it should; a body that has not
        # arrived yet closes the connection, and the answer says so.
        p = self.ponte
        corpo = json.dumps({"comando": "versione", "argomenti": {}}).encode()
        with socket.create_connection(("127.0.0.1", p.porta), timeout=30) as s:
            # One write: each body arrives with its head.
            s.sendall(b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n%s"
                      % (p.porta, len(corpo), corpo)
                      + b"POST /ponte/invoca HTTP/1.1\r\nHost: esempio.it\r\nContent-Length: %d\r\n\r\n%s"
                      % (len(corpo), corpo)
                      + b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Gettone: %s\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                      % (p.porta, p.gettone.encode(), len(corpo), corpo))
            risposte = leggi_fino_alla_chiusura(s)
        stati = [r.split(b"\r\n", 1)[0] for r in risposte.split(b"HTTP/1.1 ")[1:]]
        self.assertEqual(stati, [b"403 Forbidden", b"403 Forbidden", b"200 OK"], risposte)
        self.assertTrue(risposte.endswith(b'{"ok":"1.1.1"}'), risposte)
        with socket.create_connection(("127.0.0.1", p.porta), timeout=30) as s:
            s.sendall(b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 1000\r\n\r\n{" % p.porta)
            risposta = leggi_fino_alla_chiusura(s)
        self.assertTrue(risposta.startswith(b"HTTP/1.1 403 "), risposta)
        self.assertIn(b"\r\nConnection: close\r\n", risposta)

    def test_mille_connessioni_inattive(self):
        # A thousand connections that send nothing, as any local program can
        # open: a call is still answered while they are held, they cost the
        # bridge no thread each and next to no processor time (a thread that
        # looks at each socket every few milliseconds would), and each is
        # closed by the request deadline.
        p = self.ponte
        inattive = [socket.create_connection(("127.0.0.1", p.porta), timeout=120) for _ in range(1000)]
        try:
            self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))
            prima = processore(p.processo.pid)
            time.sleep(3)
            speso = processore(p.processo.pid) - prima
            fili = fili_di(p.processo.pid)
            self.assertEqual(p.invoca("versione"), (200, {"ok": "1.1.1"}))
            # Generous bounds: a thread per connection gives a thousand
            # threads and several processor-seconds in these 3 s.
            self.assertLess(fili, 200, "threads with 1000 idle connections")
            self.assertLess(speso, 1.0, "processor-seconds in 3 s with 1000 idle connections")
            for s in inattive:
                self.assertEqual(leggi_fino_alla_chiusura(s), b"")
        finally:
            for s in inattive:
                s.close()

    def test_raffica_di_connessioni(self):
        # A thousand connections at once: every one gets its answer (a short
        # listening queue resets some of them unanswered).
        p = self.ponte
        # The listening queue's length, as the kernel reports it (Send-Q of
        # a listening socket): a burst that comes faster than the accepts
        # must find room there.
        righe = subprocess.run(["ss", "-ltnH", "sport = :%d" % p.porta], capture_output=True, text=True,
                               check=True).stdout.split("\n")
        coda = [int(r.split()[2]) for r in righe if r.strip()]
        self.assertTrue(coda and min(coda) >= 1024, righe)
        corpo = json.dumps({"comando": "versione", "argomenti": {}}).encode()
        richiesta = (b"POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Gettone: %s\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                     % (p.porta, p.gettone.encode(), len(corpo), corpo))
        via = threading.Barrier(1000)
        esiti = [None] * 1000

        def uno(i):
            try:
                via.wait(60)
                with socket.create_connection(("127.0.0.1", p.porta), timeout=120) as s:
                    s.sendall(richiesta)
                    risposta = leggi_fino_alla_chiusura(s)
                esiti[i] = risposta.split(b"\r\n", 1)[0] + (b" ok" if risposta.endswith(b'{"ok":"1.1.1"}') else b"")
            except OSError as e:
                esiti[i] = repr(e).encode()

        fili = [threading.Thread(target=uno, args=(i,)) for i in range(1000)]
        for f in fili:
            f.start()
        for f in fili:
            f.join(300)
        sbagliati = [e for e in esiti if e != b"HTTP/1.1 200 OK ok"]
        self.assertEqual(sbagliati, [], "%d of 1000" % len(sbagliati))

    def test_fine_con_sigterm(self):
        ambiente = dict(os.environ)
        ambiente["LOCALAPPDATA"] = os.path.join(self.cartella, "locale2")
        altro = Ponte(ambiente)
        altro.processo.terminate()
        self.assertEqual(altro.processo.wait(timeout=30), 0)
        altro.chiudi()

    def test_fine_subito_dopo_l_avvio(self):
        # The end asked for as soon as the address is out, by either path: a
        # stop that came before the listening loop ran used to be lost, and
        # the bridge then served for ever (about one start in five).
        ambiente = dict(os.environ)
        ambiente["LOCALAPPDATA"] = os.path.join(self.cartella, "locale3")
        for i in range(30):
            altro = Ponte(ambiente)
            if i % 2:
                altro.processo.terminate()
            else:
                altro.processo.stdin.close()
            try:
                self.assertEqual(altro.processo.wait(timeout=10), 0, i)
            finally:
                altro.processo.kill()
                altro.processo.wait()
                altro.processo.stdout.close()
                altro.processo.stdin.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
