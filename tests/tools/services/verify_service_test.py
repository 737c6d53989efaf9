#!/usr/bin/env python3
"""Tests of the stand-in update service's verification data
(POST /Sync/Verify/Unstable/<build>/ of tools/services/velorin_services.py).

The program runs as a child process and is spoken to over TLS on loopback,
with the helpers of service_fixtures.py.
"""

import hashlib
import json
import os
import re
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import (  # noqa: E402
    launcher_members,
    SHIPPED_DATA,
    Connection,
    credentials_form,
    lay_out_demo_install,
    request_bytes,
    start_services,
    write_file,
)

ACCOUNT = {
    "email": "ben@example.test",
    "password": "b&=+ %",
    "id": "8",
    "firstName": "Ben",
    "lastName": "Bauer",
    "nickname": "bb",
    "tester": True,
    "publicId": "pub-ben",
    "privateId": "s3cr3t-ben",
}
CHECKSUM_LINE = re.compile(r".{9}[0-9a-f]{64}\Z")


def verify_request(build, body=None, method="POST"):
    body = credentials_form(ACCOUNT["email"], ACCOUNT["password"]) if body is None else body
    headers = [("content-type", "application/x-www-form-urlencoded")]
    return request_bytes(method, f"/Sync/Verify/Unstable/{build}/", headers, body, chunk=None)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class VerifyDataTest(unittest.TestCase):
    """An install of the test's own, with the data listing its files."""

    @classmethod
    def setUpClass(cls):
        cls.install = tempfile.TemporaryDirectory(prefix="verify-service-install-")
        cls.addClassCleanup(cls.install.cleanup)
        root = cls.install.name
        os.makedirs(os.path.join(root, "Launcher"))
        cls.original = b"\x00as installed\r\n" * 1000
        cls.pak = "stra\u00dfe".encode() * 3
        write_file(os.path.join(root, "Bin64", "Velorin2.exe"), cls.original)
        write_file(os.path.join(root, "Data", "b c.pak"), cls.pak)
        write_file(os.path.join(root, "Core", "Empty.txt"), b"")
        data = {
            "accounts": [ACCOUNT],
            "verify": {
                "1583": {"files": ["../Bin64/Velorin2.exe", "..\\Data\\b c.pak", "../Core/Empty.txt"]},
                "1584": {"error": "invalid path"},
                "1585": {"verify_file": ["not", "a", "text"]},
                "1586": {"verify_file": "file://anything\nas written"},
                "1587": {"files": []},
            },
        }
        cls.services = start_services(cls, data, "--install-root", root).wait_ready()
        # the digests were made at the start: a file changed now no longer matches
        write_file(os.path.join(root, "Bin64", "Velorin2.exe"), b"changed by hand")

    def exchange(self, request):
        connection = Connection(self.services.endpoint("VELORIN_UPDATE_URL"))
        self.addCleanup(connection.close)
        return connection.exchange(request)

    def test_printed_lines_name_the_update_service(self):
        url = urllib.parse.urlsplit(self.services.env["VELORIN_UPDATE_URL"])
        self.assertEqual((url.scheme, url.hostname, url.path), ("https", "127.0.0.1", "/"))

    def test_listed_files_make_pairs_of_lines(self):
        answer = self.exchange(verify_request(1583))
        self.assertEqual((answer.status, answer.header("content-type")), (200, "application/json"))
        text = answer.json()["verify_file"]
        self.assertEqual(list(launcher_members(answer.json())), ["verify_file"])
        self.assertEqual(
            text,
            "file://../Bin64/Velorin2.exe\n"
            f"SHA-256: {sha256(self.original)}\n"
            "file://..\\Data\\b c.pak\n"
            f"SHA-256: {sha256(self.pak)}\n"
            "file://../Core/Empty.txt\n"
            f"SHA-256: {sha256(b'')}\n",
        )
        for line in text.splitlines()[1::2]:
            self.assertRegex(line, CHECKSUM_LINE)

    def test_no_listed_files_make_an_empty_text(self):
        self.assertEqual(launcher_members(self.exchange(verify_request(1587)).json()), {"verify_file": ""})

    def test_written_answers_go_out_as_written(self):
        for build, expected in (
            (1584, {"error": "invalid path"}),
            (1585, {"verify_file": ["not", "a", "text"]}),
            (1586, {"verify_file": "file://anything\nas written"}),
        ):
            with self.subTest(build=build):
                answer = self.exchange(verify_request(build))
                self.assertEqual((answer.status, launcher_members(answer.json())), (200, expected))

    def test_unknown_builds_are_not_available(self):
        for build in ("1", "01583", "1583x", "%20"):
            with self.subTest(build=build):
                answer = self.exchange(verify_request(build))
                self.assertEqual((answer.status, launcher_members(answer.json())), (200, {"error": "not available"}))

    def test_credentials(self):
        cases = [
            ("the address in another case", credentials_form(ACCOUNT["email"].upper(), ACCOUNT["password"]), 200),
            ("a wrong password", credentials_form(ACCOUNT["email"], "b"), 401),
            ("an unknown account", credentials_form("nobody@example.test", ACCOUNT["password"]), 401),
            ("no form at all", b"", 401),
            ("a body that is not a form", b"\xff\xfe", 400),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                answer = self.exchange(verify_request(1583, body))
                self.assertEqual(answer.status, status)
                if status != 200:
                    self.assertNotIn("verify_file", answer.json())

    def test_only_post_is_served(self):
        answer = self.exchange(verify_request(1583, method="GET"))
        self.assertEqual((answer.status, answer.header("allow")), (405, "POST"))

    def test_request_log(self):
        self.exchange(verify_request(1586))
        entry = self.services.log_entries()[-1]
        self.assertEqual(entry["service"], "update")
        self.assertEqual((entry["method"], entry["target"], entry["status"]), ("POST", "/Sync/Verify/Unstable/1586/", 200))
        # the password is not written down
        form = credentials_form(ACCOUNT["email"], "x").decode()
        self.assertEqual(entry["body"], form.replace("password=x", "password=********"))


class WithoutInstallRootTest(unittest.TestCase):
    def test_listed_files_are_not_available_without_an_install(self):
        data = {
            "accounts": [ACCOUNT],
            "verify": {"1583": {"files": ["../Bin64/Velorin2.exe"]}, "1584": {"error": "invalid path"}},
        }
        services = start_services(self, data).wait_ready()
        connection = Connection(services.endpoint("VELORIN_UPDATE_URL"))
        self.addCleanup(connection.close)
        self.assertEqual(launcher_members(connection.exchange(verify_request(1583)).json()), {"error": "not available"})
        self.assertEqual(launcher_members(connection.exchange(verify_request(1584)).json()), {"error": "invalid path"})


class DataErrorsTest(unittest.TestCase):
    def test_bad_verification_data_is_refused_at_the_start(self):
        install = tempfile.TemporaryDirectory()
        self.addCleanup(install.cleanup)
        os.makedirs(os.path.join(install.name, "Launcher"))
        cases = [
            ("not an object", ["1583"], "'verify' is not a JSON object"),
            ("a build that is not a number", {"latest": {"error": "x"}}, "decimal digits"),
            ("an entry of two kinds", {"1583": {"error": "x", "verify_file": ""}}, "one of"),
            ("an entry of no known kind", {"1583": {"file": []}}, "one of"),
            ("files that are not texts", {"1583": {"files": [1]}}, "not an array of strings"),
            ("a listed file the install lacks", {"1583": {"files": ["../Bin64/Gone.exe"]}}, "Gone.exe cannot be read"),
        ]
        for name, section, message in cases:
            with self.subTest(name):
                services = start_services(self, {"accounts": [], "verify": section}, "--install-root", install.name)
                self.assertEqual(services.wait_end(), 1)
                self.assertEqual(services.unread_lines(), [])
                self.assertIn(message, services.stderr())


class DemoInstallTest(unittest.TestCase):
    def test_shipped_data_covers_the_demo_install(self):
        folder = tempfile.TemporaryDirectory(prefix="verify-service-demo-")
        self.addCleanup(folder.cleanup)
        standin = os.path.join(folder.name, "standin")
        write_file(standin, b"#!/bin/sh\n# a stand-in program\n")
        root = os.path.join(folder.name, "demo")
        lay_out_demo_install(root, standin)
        with open(os.path.join(root, "Core", "Version.txt"), encoding="ascii") as f:
            build = f.read().split()[1]
        with open(SHIPPED_DATA, encoding="utf-8") as f:
            shipped = json.load(f)
        email, password = shipped["accounts"][0]["email"], shipped["accounts"][0]["password"]

        services = start_services(self, shipped, "--install-root", root).wait_ready()
        connection = Connection(services.endpoint("VELORIN_UPDATE_URL"))
        self.addCleanup(connection.close)
        answer = connection.exchange(verify_request(build, credentials_form(email, password)))
        lines = answer.json()["verify_file"].split("\n")
        self.assertEqual(lines.pop(), "")  # the text ends with a line end
        paths, checksums = lines[0::2], lines[1::2]
        self.assertTrue(paths)
        with open(standin, "rb") as f:
            digest = sha256(f.read())
        for path, checksum in zip(paths, checksums):
            with self.subTest(path):
                self.assertTrue(path.startswith("file://../Bin"))
                self.assertTrue(os.path.isfile(os.path.join(root, "Launcher", path[len("file://") :])))
                self.assertEqual(checksum[9:], digest)
        names = {f"{sub}/{name}" for sub in ("Bin32", "Bin64") for name in os.listdir(os.path.join(root, sub))}
        self.assertEqual({path[len("file://../") :] for path in paths}, names)


if __name__ == "__main__":
    unittest.main()
