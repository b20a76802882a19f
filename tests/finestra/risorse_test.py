#!/usr/bin/env python3
"""The icons the build renders from the emblem and, given the Windows
executable, its resources read back with wrestool: the version block, the
icon group of six PNG images, the icons, the manifest (common controls v6,
long-path awareness).

    risorse_test.py CARTELLA_ICONE [PARVEX.EXE]"""
import os
import struct
import subprocess
import sys

falliti = 0


def verifica(condizione, cosa):
    global falliti
    print(("ok " if condizione else "FALLITO ") + cosa)
    if not condizione:
        falliti += 1


def png_lato(dati):
    if dati[:8] != b"\x89PNG\r\n\x1a\n" or dati[12:16] != b"IHDR":
        return None
    larghezza, altezza, bit, colore = struct.unpack(">IIBB", dati[16:26])
    return larghezza, altezza, bit, colore


def icone(cartella):
    attesi = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
    for nome, lato in attesi.items():
        with open(os.path.join(cartella, nome), "rb") as f:
            verifica(png_lato(f.read()) == (lato, lato, 8, 6), "%s: %d px RGBA" % (nome, lato))
    with open(os.path.join(cartella, "icon.icns"), "rb") as f:
        icns = f.read()
    verifica(icns[:4] == b"icns" and struct.unpack(">I", icns[4:8])[0] == len(icns), "icon.icns: header and length")
    with open(os.path.join(cartella, "icon.ico"), "rb") as f:
        ico = f.read()
    _, tipo, n = struct.unpack("<HHH", ico[:6])
    lati, png = [], True
    for i in range(n):
        l, a, _, _, _, bit, dim, pos = struct.unpack("<BBBBHHII", ico[6 + 16 * i:22 + 16 * i])
        lati.append(l or 256)
        png = png and png_lato(ico[pos:pos + dim]) is not None and bit == 32
    verifica(tipo == 1 and lati == [16, 24, 32, 48, 64, 256] and png, "icon.ico: six 32-bit PNG images")
    with open(os.path.join(cartella, "finestra-32.rgba"), "rb") as f:
        rgba = f.read()
    verifica(len(rgba) == 4096 and all(rgba[i] == 255 for i in range(3, 4096, 4)),
             "default window icon: 32 x 32 RGBA, opaque")


def risorsa(exe, tipo):
    return subprocess.run(["wrestool", "-x", "-R", "-t", str(tipo), exe], check=True, capture_output=True).stdout


def eseguibile(exe):
    versione = risorsa(exe, 16)
    fisso = versione.find(struct.pack("<I", 0xFEEF04BD))
    verifica(fisso > 0, "version block present")
    if fisso > 0:
        _, ms, ls, pms, pls = struct.unpack("<IIIII", versione[fisso + 4:fisso + 24])
        verifica((ms, ls, pms, pls) == (0x10001, 0x10000, 0x10001, 0x10000), "fixed version 1.1.1.0")
    testo = versione.decode("utf-16-le", errors="replace")
    for chiave, valore in (("CompanyName", "meldrin"), ("FileDescription", "Parvex ZN"), ("ProductName", "Parvex ZN"),
                           ("FileVersion", "1.1.1"), ("ProductVersion", "1.1.1")):
        i = testo.find(chiave + "\0")
        resto = testo[i + len(chiave):].lstrip("\0") if i >= 0 else ""
        verifica(resto.startswith(valore + "\0"), "%s = %s" % (chiave, valore))
    verifica("000004b0" in testo, "string table language neutral, code page 1200")
    verifica(struct.pack("<HH", 0, 1200) in versione, "translation 0, 1200")

    gruppo = risorsa(exe, 14)
    _, tipo, n = struct.unpack("<HHH", gruppo[:6])
    voci = [struct.unpack("<BBBBHHIH", gruppo[6 + 14 * i:20 + 14 * i]) for i in range(n)]
    verifica(tipo == 1 and [v[0] or 256 for v in voci] == [16, 24, 32, 48, 64, 256] and
             all(v[5] == 32 for v in voci), "icon group: 16 to 256 px, 32 bits")
    immagini = risorsa(exe, 3)
    verifica(immagini.count(b"\x89PNG\r\n\x1a\n") == 6, "six icons stored as PNG")

    manifesto = risorsa(exe, 24).decode("utf-8", errors="replace")
    verifica('name="Microsoft.Windows.Common-Controls"' in manifesto and 'version="6.0.0.0"' in manifesto,
             "manifest asks for common controls 6")
    verifica("<ws2:longPathAware>true</ws2:longPathAware>" in manifesto, "manifest declares long-path awareness")


icone(sys.argv[1])
if len(sys.argv) > 2:
    eseguibile(sys.argv[2])
print("%d failed" % falliti)
sys.exit(1 if falliti else 0)
