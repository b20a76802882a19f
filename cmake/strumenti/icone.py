#!/usr/bin/env python3
"""Renders the product emblem into the program's icons: white on a square of
the page's background colour.

    icone.py EMBLEMA.svg CARTELLA

writes into CARTELLA: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns,
icon.ico (six PNG images, 16 to 256 px) and finestra-32.rgba (the window's
default icon as raw RGBA rows)."""
import os
import re
import subprocess
import sys
import tempfile

FONDO = "#0f1216"
MARGINE = 1.18  # the square's side against the emblem's height


def quadrato(svg):
    m = re.search(r'viewBox="([-\d.]+)[ ,]+([-\d.]+)[ ,]+([-\d.]+)[ ,]+([-\d.]+)"', svg)
    if not m:
        sys.exit("icone: l'emblema non ha un viewBox")
    x, y, w, h = map(float, m.groups())
    lato = max(w, h) * MARGINE
    cx, cy = x + w / 2, y + h / 2
    box = '%.3f %.3f %.3f %.3f' % (cx - lato / 2, cy - lato / 2, lato, lato)
    return svg[:m.start()] + 'viewBox="%s"' % box + svg[m.end():]


def main():
    emblema, uscita = sys.argv[1], sys.argv[2]
    os.makedirs(uscita, exist_ok=True)
    with open(emblema, encoding="utf-8") as f:
        svg = quadrato(f.read())
    with tempfile.TemporaryDirectory() as t:
        sorgente = os.path.join(t, "emblema.svg")
        stile = os.path.join(t, "bianco.css")
        with open(sorgente, "w", encoding="utf-8") as f:
            f.write(svg)
        with open(stile, "w") as f:
            f.write("* { fill: #ffffff; stroke: none; }\n")

        def png(lato):
            p = os.path.join(t, "%d.png" % lato)
            if not os.path.exists(p):
                subprocess.run(["rsvg-convert", "-b", FONDO, "-s", stile, "-w", str(lato), "-h", str(lato),
                                "-o", p + ".rgb.png", sorgente], check=True)
                # 32 bits per pixel, the alpha channel fully opaque
                subprocess.run(["convert", p + ".rgb.png", "-alpha", "on", "PNG32:" + p], check=True)
            return p

        def copia(lato, nome):
            with open(png(lato), "rb") as a, open(os.path.join(uscita, nome), "wb") as b:
                b.write(a.read())

        copia(32, "32x32.png")
        copia(128, "128x128.png")
        copia(256, "128x128@2x.png")

        ico = os.path.join(uscita, "icon.ico")
        comando = ["icotool", "-c", "-o", ico]
        for lato in (16, 24, 32, 48, 64, 256):
            comando.append("--raw=" + png(lato))
        subprocess.run(comando, check=True)

        subprocess.run(["png2icns", os.path.join(uscita, "icon.icns")] +
                       [png(lato) for lato in (16, 32, 48, 128, 256, 512)], check=True, stdout=subprocess.DEVNULL)

        subprocess.run(["convert", png(32), "-alpha", "on", "-depth", "8",
                        "RGBA:" + os.path.join(uscita, "finestra-32.rgba")], check=True)


if __name__ == "__main__":
    main()
