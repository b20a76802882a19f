#!/usr/bin/env python3
"""No two files of src/ include each other: a file's header and source are
one unit, and no unit includes another that includes it back (the pairs a
newcomer would have to untie before changing either)."""
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)\.(?:h|cpp)"')


def unita(radice):
    """Each unit (path without extension) with the units it includes."""
    incluse = {}
    for cartella, _, file in os.walk(radice):
        for nome in file:
            if not nome.endswith((".h", ".cpp")):
                continue
            percorso = os.path.join(cartella, nome)
            u = os.path.relpath(percorso, radice).rsplit(".", 1)[0].replace(os.sep, "/")
            with open(percorso, encoding="utf-8", errors="replace") as f:
                for riga in f:
                    m = INCLUDE.match(riga)
                    if m and m.group(1) != u:
                        incluse.setdefault(u, set()).add(m.group(1))
    return incluse


def coppie(incluse):
    return sorted({tuple(sorted((a, b))) for a, bs in incluse.items() for b in bs if a in incluse.get(b, ())})


def main():
    radice = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    # The check itself, on a unit pair made up for it.
    assert coppie({"a/x": {"a/y"}, "a/y": {"a/x"}, "a/z": {"a/x"}}) == [("a/x", "a/y")]
    trovate = coppie(unita(radice))
    for a, b in trovate:
        print(f"{a} e {b} si includono a vicenda")
    print(f"{1 if not trovate else 0} passed, {0 if not trovate else 1} failed")
    return 1 if trovate else 0


if __name__ == "__main__":
    sys.exit(main())
