#!/usr/bin/env python3
"""The launcher as `cmake --install` lays it out in a temporary prefix.

Checks that every file is where the desktop looks for it, that the menu entry
passes desktop-file-validate and names the installed start script and icon,
that the AppStream metadata validates and agrees with the menu entry, the
project's version and the README's screenshots, and starts the installed launcher through its start script, offscreen, in
demo installs made by tools/make_demo_install.py: it must paint its window in
the install's Launcher folder (the build number it shows is read from there)
and leave the links that the update installer starts it through again.
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_DEMO = os.path.join(ROOT, "tools", "make_demo_install.py")
DEADLINE = 120  # seconds for an install or one launcher start to end
ICON_SIZES = (48, 64, 128, 256)
APP_ID = "net.velorin.Launcher"
MENU_ENTRY = f"share/applications/{APP_ID}.desktop"
METAINFO = f"share/metainfo/{APP_ID}.metainfo.xml"
# where the web site publishes docs/screenshots/, file by file
SCREENSHOTS_URL = "https://www.velorin.net/launcher/screenshots/"
OPTIONS = None  # the command line: cmake, build folder and stand-in program


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE, **kwargs)


def install(prefix):
    result = run([OPTIONS.cmake, "--install", OPTIONS.build_dir, "--prefix", prefix])
    if result.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{result.stdout}{result.stderr}")


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG image")
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[key] = value
    return values


def newest_changelog_version(prefix):
    # "velorin-launcher (0.1) unstable; urgency=medium"
    with gzip.open(os.path.join(prefix, "share/doc/velorin-launcher/changelog.gz"), "rt", encoding="utf-8") as f:
        return re.match(r"velorin-launcher \(([^)]+)\)", f.readline()).group(1)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velorin-install-test-")
        cls.prefix = os.path.join(cls.scratch, "prefix")
        install(cls.prefix)
        cls.programs = os.path.join(cls.prefix, "lib", "velorin-launcher")
        cls.script = os.path.join(cls.prefix, "bin", "velorin-launcher")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.scratch)

    def demo_install(self, name="root", build="1583"):
        root = os.path.join(self.work, name)
        subprocess.run(
            [sys.executable, MAKE_DEMO, "--root", root, "--standin", OPTIONS.standin, "--build", build],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        return root

    def environment(self, **overrides):
        """The launcher's environment: offscreen, ending after its first
        paint, with a home and runtime folder of this test's own."""
        env = dict(os.environ)
        for name in ("VELORIN_INSTALL_ROOT", "XDG_DATA_HOME"):
            env.pop(name, None)
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update(QT_QPA_PLATFORM="offscreen", VELORIN_STARTUP_PROBE="exit", HOME=home, XDG_RUNTIME_DIR=runtime)
        env.update(overrides)
        return env

    def start(self, command, env, cwd=None):
        return run(command, env=env, cwd=cwd or self.work, stdin=subprocess.DEVNULL)

    def assertPainted(self, result, build):
        """The window painted, with no message box, and showed `build`."""
        what = f"exit {result.returncode}, stderr:\n{result.stderr}"
        self.assertEqual(result.returncode, 0, what)
        self.assertIn("velorin-probe: first-paint", result.stderr, what)
        self.assertNotIn("velorin-probe: dialog", result.stderr, what)
        self.assertIn(f"velorin-probe: build-label Current Build: {build}\n", result.stderr, what)

    def assertLinksTo(self, link, target):
        self.assertTrue(os.path.islink(link), f"{link} is not a link")
        self.assertEqual(os.path.realpath(link), os.path.realpath(target))

    def test_files_are_where_the_desktop_looks(self):
        rows = [
            ("bin/velorin-launcher", True),
            ("lib/velorin-launcher/VelorinLauncher", True),
            ("lib/velorin-launcher/VelorinLauncherWindow", True),
            ("share/man/man6/velorin-launcher.6.gz", False),
            ("lib/velorin-launcher/velorin-elevated-install", True),
            (MENU_ENTRY, False),
            (METAINFO, False),
            ("share/doc/velorin-launcher/copyright", False),
            ("share/doc/velorin-launcher/changelog.gz", False),
        ] + [(f"share/icons/hicolor/{n}x{n}/apps/velorin-launcher.png", False) for n in ICON_SIZES]
        for path, executable in rows:
            with self.subTest(path=path):
                full = os.path.join(self.prefix, path)
                self.assertTrue(os.path.isfile(full), f"{path} is missing")
                self.assertEqual(os.access(full, os.X_OK), executable, f"execute bits of {path}")
        self.assertTrue(os.path.isdir(os.path.join(self.programs, "Plugins")), "no Plugins folder beside the launcher")
        for n in ICON_SIZES:
            with self.subTest(icon=n):
                path = os.path.join(self.prefix, f"share/icons/hicolor/{n}x{n}/apps/velorin-launcher.png")
                self.assertEqual(png_size(path), (n, n))

    def test_menu_entry_validates_and_names_what_is_installed(self):
        path = os.path.join(self.prefix, MENU_ENTRY)
        result = run(["desktop-file-validate", path])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(path)
        # the entry's program is the start script, found on the PATH
        self.assertEqual(entry["Exec"].split()[0], "velorin-launcher")
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", entry["Exec"].split()[0]), os.X_OK))
        for n in ICON_SIZES:
            icon = f"share/icons/hicolor/{n}x{n}/apps/{entry['Icon']}.png"
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, icon)), f"{icon} is missing")

    def test_metadata_validates_and_agrees_with_the_menu_entry(self):
        path = os.path.join(self.prefix, METAINFO)
        result = run(["appstreamcli", "validate", "--no-net", path])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # the installed tree as a software centre reads it: metadata, menu entry and icons together
        result = run(["appstreamcli", "validate-tree", "--no-net", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        component = ElementTree.parse(path).getroot()
        entry = desktop_entry(os.path.join(self.prefix, MENU_ENTRY))
        rows = [
            ("id", component.findtext("id"), APP_ID),
            ("launchable", component.findtext("launchable[@type='desktop-id']"), os.path.basename(MENU_ENTRY)),
            ("name", component.findtext("name"), entry["Name"]),
            ("summary", component.findtext("summary"), entry["Comment"]),
            ("icon", component.findtext("icon[@type='stock']"), entry["Icon"]),
            ("binary", component.findtext("provides/binary"), entry["Exec"].split()[0]),
            (
                "categories",
                [c.text for c in component.findall("categories/category")],
                [c for c in entry["Categories"].split(";") if c],
            ),
            ("newest release", component.find("releases/release").get("version"), OPTIONS.version),
            ("the changelog's newest entry", newest_changelog_version(self.prefix), OPTIONS.version),
        ]
        for what, metadata, expected in rows:
            with self.subTest(what):
                self.assertEqual(metadata, expected)

        # the README's pictures, each at its place on the web site
        shots = os.path.join(ROOT, "docs", "screenshots")
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            in_readme = sorted(set(re.findall(r"docs/screenshots/([\w.-]+\.png)", f.read())))
        urls = [image.text for image in component.findall("screenshots/screenshot/image")]
        self.assertEqual(sorted(urls), [SCREENSHOTS_URL + name for name in in_readme])
        for name in in_readme:
            self.assertTrue(os.path.isfile(os.path.join(shots, name)), f"docs/screenshots/{name} is missing")
        defaults = component.findall("screenshots/screenshot[@type='default']")
        self.assertEqual(len(defaults), 1, "one default screenshot")

    def test_starts_in_the_install_and_leaves_links_for_the_installer(self):
        root = self.demo_install()
        folder = os.path.join(root, "Launcher")
        env = self.environment(VELORIN_INSTALL_ROOT=root)
        self.assertPainted(self.start([self.script], env), "1583")
        self.assertLinksTo(os.path.join(folder, "VelorinLauncher"), os.path.join(self.programs, "VelorinLauncher"))
        self.assertLinksTo(os.path.join(folder, "Plugins"), os.path.join(self.programs, "Plugins"))

        # as the update installer starts it again: the link, in its folder,
        # with no root named
        env.pop("VELORIN_INSTALL_ROOT")
        self.assertPainted(self.start([os.path.join(folder, "VelorinLauncher")], env, cwd=folder), "1583")

        # an install at another prefix takes the links over
        other = os.path.join(self.work, "other-prefix")
        install(other)
        env["VELORIN_INSTALL_ROOT"] = root
        self.assertPainted(self.start([os.path.join(other, "bin", "velorin-launcher")], env), "1583")
        self.assertLinksTo(
            os.path.join(folder, "VelorinLauncher"), os.path.join(other, "lib", "velorin-launcher", "VelorinLauncher")
        )
        self.assertLinksTo(os.path.join(folder, "Plugins"), os.path.join(other, "lib", "velorin-launcher", "Plugins"))

    def test_install_root_by_default(self):
        # with no root named, a new one in the user's data folder, with the
        # folders the launcher keeps its data path in
        data_home = os.path.join(self.work, "data-home")
        rows = [
            ("XDG_DATA_HOME", {"XDG_DATA_HOME": data_home}, os.path.join(data_home, "Velorin")),
            ("home", {}, os.path.join(self.work, "home", ".local", "share", "Velorin")),
        ]
        for name, overrides, root in rows:
            with self.subTest(name):
                self.assertFalse(os.path.exists(root))
                self.assertPainted(self.start([self.script], self.environment(**overrides)), "0")
                self.assertTrue(os.path.isfile(os.path.join(root, "Core", "data.path")), "no data path recorded")
                self.assertLinksTo(
                    os.path.join(root, "Launcher", "VelorinLauncher"), os.path.join(self.programs, "VelorinLauncher")
                )

    def test_keeps_what_the_install_has_in_the_launcher_folder(self):
        root = self.demo_install()
        folder = os.path.join(root, "Launcher")
        own = b"#!/bin/sh\nexit 3\n"
        with open(os.path.join(folder, "VelorinLauncher"), "wb") as f:
            f.write(own)
        os.makedirs(os.path.join(folder, "Plugins", "imageformats"))
        result = self.start([self.script], self.environment(VELORIN_INSTALL_ROOT=root))
        self.assertPainted(result, "1583")
        with open(os.path.join(folder, "VelorinLauncher"), "rb") as f:
            self.assertEqual(f.read(), own)
        self.assertFalse(os.path.islink(os.path.join(folder, "Plugins")))
        self.assertTrue(os.path.isdir(os.path.join(folder, "Plugins", "imageformats")))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake", help="the cmake program")
    parser.add_argument("--build-dir", required=True, help="the configured and built build folder")
    parser.add_argument("--standin", required=True, help="the velorin-standin program for the demo install")
    parser.add_argument("--version", required=True, help="the project's version, the metadata's newest release")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
