#!/usr/bin/env python3
"""Tests of the update service of tools/services/velorin_services.py and of
the stand-in installer tools/patchhost/patchhost.py.

The service runs as a child process and is spoken to over TLS as the launcher
speaks to it: the credentials form posted with a content-length, packages
fetched with GET and POST on one kept-alive connection. The installer runs as
a child process in a temporary install, against a fake launcher that records
that it was started again, and with the launcher's single-instance lock in a
runtime folder of the test's own.
"""

import bz2
import fcntl
import hashlib
import importlib.util
import io
import json
import os
import pwd
import random
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import (  # noqa: E402
    launcher_members,
    DEADLINE,
    DEMO_PUBLIC_KEY,
    ROOT,
    SHIPPED_DATA,
    Connection,
    credentials_form,
    generated,
    lay_out_demo_install,
    read_file,
    request_bytes,
    signature_holds,
    signed_description,
    start_services,
    write_file,
)

PATCHHOST = os.path.join(ROOT, "tools", "patchhost", "patchhost.py")
MAKE_PACKAGE = os.path.join(ROOT, "tools", "patchhost", "make_package.py")
VELORIN_SIGN = os.path.join(ROOT, "tools", "signing", "velorin-sign")

ACCOUNT = {
    "email": "ana@example.test",
    "password": "p w&d+\u00f6",
    "id": "7",
    "firstName": "Ana",
    "lastName": "A",
    "nickname": "ana",
    "tester": False,
    "publicId": "pub-ana",
    "privateId": "priv-ana",
}
NOTES = "Build 1600\r\n\u00dcberarbeitet: \u2603\r\n"
BIG = 96 << 20  # bytes: far more than the service may grow by while sending it


def wait_until(condition, what, deadline=DEADLINE):
    """Polls condition until it holds; fails after deadline seconds."""
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"no {what} within {deadline} s")
        time.sleep(0.02)


def query(build, email=ACCOUNT["email"], password=ACCOUNT["password"]):
    """The update query as the launcher posts it."""
    return request_bytes(
        "POST",
        f"/Sync/Unstable/{build}/",
        [("Content-Type", "application/x-www-form-urlencoded")],
        credentials_form(email, password),
        chunk=None,
    )


def get_package(url_path, entry):
    """GET <url path> + entry, the entry percent-encoded as a URL parser does."""
    return request_bytes("GET", url_path + urllib.parse.quote(entry.replace("\\", "/")))


def post_package(url_path, entry):
    """POST <url path> with path_name=<entry>: "\\" separators, raw UTF-8."""
    body = ("path_name=" + entry.replace("/", "\\")).encode("utf-8")
    return request_bytes(
        "POST", url_path, [("Content-Type", "application/x-www-form-urlencoded")], body, chunk=None
    )


class UpdateServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="update-service-files-")
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.release = os.path.join(cls.scratch.name, "release")
        cls.setup_program = os.path.join(cls.scratch.name, "setup.sh")
        write_file(cls.setup_program, b"#!/bin/sh\necho stand-alone update\n")
        data = {
            "accounts": [ACCOUNT],
            "builds": [
                {"number": 1583, "update": 1600, "method": "POST"},
                {"number": 1600},
                {"number": 1590, "update": 1600, "set": "exe-1600", "excutable_file": "Setup 1600.exe"},
                {
                    "number": 1591,
                    "update": 1601,
                    "url": "http://127.0.0.1:9/plain/",
                    "port": 0,
                    "method": "PUT",
                    "action_file": "file://a\\b\r\nfile://Bin64/Velorin2 Mod Mode.exe\r\n",
                },
                {"number": 1592, "answer": '{"update": 16'},
                {"number": 1593, "status": "testing"},
                {"number": 1594, "answer": "", "http_status": 503},
            ],
            "packages": [
                {"set": "1583-1600", "path": "Docs/Read me \u00fc.txt", "text": NOTES},
                {"set": "1583-1600", "path": "Content/data.bin", "size": 300000, "seed": 7},
                {"set": "1583-1600", "path": "Updates/PatchHost.exe", "installer": True},
                {"set": "exe-1600", "path": "Setup 1600.exe", "raw": True, "file": cls.setup_program},
                {"set": "hooks", "path": "flaky.txt", "text": "third time lucky", "fail": 2},
                {"set": "hooks", "path": "held.bin", "raw": True, "size": 100000, "hold": cls.release},
                {"set": "hooks", "path": "held early.bin", "raw": True, "size": 5000, "hold": cls.release,
                 "hold_at": 0},
                {"set": "hooks", "path": "cut.txt", "text": "0123456789" * 100, "cut": 30},
                {"set": "big", "path": "big.bin", "raw": True, "size": BIG},
            ],
        }
        cls.services = start_services(cls, data).wait_ready()
        cls.update = cls.services.endpoint("VELORIN_UPDATE_URL")
        cls.port = cls.update.port

    def connect(self):
        connection = Connection(self.update)
        self.addCleanup(connection.close)
        return connection

    def test_update_query(self):
        port = self.port
        updates = f"https://127.0.0.1:{port}/packages/1583-1600/"
        cases = [
            # label, build, answer status, answer body (JSON value, or bytes as they are)
            (
                "an update with an action list made of its packages",
                "1583",
                200,
                {
                    "update": 1600,
                    "url": updates,
                    "port": port,
                    "method": "POST",
                    "action_file": "file://Docs/Read me \u00fc.txt\r\nfile://Content/data.bin\r\n"
                    "file://Updates/PatchHost.exe",
                },
            ),
            ("the latest build", "1600", 200, {"status": "latest"}),
            (
                "an update with a stand-alone executable",
                "1590",
                200,
                {
                    "update": 1600,
                    "url": f"https://127.0.0.1:{port}/packages/exe-1600/",
                    "port": port,
                    "method": "GET",
                    "excutable_file": "Setup 1600.exe",
                },
            ),
            (
                "url, port, method and action list given by the data",
                "1591",
                200,
                {
                    "update": 1601,
                    "url": "http://127.0.0.1:9/plain/",
                    "port": 0,
                    "method": "PUT",
                    "action_file": "file://a\\b\r\nfile://Bin64/Velorin2 Mod Mode.exe\r\n",
                },
            ),
            ("malformed JSON, verbatim", "1592", 200, b'{"update": 16'),
            ("a status other than latest", "1593", 200, {"status": "testing"}),
            ("an error status with an empty body", "1594", 503, b""),
            ("a build the data does not know", "1500", 404, None),
            ("a build number with a leading zero", "01583", 404, None),
        ]
        connection = self.connect()  # all on one connection, as the launcher's manager keeps it
        for label, build, status, body in cases:
            with self.subTest(label):
                answer = connection.exchange(query(build))
                self.assertEqual(answer.status, status, answer.body)
                if isinstance(body, bytes):
                    self.assertEqual(answer.body, body)
                elif body is not None:
                    self.assertEqual(answer.header("content-type"), "application/json")
                    value = launcher_members(answer.json())
                    self.assertEqual(value, body)
                    self.assertEqual(list(value), list(body))  # in the order a reader would expect

    def test_query_needs_the_credentials(self):
        cases = [
            ("wrong password", ACCOUNT["email"], "wrong"),
            ("unknown account", "nobody@example.test", ACCOUNT["password"]),
            ("empty form values", "", ""),
        ]
        connection = self.connect()
        for label, email, password in cases:
            with self.subTest(label):
                answer = connection.exchange(query("1583", email, password))
                self.assertEqual((answer.status, answer.reason), (401, "Unauthorized"))
        self.assertEqual(connection.exchange(query("1583", ACCOUNT["email"].upper())).status, 200)

    def test_packages_of_an_update_in_both_forms(self):
        connection = self.connect()
        update = connection.exchange(query("1583")).json()
        url_path = urllib.parse.urlsplit(update["url"]).path
        expected = {
            "Docs/Read me \u00fc.txt": NOTES.encode("utf-8"),
            "Content/data.bin": generated(300000, 7),
            "Updates/PatchHost.exe": read_file(PATCHHOST),
        }
        entries = [line[len("file://") :] + ".vlbz2" for line in update["action_file"].split("\r\n")]
        self.assertEqual(len(entries), len(expected))
        for form, request in (("GET", get_package), ("POST", post_package)):
            for entry in entries:
                with self.subTest(f"{form} {entry}"):
                    answer = connection.exchange(request(url_path, entry))
                    self.assertEqual(answer.status, 200, answer.body)
                    self.assertEqual(answer.header("content-type"), "application/octet-stream")
                    self.assertEqual(bz2.decompress(answer.body), expected[entry[: -len(".vlbz2")]])

        entries = self.services.log_entries()
        posted = [e for e in entries if e["method"] == "POST" and e["target"] == url_path]
        self.assertIn("path_name=Docs\\Read me \u00fc.txt.vlbz2", [e["body"] for e in posted])

    def test_packages_by_name(self):
        setup = read_file(self.setup_program)
        cases = [
            # label, request, status, body (bytes) or None
            ("a raw package, GET", get_package("/packages/exe-1600/", "Setup 1600.exe"), 200, setup),
            ("a raw package, POST", post_package("/packages/exe-1600/", "Setup 1600.exe"), 200, setup),
            ("a package of another set", get_package("/packages/exe-1600/", "Content/data.bin.vlbz2"), 404, None),
            ("a package without its suffix", get_package("/packages/1583-1600/", "Content/data.bin"), 404, None),
            ("GET with backslashes", request_bytes("GET", "/packages/1583-1600/Content%5Cdata.bin.vlbz2"), 200, None),
            ("an unknown set", get_package("/packages/1000-1001/", "Content/data.bin.vlbz2"), 404, None),
            (
                "a form without path_name",
                request_bytes("POST", "/packages/1583-1600/", body=b"path=Content\\data.bin.vlbz2", chunk=None),
                400,
                None,
            ),
            ("the set's folder itself", request_bytes("GET", "/packages/1583-1600/"), 405, None),
        ]
        connection = self.connect()
        for label, request, status, body in cases:
            with self.subTest(label):
                answer = connection.exchange(request)
                self.assertEqual(answer.status, status, answer.body)
                if body is not None:
                    self.assertEqual(answer.body, body)

    def test_failure_hook(self):
        connection = self.connect()
        statuses = []
        for request in (get_package, post_package, get_package, post_package):
            answer = connection.exchange(request("/packages/hooks/", "flaky.txt.vlbz2"))
            statuses.append(answer.status)
            if answer.status == 200:
                self.assertEqual(bz2.decompress(answer.body), b"third time lucky")
        # the connection stays usable after each failure
        self.assertEqual(statuses, [500, 500, 200, 200])

    def test_hold_hook(self):
        # hold_at 0 holds the whole body back, half by default
        for name, size, hold_at in (("held.bin", 100000, 50000), ("held early.bin", 5000, 0)):
            with self.subTest(name):
                if os.path.exists(self.release):
                    os.remove(self.release)
                connection = self.connect()
                connection.sock.sendall(get_package("/packages/hooks/", name))
                self.assertTrue(connection.reader.readline().startswith(b"HTTP/1.1 200 "))
                length = None
                while (line := connection.reader.readline()) != b"\r\n":
                    key, _, value = line.decode("latin-1").partition(":")
                    if key.lower() == "content-length":
                        length = int(value)
                self.assertEqual(length, size)
                head = connection.reader.read(hold_at)  # arrives while the release file is missing
                self.assertFalse(os.path.exists(self.release))
                write_file(self.release, b"")
                rest = connection.reader.read(size - hold_at)
                self.assertEqual(head + rest, generated(size, name))
                # released: the next answer comes whole
                answer = connection.exchange(get_package("/packages/hooks/", name))
                self.assertEqual(answer.body, generated(size, name))

    def test_cut_hook(self):
        answer = self.connect().exchange(get_package("/packages/hooks/", "cut.txt.vlbz2"))
        self.assertEqual(answer.status, 200)
        self.assertEqual(len(answer.body), 30)
        self.assertEqual(answer.body, bz2.compress(b"0123456789" * 100)[:30])
        with self.assertRaisesRegex(ValueError, "ended before the end-of-stream"):
            bz2.decompress(answer.body)

    def test_large_package_is_streamed(self):
        def high_water_mark():
            with open(f"/proc/{self.services.process.pid}/status") as f:
                line = next(line for line in f if line.startswith("VmHWM:"))
            return int(line.split()[1]) * 1024

        connection = self.connect()
        # a first small answer, so that what a connection costs is counted before
        self.assertEqual(connection.exchange(get_package("/packages/hooks/", "cut.txt.vlbz2")).status, 200)
        before = high_water_mark()
        connection.sock.sendall(get_package("/packages/big/", "big.bin"))
        while connection.reader.readline() != b"\r\n":
            pass
        digest = hashlib.sha256()
        received = 0
        while received < BIG:
            piece = connection.reader.read(min(1 << 20, BIG - received))
            self.assertTrue(piece, "the body ended early")
            digest.update(piece)
            received += len(piece)
        expected = hashlib.sha256()
        block = random.Random("big.bin").randbytes(1 << 20)
        for _ in range(BIG // len(block)):
            expected.update(block)
        self.assertEqual(digest.hexdigest(), expected.hexdigest())
        self.assertLess(high_water_mark() - before, 16 << 20)


def repair_query(build, files=None):
    """The repair query as the launcher posts it: the credentials form and
    "&file=<path>" per file to repair."""
    body = credentials_form(ACCOUNT["email"], ACCOUNT["password"])
    for path in files or ():
        body += b"&file=" + urllib.parse.quote(path, safe="").encode("ascii")
    headers = [("Content-Type", "application/x-www-form-urlencoded")]
    return request_bytes("POST", f"/Sync/Repair/Unstable/{build}/", headers, body, chunk=None)


class RepairAnswerTest(unittest.TestCase):
    """Repair answers of an install of the test's own. Whatever files a
    repair names, its signed answer lists the installer that puts them in
    place: the one of the update set the build's verification data names, or
    the stand-in installer."""

    INSTALLER = "Updates/PatchHost.exe.vlbz2"

    @classmethod
    def setUpClass(cls):
        cls.install = tempfile.TemporaryDirectory(prefix="repair-answer-install-")
        cls.addClassCleanup(cls.install.cleanup)
        root = cls.install.name
        os.makedirs(os.path.join(root, "Launcher"))
        write_file(os.path.join(root, "Bin64", "Velorin2.exe"), b"\x7fELF as installed")
        write_file(os.path.join(root, "Docs", "Read me.txt"), NOTES.encode())
        files = ["../Bin64/Velorin2.exe", "..\\Docs\\Read me.txt"]
        data = {
            "accounts": [ACCOUNT],
            "packages": [
                {"set": "1583-1600", "path": "Docs/New.txt", "text": "new in 1600"},
                {"set": "1583-1600", "path": "Updates/PatchHost.exe", "text": "the update's own installer"},
                {"set": "1590-1600", "path": "Docs/Other.txt", "text": "an update without an installer"},
            ],
            "verify": {
                "1600": {"files": files, "packages": "1583-1600"},
                "1601": {"files": files, "packages": "1590-1600"},
                "1602": {"files": files},
            },
        }
        cls.services = start_services(cls, data, "--install-root", root).wait_ready()

    def test_the_installer_is_always_listed(self):
        update_installer = b"the update's own installer"
        standin = read_file(PATCHHOST)
        cases = [
            # label, build, files named (None: none), packages listed besides the installer, its content
            ("a named file", 1600, ["../Bin64/Velorin2.exe"], {"Bin64/Velorin2.exe.vlbz2"}, update_installer),
            (
                "no file named: every file of the build",
                1600,
                None,
                {"Bin64/Velorin2.exe.vlbz2", "Docs/Read me.txt.vlbz2", "Docs/New.txt.vlbz2"},
                update_installer,
            ),
            ("only names the build does not list", 1600, ["../Bin64/Gone.exe"], set(), update_installer),
            (
                "an update set without an installer",
                1601,
                ["..\\Docs\\Read me.txt"],
                {"Docs/Read me.txt.vlbz2"},
                standin,
            ),
            ("no update set", 1602, ["../Bin64/Velorin2.exe"], {"Bin64/Velorin2.exe.vlbz2"}, standin),
        ]
        connection = Connection(self.services.endpoint("VELORIN_UPDATE_URL"))
        self.addCleanup(connection.close)
        for label, build, files, listed, installer in cases:
            with self.subTest(label):
                answer = connection.exchange(repair_query(build, files))
                self.assertEqual(answer.status, 200, answer.body)
                self.assertTrue(signature_holds(answer.body, answer.header("x-velorin-signature")))
                value = answer.json()
                self.assertEqual(value["update"], build)
                self.assertEqual(set(value["files"]), listed | {self.INSTALLER})
                # served in the repair's set, as the answer describes it
                url_path = urllib.parse.urlsplit(value["url"]).path
                self.assertEqual(url_path, f"/packages/repair-{build}/")
                package = connection.exchange(get_package(url_path, self.INSTALLER))
                self.assertEqual(package.status, 200)
                self.assertEqual(bz2.decompress(package.body), installer)
                signed = value["files"][self.INSTALLER]
                self.assertEqual(
                    (signed["size"], signed["sha256"]), (len(package.body), hashlib.sha256(package.body).hexdigest())
                )


class DataFileTest(unittest.TestCase):
    def test_bad_update_data_is_refused(self):
        package = {"set": "1-2", "path": "a.txt", "text": "a"}
        cases = [
            # label, sections, part of the message
            ("packages not an array", {"packages": {}}, "'packages' is not a JSON array"),
            ("a set name with a slash", {"packages": [{**package, "set": "1/2"}]}, "packages[0]: 'set' must be a name"),
            ("no path", {"packages": [{"set": "1-2", "text": "a"}]}, "packages[0]: no 'path'"),
            ("two contents", {"packages": [{**package, "size": 3}]}, "give exactly one of"),
            ("no content", {"packages": [{"set": "1-2", "path": "a"}]}, "give exactly one of"),
            ("a negative size", {"packages": [{"set": "1-2", "path": "a", "size": -1}]}, "'size' is negative"),
            ("a missing file", {"packages": [{"set": "1-2", "path": "a", "file": "nothing.bin"}]}, "is not a file"),
            ("a rate of 0", {"packages": [{**package, "rate": 0}]}, "'rate' must be above 0"),
            ("fail not a number", {"packages": [{**package, "fail": "2"}]}, "'fail' is not a int"),
            ("a package given twice", {"packages": [package, package]}, "'a.txt.vlbz2' given twice"),
            ("builds not an array", {"builds": {}}, "'builds' is not a JSON array"),
            ("a build without number", {"builds": [{"update": 2}]}, "builds[0]: no 'number'"),
            ("a build given twice", {"builds": [{"number": 1}, {"number": 1}]}, "build 1 given twice"),
            ("update not a number", {"builds": [{"number": 1, "update": "2"}]}, "'update' is not a int"),
            (
                "both kinds of update",
                {"builds": [{"number": 1, "update": 2, "action_file": "", "excutable_file": "x.exe"}]},
                "not both",
            ),
        ]
        for label, sections, message in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as scratch:
                services = start_services(self, {"accounts": [], **sections}, folder=scratch)
                self.assertNotEqual(services.wait_end(), 0)
                self.assertIn(message, services.stderr())
                self.assertEqual(services.unread_lines(), [])


# --- the stand-in installer ---------------------------------------------------

FAKE_LAUNCHER = b"""#!/bin/sh
# records that it was started: its folder, a variable it inherited, its argument count
{ pwd -P; printf '%s\\n' "$VELORIN_TEST_MARK" "$#"; } > ../relaunched.part && mv ../relaunched.part ../relaunched
"""

# Run as root (as the tests may be), the installer waits on the lock of the
# user VELORIN_LAUNCHER_UID names and starts the launcher as that user, as the
# launcher's elevated helper tells it; the tests name nobody.
LAUNCHER_UID = "VELORIN_LAUNCHER_UID"
NOBODY = 65534


def open_to_nobody(base, root):
    """Lets nobody reach the install below base and write in its root, where
    the fake launcher leaves its record."""
    os.chmod(base, 0o711)
    os.chown(root, NOBODY, NOBODY)


def tar_package(members):
    """A bzip2-compressed tar of (TarInfo fields, content) pairs."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:bz2", format=tarfile.PAX_FORMAT) as archive:
        for fields, content in members:
            member = tarfile.TarInfo(fields["name"])
            for key, value in fields.items():
                setattr(member, key, value)
            if member.isreg():
                member.size = len(content)
                archive.addfile(member, io.BytesIO(content))
            else:
                archive.addfile(member)
    return out.getvalue()


def file_member(name, content, mode=0o644):
    return ({"name": name, "mode": mode}, content)


def launches(log_text):
    """The records of a launch log: (program, cwd, arguments), as the
    launcher's tests read them."""
    records = []
    for line in log_text.split("\n"):
        if not line.startswith(" ") and " started " in line:
            records.append((line.split(" started ", 1)[1], None, []))
        elif records and line.startswith("  cwd ["):
            records[-1] = (records[-1][0], line[len("  cwd [") : -1], records[-1][2])
        elif records and line.startswith("  arg ["):
            records[-1][2].append(line[len("  arg [") : -1])
    return records


class Install:
    """A temporary install at build 1583: the fake launcher in Launcher/, the
    installer as Data/Updates/PatchHost.exe, a runtime folder for the
    launcher's lock and a folder outside the install that must stay empty."""

    def __init__(self, testcase):
        self.scratch = tempfile.TemporaryDirectory(prefix="patchhost-test-")
        testcase.addCleanup(self.scratch.cleanup)
        base = os.path.realpath(self.scratch.name)
        self.root = os.path.join(base, "Velorin")
        self.data = os.path.join(self.root, "Data")
        self.updates = os.path.join(self.data, "Updates")
        self.runtime = os.path.join(base, "run")
        self.outside = os.path.join(base, "outside")
        for folder in (self.updates, self.runtime, self.outside, os.path.join(self.root, "Core")):
            os.makedirs(folder)
        write_file(self.path("Core/Version.txt"), b"2.4 1583\r\n")
        write_file(self.path("Launcher/VelorinLauncher"), FAKE_LAUNCHER)
        os.chmod(self.path("Launcher/VelorinLauncher"), 0o755)
        shutil.copyfile(PATCHHOST, os.path.join(self.updates, "PatchHost.exe"))
        os.chmod(os.path.join(self.updates, "PatchHost.exe"), 0o755)
        inherited = ("VELORIN_STANDIN_LOG", "VELORIN_LAUNCHER_LOCK", "VELORIN_LAUNCHER_UID")
        self.env = {k: v for k, v in os.environ.items() if k not in inherited}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, VELORIN_TEST_MARK="kept through the update")
        if os.geteuid() == 0:
            self.env[LAUNCHER_UID] = str(NOBODY)
            open_to_nobody(base, self.root)
        self.testcase = testcase

    def path(self, relative):
        return os.path.join(self.root, relative)

    def package_file(self, relative, content, build_from="1583", build_to="1600"):
        """A downloaded package in the update's Data folder."""
        write_file(os.path.join(self.updates, build_from, build_to, "Data", relative), content)

    def arguments(self, monolithic=False, origin="1583", destination="1600"):
        args = ["update", f"core_path={self.root}", f"data_path={self.data}"]
        args += [f"origin_build={origin}", f"destination_build={destination}"]
        return args + (["monolithic"] if monolithic else [])

    def start(self, args, as_user=None, **env):
        """Starts the installer, as the user with the passwd entry as_user
        (with that user's groups) when given."""
        self.stderr = open(os.path.join(self.scratch.name, "stderr"), "w+")
        self.testcase.addCleanup(self.stderr.close)
        user = {}
        if as_user is not None:
            groups = os.getgrouplist(as_user.pw_name, as_user.pw_gid)
            user = {"user": as_user.pw_uid, "group": as_user.pw_gid, "extra_groups": groups}
        process = subprocess.Popen(
            [os.path.join(self.updates, "PatchHost.exe"), *args],
            cwd=self.updates,
            env={**self.env, **env},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=self.stderr,
            **user,
        )
        self.testcase.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def run(self, args, as_user=None, **env):
        """Runs the installer to its end; its exit code."""
        return self.start(args, as_user, **env).wait(DEADLINE)

    def log(self):
        path = self.path("launch.log")
        return read_file(path).decode("utf-8") if os.path.exists(path) else ""

    def wait_relaunched(self):
        """What the fake launcher recorded once it was started again."""
        marker = self.path("relaunched")
        wait_until(lambda: os.path.exists(marker), "start of the launcher")
        return read_file(marker).decode().split("\n")

    def version(self):
        return read_file(self.path("Core/Version.txt"))

    def lock(self):
        """Where the launcher keeps its lock in this install's environment."""
        return os.path.join(self.runtime, "VelorinLauncher.lock")

    def hold_lock(self, path=None):
        """Holds the launcher's single-instance lock, as a running launcher
        does; closing the returned descriptor lets it go. The file belongs to
        the user the installer expects: run as root, the one this install's
        VELORIN_LAUNCHER_UID names."""
        fd = os.open(path or self.lock(), os.O_RDWR | os.O_CREAT, 0o600)
        if os.geteuid() == 0 and LAUNCHER_UID in self.env:
            os.fchown(fd, int(self.env[LAUNCHER_UID]), -1)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd


