#!/usr/bin/env python3
"""Tests of the web service and the account web site of
tools/services/velorin_services.py.

The services run as a child process and are spoken to over TLS as the
launcher speaks to them: the news page is POSTed the credentials form, the
account-manager page is asked for with the session cookie, and the mod
packages that the news page links to are fetched with GET.
"""

import html.parser
import os
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import (  # noqa: E402
    SHIPPED_DATA,
    Connection,
    Services,
    credentials_form,
    generated,
    request_bytes,
    start_services,
)

ANA = {
    "email": "ana+racing&co@example.test",
    "password": "p w&d+\u00f6",
    "id": "7",
    "firstName": "<b>Ana</b>",
    "lastName": "A & B",
    "nickname": "\"ana\" <script>alert(1)</script>",
    "tester": True,
    "publicId": "pub-ana",
    "privateId": "priv-ana",
}
BEN = {
    "email": "ben@example.test",
    "password": "b",
    "id": "8",
    "firstName": "Ben",
    "lastName": "Bauer",
    "nickname": "bb",
    "tester": False,
    "publicId": "pub-ben",
    "privateId": "priv-ben",
}
NEWS = "<p><b>Trusted</b> news markup.</p>"
URL_VARIABLES = {"web": "VELORIN_WEB_URL", "site": "VELORIN_ACCOUNT_SITE_URL"}
FILE_CONTENT = bytes(range(256)) * 40


def motd(body):
    return request_bytes(
        "POST", "/launcher/motd.php", [("Content-Type", "application/x-www-form-urlencoded")], body, chunk=None
    )


def account_manager(*cookies):
    return request_bytes("GET", "/account-manager", [("Cookie", cookie) for cookie in cookies])


class PageText(html.parser.HTMLParser):
    """The text of a page as a reader sees it (markup gone, entities decoded),
    and its links."""

    def __init__(self, page):
        super().__init__()
        self.parts = []
        self.links = []
        self.skip = False
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        self.skip = tag in ("style", "title")
        if tag == "a":
            self.links.append(dict(attrs)["href"])

    def handle_endtag(self, tag):
        self.skip = False

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)

    @property
    def text(self):
        return " ".join(" ".join(self.parts).split())


class WebServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="web-service-test-")
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.release = os.path.join(cls.scratch.name, "release")
        with open(os.path.join(cls.scratch.name, "pack.bin"), "wb") as f:
            f.write(FILE_CONTENT)
        mods = [
            {"path": "Track Pack.vlmod", "title": "Track <pack>", "size": 300000, "seed": 5},
            {"path": "Liveries.vlcmp", "text": "liveries \u2603"},
            {"path": "From File.vlmod", "file": "pack.bin"},
            {"path": "flaky.vlmod", "text": "third time lucky", "fail": 2},
            {"path": "dropped.vlmod", "size": 100000, "drop": 40000},
            {"path": "cut.vlmod", "text": "0123456789", "cut": 4},
            {"path": "held.vlmod", "size": 100000, "hold": "release"},
        ]
        data = {"accounts": [ANA, BEN], "pages": {"news": NEWS, "mods": mods}}
        cls.services = start_services(cls, data, folder=cls.scratch.name).wait_ready()

    def connect(self, service="web"):
        connection = Connection(self.services.endpoint(URL_VARIABLES[service]))
        self.addCleanup(connection.close)
        return connection

    def news_page(self, body):
        answer = self.connect().exchange(motd(body))
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.header("content-type"), "text/html; charset=utf-8")
        return answer.body.decode("utf-8")

    def test_news_page_per_account(self):
        greeting = "Welcome back, <b>Ana</b> (\"ana\" <script>alert(1)</script>)!"
        cases = [
            # label, body, what a reader sees first
            ("the account, its names as text", credentials_form(ANA["email"], ANA["password"]), greeting),
            ("the e-mail address in another case", credentials_form(ANA["email"].upper(), ANA["password"]), greeting),
            ("another account", credentials_form(BEN["email"], "b"), "Welcome back, Ben (bb)!"),
            (
                "a wrong password gets the generic page",
                credentials_form(ANA["email"], "wrong"),
                f"Welcome to Velorin. No account is signed in as {ANA['email']}.",
            ),
            (
                "an unknown address is echoed as text",
                credentials_form("<img src=x onerror=alert(1)>@example.test", "x"),
                "Welcome to Velorin. No account is signed in as <img src=x onerror=alert(1)>@example.test.",
            ),
            # "+" and "&" unencoded split the form as a form parser reads it
            ("an address sent unencoded", f"email={ANA['email']}&password=x".encode(), "Welcome to Velorin. No"),
            ("no form at all", b"", "Welcome to Velorin. Trusted news markup."),
        ]
        for label, body, start in cases:
            with self.subTest(label):
                page = self.news_page(body)
                self.assertNotIn("<script>", page)
                self.assertNotIn("<img", page)
                text = PageText(page).text
                self.assertTrue(text.startswith(start), text)
                # the news fragment is the data file's own markup
                self.assertIn(NEWS, page)

    def test_mod_links_lead_to_the_packages(self):
        page = PageText(self.news_page(credentials_form(BEN["email"], "b")))
        self.assertIn("Mods: Track <pack> (293.0 KiB) Liveries.vlcmp (12 bytes) From File.vlmod (10.0 KiB)", page.text)
        expected = {
            "/mods/Track%20Pack.vlmod": generated(300000, 5),
            "/mods/Liveries.vlcmp": "liveries \u2603".encode("utf-8"),
            "/mods/From%20File.vlmod": FILE_CONTENT,
        }
        links = [link for link in page.links if link.startswith("/mods/")]
        self.assertEqual(links[:3], list(expected))
        self.assertEqual(page.links[-1], "/news")
        connection = self.connect()
        for link, content in expected.items():
            with self.subTest(link):
                answer = connection.exchange(request_bytes("GET", link))
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.header("content-type"), "application/octet-stream")
                self.assertEqual(answer.body, content)

    def test_all_news(self):
        answer = self.connect().exchange(request_bytes("GET", "/news"))
        self.assertEqual(answer.status, 200)
        self.assertEqual(PageText(answer.body.decode()).text, "News Trusted news markup.")

    def test_what_is_not_served(self):
        cases = [
            ("an unknown package", request_bytes("GET", "/mods/nothing.vlmod"), 404),
            ("the package folder", request_bytes("GET", "/mods/"), 404),
            ("a package by POST", request_bytes("POST", "/mods/Liveries.vlcmp", body=b"", chunk=None), 405),
            ("the news page by GET", request_bytes("GET", "/launcher/motd.php"), 405),
        ]
        connection = self.connect()
        for label, request, status in cases:
            with self.subTest(label):
                self.assertEqual(connection.exchange(request).status, status)

    def test_failure_hook(self):
        connection = self.connect()
        statuses = [connection.exchange(request_bytes("GET", "/mods/flaky.vlmod")).status for _ in range(3)]
        # the connection stays usable after each failure
        self.assertEqual(statuses, [500, 500, 200])

    def test_drop_hook(self):
        connection = self.connect()
        connection.sock.sendall(request_bytes("GET", "/mods/dropped.vlmod"))
        self.assertTrue(connection.reader.readline().startswith(b"HTTP/1.1 200 "))
        length = None
        while (line := connection.reader.readline()) != b"\r\n":
            key, _, value = line.decode("latin-1").partition(":")
            if key.lower() == "content-length":
                length = int(value)
        # the head promises the whole body; the connection ends after part of it
        self.assertEqual(length, 100000)
        self.assertEqual(connection.reader.read(), generated(100000, "dropped.vlmod")[:40000])

    def test_cut_hook(self):
        answer = self.connect().exchange(request_bytes("GET", "/mods/cut.vlmod"))
        self.assertEqual((answer.status, answer.body), (200, b"0123"))

    def test_hold_hook(self):
        connection = self.connect()
        connection.sock.sendall(request_bytes("GET", "/mods/held.vlmod"))
        while connection.reader.readline() != b"\r\n":
            pass
        head = connection.reader.read(50000)  # arrives while the release file is missing
        self.assertFalse(os.path.exists(self.release))
        with open(self.release, "w"):
            pass
        self.assertEqual(head + connection.reader.read(50000), generated(100000, "held.vlmod"))

    def test_account_manager(self):
        ana = (
            "Account manager Name <b>Ana</b> A & B Nickname \"ana\" <script>alert(1)</script> "
            f"E-mail {ANA['email']} Account id 7 Tester yes"
        )
        anonymous = "Account manager You are not logged in."
        cases = [
            # label, cookie headers, what a reader sees first
            ("the session's cookie", ["RUVIVUDUZ=priv-ana"], ana),
            ("among other cookies", ["theme=dark; RUVIVUDUZ=priv-ben; lang=en"], "Account manager Name Ben Bauer"),
            ("in a second Cookie header", ["theme=dark", "RUVIVUDUZ=priv-ben"], "Account manager Name Ben Bauer"),
            ("an empty value, as before a login", ["RUVIVUDUZ="], anonymous),
            ("an unknown session", ["RUVIVUDUZ=priv-nobody"], anonymous),
            ("a cookie of another name", ["RUVIVUDUZX=priv-ana"], anonymous),
            ("no cookie", [], anonymous),
        ]
        connection = self.connect("site")
        for label, cookies, start in cases:
            with self.subTest(label):
                answer = connection.exchange(account_manager(*cookies))
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.header("content-type"), "text/html; charset=utf-8")
                page = answer.body.decode("utf-8")
                self.assertNotIn("<script>", page)
                self.assertTrue(PageText(page).text.startswith(start), PageText(page).text)

    def test_request_log(self):
        self.connect("site").exchange(account_manager("RUVIVUDUZ=priv-ben"))
        entries = [entry for entry in self.services.log_entries() if entry["service"] == "site"]
        self.assertEqual(entries[-1]["target"], "/account-manager")
        self.assertIn(["Cookie", "RUVIVUDUZ=priv-ben"], entries[-1]["headers"])


