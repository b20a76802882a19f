#!/usr/bin/env python3
"""The real program killed with SIGKILL at several points of an export, an
import, a mirror run and a mirror decryption.

The moments are events seen from outside (a partial file appears, passes a
size, the first extracted file shows, a time offset), so the program needs
nothing of its own for the test. After each kill: nothing under a final name
that looks complete but is not, nothing that was there before lost; then the
same run, left to finish, works and takes away what the killed one left."""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PARVEX = sys.argv.pop(1) if len(sys.argv) > 1 else "build/linux/src/parvex"
PASSWORD = "parola-di-prova"
MiB = 1 << 20
GRANDE = 32 * MiB  # each large file of the project

# The temporary names of the import's and the mirror's writers, and the
# export's partial file.
TEMPORANEO = re.compile(r"^\.parvex-[0-9a-f]+(-[0-9]+)?\.tmp$")
PARZIALE = ".parziale"
RISCRITTURA = ".riscrittura"


def impronta(percorso):
    h = hashlib.sha256()
    with open(percorso, "rb") as f:
        while True:
            pezzo = f.read(4 * MiB)
            if not pezzo:
                break
            h.update(pezzo)
    return h.hexdigest()


def albero(cartella, con_temporanei=False):
    """Relative path -> (size, sha256) of every regular file below the folder;
    the writers' temporary files left out unless asked for."""
    out = {}
    for base, cartelle, file in os.walk(cartella):
        for nome in file:
            if TEMPORANEO.match(nome) and not con_temporanei:
                continue
            p = os.path.join(base, nome)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            out[os.path.relpath(p, cartella)] = (os.path.getsize(p), impronta(p))
    return out


def temporanei(cartella):
    """The writers' temporary files below the folder: path -> size."""
    out = {}
    for base, _, file in os.walk(cartella):
        for nome in file:
            if TEMPORANEO.match(nome):
                p = os.path.join(base, nome)
                try:
                    out[p] = os.path.getsize(p)
                except OSError:
                    pass  # renamed in the meantime
    return out


def temporanei_in(cartelle):
    """The writers' temporary files directly in the given folders: path ->
    size. Cheap enough to be asked every few milliseconds."""
    out = {}
    for cartella in cartelle:
        try:
            with os.scandir(cartella) as voci:
                for v in voci:
                    if TEMPORANEO.match(v.name):
                        try:
                            out[v.path] = v.stat(follow_symlinks=False).st_size
                        except OSError:
                            pass  # renamed in the meantime
        except OSError:
            pass  # not made yet
    return out


def temporaneo_oltre(bytes_, cartelle):
    """A moment: a temporary file in one of the folders holds this many bytes."""
    return lambda _: any(d >= bytes_ for d in temporanei_in(cartelle).values())


def cartelle_progetto(radice):
    """The folders of a project made by crea_progetto."""
    return [radice, os.path.join(radice, "grandi")] + [os.path.join(radice, "piccoli", "c%02d" % i)
                                                        for i in range(10)]