class InstallerTest(unittest.TestCase):
    def assert_relaunched(self, install):
        self.assertEqual(install.wait_relaunched(), [install.path("Launcher"), "kept through the update", "0", ""])

    def test_plain_update(self):
        install = Install(self)
        payload = generated(200000, "payload")
        install.package_file("Docs/Read me.txt.vlbz2", bz2.compress(NOTES.encode()))
        install.package_file("Content/Tracks/a.bin.vlbz2", bz2.compress(payload))
        install.package_file("Bin64/tool.sh.vlbz2", bz2.compress(b"#!/bin/sh\necho new\n"))
        install.package_file("Updates/PatchHost.exe.vlbz2", bz2.compress(b"the installer itself"))
        install.package_file("Docs/partial.txt.vlbz2.temp", b"a download that did not finish")
        write_file(install.path("Bin64/tool.sh"), b"#!/bin/sh\necho old\n")
        os.chmod(install.path("Bin64/tool.sh"), 0o750)
        # a symbolic link where a file goes is replaced, never written through
        write_file(os.path.join(install.outside, "victim.txt"), b"untouched")
        os.makedirs(install.path("Docs"))
        os.symlink(os.path.join(install.outside, "victim.txt"), install.path("Docs/Read me.txt"))

        args = install.arguments()
        self.assertEqual(install.run(args), 0, install.log())
        self.assertEqual(read_file(install.path("Docs/Read me.txt")), NOTES.encode())
        self.assertFalse(os.path.islink(install.path("Docs/Read me.txt")))
        self.assertEqual(read_file(os.path.join(install.outside, "victim.txt")), b"untouched")
        self.assertEqual(read_file(install.path("Content/Tracks/a.bin")), payload)
        self.assertEqual(read_file(install.path("Bin64/tool.sh")), b"#!/bin/sh\necho new\n")
        self.assertEqual(stat.S_IMODE(os.stat(install.path("Bin64/tool.sh")).st_mode), 0o750)
        self.assertFalse(os.path.exists(install.path("Updates")))
        self.assertFalse(os.path.exists(install.path("Docs/partial.txt")))
        self.assertEqual(install.version(), b"2.4 1600\r\n")
        self.assert_relaunched(install)

        log = install.log()
        self.assertEqual(launches(log), [("PatchHost.exe", install.updates, args)])
        self.assertIn("  argc 5\n", log)
        self.assertIn("PatchHost.exe updated build 1583 to 1600: 3 files from the packages", log)
        self.assertIn(f"PatchHost.exe relaunched {install.path('Launcher/VelorinLauncher')} as process ", log)

    def test_monolithic_update(self):
        install = Install(self)
        members = [
            ({"name": "Content", "type": tarfile.DIRTYPE, "mode": 0o755}, b""),
            file_member("Content/Tracks/b.cfg", b"[track]\r\n"),
            file_member("Bin64/Velorin2.exe", b"\x7fELF new", 0o755),
            file_member("Docs\\Windows style.txt", b"backslashes separate"),
            ({"name": "Empty/Folder", "type": tarfile.DIRTYPE, "mode": 0o755}, b""),
        ]
        write_file(os.path.join(install.updates, "Vl2_1583-1600.vlbz2"), tar_package(members))
        args = install.arguments(monolithic=True)
        self.assertEqual(install.run(args), 0, install.log())
        self.assertEqual(read_file(install.path("Content/Tracks/b.cfg")), b"[track]\r\n")
        self.assertEqual(read_file(install.path("Bin64/Velorin2.exe")), b"\x7fELF new")
        self.assertEqual(stat.S_IMODE(os.stat(install.path("Bin64/Velorin2.exe")).st_mode), 0o755)
        self.assertEqual(read_file(install.path("Docs/Windows style.txt")), b"backslashes separate")
        self.assertTrue(os.path.isdir(install.path("Empty/Folder")))
        self.assertEqual(install.version(), b"2.4 1600\r\n")
        self.assert_relaunched(install)
        self.assertEqual(launches(install.log()), [("PatchHost.exe", install.updates, args)])
        self.assertIn("updated build 1583 to 1600: 3 files from the monolithic package", install.log())

    def test_escaping_paths_are_refused(self):
        good = file_member("Docs/good.txt", b"good")

        def link_out(install):
            os.symlink(install.outside, install.path("Content"))

        cases = [
            # label, tar members (monolithic) or package files (plain), set-up of the install
            ("member climbing out", [good, file_member("../evil.txt", b"x")], None),
            ("member climbing out in the middle", [good, file_member("Docs/../../evil.txt", b"x")], None),
            ("member climbing out with backslashes", [good, file_member("..\\evil.txt", b"x")], None),
            ("absolute member", [good, file_member(os.path.join("/", "tmp", "evil.txt"), b"x")], None),
            ("member with a drive letter", [good, file_member("C:/evil.txt", b"x")], None),
            (
                "symbolic link member",
                [good, ({"name": "Docs/link", "type": tarfile.SYMTYPE, "linkname": "/etc"}, b"")],
                None,
            ),
            (
                "hard link member",
                [good, ({"name": "Docs/hard", "type": tarfile.LNKTYPE, "linkname": "Docs/good.txt"}, b"")],
                None,
            ),
            ("member under a symbolic link leading out", [good, file_member("Content/x.txt", b"x")], link_out),
            ("package under a symbolic link leading out", {"Docs/good.txt": b"good", "Content/x.txt": b"x"}, link_out),
        ]
        for label, packages, prepare in cases:
            with self.subTest(label):
                install = Install(self)
                if prepare:
                    prepare(install)
                monolithic = isinstance(packages, list)
                if monolithic:
                    write_file(os.path.join(install.updates, "Vl2_1583-1600.vlbz2"), tar_package(packages))
                else:
                    for relative, content in packages.items():
                        install.package_file(relative + ".vlbz2", bz2.compress(content))
                self.assertEqual(install.run(install.arguments(monolithic)), 1, install.log())
                self.assertIn("PatchHost.exe error: the update from build 1583 to 1600 failed", install.log())
                self.assertEqual(os.listdir(install.outside), [])
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(install.root), "evil.txt")))
                self.assertFalse(os.path.exists(install.path("Docs/good.txt")), "applied before the refusal")
                self.assertEqual(install.version(), b"2.4 1583\r\n")
                self.assert_relaunched(install)  # the user is not left without a launcher

    def test_broken_updates_fail(self):
        notes = bz2.compress(NOTES.encode())

        def plain(files):
            return lambda install: [install.package_file(name, content) for name, content in files.items()]

        def monolithic(content):
            return lambda install: write_file(os.path.join(install.updates, "Vl2_1583-1600.vlbz2"), content)

        cases = [
            # label, monolithic, set-up, part of the error line
            ("corrupt package", False, plain({"Docs/a.txt.vlbz2": b"BZh9 not bzip2"}), "Docs/a.txt.vlbz2"),
            ("truncated package", False, plain({"Docs/a.txt.vlbz2": notes[:-10]}), "Docs/a.txt.vlbz2"),
            ("no Data folder", False, lambda install: None, "Data is not a folder"),
            ("no monolithic package", True, lambda install: None, "Vl2_1583-1600.vlbz2"),
            (
                "truncated monolithic package",
                True,
                monolithic(tar_package([good_member()])[:-40]),
                "Vl2_1583-1600.vlbz2",
            ),
            (
                "a folder where a file goes",
                True,
                lambda install: (
                    os.makedirs(install.path("Docs/good.txt")),
                    monolithic(tar_package([good_member()]))(install),
                ),
                "is a folder",
            ),
            (
                "no Version.txt",
                False,
                lambda install: (
                    os.remove(install.path("Core/Version.txt")),
                    plain({"Docs/a.txt.vlbz2": notes})(install),
                ),
                "Version.txt",
            ),
        ]
        for label, is_monolithic, prepare, message in cases:
            with self.subTest(label):
                install = Install(self)
                prepare(install)
                self.assertEqual(install.run(install.arguments(is_monolithic)), 1, install.log())
                error = [line for line in install.log().split("\n") if "PatchHost.exe error: " in line]
                self.assertEqual(len(error), 1, install.log())
                self.assertIn(message, error[0])
                install.stderr.seek(0)
                self.assertIn(error[0].split(" error: ", 1)[1], install.stderr.read())
                self.assert_relaunched(install)

    def test_waits_for_the_launcher_to_exit(self):
        install = Install(self)
        install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"after the launcher"))
        lock = install.hold_lock()
        process = install.start(install.arguments())
        wait_until(lambda: "waiting for the launcher to exit" in install.log(), "wait for the launcher")
        # it waits for the lock: nothing is changed while the launcher runs
        self.assertIsNone(process.poll())
        self.assertFalse(os.path.exists(install.path("Docs/a.txt")))
        self.assertEqual(install.version(), b"2.4 1583\r\n")
        os.close(lock)  # the launcher exits
        self.assertEqual(process.wait(DEADLINE), 0, install.log())
        self.assertEqual(read_file(install.path("Docs/a.txt")), b"after the launcher")
        self.assert_relaunched(install)

    def test_gives_up_on_a_launcher_that_does_not_exit(self):
        install = Install(self)
        install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"never"))
        lock = install.hold_lock()
        self.addCleanup(os.close, lock)
        self.assertEqual(install.run(install.arguments(), VELORIN_PATCHHOST_WAIT="0.2"), 1)
        log = install.log()
        self.assertIn("error: the launcher did not exit within 0.2 s", log)
        self.assertNotIn("relaunched", log)  # the old one still runs
        self.assertFalse(os.path.exists(install.path("Docs/a.txt")))
        self.assertEqual(install.version(), b"2.4 1583\r\n")

    def test_waits_for_the_lock_the_launcher_names(self):
        # the launcher names its lock to the programs it starts; the runtime
        # folder of the environment holds no lock, so only that name can hold
        # the installer back
        install = Install(self)
        install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"after the launcher"))
        named = os.path.join(install.scratch.name, "elsewhere", "held.lock")
        os.makedirs(os.path.dirname(named))
        lock = install.hold_lock(named)
        process = install.start(install.arguments(), VELORIN_LAUNCHER_LOCK=named)
        waiting = f"waiting for the launcher to exit (lock {named}, named by VELORIN_LAUNCHER_LOCK)"
        wait_until(lambda: waiting in install.log(), "wait for the launcher")
        self.assertIsNone(process.poll())
        self.assertFalse(os.path.exists(install.path("Docs/a.txt")))
        os.close(lock)
        self.assertEqual(process.wait(DEADLINE), 0, install.log())
        self.assertEqual(read_file(install.path("Docs/a.txt")), b"after the launcher")
        self.assertFalse(os.path.exists(install.lock()), "a lock of its own was made")
        self.assert_relaunched(install)

    def test_a_lock_it_cannot_trust_is_refused(self):
        nobody = 65534

        def given_to(uid):
            def plant(install, path):
                write_file(path, b"")
                os.chown(path, uid, uid)

            return plant

        def link(install, path):
            held = os.path.join(install.outside, "held.lock")
            write_file(held, b"")
            os.symlink(held, path)

        mine, theirs = f"uid {os.getuid()}", f"uid {nobody}"
        cases = [
            # label, what is at the lock's name, VELORIN_LAUNCHER_UID (None: not
            # set), what the error says (None: it is taken), run as root only (a
            # file given to another user, a variable that counts only for root)
            ("a link", link, None, "is a symbolic link, which is not followed", False),
            ("a folder", lambda install, path: os.mkdir(path), None, "is not a regular file", False),
            # opened without O_NONBLOCK it would wait for a writer for ever
            ("a FIFO", lambda install, path: os.mkfifo(path), None, "is not a regular file", False),
            ("a file of another user", given_to(nobody), None, f"belongs to {theirs}, not to {mine}", True),
            ("ours, the update being for another user", given_to(os.getuid()), str(nobody),
             f"belongs to {mine}, not to {theirs}", True),
            ("the file of the user the update is for", given_to(nobody), str(nobody), None, True),
        ]
        for label, plant, uid, says, needs_root in cases:
            with self.subTest(label):
                if needs_root and os.geteuid() != 0:
                    self.skipTest("only root can give a file to another user")
                install = Install(self)
                install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"new"))
                plant(install, install.lock())
                install.env.pop(LAUNCHER_UID, None)
                env = {LAUNCHER_UID: uid} if uid is not None else {}
                code = install.run(install.arguments(), **env)
                log = install.log()
                if says is None:
                    self.assertEqual(code, 0, log)
                    self.assert_relaunched(install)
                    continue
                self.assertEqual(code, 1, log)
                self.assertIn(f"PatchHost.exe error: the launcher's lock {install.lock()} {says}", log)
                self.assertIn("nothing was changed", log)
                self.assertFalse(os.path.exists(install.path("Docs/a.txt")))
                self.assertEqual(install.version(), b"2.4 1583\r\n")
                self.assertNotIn("relaunched", log)
                self.assertEqual(os.listdir(install.outside), ["held.lock"] if plant is link else [])

    def test_lock_rules(self):
        """Where the installer looks for the lock without VELORIN_LAUNCHER_LOCK:
        where the launcher puts it."""
        found = importlib.util.spec_from_file_location("patchhost", PATCHHOST)
        patchhost = importlib.util.module_from_spec(found)
        found.loader.exec_module(patchhost)
        uid = os.getuid()
        nobody = 65534

        def folder(path, mode=0o700, owner=None):
            os.makedirs(path)
            os.chmod(path, mode)
            if owner is not None:
                os.chown(path, owner, owner)

        def own(machine):
            return os.path.join(machine, "home", ".cache", "velorin-launcher")

        def run_user(machine):
            return os.path.join(machine, "run-user", str(uid))

        cases = [
            # label, environment, lay-out of the machine, the lock's folder or the refusal, needs root
            ("XDG_RUNTIME_DIR set", {"XDG_RUNTIME_DIR": "/xdg"}, None, lambda m: "/xdg", False),
            ("the named lock before all", {"VELORIN_LAUNCHER_LOCK": "/named/x.lock", "XDG_RUNTIME_DIR": "/xdg"},
             None, lambda m: "/named/x.lock", False),
            ("the user's own run user folder", {}, lambda m: folder(run_user(m)), run_user, False),
            ("no run user folder: the own folder in the home", {}, None, own, False),
            ("a run user folder others can write is passed over", {},
             lambda m: folder(run_user(m), 0o777), own, False),
            ("a run user folder of another user is passed over", {},
             lambda m: folder(run_user(m), owner=nobody), own, True),
            ("a link at the own folder is refused", {},
             lambda m: (os.makedirs(os.path.dirname(own(m))), os.symlink(m, own(m))), "is a symbolic link", False),
            ("another user's own folder is refused", {},
             lambda m: folder(own(m), owner=nobody), f"belongs to uid {nobody}, not to uid {uid}", True),
        ]
        for label, environ, lay_out, expected, needs_root in cases:
            with self.subTest(label):
                if needs_root and os.geteuid() != 0:
                    self.skipTest("only root can give a folder to another user")
                machine = tempfile.mkdtemp(prefix="lock-rules-")
                self.addCleanup(shutil.rmtree, machine)
                os.makedirs(os.path.join(machine, "home"))
                if lay_out:
                    lay_out(machine)
                where = dict(environ=environ, run_user=os.path.join(machine, "run-user"),
                             home=os.path.join(machine, "home"))
                want = expected(machine) if callable(expected) else None
                if want is None:
                    with self.assertRaises(patchhost.Failure) as refused:
                        patchhost.lock_path(uid, **where)
                    self.assertIn(f"lock folder {own(machine)} {expected}", str(refused.exception))
                    continue
                path, _ = patchhost.lock_path(uid, **where)
                self.assertEqual(path, want if want.endswith(".lock") else os.path.join(want, "VelorinLauncher.lock"))

    def test_command_lines_it_refuses(self):
        def swap(args):
            return [args[0], args[2], args[1], *args[3:]]

        cases = [
            # label, arguments from the right ones, launcher known and started again
            ("quotes left around a path", lambda a: [a[0], f'core_path="{a[1][10:]}"', *a[2:]], False),
            ("no destination build", lambda a: a[:4], True),
            ("keys out of order", swap, True),
            ("a build that is not a number", lambda a: [*a[:4], "destination_build=16OO"], True),
            ("an unknown last word", lambda a: [*a, "quickly"], True),
            ("another mode", lambda a: ["install", *a[1:]], True),
            ("a data path that is not a folder", lambda a: [a[0], a[1], "data_path=/nonexistent", *a[3:]], True),
        ]
        for label, change, relaunched in cases:
            with self.subTest(label):
                install = Install(self)
                install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"never"))
                args = change(install.arguments())
                self.assertEqual(install.run(args), 2)
                log = install.log()
                # without a usable install root, the log is the one two folders above the installer
                self.assertEqual(launches(log), [("PatchHost.exe", install.updates, args)])
                self.assertIn("PatchHost.exe error: bad command line: ", log)
                self.assertFalse(os.path.exists(install.path("Docs/a.txt")))
                self.assertEqual(install.version(), b"2.4 1583\r\n")
                if relaunched:
                    self.assert_relaunched(install)
                else:
                    self.assertNotIn("relaunched", log)

    def test_stand_alone_form(self):
        install = Install(self)
        self.assertEqual(install.run(["launched"]), 0)
        self.assertEqual(launches(install.log()), [("PatchHost.exe", install.updates, ["launched"])])
        self.assertNotIn("relaunched", install.log())

    def test_log_variable(self):
        install = Install(self)
        install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"a"))
        log = os.path.join(install.scratch.name, "standin.log")
        self.assertEqual(install.run(install.arguments(), VELORIN_STANDIN_LOG=log), 0)
        self.assertEqual(install.log(), "")
        self.assertEqual(launches(read_file(log).decode()), [("PatchHost.exe", install.updates, install.arguments())])
        self.assert_relaunched(install)


