#!/usr/bin/env python3
"""The Debian package that cpack makes, as scripts/package.sh hands it over.

lintian finds no error in it, and each warning or note it still gives is one
that the README's "Install and package" section explains. Unpacked with
`dpkg -x` into a scratch root, the package holds the launcher, the menu
entry, the AppStream metadata, the icons and the manual page where the
desktop and man look for them, and the unpacked launcher runs without a
display: `VelorinLauncher --version` names the package's version.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEADLINE = 120  # seconds for one program to end
OPTIONS = None  # the command line: the package


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE, **kwargs)


def readme_package_section():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("## Install and package")
    end = text.find("\n## ", start + 1)
    return text[start:end]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velorin-package-test-")
        cls.unpacked = os.path.join(cls.scratch, "root")
        result = run(["dpkg-deb", "-x", OPTIONS.deb, cls.unpacked])
        if result.returncode != 0:
            raise AssertionError(f"dpkg -x failed:\n{result.stderr}")
        cls.version = run(["dpkg-deb", "-f", OPTIONS.deb, "Version"]).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_lintian_finds_no_error_and_nothing_unexplained(self):
        result = run(["lintian", "--no-cfg", "--display-info", OPTIONS.deb])
        lines = [line for line in result.stdout.splitlines() if re.match(r"^[EWIXP]: ", line)]
        errors = [line for line in lines if line.startswith("E: ")]
        self.assertEqual(errors, [], result.stdout + result.stderr)
        explained = set(re.findall(r"`([a-z0-9-]+)`", readme_package_section()))
        for line in lines:
            tag = line.split(":")[2].split()[0]
            with self.subTest(tag=tag):
                self.assertIn(tag, explained, f"the README does not explain: {line}")

    def test_files_are_where_the_desktop_looks(self):
        for path in [
            "usr/games/velorin-launcher",
            "usr/lib/velorin-launcher/VelorinLauncher",
            "usr/lib/velorin-launcher/VelorinLauncherWindow",
            "usr/lib/velorin-launcher/velorin-elevated-install",
            "usr/share/man/man6/velorin-launcher.6.gz",
            "usr/share/applications/net.velorin.Launcher.desktop",
            "usr/share/metainfo/net.velorin.Launcher.metainfo.xml",
        ] + [f"usr/share/icons/hicolor/{n}x{n}/apps/velorin-launcher.png" for n in (48, 64, 128, 256)]:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.unpacked, path)), f"{path} is missing")

    def test_the_unpacked_launcher_runs(self):
        work = os.path.join(self.scratch, "work")
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        # no display: the option needs none
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime)
        program = os.path.join(self.unpacked, "usr", "lib", "velorin-launcher", "VelorinLauncher")
        result = run([program, "--version"], env=env, cwd=work, stdin=subprocess.DEVNULL)
        what = f"exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        self.assertEqual(result.returncode, 0, what)
        self.assertIn(self.version, result.stdout, what)

def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True, help="the package that cpack made")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
