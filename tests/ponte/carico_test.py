#!/usr/bin/env python3
"""parvex-ponte under load: rounds of long jobs side by side (an export,
encrypted or plain, an analysis, a mirror run and a preview, an import) while several
clients keep sending short commands and a few hostile calls (unknown command,
malformed JSON, wrong types, bodies beyond the limit, connections closed
mid-request). Every call must get exactly one well-formed answer within the
client's timeout, the short commands keep answering while the jobs run, the
process's memory stays under a ceiling and does not grow from round to round,
both event streams receive the jobs' progress, and closing standard input
ends the bridge with exit code 0, no child process left and no temporary file
in the output folders."""

import ctypes
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

# Takes the bridge's path from the command line.
import ponte_test  # noqa: E402
from ponte_test import Flusso, ambiente_di_prova  # noqa: E402

PONTE = ponte_test.PONTE

VERSIONE = "1.1.1"
# Client timeouts: no call may go silent for longer.
ATTESA_BREVE = 30
ATTESA_LAVORO = 180
# Generous bounds, not timing targets: a short command answered while jobs
# run, and the memory of the process.
RITARDO_MASSIMO_BREVE = 10.0
MIB = 1 << 20
RSS_MASSIMA = 3072 * MIB
# The rounds run until this much time has gone (at least GIRI_MINIMI).
DURATA_GIRI = 15.0
GIRI_MINIMI, GIRI_MASSIMI = 3, 8
CORPO_MASSIMO = 16 * MIB
PASSWORD = "parola-del-carico"


def scrivi(percorso, dati):
    os.makedirs(os.path.dirname(percorso), exist_ok=True)
    with open(percorso, "wb") as f:
        f.write(dati)