def good_member():
    return file_member("Docs/good.txt", b"good")


RECORDING_LAUNCHER = b"""#!/usr/bin/env python3
# records who it runs as, in which session and folder, and its environment
import json, os
record = {"uid": os.getuid(), "euid": os.geteuid(), "gid": os.getgid(), "egid": os.getegid(),
          "groups": sorted(os.getgroups()), "session leader": os.getsid(0) == os.getpid(), "cwd": os.getcwd(),
          **{name: os.environ.get(name) for name in ("HOME", "USER", "LOGNAME", "VELORIN_TEST_MARK")}}
with open("../relaunched.part", "w") as f:
    json.dump(record, f)
os.rename("../relaunched.part", "../relaunched")
"""


def unknown_uid():
    """A user id that names no user."""
    uid = 4242
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


@unittest.skipUnless(os.geteuid() == 0, "the installer runs as root only when the tests do")
class RelaunchAsTheUserTest(unittest.TestCase):
    """Run as root for a user who asked (the root helper names them), the
    installer waits on that user's lock and starts the launcher as that
    user; without the variable it runs for a root user's own launcher and
    starts it as root; with a variable that names no user it waits on its
    own lock, still updates and starts none. Not run as root, it passes the
    variable over for both."""

    def test_relaunch_as_root(self):
        try:
            nobody = pwd.getpwuid(NOBODY)
        except KeyError:
            self.skipTest(f"no user {NOBODY}")
        # what pkexec leaves a root program
        root_env = {"HOME": "/root", "USER": "root", "LOGNAME": "root"}
        started_by_root = {
            "uid": NOBODY,
            "euid": NOBODY,
            "gid": nobody.pw_gid,
            "egid": nobody.pw_gid,
            "groups": sorted(set(os.getgrouplist(nobody.pw_name, nobody.pw_gid))),
            "session leader": True,
            "HOME": nobody.pw_dir,
            "USER": nobody.pw_name,
            "LOGNAME": nobody.pw_name,
            "VELORIN_TEST_MARK": "kept through the update",
        }
        started_as_root = {
            "uid": 0,
            "euid": 0,
            "gid": os.getgid(),
            "egid": os.getegid(),
            "groups": sorted(set(os.getgroups())),
            "session leader": True,
            **root_env,
            "VELORIN_TEST_MARK": "kept through the update",
        }
        cases = [
            # label, installer run as (None: root), VELORIN_LAUNCHER_UID (None: not set),
            # the lock's owner, which is the one it takes (any other it refuses),
            # the launcher's record, or why it was not started
            ("the user who asked", None, str(NOBODY), NOBODY, started_by_root),
            ("no variable: a root user's own launcher", None, None, 0, started_as_root),
            ("root asked", None, "0", 0, started_as_root),
            ("a user id that names no user", None, str(unknown_uid()), 0, "names no user"),
            ("not a user id", None, "nobody", 0, "'nobody' is not a user id"),
            (
                "not run as root: the variable is passed over",
                nobody,
                "0",
                NOBODY,
                {**started_by_root, **root_env},
            ),
        ]
        for label, as_user, uid, lock_owner, expected in cases:
            with self.subTest(label):
                install = Install(self)
                write_file(install.path("Launcher/VelorinLauncher"), RECORDING_LAUNCHER)
                install.package_file("Docs/a.txt.vlbz2", bz2.compress(b"installed as root"))
                install.env.update(root_env)
                install.env.pop(LAUNCHER_UID)
                if uid is not None:
                    install.env[LAUNCHER_UID] = uid
                if as_user is not None:
                    for folder, _, names in os.walk(install.scratch.name):
                        for name in [".", *names]:
                            os.chown(os.path.join(folder, name), as_user.pw_uid, as_user.pw_gid)
                write_file(install.lock(), b"")
                os.chown(install.lock(), lock_owner, -1)

                self.assertEqual(install.run(install.arguments(), as_user), 0, install.log())
                self.assertEqual(read_file(install.path("Docs/a.txt")), b"installed as root")
                self.assertEqual(install.version(), b"2.4 1600\r\n")
                log = install.log()
                if isinstance(expected, str):
                    self.assertIn("PatchHost.exe error: the launcher is not started as root: ", log)
                    self.assertIn(expected, log)
                    install.stderr.seek(0)
                    self.assertIn("not started as root", install.stderr.read())
                    # the log line of a start comes after the start itself
                    self.assertNotIn("relaunched", log)
                    self.assertFalse(os.path.exists(install.path("relaunched")))
                    continue
                install.wait_relaunched()
                record = json.loads(read_file(install.path("relaunched")))
                self.assertEqual(record.pop("cwd"), install.path("Launcher"))
                record["groups"] = sorted(set(record["groups"]))
                self.assertEqual(record, expected)


