#!/usr/bin/env python3
"""Answer times of a short command through parvex-ponte while long jobs run.

2,000 `versione` calls from 8 concurrent clients while two exports of a large
tree run side by side; prints the median and 99th-percentile answer time, and
the exports' time under that load against the same two exports without it,
both measured in this run (three turns of each, interleaved; medians). Then,
with 1,000 connections open that send nothing (as any local program can
hold), the answer times of 500 `versione` calls and the processor time the
bridge spends in 3 s.

    bench/ponte.py [MB]        (size of the tree, default 400)
"""

import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RADICE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PONTE = os.path.join(RADICE, "build", "linux", "parvex-ponte")
MB = int(sys.argv[1]) if len(sys.argv) > 1 else 400
CHIAMATE, CLIENTI, GIRI = 2000, 8, 3


def albero(cartella, mb):
    """Many small files and a few large ones, half compressible."""
    casuale = os.urandom(1 << 20)
    fatti = 0
    i = 0
    while fatti < mb << 20:
        sotto = os.path.join(cartella, "d%03d" % (i // 200))
        os.makedirs(sotto, exist_ok=True)
        if i % 500 == 0:
            dati = (casuale + bytes(1 << 20)) * 8  # 16 MiB
        else:
            dati = casuale[: 4096 + (i * 7919) % 60000] + b"testo ripetuto " * 200
        with open(os.path.join(sotto, "f%06d.bin" % i), "wb") as f:
            f.write(dati)
        fatti += len(dati)
        i += 1
    return i


class Ponte:
    def __init__(self, ambiente):
        self.p = subprocess.Popen([PONTE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=ambiente)
        riga = self.p.stdout.readline().decode().strip()
        self.porta = int(riga.split(":")[2].split("/")[0])
        self.gettone = riga.split("gettone=")[1]

    def connessione(self):
        return http.client.HTTPConnection("127.0.0.1", self.porta, timeout=600)

    def invoca(self, c, comando, argomenti):
        corpo = json.dumps({"comando": comando, "argomenti": argomenti})
        c.request("POST", "/ponte/invoca", corpo, {"X-Gettone": self.gettone, "Content-Type": "application/json"})
        r = c.getresponse()
        return json.loads(r.read())

    def chiudi(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def due_esportazioni(ponte, radice, uscita):
    """Runs two exports at once; answers the wall time of the pair."""
    tempi = []

    def una(n):
        d = os.path.join(uscita, "e%d" % n)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        c = ponte.connessione()
        inizio = time.monotonic()
        r = ponte.invoca(c, "esporta", {
            "radici": [radice], "esterni": [], "destinazione": d, "password": "", "nome": "carico",
            "modo": "completo", "conCache": False, "base": None, "includiSegreti": True, "includiMedia": True,
            "includiCopieSpecchio": True, "includiMemoria": False, "lingua": "it"})
        assert "ok" in r, r
        tempi.append(time.monotonic() - inizio)
        c.close()

    inizio = time.monotonic()
    t = [threading.Thread(target=una, args=(n,)) for n in range(2)]
    for x in t:
        x.start()
    return t, inizio


def sotto_carico(ponte, radice, uscita):
    """Two exports with 8 clients calling `versione` 2,000 times meanwhile:
    the pair's wall time, the answer times, whether the calls ended first."""
    tempi = []
    blocco = threading.Lock()
    restanti = [CHIAMATE]
    c = ponte.connessione()
    atteso = ponte.invoca(c, "versione", {})  # the build's version, asked before the load
    c.close()
    assert isinstance(atteso.get("ok"), str), atteso
    t, inizio = due_esportazioni(ponte, radice, uscita)
    time.sleep(0.3)  # the exports are under way

    def cliente():
        c = ponte.connessione()
        while True:
            with blocco:
                if restanti[0] == 0:
                    break
                restanti[0] -= 1
            t0 = time.perf_counter()
            r = ponte.invoca(c, "versione", {})
            dt = time.perf_counter() - t0
            assert r == atteso, r
            with blocco:
                tempi.append(dt)
        c.close()

    clienti = [threading.Thread(target=cliente) for _ in range(CLIENTI)]
    for c in clienti:
        c.start()
    for c in clienti:
        c.join()
    finite = time.monotonic()
    for x in t:
        x.join()
    fine = time.monotonic()
    return fine - inizio, tempi, finite < fine


INATTIVE, CHIAMATE_INATTIVE = 1000, 500


def processore(pid):
    """The processor time a live process has spent, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        campi = f.read().rsplit(")", 1)[1].split()
    return (int(campi[11]) + int(campi[12])) / os.sysconf("SC_CLK_TCK")


def con_inattive(ponte):
    """`versione`'s answer times and the bridge's processor-seconds per 3 s
    while INATTIVE idle connections are held."""
    import resource
    morbido, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
    if morbido != resource.RLIM_INFINITY and morbido < INATTIVE + 256:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(INATTIVE + 256, duro), duro))
    import socket
    prese = [socket.create_connection(("127.0.0.1", ponte.porta), timeout=600) for _ in range(INATTIVE)]
    try:
        time.sleep(0.5)  # accepted
        prima = processore(ponte.p.pid)
        time.sleep(3)
        speso = processore(ponte.p.pid) - prima
        tempi = []
        for _ in range(CHIAMATE_INATTIVE):
            c = ponte.connessione()
            t0 = time.perf_counter()
            r = ponte.invoca(c, "versione", {})
            tempi.append(time.perf_counter() - t0)
            c.close()
            assert "ok" in r, r
        return tempi, speso
    finally:
        for s in prese:
            s.close()


def main():
    if not os.path.exists(PONTE):
        subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "parvex-ponte"], cwd=RADICE, check=True)
    lavoro = tempfile.mkdtemp(prefix="parvex-bench-ponte-")
    try:
        radice = os.path.join(lavoro, "albero")
        n = albero(radice, MB)
        ambiente = dict(os.environ, LOCALAPPDATA=os.path.join(lavoro, "locale"), HOME=os.path.join(lavoro, "casa"))
        os.makedirs(ambiente["HOME"])
        ponte = Ponte(ambiente)
        uscita = os.path.join(lavoro, "uscita")
        print("albero: %d file, %d MB" % (n, MB))

        # A first pair warms the cache; then the two exports alone and under
        # load, in turns, so that the machine's other work weighs on both.
        t, inizio = due_esportazioni(ponte, radice, uscita)
        for x in t:
            x.join()
        da_sole_tutte, sotto_carico_tutte, tempi, concluse = [], [], [], []
        for _ in range(GIRI):
            t, inizio = due_esportazioni(ponte, radice, uscita)
            for x in t:
                x.join()
            da_sole_tutte.append(time.monotonic() - inizio)
            durata, giro, finite = sotto_carico(ponte, radice, uscita)
            sotto_carico_tutte.append(durata)
            tempi += giro
            concluse.append(finite)
        inattive, speso = con_inattive(ponte)
        ponte.chiudi()
        da_sole = statistics.median(da_sole_tutte)
        sotto = statistics.median(sotto_carico_tutte)

        tempi.sort()
        p50 = statistics.median(tempi) * 1000
        p99 = tempi[int(len(tempi) * 0.99) - 1] * 1000
        print("versione: %d chiamate da %d clienti, mediana %.2f ms, p99 %.2f ms (obiettivo p99 < 20 ms)"
              % (len(tempi), CLIENTI, p50, p99))
        print("giri con le chiamate concluse prima delle esportazioni: %d su %d" % (sum(concluse), GIRI))
        print("due esportazioni (mediana di %d giri): da sole %.2f s, sotto carico %.2f s, rallentamento %.1f%% "
              "(obiettivo <= 5%%)" % (GIRI, da_sole, sotto, (sotto / da_sole - 1) * 100))
        inattive.sort()
        print("con %d connessioni inattive: versione (%d chiamate, ognuna su una connessione nuova) mediana %.2f ms, "
              "p99 %.2f ms; processore del ponte %.2f s in 3 s"
              % (INATTIVE, len(inattive), statistics.median(inattive) * 1000,
                 inattive[int(len(inattive) * 0.99) - 1] * 1000, speso))
    finally:
        shutil.rmtree(lavoro, ignore_errors=True)


if __name__ == "__main__":
    main()
