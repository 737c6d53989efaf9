#!/usr/bin/env python3
"""The check of VELORIN_UPDATE_KEYS, cmake/UpdateKeys.cmake.

The launcher skips a listed text that is not the base64 of 32 bytes, so a
PEM key, a hex key or a key cut short made, without a word, a build that
trusts no key and reads unsigned update answers. The module, run in script
mode as `cmake -DVELORIN_UPDATE_KEYS=<text> -P cmake/UpdateKeys.cmake`, takes
only real keys and says why it refuses the rest; the project's configure
stops on such a text.
"""

import argparse
import base64
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MODULE = os.path.join(ROOT, "cmake", "UpdateKeys.cmake")
SIGN = os.path.join(ROOT, "tools", "signing", "velorin-sign")
DEADLINE = 60  # seconds for one cmake run
CMAKE = "cmake"
HOW = "tools/signing/velorin-sign key KEY.pem"


def key(size=32):
    return base64.b64encode(os.urandom(size)).decode()


def checked(text):
    """The module's exit code and what it said, for `text`."""
    result = subprocess.run(
        [CMAKE, f"-DVELORIN_UPDATE_KEYS={text}", "-P", MODULE], capture_output=True, text=True, timeout=DEADLINE
    )
    # cmake wraps its messages: one line of words to look for phrases in
    return result.returncode, " ".join((result.stdout + result.stderr).split())


class UpdateKeysTest(unittest.TestCase):
    def test_texts(self):
        good, other = key(), key()
        pem = (
            "-----BEGIN PUBLIC KEY-----\n"
            + base64.b64encode(bytes.fromhex("302a300506032b6570032100") + os.urandom(32)).decode()
            + "\n-----END PUBLIC KEY-----\n"
        )
        cases = [
            # label, text, what the refusal says (None: taken)
            ("no key at all", "", None),
            ("a good key", good, None),
            ("two good keys, a comma and blanks", f" {good} ,\n {other} ", None),
            ("two good keys as a CMake list", f"{good};{other}", None),
            ("a PEM text", pem, "holds a PEM text, not a key"),
            ("64 hex digits", os.urandom(32).hex(), "64 hexadecimal digits"),
            ("a key cut short", good[:40], "40 characters: a key cut short"),
            ("a key without its =", good[:43], "43 characters: a key cut short"),
            ("a key of 33 bytes", key(33), "the base64 of 33 bytes, not of 32"),
            ("a key of 31 bytes", key(31), "the base64 of 31 bytes, not of 32"),
            ("a key in base64url", base64.urlsafe_b64encode(b"\xfb\xef\xbe" * 10 + b"\xfb\xef").decode(),
             "characters that are not base64"),
            ("junk", "not-a-key!", "characters that are not base64"),
            ("a good key and a bad one", f"{good},{good[:20]}", f'"{good[:20]}" is not an Ed25519 public key'),
        ]
        for label, text, says in cases:
            with self.subTest(label):
                code, output = checked(text)
                if says is None:
                    self.assertEqual(code, 0, output)
                    continue
                self.assertNotEqual(code, 0, output)
                self.assertIn(says, output)
                # and how to get a key
                self.assertIn("43 characters and \"=\"", output)
                self.assertIn(HOW, output)

    def test_the_signing_tools_key_is_taken(self):
        with tempfile.TemporaryDirectory(prefix="update-keys-test-") as scratch:
            made = subprocess.run(
                [SIGN, "key", os.path.join(scratch, "key.pem")], capture_output=True, text=True, timeout=DEADLINE
            )
            self.assertEqual(made.returncode, 0, made.stderr)
            code, output = checked(made.stdout.strip())
            self.assertEqual(code, 0, output)

    def test_the_configure_stops_on_a_bad_text(self):
        with tempfile.TemporaryDirectory(prefix="update-keys-test-") as scratch:
            result = subprocess.run(
                [CMAKE, "-S", ROOT, "-B", scratch, "-DVELORIN_BUILD_GUI=OFF", "-DVELORIN_BUILD_TESTS=OFF",
                 f"-DVELORIN_UPDATE_KEYS={os.urandom(32).hex()}"],
                capture_output=True, text=True, timeout=DEADLINE,
            )
            output = " ".join((result.stdout + result.stderr).split())
            self.assertNotEqual(result.returncode, 0, output)
            self.assertIn("64 hexadecimal digits", output)
            self.assertIn("Configuring incomplete", output)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    options, rest = parser.parse_known_args()
    CMAKE = options.cmake
    unittest.main(argv=[sys.argv[0], *rest])