class MakePackageTest(unittest.TestCase):
    """make_package.py signs the package it makes for the installer beside
    it, putting the stand-in installer there when none is."""

    def test_signed_for_the_installer_beside_it(self):
        scratch = tempfile.TemporaryDirectory(prefix="make-package-test-")
        self.addCleanup(scratch.cleanup)
        data = os.path.join(scratch.name, "data.json")
        packages = [
            {"set": "1583-1600", "path": "Docs/a.txt", "text": "a"},
            {"set": "1583-1600", "path": "Updates/PatchHost.exe", "installer": True},
        ]
        write_file(data, json.dumps({"builds": [{"number": 1583, "update": 1600}], "packages": packages}).encode())
        key, public_key = os.path.join(scratch.name, "other.pem"), os.path.join(scratch.name, "other.pub")
        made = subprocess.run([VELORIN_SIGN, "key", key], capture_output=True, check=True).stdout
        write_file(public_key, made)
        own = b"#!/bin/sh\n# the installer a player keeps\n"
        cases = [
            # label, PatchHost.exe before (None: none), options, public key (None: unsigned), PatchHost.exe after
            ("an installer in place is vouched for", own, [], DEMO_PUBLIC_KEY, own),
            ("no installer: the stand-in is put in place", None, [], DEMO_PUBLIC_KEY, read_file(PATCHHOST)),
            ("another key", own, ["--signing-key", key], public_key, own),
            ("unsigned: as before, the package alone", None, ["--unsigned"], None, None),
        ]
        for label, before, options, signer, after in cases:
            with self.subTest(label):
                out = tempfile.mkdtemp(dir=scratch.name)
                installer = os.path.join(out, "PatchHost.exe")
                if before is not None:
                    write_file(installer, before)
                result = subprocess.run(
                    [sys.executable, MAKE_PACKAGE, "--data", data, "--build", "1583", "--out", out, *options],
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(result.returncode, 0, result.stderr)
                package = os.path.join(out, "Vl2_1583-1600.vlbz2")
                self.assertEqual(result.stdout, package + "\n")
                if signer is None:
                    self.assertEqual(sorted(os.listdir(out)), ["Vl2_1583-1600.vlbz2"])
                    continue
                _, description = signed_description(package + ".sig", signer)
                content = read_file(package)
                self.assertEqual(
                    (description["size"], description["sha256"]), (len(content), hashlib.sha256(content).hexdigest())
                )
                self.assertEqual(read_file(installer), after)
                if before is None:
                    self.assertEqual(stat.S_IMODE(os.stat(installer).st_mode), 0o755)
                self.assertEqual(
                    description["installer"], {"size": len(after), "sha256": hashlib.sha256(after).hexdigest()}
                )


# --- the demo: the shipped data, the demo install, the whole road ------------


class DemoUpdateTest(unittest.TestCase):
    """The shipped data file's update, fetched from the service and installed
    by the installer of a demo install, both ways."""

    @classmethod
    def setUpClass(cls):
        with open(SHIPPED_DATA, encoding="utf-8") as f:
            cls.data = json.load(f)
        cls.services = start_services(cls, cls.data).wait_ready()
        cls.update = cls.services.endpoint("VELORIN_UPDATE_URL")
        account = cls.data["accounts"][0]
        cls.account = (account["email"], account["password"])

    def demo_install(self):
        """A demo install made by the script, with the fake launcher."""
        scratch = tempfile.TemporaryDirectory(prefix="demo-update-test-")
        self.addCleanup(scratch.cleanup)
        root = os.path.join(os.path.realpath(scratch.name), "demo")
        standin = os.path.join(scratch.name, "standin")
        write_file(standin, b"#!/bin/sh\n")
        lay_out_demo_install(root, standin)
        if os.geteuid() == 0:
            open_to_nobody(os.path.realpath(scratch.name), root)
        install = Install(self)  # for its runtime folder, environment and helpers
        install.root, install.data = root, os.path.join(root, "Data")
        install.updates = os.path.join(install.data, "Updates")
        write_file(install.path("Launcher/VelorinLauncher"), FAKE_LAUNCHER)
        os.chmod(install.path("Launcher/VelorinLauncher"), 0o755)
        return install

    def test_shipped_builds(self):
        connection = Connection(self.update)
        self.addCleanup(connection.close)
        self.assertEqual(launcher_members(connection.exchange(query("1600", *self.account)).json()), {"status": "latest"})
        update = connection.exchange(query("1583", *self.account)).json()
        self.assertEqual(update["update"], 1600)
        self.assertIn(update["method"], ("GET", "POST"))
        lines = update["action_file"].split("\r\n")
        self.assertIn("file://Updates/PatchHost.exe", lines)
        self.assertTrue(any(line.startswith("file://Docs/") for line in lines), lines)
        self.assertTrue(any(line.startswith("file://Content/") for line in lines), lines)

    def test_demo_install_has_the_installer(self):
        install = self.demo_install()
        installer = os.path.join(install.updates, "PatchHost.exe")
        self.assertEqual(read_file(installer), read_file(PATCHHOST))
        self.assertTrue(os.access(installer, os.X_OK))

    def test_update_from_the_service(self):
        install = self.demo_install()
        connection = Connection(self.update)
        self.addCleanup(connection.close)
        update = connection.exchange(query("1583", *self.account)).json()
        url_path = urllib.parse.urlsplit(update["url"]).path
        request = get_package if update["method"] == "GET" else post_package
        contents = {}
        for line in update["action_file"].split("\r\n"):
            entry = line[len("file://") :] + ".vlbz2"
            answer = connection.exchange(request(url_path, entry))
            self.assertEqual(answer.status, 200, entry)
            install.package_file(entry, answer.body)
            contents[entry[: -len(".vlbz2")]] = bz2.decompress(answer.body)
        self.assertGreater(max(len(content) for content in contents.values()), 2 << 20, "nothing to show progress with")
        self.assertEqual(contents.pop("Updates/PatchHost.exe"), read_file(PATCHHOST))

        self.assertEqual(install.run(install.arguments()), 0, install.log())
        for relative, content in contents.items():
            self.assertEqual(read_file(install.path(relative)), content, relative)
        self.assertEqual(install.version(), b"2.4 1600\r\n")
        self.assert_relaunched(install)

        # the monolithic package of the same update installs the same files
        other = self.demo_install()
        made = subprocess.run(
            [sys.executable, MAKE_PACKAGE, "--build", "1583", "--out", other.updates],
            capture_output=True, text=True, check=True,
        ).stdout.strip()
        self.assertEqual(made, os.path.join(other.updates, "Vl2_1583-1600.vlbz2"))
        self.assertEqual(other.run(other.arguments(monolithic=True)), 0, other.log())
        for relative, content in contents.items():
            self.assertEqual(read_file(other.path(relative)), content, relative)
        self.assertFalse(os.path.exists(other.path("Updates")))
        self.assertEqual(other.version(), b"2.4 1600\r\n")
        self.assert_relaunched(other)

    assert_relaunched = InstallerTest.assert_relaunched


if __name__ == "__main__":
    unittest.main()
