#!/usr/bin/env python3
"""Runs the reference age tool on a pseudo-terminal and answers its passphrase
prompts, so that tests and benchmarks can drive `age -p` and `age -d`, which
read the passphrase from the terminal only.

    python3 scripts/age_pty.py --passphrase P -- age -p -o OUT IN
    python3 scripts/age_pty.py --passphrase P -- age -d -o OUT IN

Pass the input as a file argument and the output through -o: the terminal
carries only the prompts. The exit code is age's (127 when it cannot be run).
"""

import argparse
import os
import re
import pty
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--passphrase", required=True)
    parser.add_argument("comando", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    comando = args.comando
    if comando and comando[0] == "--":
        comando = comando[1:]
    if not comando:
        parser.error("missing command after --")

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(comando[0], comando)
        except OSError as e:
            os.write(2, f"age_pty: cannot run {comando[0]}: {e}\n".encode())
        os._exit(127)

    risposta = args.passphrase.encode() + b"\n"
    visto = b""
    risposte = 0
    while True:
        try:
            dati = os.read(fd, 4096)
        except OSError:  # EIO: the child closed the terminal
            break
        if not dati:
            break
        visto += dati
        # Answer every prompt once: "Enter passphrase" and, when encrypting,
        # "Confirm passphrase". Error messages never contain these words.
        richieste = visto.count(b"Enter passphrase") + visto.count(b"Confirm passphrase")
        while risposte < richieste:
            os.write(fd, risposta)
            risposte += 1
    # Relay what age said besides its prompts (its errors) to our stderr.
    testo = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", visto)
    for riga in testo.replace(b"\r", b"\n").split(b"\n"):
        riga = riga.strip()
        if riga and b"passphrase:" not in riga and b"one):" not in riga:
            sys.stderr.buffer.write(riga + b"\n")
    os.close(fd)
    _, stato = os.waitpid(pid, 0)
    if os.WIFEXITED(stato):
        return os.WEXITSTATUS(stato)
    return 1


if __name__ == "__main__":
    sys.exit(main())
