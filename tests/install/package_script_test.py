#!/usr/bin/env python3
"""scripts/package.sh and the update keys.

A package is built for players, so without VELORIN_UPDATE_KEYS the script
refuses before it builds anything; only --without-update-keys (or
VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS=1) makes it go on, and then it says on
standard error, in a banner, what such a package trusts. The build itself is
left out here: a `cmake` put first on PATH records its arguments and fails,
which ends the script right after its decision.
"""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "package.sh")
DEADLINE = 120  # seconds: the script first checks the Debian packages it needs
KEY = "w66pQmJ8RhQNwfh9uDLg2E1CBXD/lPrjSOsyirtrHfQ="
BANNER = "THIS PACKAGE TRUSTS NO UPDATE KEY"


class PackageScriptTest(unittest.TestCase):
    def run_script(self, args, **env):
        scratch = tempfile.TemporaryDirectory(prefix="package-script-test-")
        self.addCleanup(scratch.cleanup)
        stubs = os.path.join(scratch.name, "bin")
        os.mkdir(stubs)
        record = os.path.join(scratch.name, "cmake-args")
        with open(os.path.join(stubs, "cmake"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}"\nexit 3\n')
        os.chmod(os.path.join(stubs, "cmake"), 0o755)
        build = os.path.join(scratch.name, "build")
        environment = {
            k: v
            for k, v in os.environ.items()
            if k not in ("VELORIN_UPDATE_KEYS", "VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS")
        }
        environment.update(env, PATH=stubs + os.pathsep + os.environ["PATH"])
        result = subprocess.run(
            [SCRIPT, *args, build],
            env=environment,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=DEADLINE,
        )
        if not os.path.exists(record):
            return result, None
        with open(record) as f:
            return result, f.read().split("\n")

    def test_keys_decide(self):
        cases = [
            # label, arguments, environment, builds, banner
            ("no keys", [], {}, False, False),
            ("blanks and commas are no keys", [], {"VELORIN_UPDATE_KEYS": " , "}, False, False),
            ("the variable set to something else than 1", [], {"VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS": "0"}, False,
             False),
            ("asked for with the option", ["--without-update-keys"], {}, True, True),
            ("asked for with the variable", [], {"VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS": "1"}, True, True),
            ("keys", [], {"VELORIN_UPDATE_KEYS": KEY}, True, False),
        ]
        for label, args, env, builds, banner in cases:
            with self.subTest(label):
                result, arguments = self.run_script(args, **env)
                if not builds:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIsNone(arguments, "it configured a build")
                    self.assertIn("VELORIN_UPDATE_KEYS is not set", result.stderr)
                    self.assertIn("--without-update-keys", result.stderr)
                    continue
                self.assertEqual(result.returncode, 3, result.stderr)  # the stand-in cmake's
                self.assertIsNotNone(arguments, result.stderr)
                self.assertIn(f"-DVELORIN_UPDATE_KEYS={env.get('VELORIN_UPDATE_KEYS', '')}", arguments)
                self.assertIn("-DVELORIN_TRUST_DEMO_KEY=OFF", arguments)
                if banner:
                    self.assertIn(BANNER, result.stderr)
                    self.assertIn("trusts whatever TLS trusts", result.stderr)
                    self.assertIn("installs unsigned updates", result.stderr)
                else:
                    self.assertNotIn(BANNER, result.stderr)

    def test_an_unknown_option_is_refused(self):
        result, arguments = self.run_script(["--without-keys"], VELORIN_UPDATE_KEYS=KEY)
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown option --without-keys", result.stderr)
        self.assertIsNone(arguments)


if __name__ == "__main__":
    unittest.main()