class ShippedPagesTest(unittest.TestCase):
    def test_demo_news_and_account_page(self):
        folder = tempfile.TemporaryDirectory(prefix="web-service-shipped-")
        self.addCleanup(folder.cleanup)
        services = Services("--data", SHIPPED_DATA, "--state", os.path.join(folder.name, "run"))
        self.addCleanup(services.close)
        services.wait_ready()
        for variable in URL_VARIABLES.values():
            url = urllib.parse.urlsplit(services.env[variable])
            self.assertEqual((url.scheme, url.hostname, url.path), ("https", "127.0.0.1", "/"))
        web = Connection(services.endpoint(URL_VARIABLES["web"]))
        self.addCleanup(web.close)
        page = PageText(web.exchange(motd(credentials_form("demo@velorin.test", "demo"))).body.decode())
        self.assertTrue(page.text.startswith("Welcome back, Dana (DemoDriver)!"), page.text)
        # one large enough to watch its progress
        self.assertIn("Lakeside track pack (24.0 MiB)", page.text)
        self.assertEqual(
            [link for link in page.links if link.startswith("/mods/")],
            ["/mods/Track%20Pack.vlmod", "/mods/Team%20Liveries.vlcmp", "/mods/Pit%20Crew%20Voices.vlmod"],
        )
        site = Connection(services.endpoint(URL_VARIABLES["site"]))
        self.addCleanup(site.close)
        page = PageText(site.exchange(account_manager("RUVIVUDUZ=priv-7a8b9c0d1e2f3a4b-demo")).body.decode())
        self.assertTrue(page.text.startswith("Account manager Name Dana Demo Nickname DemoDriver"), page.text)


class PagesDataTest(unittest.TestCase):
    def test_bad_pages_are_refused(self):
        mod = {"path": "a.vlmod", "text": "a"}
        cases = [
            # label, pages section, part of the message
            ("pages not an object", [], "'pages' is not a JSON object"),
            ("news not a string", {"news": ["x"]}, "pages: 'news' is not a str"),
            ("mods not an array", {"mods": {}}, "pages: 'mods' is not a list"),
            ("no path", {"mods": [{"text": "a"}]}, "pages.mods[0]: 'path' must be a name below /mods/"),
            ("a path from the root", {"mods": [{**mod, "path": "/a.vlmod"}]}, "'path' must be a name below /mods/"),
            ("two contents", {"mods": [{**mod, "size": 3}]}, "give exactly one of"),
            ("an installer is no mod", {"mods": [{"path": "a", "installer": True}]}, "give exactly one of"),
            ("a missing file", {"mods": [{"path": "a", "file": "nothing.bin"}]}, "is not a file"),
            ("a negative drop", {"mods": [{**mod, "drop": -1}]}, "'drop' is negative"),
            ("a rate of 0", {"mods": [{**mod, "rate": 0}]}, "'rate' must be above 0"),
            ("a package given twice", {"mods": [mod, mod]}, "'a.vlmod' given twice"),
        ]
        for label, pages, message in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as scratch:
                services = start_services(self, {"accounts": [], "pages": pages}, folder=scratch)
                self.assertNotEqual(services.wait_end(), 0)
                self.assertIn(message, services.stderr())
                self.assertEqual(services.unread_lines(), [])


if __name__ == "__main__":
    unittest.main()
