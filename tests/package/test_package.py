#!/usr/bin/python3
"""The Debian package that scripts/package makes in BUILD_DIR: its name,
the dependencies it declares (the libraries the binary links, and the ones
it loads only when asked recommended, never required), the files it ships
compared with the tree's own, its licence, and lintian's verdict, which
includes the hardening of the binary.

Usage: test_package.py BUILD_DIR SOURCE_DIR VERSION
Exits 77 (CTest's skip code) where dpkg-shlibdeps is missing (dpkg-dev).
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
BUILD = SOURCE = VERSION = None
WORK = None
DEB = None
ROOT = None


def control(field):
    return subprocess.run(["dpkg-deb", "-f", DEB, field], check=True,
                          capture_output=True, text=True).stdout.strip()


def names(relation):
    """The package names of a Depends-like field, alternatives included."""
    return {alternative.split()[0] for clause in relation.split(",")
            for alternative in clause.split("|") if alternative.strip()}


class DebianPackageTest(unittest.TestCase):
    maxDiff = None

    def test_name_and_identity(self):
        self.assertEqual(os.path.basename(DEB),
                         "wiretune_%s_amd64.deb" % VERSION)
        self.assertEqual(control("Package"), "wiretune")
        self.assertEqual(control("Version"), VERSION)
        self.assertEqual(control("Architecture"), "amd64")

    def test_dependencies(self):
        depends = names(control("Depends"))
        # Computed from the binary: what it links.
        self.assertLessEqual({"libc6", "libpcap0.8", "librtmidi6"}, depends)
        # Loaded only for --synth and --wav: recommended, not required, and
        # by the package that has the SONAME the program loads.
        recommends = names(control("Recommends"))
        self.assertLessEqual({"libfluidsynth3", "sf2-soundfont-gm"},
                             recommends)
        self.assertFalse({d for d in depends if "fluid" in d}, depends)
        # The completion it ships is loaded by bash-completion.
        self.assertIn("bash-completion", recommends)
        # Something to play what it writes: a WAV, a MIDI file.
        suggests = names(control("Suggests"))
        self.assertTrue({"pulseaudio-utils", "alsa-utils", "sox"} & suggests,
                        suggests)
        self.assertIn("fluidsynth", suggests)

    def test_contact_is_the_projects(self):
        """The Maintainer, the copyright file's Upstream-Contact and the
        changelog's signature name the project, alike."""
        maintainer = control("Maintainer")
        self.assertRegex(maintainer, r"^wiretune developers <[^@ ]+@[^> ]+>$")
        with open(os.path.join(ROOT,
                               "usr/share/doc/wiretune/copyright")) as f:
            self.assertIn("\nUpstream-Contact: %s\n" % maintainer, f.read())
        with gzip.open(os.path.join(
                ROOT, "usr/share/doc/wiretune/changelog.gz"), "rt") as f:
            self.assertIn(" -- %s  " % maintainer, f.read())

    def test_files_are_the_trees(self):
        binary = os.path.join(ROOT, "usr/bin/wiretune")
        version = subprocess.run([binary, "--version"], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn(VERSION, version)
        with gzip.open(os.path.join(
                ROOT, "usr/share/man/man1/wiretune.1.gz")) as f:
            man = f.read()
        with open(os.path.join(SOURCE, "man/wiretune.1"), "rb") as f:
            self.assertEqual(man, f.read())
        # (shipped, the tree's): installed as they are.
        for shipped, tree in (
                ("usr/share/bash-completion/completions/wiretune",
                 "completion/wiretune.bash"),
                ("usr/share/wiretune/voices/common.voices",
                 "voices/common.voices"),
                ("usr/share/doc/wiretune/examples/wiretune.pd",
                 "examples/wiretune.pd"),
                ("usr/share/doc/wiretune/examples/wiretune.scd",
                 "examples/wiretune.scd"),
                # The page of --web: its own files and its synthesizer's.
                *[("usr/share/wiretune/web/" + name, "web/" + name)
                  for name in ("index.html", "page.css", "page.js",
                               "stream.js", "sound.js", "roll.js",
                               "synth-worklet.js")],
                ("usr/share/wiretune/web/libfluidsynth.js",
                 "web/node_modules/js-synthesizer/externals/"
                 "libfluidsynth-2.4.6.js"),
                ("usr/share/wiretune/web/js-synthesizer.worklet.js",
                 "web/node_modules/js-synthesizer/dist/"
                 "js-synthesizer.worklet.min.js")):
            with self.subTest(file=shipped):
                with open(os.path.join(ROOT, shipped), "rb") as a, \
                        open(os.path.join(SOURCE, tree), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        with gzip.open(os.path.join(
                ROOT, "usr/share/doc/wiretune/changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(
                "wiretune (%s) " % VERSION))

    def test_copyright_grants_the_licence(self):
        """The machine-readable copyright file gives every file the Expat
        (MIT) licence, in the words of the tree's LICENSE."""
        with open(os.path.join(ROOT,
                               "usr/share/doc/wiretune/copyright")) as f:
            paragraphs = f.read().split("\n\n")
        self.assertTrue(paragraphs[0].startswith("Format: https://www.debian"
                                                 ".org/doc/packaging-manuals/"
                                                 "copyright-format/1.0/"))
        self.assertIn("Files: *\nCopyright: 2026 the wiretune authors\n",
                      paragraphs[1])
        self.assertRegex(paragraphs[1], r"(?m)^License: Expat$")
        licence = [p for p in paragraphs if p.startswith("License: Expat\n")]
        self.assertEqual(len(licence), 1, paragraphs)
        # The text's lines are indented by one space, an empty line is " .".
        text = [re.sub(r"^ \.?", "", line)
                for line in licence[0].rstrip("\n").split("\n")[1:]]
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            tree = f.read()
        self.assertIn("Copyright (c) 2026 the wiretune authors\n", tree)
        self.assertTrue(tree.endswith("\n".join(text) + "\n"))

    @unittest.skipIf(shutil.which("lintian") is None,
                     "lintian not found (package lintian)")
    def test_lintian_is_silent(self):
        """No tag down to the informational ones: those tell of a binary
        built without Debian's hardening (hardening-no-fortify-functions,
        hardening-no-bindnow, hardening-no-pie, hardening-no-relro) or left
        with sections that stripping removes."""
        result = subprocess.run(["lintian", "--info", "--fail-on",
                                 "error,warning", DEB],
                                capture_output=True, text=True)
        print(result.stdout, end="", flush=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")


def main():
    global BUILD, SOURCE, VERSION, WORK, DEB, ROOT
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    BUILD, SOURCE, VERSION = sys.argv[1:]
    if shutil.which("dpkg-shlibdeps") is None:
        print("SKIP: dpkg-shlibdeps not found (package dpkg-dev)", flush=True)
        sys.exit(SKIP)
    for old in glob.glob(os.path.join(BUILD, "*.deb")):
        os.remove(old)
    subprocess.run([os.path.join(SOURCE, "scripts/package"), BUILD],
                   check=True)
    debs = glob.glob(os.path.join(BUILD, "*.deb"))
    if len(debs) != 1:
        sys.exit("scripts/package made %s, not one package" % debs)
    DEB = debs[0]
    WORK = tempfile.mkdtemp(prefix="wiretune-package.")
    try:
        ROOT = os.path.join(WORK, "root")
        subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True)
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)


if __name__ == "__main__":
    main()
