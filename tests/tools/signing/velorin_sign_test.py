#!/usr/bin/env python3
"""Tests of tools/signing/velorin-sign's package command: the signed
description beside a hand-placed package, as launchers read it, with and
without the installer it vouches for."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services"))
from service_fixtures import DEMO_KEY, ROOT, read_file, signed_description, write_file  # noqa: E402

VELORIN_SIGN = os.path.join(ROOT, "tools", "signing", "velorin-sign")
PACKAGE = "Vl2_1583-1600.vlbz2"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class PackageCommandTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="velorin-sign-test-")
        self.addCleanup(scratch.cleanup)
        self.folder = scratch.name
        self.package = os.path.join(self.folder, PACKAGE)
        self.content = b"BZh9 a package" * 100
        write_file(self.package, self.content)
        self.installer = os.path.join(self.folder, "PatchHost.exe")
        write_file(self.installer, b"#!/bin/sh\n# the installer a player keeps beside the package\n")

    def sign(self, *extra):
        return subprocess.run([VELORIN_SIGN, "package", DEMO_KEY, self.package, *extra], capture_output=True, text=True)

    def test_description(self):
        package = f'"package": "{PACKAGE}", "from": 1583, "to": 1600, "size": {len(self.content)}, '
        package += f'"sha256": "{sha256(self.content)}"'
        installer = read_file(self.installer)
        cases = [
            # label, options, the description's exact text
            ("the package alone", [], "{" + package + "}\n"),
            (
                "vouching for an installer",
                ["--installer", self.installer],
                "{" + package + f', "installer": {{"size": {len(installer)}, "sha256": "{sha256(installer)}"}}' + "}\n",
            ),
        ]
        for label, options, expected in cases:
            with self.subTest(label):
                result = self.sign(*options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, self.package + ".sig\n")
                description, _ = signed_description(self.package + ".sig")
                self.assertEqual(description.decode("ascii"), expected)

    def test_refused_command_lines(self):
        cases = [
            # label, options after the package, exit code
            ("an installer that is missing", ["--installer", os.path.join(self.folder, "gone")], 1),
            ("an installer that is a folder", ["--installer", self.folder], 1),
            ("--installer without a program", ["--installer"], 2),
            ("another option", ["--program", self.installer], 2),
            ("one word too many", ["--installer", self.installer, "extra"], 2),
        ]
        for label, options, code in cases:
            with self.subTest(label):
                result = self.sign(*options)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertFalse(os.path.exists(self.package + ".sig"))


if __name__ == "__main__":
    unittest.main()
