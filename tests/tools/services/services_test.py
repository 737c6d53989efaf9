#!/usr/bin/env python3
"""Tests of tools/services/velorin_services.py.

The program runs as a child process, as a script or the demo would start it;
the tests read its environment lines up to "# ready" and talk to it over TLS
on loopback, verified against the CA file it printed. Requests that must look
exactly like the launcher's (a chunked JSON body, no content-length) go out
over a raw TLS socket.
"""

import json
import os
import shlex
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import urllib.parse
import uuid

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import (  # noqa: E402
    IO_TIMEOUT,
    PROGRAM,
    SHIPPED_DATA,
    Connection,
    Services,
    credentials_form,
    request_bytes,
    start_services,
)

SESSION_TYPE = "application/vnd.ztk.velorin2.session.v1+json"
USER_TYPE = "application/vnd.ztk.velorin2.user.v1+json"

ANA = {
    "email": "ana@example.test",
    "password": 'pa"ss w&rd+\u00f6',
    "id": "7",
    "firstName": "Zo\u00eb",
    "lastName": "\u00c5ngstr\u00f6m",
    "nickname": "Ana \u2603",
    "tester": False,
    "publicId": "pub-ana",
    "privateId": "s3cr3t-ana.1",
    "avatar": "members the service does not know are ignored",
}
BEN = {
    "email": "ben@example.test",
    "password": "b",
    "id": "8",
    "firstName": "Ben",
    "lastName": "Bauer",
    "nickname": "bb",
    "tester": True,
    "publicId": "pub-ben",
    "privateId": "s3cr3t-ben",
}
CY = {**BEN, "email": "cy@example.test", "password": "x" * 5000, "id": "9", "publicId": "pub-cy", "privateId": "cy"}
TEST_DATA = {
    "accounts": [ANA, BEN, CY],
    "builds": [{"number": 1583}],  # sections of later services: ignored here
    "pages": {"news": "<p>news</p>"},
}


def user_record(account):
    return {key: account[key] for key in ("id", "firstName", "lastName", "nickname", "tester")}


def credentials(username, password):
    return json.dumps({"password": password, "username": username}, ensure_ascii=False).encode("utf-8")


def login(username, password, chunk=4096, headers=()):
    """POST /sessions as the launcher sends it."""
    return request_bytes(
        "POST",
        "/sessions",
        [("content-type", "application/json"), ("accept", SESSION_TYPE), *headers],
        credentials(username, password),
        chunk,
    )


def user(private_id, headers=()):
    """GET /sessions/<id>/user, the id percent-encoded as the launcher does."""
    target = "/sessions/" + urllib.parse.quote(private_id, safe="_-.~!*()';,/?:@&=+$") + "/user"
    return request_bytes("GET", target, [("accept", USER_TYPE), *headers])


def login_body(body):
    """POST /sessions with a body of one's own."""
    return request_bytes("POST", "/sessions", [("content-type", "application/json"), ("accept", SESSION_TYPE)], body)


def get(target):
    return request_bytes("GET", target)


def bad_chunks(raw):
    """POST /sessions with a chunked body written as given."""
    head = "POST /sessions HTTP/1.1\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n"
    return head.encode() + raw


def percent_all(text):
    return "".join(f"%{byte:02X}" for byte in text.encode("utf-8"))


class AccountServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="services-test-run-")
        cls.addClassCleanup(cls.folder.cleanup)
        cls.services = start_services(cls, TEST_DATA, folder=cls.folder.name).wait_ready()

    def connect(self, **kwargs):
        connection = Connection(self.services, **kwargs)
        self.addCleanup(connection.close)
        return connection

    def test_printed_lines(self):
        lines = self.services.printed
        self.assertEqual(lines[-1], "# ready\n")
        self.assertEqual(
            [shlex.split(line)[1].partition("=")[0] for line in lines[:-1]],
            ["VELORIN_ACCOUNT_URL", "VELORIN_UPDATE_URL", "VELORIN_WEB_URL", "VELORIN_ACCOUNT_SITE_URL", "VELORIN_CA_FILE"],
        )
        url = urllib.parse.urlsplit(self.services.env["VELORIN_ACCOUNT_URL"])
        self.assertEqual((url.scheme, url.hostname, url.path), ("https", "127.0.0.1", "/api"))
        self.assertEqual(self.services.ca_file, os.path.join(self.folder.name, "run", "ca.pem"))

    def test_login_then_user_on_one_connection(self):
        cases = [
            ("one chunk, as the launcher sends a short body", ANA, 4096),
            ("chunks of 26 bytes: sizes in hexadecimal", BEN, 26),
            ("chunks of one byte", ANA, 1),
            ("a body over 4096 bytes in chunks of 4096", CY, 4096),
            ("a content-length body", BEN, None),
        ]
        for label, account, chunk in cases:
            with self.subTest(label):
                connection = self.connect()
                answer = connection.exchange(login(account["email"], account["password"], chunk))
                self.assertEqual((answer.status, answer.reason), (200, "OK"))
                self.assertEqual(answer.header("content-type"), SESSION_TYPE)
                self.assertEqual(answer.json(), {"publicId": account["publicId"], "privateId": account["privateId"]})

                answer = connection.exchange(user(answer.json()["privateId"]))
                self.assertEqual((answer.status, answer.reason), (200, "OK"))
                self.assertEqual(answer.header("content-type"), USER_TYPE)
                record = answer.json()
                self.assertEqual(record, user_record(account))
                self.assertIs(type(record["tester"]), bool)

    def test_single_requests(self):
        unauthorized, bad, not_found = (401, "Unauthorized", None), (400, "Bad Request", None), (404, "Not Found", None)
        ana_session, ana_user = (200, "OK", SESSION_TYPE), (200, "OK", USER_TYPE)
        ana_target = "/sessions/" + ANA["privateId"] + "/user"
        cases = [
            # label, request, (status, reason, content type or None), connection open afterwards
            ("wrong password", login(ANA["email"], "wrong"), unauthorized, True),
            ("another account's password", login(ANA["email"], BEN["password"]), unauthorized, True),
            ("unknown account", login("nobody@example.test", "b"), unauthorized, True),
            ("e-mail address in other case", login("ANA@Example.TEST", ANA["password"]), ana_session, True),
            ("malformed JSON", login_body(b'{"username": "ana@'), bad, True),
            ("body not UTF-8", login_body(b'{"username": "\xff"}'), bad, True),
            ("JSON array", login_body(b"[1, 2]"), bad, True),
            ("password not a string", login_body(b'{"username": "b", "password": 1}'), bad, True),
            ("no body", request_bytes("POST", "/sessions"), bad, True),
            ("unknown session", user("no-such-session"), not_found, True),
            ("empty private id", request_bytes("GET", "/sessions//user"), not_found, True),
            ("private id percent-encoded", get("/sessions/" + percent_all(ANA["privateId"]) + "/user"), ana_user, True),
            ("private id with a query", get(ana_target + "?x=1"), ana_user, True),
            ("unknown route", get("/nothing"), not_found, True),
            ("route under the base path", get("/api" + ana_target), not_found, True),
            ("GET on the login route", get("/sessions"), (405, "Method Not Allowed", None), True),
            ("chunk size not hexadecimal", bad_chunks(b"zz\r\n{}\r\n0\r\n\r\n"), bad, False),
            ("chunk longer than its size", bad_chunks(b"1\r\n{}\r\n0\r\n\r\n"), bad, False),
        ]
        for label, request, expected, stays_open in cases:
            with self.subTest(label):
                connection = self.connect()
                answer = connection.exchange(request)
                status, reason, content_type = expected
                self.assertEqual((answer.status, answer.reason), (status, reason), answer.body)
                if content_type:
                    self.assertEqual(answer.header("content-type"), content_type)
                if status == 200 and content_type == USER_TYPE:
                    self.assertEqual(answer.json(), user_record(ANA))
                if stays_open:
                    # the whole request was read: the next one on the connection is answered
                    follow = connection.exchange(user(BEN["privateId"]))
                    self.assertEqual((follow.status, follow.json()), (200, user_record(BEN)))
                else:
                    self.assertEqual(answer.header("connection"), "close")
                    self.assertTrue(connection.closed_by_peer())

    def test_request_log_records_the_wire(self):
        mark = [("x-test", str(uuid.uuid4()))]
        connection = self.connect()
        body = credentials(BEN["email"], BEN["password"])
        self.assertEqual(connection.exchange(login(BEN["email"], BEN["password"], chunk=20, headers=mark)).status, 200)
        self.assertEqual(connection.exchange(user("s3cr3t ben", headers=mark)).status, 404)

        # a request's line is written before its answer goes out
        entries = [e for e in self.services.log_entries() if ["x-test", mark[0][1]] in e["headers"]]
        self.assertEqual(len(entries), 2, entries)
        posted, got = entries
        self.assertEqual(
            {key: posted[key] for key in ("service", "method", "target", "status", "body", "chunks")},
            {
                "service": "account",
                "method": "POST",
                "target": "/sessions",
                "status": 200,
                # the password is not written down; the chunks are the wire's
                "body": credentials(BEN["email"], "********").decode(),
                "chunks": [min(20, len(body) - start) for start in range(0, len(body), 20)],
            },
        )
        sent = [("content-type", "application/json"), ("accept", SESSION_TYPE), *mark, ("transfer-encoding", "chunked")]
        self.assertEqual(posted["headers"], [list(pair) for pair in sent])
        self.assertEqual(
            {key: got[key] for key in ("method", "target", "status", "body", "chunks")},
            {"method": "GET", "target": "/sessions/s3cr3t%20ben/user", "status": 404, "body": "", "chunks": None},
        )
        self.assertEqual(posted["connection"], got["connection"])

    def test_certificate(self):
        cases = [
            # label, CA file given, host name the client expects, accepted
            ("printed CA, by address", True, "127.0.0.1", True),
            ("printed CA, by name", True, "localhost", True),
            ("system store only", False, "127.0.0.1", False),
            ("printed CA, another host name", True, "accounts.example.test", False),
        ]
        for label, with_ca, hostname, accepted in cases:
            with self.subTest(label):
                if not accepted:
                    with self.assertRaises(ssl.SSLCertVerificationError):
                        self.connect(server_hostname=hostname, trust_printed_ca=with_ca)
                    continue
                connection = self.connect(server_hostname=hostname, trust_printed_ca=with_ca)
                answer = connection.exchange(user(BEN["privateId"]))
                self.assertEqual((answer.status, answer.json()), (200, user_record(BEN)))

        text = subprocess.run(
            ["openssl", "x509", "-in", self.services.ca_file, "-noout", "-ext", "basicConstraints"],
            capture_output=True, text=True, check=True,
        ).stdout
        self.assertIn("critical", text)
        self.assertIn("CA:TRUE", text)