def scrivi_casuale(percorso, bytes_):
    os.makedirs(os.path.dirname(percorso), exist_ok=True)
    with open(percorso, "wb") as f:
        for _ in range(bytes_ // MiB):
            f.write(os.urandom(MiB))


def crea_progetto(radice, grandi, piccoli):
    """Incompressible large files (so the run takes a while) and many small
    ones in a few folders."""
    for i in range(grandi):
        scrivi_casuale(os.path.join(radice, "grandi", "g%d.bin" % i), GRANDE)
    for i in range(piccoli):
        cartella = os.path.join(radice, "piccoli", "c%02d" % (i % 10))
        os.makedirs(cartella, exist_ok=True)
        with open(os.path.join(cartella, "f%04d.txt" % i), "w") as f:
            f.write("contenuto %d\n" % i * (1 + i % 50))


class Uccisioni(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cartella = tempfile.mkdtemp(prefix="parvex-uccisioni-")
        c = cls.cartella
        cls.ambiente = dict(os.environ)
        for nome, sotto in (("HOME", "casa"), ("USERPROFILE", "casa"), ("LOCALAPPDATA", "locale"),
                            ("APPDATA", "roaming"), ("TMPDIR", "tmp")):
            cls.ambiente[nome] = os.path.join(c, sotto)
            os.makedirs(cls.ambiente[nome], exist_ok=True)
        cls.sorgente = os.path.join(c, "sorgente", "progetto")
        crea_progetto(cls.sorgente, 3, 1500)
        cls.albero_sorgente = albero(cls.sorgente)
        # One whole archive for the imports.
        cls.archivi = os.path.join(c, "archivi")
        rc, _, err = cls.esegui(["--esporta", cls.archivi, "--password", PASSWORD, "--nome", "intero",
                                 "--radici", cls.sorgente])
        assert rc == 0, err
        cls.archivio = os.path.join(cls.archivi, [n for n in os.listdir(cls.archivi) if n.endswith(".age")][0])
        cls.dimensione_archivio = os.path.getsize(cls.archivio)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cartella, ignore_errors=True)

    @classmethod
    def esegui(cls, argomenti, limite=300):
        r = subprocess.run([PARVEX] + argomenti, env=cls.ambiente, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=limite)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    def uccidi_quando(self, argomenti, quando, limite=120):
        """Starts the program and kills it with SIGKILL as soon as `quando`
        (called with the seconds since the start) answers true. Fails when
        the run ends before that moment: the case would test nothing."""
        # The log goes to a file: a pipe nobody reads could stall the run.
        errori = tempfile.TemporaryFile(dir=self.cartella)
        # The run at a lower priority than the test's looks: on a busy
        # machine a look that waits for the processor would otherwise come
        # after a short moment (a large file half written) has passed.
        p = subprocess.Popen([PARVEX] + argomenti, env=self.ambiente, stdout=subprocess.DEVNULL, stderr=errori,
                             preexec_fn=lambda: os.nice(10))
        inizio = time.monotonic()
        try:
            while True:
                trascorso = time.monotonic() - inizio
                if p.poll() is not None:
                    errori.seek(0)
                    self.fail("la corsa è finita (codice %s) prima del momento previsto: %s"
                              % (p.returncode, errori.read().decode(errors="replace")))
                if quando(trascorso):
                    p.send_signal(signal.SIGKILL)
                    break
                if trascorso > limite:
                    self.fail("momento previsto non raggiunto in %d s" % limite)
                time.sleep(0.002)
            p.wait(timeout=30)
            self.assertEqual(p.returncode, -signal.SIGKILL, "la corsa è finita da sola prima dell'uccisione")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            errori.close()

    def annota(self, operazione, caso, stato):
        """What the kill left, in the test's log: shows which point was hit."""
        print("%s, %s: %s" % (operazione, caso, stato), file=sys.stderr, flush=True)

    # ------------------------------------------------------------ export

    def test_esportazione_uccisa(self):
        dest = os.path.join(self.cartella, "esporta")
        # An earlier archive and its guide in the same folder: no killed run
        # may touch them.
        piccolo = os.path.join(self.cartella, "piccolo")
        os.makedirs(piccolo)
        with open(os.path.join(piccolo, "nota.txt"), "w") as f:
            f.write("nota\n")
        rc, _, err = self.esegui(["--esporta", dest, "--password", PASSWORD, "--nome", "prima", "--radici", piccolo])
        self.assertEqual(rc, 0, err)
        prima = albero(dest)
        argomenti = ["--esporta", dest, "--password", PASSWORD, "--nome", "dopo", "--radici", self.sorgente]

        def parziali():
            return {n: os.path.getsize(os.path.join(dest, n)) for n in os.listdir(dest) if n.endswith(PARZIALE)}

        def finale_scritto():
            try:
                return any(os.path.getsize(os.path.join(dest, n)) > 0 for n in os.listdir(dest)
                           if n.endswith(".age") and n not in prima)
            except OSError:
                return False

        def parziale_oltre(bytes_):
            def quando(_):
                try:
                    return any(d >= bytes_ for d in parziali().values())
                except OSError:
                    return False
            return quando

        casi = [
            ("all'avvio", lambda t: t >= 0.05),
            ("al file parziale", parziale_oltre(0)),
            ("al primo MiB", parziale_oltre(MiB)),
            ("a metà", parziale_oltre(self.dimensione_archivio // 2)),
            # Everything written: closing the layers, syncing, renaming, or
            # just renamed (the guide is still to come).
            ("alla chiusura", lambda t: parziale_oltre(self.dimensione_archivio - 4096)(t) or finale_scritto()),
        ]
        for nome, quando in casi:
            with self.subTest(nome):
                self.uccidi_quando(argomenti, quando)
                interi = self.verifica_cartella_esportazione(dest, prima)
                self.annota("esportazione", nome, {n: os.path.getsize(os.path.join(dest, n))
                                                   for n in os.listdir(dest) if n not in prima})
                # The next export works and takes away what the killed one left.
                rc, _, err = self.esegui(argomenti)
                self.assertEqual(rc, 0, err)
                nuovi = sorted(n for n in os.listdir(dest) if n not in prima)
                archivi = [n for n in nuovi if n.endswith(".age")]
                self.assertFalse([n for n in nuovi if n.endswith(PARZIALE)], nuovi)
                for n in archivi:
                    self.assertGreater(os.path.getsize(os.path.join(dest, n)), 0, "segnaposto rimasto: " + n)
                self.assertEqual(len(archivi), len(interi) + 1, nuovi)
                ultimo = [n for n in archivi if n not in interi][0]
                rc, _, err = self.esegui(["--ispeziona", os.path.join(dest, ultimo), "--password", PASSWORD])
                self.assertEqual(rc, 0, err)
                for n in nuovi:
                    os.remove(os.path.join(dest, n))
                self.assertEqual(albero(dest), prima)

    def verifica_cartella_esportazione(self, dest, prima):
        """What a killed export may leave: its partial files; under a final
        name only a whole archive, nothing else (no empty placeholder). What
        was there before is unchanged. Answers the names of the whole
        archives found."""
        interi = set()
        ora = albero(dest)
        for nome, valore in prima.items():
            self.assertEqual(ora.get(nome), valore, "cambiato o perso: " + nome)
        for nome, (dimensione, _) in ora.items():
            if nome in prima or nome.endswith(PARZIALE) or nome.endswith(RISCRITTURA):
                continue
            if nome.endswith(".age"):
                self.assertGreater(dimensione, 0, "un file vuoto sotto il nome di un archivio: " + nome)
                self.verifica_archivio_intero(os.path.join(dest, nome))
                interi.add(nome)
            elif nome.endswith(".md"):
                with open(os.path.join(dest, nome), encoding="utf-8") as f:
                    self.assertTrue(f.read().strip(), "guida vuota: " + nome)
            else:
                self.fail("resto inatteso: " + nome)
        return interi

    def verifica_archivio_intero(self, archivio):
        """An archive under its final name restores the whole source."""
        dove = tempfile.mkdtemp(dir=self.cartella)
        try:
            rc, _, err = self.esegui(["--importa", archivio, "--password", PASSWORD, "--in", dove])
            self.assertEqual(rc, 0, "archivio sotto il nome finale ma non intero: " + err)
            self.assertEqual(albero(os.path.join(dove, "progetto")), self.albero_sorgente)
        finally:
            shutil.rmtree(dove, ignore_errors=True)

    # ------------------------------------------------------------ import

    def test_importazione_uccisa(self):
        dest = os.path.join(self.cartella, "importa")
        radice = os.path.join(dest, "progetto")
        argomenti = ["--importa", self.archivio, "--password", PASSWORD, "--in", dest]

        def prepara():
            # An older copy of some of the archive's files and files of the
            # user's own: each stays as it was or becomes the archive's whole.
            shutil.rmtree(dest, ignore_errors=True)
            scrivi_casuale(os.path.join(radice, "grandi", "g1.bin"), 2 * MiB)
            os.makedirs(os.path.join(radice, "piccoli", "c03"))
            with open(os.path.join(radice, "piccoli", "c03", "f0003.txt"), "w") as f:
                f.write("versione vecchia\n")
            with open(os.path.join(radice, "mio.txt"), "w") as f:
                f.write("del proprietario\n")
            os.makedirs(os.path.join(dest, "altro"))
            with open(os.path.join(dest, "altro", "x.txt"), "w") as f:
                f.write("fuori dall'archivio\n")
            return albero(dest)

        def estratti_oltre(n):
            cartella = os.path.join(radice, "piccoli")
            def quando(_):
                try:
                    return sum(len(os.listdir(os.path.join(cartella, c))) for c in os.listdir(cartella)) > n
                except OSError:
                    return False
            return quando

        casi = [
            ("all'avvio", lambda t: t >= 0.01),
            ("al primo file temporaneo", temporaneo_oltre(0, cartelle_progetto(radice))),
            ("dentro un file grande", temporaneo_oltre(GRANDE // 2, [os.path.join(radice, "grandi")])),
            ("ai primi file estratti", estratti_oltre(3)),
            ("a metà dei file piccoli", estratti_oltre(750)),
        ]
        for nome, quando in casi:
            with self.subTest(nome):
                prima = prepara()
                self.uccidi_quando(argomenti, quando)
                ora = albero(dest)
                self.annota("importazione", nome, {"file": len(ora), "temporanei": temporanei(dest)})
                for percorso, valore in ora.items():
                    rel = os.path.relpath(os.path.join(dest, percorso), radice)
                    self.assertIn(valore, (prima.get(percorso), self.albero_sorgente.get(rel)),
                                  "file incompleto sotto il suo nome: " + percorso)
                for percorso in prima:
                    self.assertIn(percorso, ora, "perso: " + percorso)
                # The next import works and removes the killed one's temporaries.
                rc, _, err = self.esegui(argomenti)
                self.assertEqual(rc, 0, err)
                self.assertEqual(temporanei(dest), {})
                ora = albero(dest)
                for percorso, valore in self.albero_sorgente.items():
                    self.assertEqual(ora.get(os.path.join("progetto", percorso)), valore, percorso)
                for percorso in ("progetto/mio.txt", "altro/x.txt"):
                    self.assertEqual(ora.get(percorso), prima[percorso])

    def test_sostituzione_uccisa(self):
        """A replacing import killed while it swaps a root for its new content:
        the old root is whole under its name, or whole aside under
        "{root}.parvex-vecchia-{hex}", or the new one stands whole under the
        name (the old one aside, partly removed); never a root half old, half
        new, nor old files lost while the new root is not in place."""
        dest = os.path.join(self.cartella, "sostituisci")
        radice = os.path.join(dest, "progetto")
        argomenti = ["--importa", self.archivio, "--password", PASSWORD, "--in", dest, "--sostituisci"]
        VECCHIA = re.compile(r"^progetto\.parvex-vecchia-[0-9a-f]{16}$")

        def prepara():
            # The old root: the user's files only it holds, many of them, so
            # that removing it once the new one stands takes a while.
            shutil.rmtree(dest, ignore_errors=True)
            for i in range(4000):
                cartella = os.path.join(radice, "vecchi", "v%02d" % (i % 40))
                os.makedirs(cartella, exist_ok=True)
                with open(os.path.join(cartella, "f%05d.txt" % i), "w") as f:
                    f.write("vecchio %d\n" % i)
            with open(os.path.join(radice, "mio.txt"), "w") as f:
                f.write("del proprietario\n")
            return albero(radice)

        def vecchie():
            try:
                return [n for n in os.listdir(dest) if VECCHIA.match(n)]
            except OSError:
                return []

        def nuove_cartelle():
            try:
                return [n for n in os.listdir(dest) if TEMPORANEO.match(n)]
            except OSError:
                return []

        casi = [("mentre scrive la nuova radice", lambda _: len(temporanei(dest)) > 0)]
        # The swap itself: killed as soon as the old root is seen aside.
        casi += [("allo scambio %d" % i, lambda _: bool(vecchie())) for i in range(3)]
        esiti = {}
        for nome, quando in casi:
            with self.subTest(nome):
                prima = prepara()
                self.uccidi_quando(argomenti, quando)
                accanto = vecchie()
                c_e = os.path.isdir(radice)
                ora = albero(radice) if c_e else None
                if ora == prima:
                    stato = "radice vecchia intera"
                elif ora == self.albero_sorgente:
                    stato = "radice nuova intera"
                elif ora is None:
                    stato = "radice assente"
                else:
                    self.fail("radice né vecchia né nuova: %d file" % len(ora))
                if stato != "radice nuova intera":
                    # The old content is whole somewhere.
                    intera = ora == prima or any(albero(os.path.join(dest, v)) == prima for v in accanto)
                    self.assertTrue(intera, "contenuto vecchio perso (%s, accanto %s)" % (stato, accanto))
                stato += ", %d cartelle vecchie accanto, %d nuove provvisorie" % (len(accanto), len(nuove_cartelle()))
                esiti[stato] = esiti.get(stato, 0) + 1
                self.annota("sostituzione", nome, stato)
                # The next replacing import works and takes away the new
                # folders a killed one left; an old root aside stays.
                rc, _, err = self.esegui(argomenti)
                self.assertEqual(rc, 0, err)
                self.assertEqual(nuove_cartelle(), [])
                self.assertEqual(temporanei(dest), {})
                self.assertEqual(albero(radice), self.albero_sorgente)
                self.assertEqual(vecchie(), accanto)
        self.annota("sostituzione", "in tutto", esiti)

    # ------------------------------------------------------------ mirror

    def test_specchio_ucciso(self):
        sorgente = os.path.join(self.cartella, "da_specchiare", "progetto")
        shutil.copytree(self.sorgente, sorgente)
        dest = os.path.join(self.cartella, "specchio")
        copia = os.path.join(dest, "progetto")
        argomenti = ["--specchio", dest, "--radici", sorgente]
        rc, _, err = self.esegui(argomenti)
        self.assertEqual(rc, 0, err)
        self.assertEqual(albero(copia), albero(sorgente))

        grandi = [os.path.join("grandi", "g%d.bin" % i) for i in range(3)]
        ora_sorgente = int(time.time())

        def grande_copiato(_):
            # A large file's new copy under its name: the others still going.
            try:
                return any(int(os.stat(os.path.join(copia, g)).st_mtime) == ora_sorgente for g in grandi)
            except OSError:
                return False

        casi = [
            ("all'avvio", lambda t: t >= 0.01),
            ("al primo file temporaneo", temporaneo_oltre(0, cartelle_progetto(copia))),
            ("dentro un file grande", temporaneo_oltre(GRANDE // 2, [os.path.join(copia, "grandi")])),
            ("al primo file grande copiato", grande_copiato),
        ]
        for n, (nome, quando) in enumerate(casi):
            with self.subTest(nome):
                # Changes to bring over: new content in the large files (with
                # a time of their own: the mirror compares time and size) and
                # in some small ones, one file more, one less.
                vecchio = albero(copia)
                ora_sorgente += 100
                for g in grandi:
                    scrivi_casuale(os.path.join(sorgente, g), GRANDE)
                    os.utime(os.path.join(sorgente, g), (ora_sorgente, ora_sorgente))
                for i in range(0, 1500, 7):
                    with open(os.path.join(sorgente, "piccoli", "c%02d" % (i % 10), "f%04d.txt" % i), "a") as f:
                        f.write("giro %d\n" % n)
                with open(os.path.join(sorgente, "nuovo%d.txt" % n), "w") as f:
                    f.write("nuovo\n")
                if n > 0:
                    os.remove(os.path.join(sorgente, "nuovo%d.txt" % (n - 1)))
                nuovo = albero(sorgente)
                self.uccidi_quando(argomenti, quando)
                self.annota("specchio", nome, {"temporanei": temporanei(dest),
                                               "nuovi": sum(1 for p, v in albero(copia).items()
                                                            if v == nuovo.get(p) and v != vecchio.get(p))})
                self.assertEqual(albero(sorgente), nuovo, "la sorgente è cambiata")
                for percorso, valore in albero(copia).items():
                    self.assertIn(valore, (vecchio.get(percorso), nuovo.get(percorso)),
                                  "copia incompleta sotto il suo nome: " + percorso)
                for percorso in vecchio:
                    if percorso in nuovo:
                        self.assertTrue(os.path.exists(os.path.join(copia, percorso)), "perso: " + percorso)
                # The next run completes the mirror and removes the temporaries.
                rc, _, err = self.esegui(argomenti)
                self.assertEqual(rc, 0, err)
                self.assertEqual(temporanei(dest), {})
                self.assertEqual(albero(copia), nuovo)

    # ------------------------------------------------- encrypted mirror

    def test_specchio_cifrato_e_decifratura_uccisi(self):
        # Each file costs a whole key derivation: two files, one large.
        sorgente = os.path.join(self.cartella, "da_cifrare", "progetto")
        scrivi_casuale(os.path.join(sorgente, "grande.bin"), 96 * MiB)
        with open(os.path.join(sorgente, "piccolo.txt"), "w") as f:
            f.write("piccolo\n")
        nuovo = albero(sorgente)
        dest = os.path.join(self.cartella, "specchio_cifrato")
        argomenti = ["--specchio", dest, "--password", PASSWORD, "--radici", sorgente]
        with self.subTest("specchio cifrato"):
            self.uccidi_quando(argomenti, lambda _: any(d >= GRANDE // 2 for d in temporanei(dest).values()))
            # The copies under their names (the small files may be done)
            # decrypt whole; the large one is not among them.
            presenti = albero(dest)
            self.assertNotIn(os.path.join("progetto", "grande.bin.age"), presenti)
            prova = os.path.join(self.cartella, "prova_decifrata")
            rc, _, err = self.esegui(["--decifra-specchio", dest, "--in", prova, "--password", PASSWORD])
            self.assertEqual(rc, 0, err)
            self.assertEqual(albero(prova), {p[:-len(".age")]: nuovo[os.path.relpath(p[:-len(".age")], "progetto")]
                                             for p in presenti})
            rc, _, err = self.esegui(argomenti)
            self.assertEqual(rc, 0, err)
            self.assertEqual(temporanei(dest), {})
            self.assertEqual(sorted(albero(dest)), sorted(os.path.join("progetto", p + ".age") for p in nuovo))

        chiaro = os.path.join(self.cartella, "decifrato")
        argomenti = ["--decifra-specchio", dest, "--in", chiaro, "--password", PASSWORD]
        with self.subTest("decifratura"):
            # The large file's decryption writes quickly once its key is
            # derived: the moment is its temporary file's appearance.
            self.uccidi_quando(argomenti, lambda _: len(temporanei(chiaro)) > 0)
            for percorso, valore in albero(chiaro).items():
                self.assertEqual(valore, nuovo.get(os.path.relpath(percorso, "progetto")),
                                 "file decifrato incompleto sotto il suo nome: " + percorso)
            rc, _, err = self.esegui(argomenti)
            self.assertEqual(rc, 0, err)
            self.assertEqual(temporanei(chiaro), {})
            self.assertEqual(albero(os.path.join(chiaro, "progetto")), nuovo)


if __name__ == "__main__":
    unittest.main()
