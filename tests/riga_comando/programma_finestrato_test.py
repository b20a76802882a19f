#!/usr/bin/env python3
"""The Windows executable is a windowed program (GUI subsystem, read from its
PE header), so started from Explorer it opens no console; its command-line
modes still hand their JSON, errors and exit codes to whatever handles the
caller gave: a pipe or a file. Runs the program under wine.

    programma_finestrato_test.py PARVEX.EXE WINE_ESEGUI"""
import json
import os
import struct
import subprocess
import sys
import tempfile

falliti = 0

SOTTOSISTEMA_GUI, SOTTOSISTEMA_CONSOLE = 2, 3
USO_ELENCHI = "Uso: parvex --scan|--esterni|--dipendenze <cartella> [altra cartella ...]\n"


def verifica(condizione, cosa, visto=None):
    global falliti
    print(("ok " if condizione else "FALLITO ") + cosa + ("" if condizione or visto is None else ": %r" % (visto,)))
    if not condizione:
        falliti += 1


def sottosistema(percorso):
    with open(percorso, "rb") as f:
        dati = f.read(4096)
    if dati[:2] != b"MZ":
        return None
    pe = struct.unpack("<I", dati[0x3C:0x40])[0]
    if dati[pe:pe + 4] != b"PE\0\0":
        return None
    opzionale = pe + 4 + 20  # after the signature and the file header
    # The subsystem field sits at the same offset in PE32 and PE32+.
    return struct.unpack("<H", dati[opzionale + 68:opzionale + 70])[0]


def percorso_wine(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def main():
    exe, wine = sys.argv[1], sys.argv[2]
    verifica(sottosistema(exe) == SOTTOSISTEMA_GUI, "the PE header names the GUI subsystem", sottosistema(exe))

    with tempfile.TemporaryDirectory() as cartella:
        radice = os.path.join(cartella, "radice")
        os.mkdir(radice)
        with open(os.path.join(radice, "a.txt"), "w") as f:
            f.write("a\n")

        def esegui(argomenti, stdout=subprocess.PIPE):
            return subprocess.run([wine, exe] + argomenti, stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=300)

        # Through pipes: the usage line and its code, the JSON of a mode, an
        # operation's error.
        r = esegui(["--scan"])
        verifica(r.returncode == 2 and r.stderr.decode() == USO_ELENCHI and r.stdout == b"",
                 "usage line through the error pipe, exit code 2", (r.returncode, r.stderr, r.stdout))

        r = esegui(["--scan", percorso_wine(radice)])
        try:
            letto = json.loads(r.stdout.decode())
        except ValueError:
            letto = None
        verifica(r.returncode == 0 and isinstance(letto, list) and len(letto) == 1,
                 "the analysis' JSON through the output pipe, exit code 0", (r.returncode, r.stdout[:200], r.stderr))

        r = esegui(["--ispeziona", percorso_wine(os.path.join(cartella, "manca.age"))])
        verifica(r.returncode == 1 and r.stderr.decode().startswith("errore: ") and r.stdout == b"",
                 "an operation's error through the error pipe, exit code 1", (r.returncode, r.stderr, r.stdout))

        # Redirected to a file, as "parvex --scan X > out.json" does.
        uscita = os.path.join(cartella, "uscita.json")
        with open(uscita, "wb") as f:
            r = esegui(["--scan", percorso_wine(radice)], stdout=f)
        with open(uscita, "rb") as f:
            testo = f.read().decode()
        verifica(r.returncode == 0 and testo.startswith("[\n  {\n") and testo.endswith("]\n"),
                 "the JSON redirected to a file", (r.returncode, testo[:200]))

    print("%d falliti" % falliti)
    return 1 if falliti else 0


if __name__ == "__main__":
    sys.exit(main())