class ShippedDataTest(unittest.TestCase):
    """The program as the demo starts it: the data file beside it, a
    temporary run folder."""

    def test_shipped_accounts_log_in(self):
        with open(SHIPPED_DATA, encoding="utf-8") as f:
            accounts = json.load(f)["accounts"]
        self.assertIn("demo@velorin.test", [a["email"] for a in accounts])
        self.assertIn(True, [a["tester"] for a in accounts])
        services = Services().wait_ready()
        self.addCleanup(services.close)
        connection = Connection(services)
        self.addCleanup(connection.close)
        for account in accounts:
            with self.subTest(account["email"]):
                answer = connection.exchange(login(account["email"], account["password"]))
                self.assertEqual(answer.status, 200)
                answer = connection.exchange(user(answer.json()["privateId"]))
                self.assertEqual(answer.json(), user_record(account))

    def test_slow_answers_do_not_hold_up_each_other(self):
        delay = 0.8
        services = Services("--slow", str(delay)).wait_ready()
        self.addCleanup(services.close)
        connections = [Connection(services) for _ in range(2)]
        for connection in connections:
            self.addCleanup(connection.close)
        answers = [None, None]

        def log_in(index):
            answers[index] = connections[index].exchange(login("demo@velorin.test", "demo"))

        started = time.monotonic()
        threads = [threading.Thread(target=log_in, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(IO_TIMEOUT)
        elapsed = time.monotonic() - started
        self.assertEqual([a and a.status for a in answers], [200, 200])
        self.assertGreaterEqual(elapsed, delay)
        self.assertLess(elapsed, 2 * delay, "the two answers were delayed one after the other")


class LifecycleTest(unittest.TestCase):
    def test_signal_ends_the_program(self):
        cases = [
            ("SIGTERM, temporary run folder", signal.SIGTERM, False),
            ("SIGINT, temporary run folder", signal.SIGINT, False),
            ("SIGTERM, --state folder", signal.SIGTERM, True),
        ]
        for label, signum, with_state in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as scratch:
                state = os.path.join(scratch, "run")
                services = Services(*(["--state", state] if with_state else [])).wait_ready()
                self.addCleanup(services.close)
                run_folder = os.path.dirname(services.ca_file)
                connection = Connection(services)  # a kept-alive connection must not hold up the end
                self.addCleanup(connection.close)
                self.assertEqual(connection.exchange(user("x")).status, 404)

                self.assertEqual(services.stop(signum), 0, services.stderr())
                self.assertNotIn("Traceback", services.stderr())
                self.assertEqual(os.path.isdir(run_folder), with_state)
                if with_state:
                    self.assertEqual(run_folder, state)
                    self.assertTrue(os.path.isfile(os.path.join(state, "requests.log")))

    def test_log_option(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "wire.log")
            services = Services("--log", log).wait_ready()
            self.addCleanup(services.close)
            connection = Connection(services)
            self.addCleanup(connection.close)
            connection.exchange(request_bytes("DELETE", "/sessions"))
            entries = services.log_entries(log)
            self.assertEqual([(e["method"], e["target"], e["status"]) for e in entries], [("DELETE", "/sessions", 405)])

    def test_bad_data_file_is_refused(self):
        def without(key):
            return {k: v for k, v in BEN.items() if k != key}

        cases = [
            # label, file content (bytes as they are, other values as JSON), part of the message
            ("not JSON", b"{accounts", "data file"),
            ("not an object", [], "not a JSON object"),
            ("accounts not an array", {"accounts": {}}, "'accounts' is not a JSON array"),
            ("member missing", {"accounts": [without("privateId")]}, "no 'privateId'"),
            ("tester not a bool", {"accounts": [{**BEN, "tester": 1}]}, "'tester' is not a bool"),
            ("e-mail given twice", {"accounts": [BEN, {**BEN, "privateId": "p2"}]}, "e-mail 'ben@example.test' given twice"),
            ("private id given twice", {"accounts": [BEN, {**ANA, "privateId": "s3cr3t-ben"}]}, "privateId 's3cr3t-ben' given twice"),
        ]
        for label, content, message in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as scratch:
                services = start_services(self, content, folder=scratch)
                self.assertNotEqual(services.wait_end(), 0)
                self.assertIn(message, services.stderr())
                self.assertEqual(services.unread_lines(), [])


class HostOptionTest(unittest.TestCase):
    """--host: the URLs and the certificate name a host that only something
    else (a proxy, in the launcher's tests) leads to 127.0.0.1."""

    HOST = "services.velorin.test"

    def test_urls_answers_and_certificate_name_the_host(self):
        folder = tempfile.TemporaryDirectory(prefix="services-test-host-")
        self.addCleanup(folder.cleanup)
        data = os.path.join(folder.name, "data.json")
        with open(data, "w", encoding="utf-8") as f:
            json.dump({**TEST_DATA, "builds": [{"number": 1583, "update": 1600}]}, f)
        services = Services("--data", data, "--host", "Services.Velorin.Test")
        self.addCleanup(services.close)
        services.wait_ready()

        account = urllib.parse.urlsplit(services.env["VELORIN_ACCOUNT_URL"])
        update = urllib.parse.urlsplit(services.env["VELORIN_UPDATE_URL"])
        self.assertEqual((account.hostname, account.path), (self.HOST, "/api"))
        self.assertEqual((update.hostname, update.path), (self.HOST, "/"))

        # the certificate names the host besides the loopback names
        for hostname in (self.HOST, "127.0.0.1", "localhost"):
            with self.subTest(hostname):
                connection = Connection(services, server_hostname=hostname)
                self.addCleanup(connection.close)
                answer = connection.exchange(user(BEN["privateId"]))
                self.assertEqual((answer.status, answer.json()), (200, user_record(BEN)))

        # the update answer's package location is on the host too
        connection = Connection(services, server_hostname=self.HOST, port=update.port)
        self.addCleanup(connection.close)
        form = credentials_form(ANA["email"], ANA["password"])
        answer = connection.exchange(request_bytes("POST", "/Sync/Unstable/1583/", body=form, chunk=None))
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(answer.json()["url"], f"https://{self.HOST}:{update.port}/packages/1583-1600/")

    def test_names_that_are_not_host_names_are_refused(self):
        for name in ("bad name", "host:1", "a/b", "-lead", ""):
            with self.subTest(name):
                services = Services("--host=" + name)
                self.addCleanup(services.close)
                self.assertEqual(services.wait_end(), 2)
                self.assertIn("not a host name", services.stderr())
                self.assertEqual(services.unread_lines(), [])


def password_spellings(password):
    """The forms in which a password could show up in the log's text."""
    return {
        password,
        json.dumps(password)[1:-1],
        json.dumps(password, ensure_ascii=False)[1:-1],
        urllib.parse.quote(password, safe=""),
        urllib.parse.quote(password, safe="").lower(),
        urllib.parse.quote_plus(password),
    }


class RequestLogPasswordTest(unittest.TestCase):
    """The request log holds what came over the wire, but no password: a
    placeholder stands in for each one, whichever service it went to."""

    @classmethod
    def setUpClass(cls):
        cls.services = start_services(cls, TEST_DATA).wait_ready()

    def exchange(self, variable, request):
        connection = Connection(self.services.endpoint(variable))
        self.addCleanup(connection.close)
        return connection.exchange(request)

    def test_passwords_are_logged_as_placeholders(self):
        form = credentials_form
        rows = [
            # label, service URL, request, status, the body as logged
            (
                "a login, JSON in chunks",
                "VELORIN_ACCOUNT_URL",
                login(ANA["email"], ANA["password"], chunk=7),
                200,
                credentials(ANA["email"], "********").decode(),
            ),
            (
                "a refused login",
                "VELORIN_ACCOUNT_URL",
                login(BEN["email"], "not-bens"),
                401,
                credentials(BEN["email"], "********").decode(),
            ),
            (
                "a login with a 5000-character password",
                "VELORIN_ACCOUNT_URL",
                login(CY["email"], CY["password"]),
                200,
                credentials(CY["email"], "********").decode(),
            ),
            (
                "the news page's credentials form",
                "VELORIN_WEB_URL",
                request_bytes("POST", "/launcher/motd.php", body=form(ANA["email"], ANA["password"]), chunk=None),
                200,
                form(ANA["email"], "x").decode().replace("password=x", "password=********"),
            ),
            (
                "the update query's credentials form",
                "VELORIN_UPDATE_URL",
                request_bytes("POST", "/Sync/Unstable/1583/", body=form(BEN["email"], BEN["password"]), chunk=None),
                200,
                form(BEN["email"], "x").decode().replace("password=x", "password=********"),
            ),
            (
                "a form with an empty password has none to hide",
                "VELORIN_WEB_URL",
                request_bytes("POST", "/launcher/motd.php", body=form(ANA["email"], ""), chunk=None),
                200,
                form(ANA["email"], "").decode(),
            ),
            (
                "a JSON key spelled with an escape is withheld whole",
                "VELORIN_ACCOUNT_URL",
                request_bytes(
                    "POST",
                    "/sessions",
                    [("content-type", "application/json"), ("accept", SESSION_TYPE)],
                    b'{"username": "ben@example.test", "pass\\u0077ord": "b"}',
                ),
                200,
                "(withheld: it holds a password)",
            ),
            (
                "a form key spelled with a percent escape is withheld whole",
                "VELORIN_WEB_URL",
                request_bytes("POST", "/launcher/motd.php", body=b"email=ben%40example.test&pass%77ord=b", chunk=None),
                200,
                "(withheld: it holds a password)",
            ),
        ]
        for label, variable, request, status, logged in rows:
            with self.subTest(label):
                mark = str(uuid.uuid4())
                head, _, rest = request.partition(b"\r\n")
                answer = self.exchange(variable, head + f"\r\nx-test: {mark}".encode() + b"\r\n" + rest)
                self.assertEqual(answer.status, status, answer.body)
                entries = [e for e in self.services.log_entries() if ["x-test", mark] in e["headers"]]
                self.assertEqual(len(entries), 1, entries)
                self.assertEqual(entries[0]["body"], logged)

        # nowhere in the log, in any spelling
        path = os.path.join(os.path.dirname(self.services.ca_file), "requests.log")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for password in (ANA["password"], "not-bens", CY["password"]):
            for spelling in password_spellings(password):
                self.assertNotIn(spelling, text)


class HandlerFailureTest(unittest.TestCase):
    """A route that raises answers 500 and the server goes on; this needs a
    failing route, so the service runs in this process."""

    def test_failing_route_leaves_the_server_serving(self):
        sys.path.insert(0, os.path.dirname(PROGRAM))
        self.addCleanup(sys.path.remove, os.path.dirname(PROGRAM))
        sys.dont_write_bytecode = True  # no __pycache__ in the source tree
        import velorin_services as module

        self.addCleanup(setattr, module, "note", module.note)

        class Failing(module.Service):
            name = "failing"
            base_path = "/"

            def routes(self):
                return [module.Route("GET", "/fail", self.fail), module.Route("GET", "/ok/(?P<word>.*)", self.ok)]

            def fail(self, request):
                raise RuntimeError("a bug in a route")

            def ok(self, request, word):
                return module.json_response({"word": word})

        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        ca_file, certificate, key = module.make_certificates(scratch.name)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        log = module.RequestLog(os.path.join(scratch.name, "requests.log"))
        self.addCleanup(log.close)
        notes = []
        module.note = notes.append
        servers = module.start_servers([Failing({}, None)], {}, context, log)
        self.addCleanup(module.stop_servers, servers)
        services = types.SimpleNamespace(port=servers[0].server_port, ca_file=ca_file)

        first = Connection(services)
        self.addCleanup(first.close)
        answer = first.exchange(request_bytes("GET", "/fail"))
        self.assertEqual((answer.status, answer.reason), (500, "Internal Server Error"))
        self.assertIn("a bug in a route", "".join(notes))
        for connection in (first, Connection(services)):
            self.addCleanup(connection.close)
            answer = connection.exchange(request_bytes("GET", "/ok/a%2Fb"))
            self.assertEqual((answer.status, answer.json()), (200, {"word": "a/b"}))


if __name__ == "__main__":
    unittest.main()