def albero(cartella, piccoli, grandi, misura_grande):
    casuale = os.urandom(1 << 16)
    for i in range(piccoli):
        scrivi(os.path.join(cartella, "src", "d%02d" % (i // 50), "f%04d.txt" % i),
               (b"riga %d del file\n" % i) * (20 + i % 200) + casuale[: i * 37 % 4096])
    for i in range(grandi):
        scrivi(os.path.join(cartella, "dati", "grande%d.bin" % i), os.urandom(misura_grande))


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for riga in f:
            if riga.startswith("VmRSS:"):
                return int(riga.split()[1]) * 1024
    return 0


def figli_di(pid):
    """The processes whose parent is `pid`."""
    trovati = []
    for voce in os.listdir("/proc"):
        if not voce.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % voce) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name sits in parentheses and may hold blanks.
        campi = stat[stat.rfind(")") + 2:].split()
        if int(campi[1]) == pid and campi[0] != "Z":
            trovati.append(int(voce))
    return trovati


def temporanei(cartelle):
    """Leftovers of interrupted writes under the folders."""
    resti = []
    for cartella in cartelle:
        for base, dirs, files in os.walk(cartella):
            for n in files + dirs:
                if n.endswith(".parziale") or (n.startswith(".parvex-") and n.endswith(".tmp")):
                    resti.append(os.path.join(base, n))
    return resti


def risposta_comando(stato, tipo, testo):
    """The answer of /ponte/invoca: 200 with one JSON object holding exactly
    one of "ok" and "errore", or the status alone for a refused request."""
    if stato != 200:
        return stato, None
    assert tipo == "application/json", tipo
    corpo = json.loads(testo)
    assert isinstance(corpo, dict) and len(corpo) == 1 and next(iter(corpo)) in ("ok", "errore"), testo[:300]
    if "errore" in corpo:
        assert isinstance(corpo["errore"], str), corpo
    return stato, corpo


class ChiusaPrimaDellInvio(Exception):
    """A kept connection found closed by the other side as the call went out."""


class Ponte:
    def __init__(self, ambiente, errori):
        self.processo = subprocess.Popen([PONTE, "--porta", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=errori, env=ambiente)
        riga = self.processo.stdout.readline().decode().strip()
        assert riga.startswith("http://127.0.0.1:"), riga
        self.porta = int(riga.split(":")[2].split("/")[0])
        self.gettone = riga.split("gettone=")[1]
        self.pid = self.processo.pid

    def connessione(self, attesa=ATTESA_BREVE):
        return http.client.HTTPConnection("127.0.0.1", self.porta, timeout=attesa)

    def invoca(self, comando, argomenti=None, c=None, attesa=ATTESA_BREVE):
        """One call; over `c` (kept alive) or a connection of its own."""
        propria = c is None
        c = c or self.connessione(attesa)
        try:
            corpo = json.dumps({"comando": comando, "argomenti": argomenti if argomenti is not None else {}})
            try:
                c.request("POST", "/ponte/invoca", corpo, {"X-Gettone": self.gettone})
            except (BrokenPipeError, ConnectionResetError) as e:
                raise ChiusaPrimaDellInvio(repr(e)) from e
            r = c.getresponse()
            return risposta_comando(r.status, r.getheader("Content-Type"), r.read())
        finally:
            if propria:
                c.close()

    def grezza(self, corpo):
        """A POST of raw bytes on a connection of its own: status and body."""
        c = self.connessione()
        try:
            c.putrequest("POST", "/ponte/invoca")
            c.putheader("X-Gettone", self.gettone)
            c.putheader("Content-Length", str(len(corpo)))
            c.endheaders(corpo)
            r = c.getresponse()
            return risposta_comando(r.status, r.getheader("Content-Type"), r.read())
        finally:
            c.close()

    def presa(self):
        return socket.create_connection(("127.0.0.1", self.porta), timeout=ATTESA_BREVE)

    def testata(self, intestazioni):
        """The head of a POST to /ponte/invoca with further header lines."""
        return ("POST /ponte/invoca HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Gettone: %s\r\n%s\r\n"
                % (self.porta, self.gettone, intestazioni)).encode()


class Campionatore(threading.Thread):
    """The resident memory and thread count of the process, every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.campioni = []
        self.fermo = threading.Event()
        self.start()

    def run(self):
        while not self.fermo.is_set():
            try:
                self.campioni.append((time.monotonic(), rss(self.pid)))
            except OSError:
                return
            time.sleep(0.05)

    def picco(self, da, a):
        return max((m for t, m in self.campioni if da <= t <= a), default=0)


class ProvaCarico(unittest.TestCase):
    def setUp(self):
        # Processes the bridge leaves behind come to this one.
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.cartella = tempfile.mkdtemp(prefix="parvex-carico-")
        ambiente = ambiente_di_prova(self.cartella)
        ambiente["TMPDIR"] = os.path.join(self.cartella, "tmp")
        os.makedirs(ambiente["TMPDIR"])
        self.errori = open(os.path.join(self.cartella, "ponte.err"), "wb")
        self.ponte = Ponte(ambiente, self.errori)

    def tearDown(self):
        if self.ponte.processo.poll() is None:
            self.ponte.processo.kill()
            self.ponte.processo.wait()
        self.errori.close()
        shutil.rmtree(self.cartella, ignore_errors=True)

    def percorso(self, *parti):
        return os.path.join(self.cartella, *parti)

    def argomenti_esporta(self, radice, destinazione, password, nome):
        return {"radici": [radice], "esterni": [], "destinazione": destinazione, "password": password,
                "nome": nome, "modo": "completo", "conCache": False, "base": None, "includiSegreti": True,
                "includiMedia": True, "includiCopieSpecchio": True, "includiMemoria": False, "lingua": "it"}

    def test_carico(self):
        p = self.ponte
        grande, piccolo, minimo = self.percorso("grande"), self.percorso("piccolo"), self.percorso("minimo")
        albero(grande, 400, 2, 3 * MIB)
        # A git work tree: the analysis of every export runs git.
        scrivi(os.path.join(grande, ".gitignore"), b"dati/\n")
        git = ["git", "-C", grande, "-c", "user.name=prova", "-c", "user.email=prova@example.invalid"]
        for comando in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "prova"]):
            subprocess.run(git + comando, check=True, stdout=subprocess.DEVNULL)
        albero(piccolo, 80, 0, 0)
        albero(minimo, 2, 0, 0)
        uscite = self.percorso("uscite")
        os.makedirs(uscite)

        # The archive the imports restore, made before the load.
        base = os.path.join(uscite, "base")
        os.makedirs(base)
        stato, r = p.invoca("esporta", self.argomenti_esporta(piccolo, base, "", "base"), attesa=ATTESA_LAVORO)
        self.assertIn("ok", r, r)
        archivio_base = r["ok"]["archivio"]

        flussi = [Flusso(p), Flusso(p)]
        for f in flussi:
            self.assertTrue(f.pronto.wait(ATTESA_BREVE))
        campionatore = Campionatore(p.pid)

        fine_carico = threading.Event()
        # However the test ends, the clients below stop: a failed round is
        # reported, not left waiting on threads that call on forever.
        self.addCleanup(fine_carico.set)
        fallimenti = []
        blocco = threading.Lock()
        brevi = []  # (start, end, command)
        ostili = []  # (name, outcome)
        riaperture = []  # kept connections found closed
        cifrati = []  # encrypted archives made so far

        def fallisci(testo):
            with blocco:
                fallimenti.append(testo)

        # Short commands and what each must answer.
        def atteso_versione(c):
            return c == {"ok": VERSIONE}

        def atteso_lista(c):
            return isinstance(c.get("ok"), list)

        def atteso_testo(c):
            return isinstance(c.get("ok"), str)

        def atteso_oggetto(c):
            return isinstance(c.get("ok"), dict)

        def atteso_booleano(c):
            return isinstance(c.get("ok"), bool)

        rapidi = [
            ("versione", {}, atteso_versione),
            ("leggi_log", {}, atteso_lista),
            ("percorso_log", {}, atteso_testo),
            ("comando_installazione", {"id": "git"}, lambda c: c == {"errore": "programma_non_valido"}),
            ("stato_avvio", {}, atteso_oggetto),
            ("associazione_attiva", {}, atteso_booleano),
            ("percorsi_esterni", {"radici": [minimo]}, atteso_lista),
        ]
        medi = [
            ("ispeziona_archivio", {"archivio": archivio_base, "password": ""}, atteso_oggetto),
            ("catena_archivio", {"archivio": archivio_base, "password": ""}, atteso_lista),
            ("dipendenze_progetto", {"radici": [piccolo]}, atteso_lista),
            ("specchio_anteprima", {"radici": [piccolo], "destinazione": self.percorso("uscite", "anteprima"),
                                    "conCache": False, "cifra": False}, atteso_oggetto),
        ]

        def cliente(n):
            c = p.connessione()
            i = n
            ultima = time.monotonic()
            precedente = None
            while not fine_carico.is_set():
                lista = medi if i % 8 == 7 else rapidi
                comando, argomenti, atteso = lista[i % len(lista)]
                if comando == "ispeziona_archivio" and cifrati and i % 16 == 15:
                    argomenti = {"archivio": cifrati[-1], "password": PASSWORD}
                i += 1
                inizio = time.monotonic()
                try:
                    try:
                        stato, corpo = p.invoca(comando, argomenti, c)
                    except ChiusaPrimaDellInvio as e:
                        # Sent again once, on a new connection, and counted.
                        with blocco:
                            riaperture.append("%s dopo %s, pausa %.3f s: %s" % (
                                comando, precedente, inizio - ultima, e))
                        c.close()
                        c = p.connessione()
                        stato, corpo = p.invoca(comando, argomenti, c)
                except Exception as e:  # noqa: BLE001
                    fallisci("%s: nessuna risposta: %r dopo %.3f s, pausa prima %.3f s, prima %s" % (
                        comando, e, time.monotonic() - inizio, inizio - ultima, precedente))
                    c.close()
                    c = p.connessione()
                    ultima = time.monotonic()
                    continue
                fine = ultima = time.monotonic()
                precedente = comando
                if stato != 200 or not atteso(corpo):
                    fallisci("%s: risposta inattesa %s %r" % (comando, stato, corpo))
                with blocco:
                    brevi.append((inizio, fine, comando))
            c.close()

        def ostile():
            """Hostile calls in turn, each followed by a short command."""
            casi = [
                ("sconosciuto", lambda: p.invoca("non_esiste", {}),
                 (200, {"errore": "Command non_esiste not found"})),
                ("json_malformato", lambda: p.grezza(b'{"comando": "versione", '), (400, None)),
                ("utf8_non_valido", lambda: p.grezza(b'{"comando": "versione\xff"}'), (400, None)),
                ("annidato", lambda: p.grezza(b'{"comando": "versione", "argomenti": ' + b"[" * 100000), (400, None)),
                ("tipo_radici", lambda: p.invoca("esporta", {"radici": "x"}),
                 (200, {"errore": "invalid args `radici` for command `esporta`: invalid type: string, "
                                  "expected a sequence"})),
                ("tipo_archivio", lambda: p.invoca("importa_archivio", {"archivio": 5}),
                 (200, {"errore": "invalid args `archivio` for command `importa_archivio`: invalid type: "
                                  "integer, expected a string"})),
                ("argomenti_testo", lambda: p.invoca("specchio_esegui", "testo"),
                 (200, {"errore": "invalid args `radici` for command `specchio_esegui`: command specchio_esegui "
                                  "missing required key radici"})),
                ("comando_numero", lambda: p.grezza(b'{"comando": 7}'), (400, None)),
                # A length far beyond the limit, with no body behind it.
                ("lunghezza_enorme", lambda: grezza_presa("Content-Length: %d\r\n" % (1 << 40), b'{"comando":'),
                 (413, None)),
                ("corpo_oltre", lambda: p.grezza(b"{" + b" " * (CORPO_MASSIMO + 1) + b"}"), (413, None)),
                ("a_pezzi", lambda: grezza_presa("Transfer-Encoding: chunked\r\n", b"5\r\nabcde\r\n0\r\n\r\n"),
                 (411, None)),
                ("senza_lunghezza", lambda: grezza_presa("", b'{"comando": "versione"}'), (411, None)),
                # Inflated, it would be 64 MiB of blanks.
                ("compresso", lambda: grezza_presa("Content-Encoding: gzip\r\nContent-Length: %d\r\n" % len(bomba),
                                                   bomba), (415, None)),
                ("chiusa_nel_corpo", lambda: chiusa(p.testata("Content-Length: 1000\r\n") + b'{"comando"'), None),
                ("chiusa_nelle_intestazioni", lambda: chiusa(b"POST /ponte/invoca HTTP/1.1\r\nHost: 127"), None),
                ("chiusa_in_attesa", lambda: chiusa_in_attesa(), None),
            ]
            i = 0
            while not fine_carico.is_set():
                nome, fai, atteso = casi[i % len(casi)]
                i += 1
                try:
                    esito = fai()
                except Exception as e:  # noqa: BLE001
                    fallisci("%s: nessuna risposta: %r" % (nome, e))
                    continue
                if atteso is not None and esito != atteso:
                    fallisci("%s: %r invece di %r" % (nome, esito, atteso))
                with blocco:
                    ostili.append((nome, esito))
                try:
                    if p.invoca("versione") != (200, {"ok": VERSIONE}):
                        fallisci("%s: il ponte non risponde piu' come prima" % nome)
                except Exception as e:  # noqa: BLE001
                    fallisci("%s: il ponte non risponde piu': %r" % (nome, e))
                time.sleep(0.05)

        def grezza_presa(intestazioni, corpo):
            """A call with the headers as given, then the body."""
            s = p.presa()
            try:
                s.sendall(p.testata(intestazioni))
                try:
                    s.sendall(corpo)
                except OSError:
                    pass  # refused before the end: the answer is read below
                return stato_da_presa(s), None
            finally:
                s.close()

        def stato_da_presa(s):
            dati = b""
            while b"\r\n" not in dati:
                try:
                    parte = s.recv(4096)
                except ConnectionResetError:
                    parte = b""
                if not parte:
                    return "chiusa senza risposta"
                dati += parte
            return int(dati.split(b" ")[1])

        def chiusa(dati):
            s = p.presa()
            s.sendall(dati)
            s.close()
            return "chiusa"

        def chiusa_in_attesa():
            """A job's call whose client goes before the answer."""
            d = os.path.join(uscite, "abbandonata-%d" % len(ostili))
            os.makedirs(d)
            corpo = json.dumps({"comando": "esporta",
                                "argomenti": self.argomenti_esporta(piccolo, d, "", "abbandonata")}).encode()
            return chiusa(p.testata("Content-Length: %d\r\n" % len(corpo)) + corpo)

        compressore = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip
        bomba = b"".join([compressore.compress(b'{"comando": "versione", "x": "')] +
                         [compressore.compress(b" " * MIB) for _ in range(64)] +
                         [compressore.compress(b'"}'), compressore.flush()])
        clienti = [threading.Thread(target=cliente, args=(n,)) for n in range(6)]
        clienti.append(threading.Thread(target=ostile))

        # A stream that comes and goes while the jobs run.
        def flusso_di_passaggio():
            while not fine_carico.is_set():
                s = p.presa()
                s.sendall(("GET /ponte/eventi?gettone=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                           % (p.gettone, p.porta)).encode())
                ricevuto = b""
                while b": iscritto" not in ricevuto:
                    parte = s.recv(4096)
                    if not parte:
                        fallisci("flusso di passaggio: chiuso prima dell'iscrizione")
                        break
                    ricevuto += parte
                time.sleep(0.5)
                s.close()

        clienti.append(threading.Thread(target=flusso_di_passaggio))
        for t in clienti:
            t.start()

        specchio_chiaro = os.path.join(uscite, "specchio")
        giri = []  # per round: start, end, the ends of the export and the import, resident memory at rest
        inizio_giri = time.monotonic()
        while len(giri) < GIRI_MASSIMI and (len(giri) < GIRI_MINIMI or time.monotonic() - inizio_giri < DURATA_GIRI):
            g = len(giri)
            # Something to copy and something to remove for the mirror.
            scrivi(os.path.join(grande, "src", "giro%d.txt" % g), b"giro %d\n" % g * 1000)
            if g > 0:
                os.remove(os.path.join(grande, "src", "giro%d.txt" % (g - 1)))
            esiti = {}
            fine_lavori = {}

            def lavoro(chiave, comando, argomenti):
                try:
                    esiti[chiave] = p.invoca(comando, argomenti, attesa=ATTESA_LAVORO)
                    # The hostile client's export of the small tree, whose
                    # client went before the answer, runs on to its end, and
                    # exports run one at a time: this one may come while
                    # that one still runs, and is refused until it ends.
                    limite_rifiuti = time.monotonic() + ATTESA_BREVE
                    while (comando == "esporta" and esiti[chiave] == (200, {"errore": "esportazione_in_corso"})
                           and time.monotonic() < limite_rifiuti):
                        time.sleep(0.05)
                        esiti[chiave] = p.invoca(comando, argomenti, attesa=ATTESA_LAVORO)
                except Exception as e:  # noqa: BLE001
                    esiti[chiave] = ("nessuna risposta", repr(e))
                fine_lavori[chiave] = time.monotonic()

            dest = os.path.join(uscite, "giro%d" % g)
            for sotto in ("chiaro", "cifrato", "import", "specchio_cifrato"):
                os.makedirs(os.path.join(dest, sotto))
            # One export and one mirror run at a time (a second of either
            # kind is refused while the first runs): encrypted in the even
            # rounds, plain in the odd ones; an analysis and a mirror preview
            # of the same tree run beside them.
            cifrato = g % 2 == 0
            lavori = [
                ("esporta", "esporta",
                 self.argomenti_esporta(grande, os.path.join(dest, "cifrato" if cifrato else "chiaro"),
                                        PASSWORD if cifrato else "", "cifrato" if cifrato else "chiaro")),
                ("analisi", "scansiona", {"radici": [grande]}),
                ("specchio", "specchio_esegui",
                 {"radici": [minimo], "destinazione": os.path.join(dest, "specchio_cifrato"), "conCache": False,
                  "elimina": True, "password": PASSWORD} if cifrato else
                 {"radici": [grande], "destinazione": specchio_chiaro, "conCache": False, "elimina": True,
                  "password": ""}),
                ("anteprima", "specchio_anteprima", {"radici": [grande], "destinazione": specchio_chiaro,
                                                     "conCache": False, "cifra": False}),
            ]
            inizio = time.monotonic()
            fili = [threading.Thread(target=lavoro, args=l) for l in lavori]
            for t in fili:
                t.start()
            # The import starts once the exports are under way.
            limite = time.monotonic() + ATTESA_LAVORO
            while time.monotonic() < limite and len(fine_lavori) == 0 and not any(
                    n == "export-avanzamento" and e["fase"] == "archiviazione" and e["bytes"] > 0
                    for n, e, t in flussi[0].eventi if t >= inizio):
                time.sleep(0.01)
            fili.append(threading.Thread(target=lavoro, args=(
                "importa", "importa_archivio", {"archivio": archivio_base, "password": "",
                                                 "destinazione": os.path.join(dest, "import"),
                                                 "ripristinaMemoria": False, "sostituisci": False})))
            fili[-1].start()
            for t in fili:
                t.join()
            fine = time.monotonic()
            for chiave, esito in esiti.items():
                self.assertEqual(esito[0], 200, (chiave, esito))
                self.assertIn("ok", esito[1], (chiave, esito))
            if cifrato:
                cifrati.append(esiti["esporta"][1]["ok"]["archivio"])
            time.sleep(0.5)
            giri.append({"inizio": inizio, "fine": fine, "fine_lavori": dict(fine_lavori),
                         "riposo": rss(p.pid), "picco": campionatore.picco(inizio, fine)})
        fine_carico.set()
        for t in clienti:
            t.join(ATTESA_LAVORO)
            self.assertFalse(t.is_alive())
        campionatore.fermo.set()
        campionatore.join()

        self.assertEqual(fallimenti, [])
        # Rare enough to be the loopback's doing rather than the bridge's.
        self.assertLessEqual(len(riaperture), max(3, len(brevi) // 500), riaperture)
        # Short commands answered promptly while the jobs ran.
        for g in giri:
            durante = [(a, b, c) for a, b, c in brevi if g["inizio"] <= a and b <= g["fine"]]
            rapidi_durante = [b - a for a, b, c in durante if c in {n for n, _, _ in rapidi}]
            self.assertGreater(len(rapidi_durante), 0, g)
            self.assertLess(max(rapidi_durante), RITARDO_MASSIMO_BREVE, g)
        # A small import started during the exports ends before them in some round.
        self.assertTrue(any(g["fine_lavori"]["importa"] < g["fine_lavori"]["esporta"] for g in giri), giri)
        nomi_ostili = {n for n, _ in ostili}
        self.assertGreaterEqual(len(nomi_ostili), 10, nomi_ostili)
        # Memory: under the ceiling, and no growth from round to round.
        picchi = [g["picco"] for g in giri]
        riposi = [g["riposo"] for g in giri]
        self.assertLess(max(picchi), RSS_MASSIMA, picchi)
        self.assertLess(riposi[-1], riposi[1] * 1.5 + 128 * MIB, riposi)
        self.assertLess(picchi[-1], max(picchi[:2]) * 1.5 + 128 * MIB, picchi)
        # Both streams saw the progress of the exports, mirrors and imports.
        for f in flussi:
            nomi = {n for n, _, _ in f.eventi}
            self.assertEqual(nomi, {"export-avanzamento", "import-avanzamento"})
            for g in giri:
                self.assertTrue(any(g["inizio"] <= t <= g["fine"] + 1 for _, _, t in f.eventi), g)

        # The normal end, standard input closing, with one more export under
        # way: its call is still answered, then the process ends.
        ultima = os.path.join(uscite, "ultima")
        os.makedirs(ultima)
        esito = {}

        def ultima_esportazione():
            try:
                esito["r"] = p.invoca("esporta", self.argomenti_esporta(grande, ultima, "", "ultima"),
                                      attesa=ATTESA_LAVORO)
            except Exception as e:  # noqa: BLE001
                esito["r"] = ("nessuna risposta", repr(e))

        filo = threading.Thread(target=ultima_esportazione)
        inizio = time.monotonic()
        filo.start()
        while not any(t >= inizio for _, _, t in flussi[0].eventi) and filo.is_alive():
            time.sleep(0.01)
        p.processo.stdin.close()
        self.assertEqual(p.processo.wait(timeout=ATTESA_LAVORO), 0)
        p.processo.stdout.close()
        filo.join(ATTESA_BREVE)
        self.assertEqual(esito["r"][0], 200, esito)
        for f in flussi:
            f.join(ATTESA_BREVE)
            self.assertFalse(f.is_alive())
            f.c.close()
        time.sleep(0.2)
        self.assertEqual(figli_di(os.getpid()), [])
        self.assertEqual(temporanei([uscite, self.percorso("tmp")]), [])

        print("\ngiri: %d in %.1f s; comandi brevi: %d, il piu' lento %.3f s; chiamate ostili: %d; "
              "connessioni riaperte: %d; eventi: %d; memoria: picchi %s MiB, a riposo %s MiB" % (
                  len(giri), giri[-1]["fine"] - giri[0]["inizio"], len(brevi), max(b - a for a, b, _ in brevi),
                  len(ostili), len(riaperture), len(flussi[0].eventi), [m // MIB for m in picchi], [m // MIB for m in riposi]),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
