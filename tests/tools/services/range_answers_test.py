#!/usr/bin/env python3
"""The package answers of tools/services/velorin_services.py to ranges: the
update service's packages and the web service's mod packages alike carry an
ETag and answer "Range: bytes=N-" with the rest (206), a stale If-Range with
the whole body (200), and a start at or past the end with 416; the data
file's knobs turn ranges off and change the ETag from one answer to the next.
"""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import Connection, generated, request_bytes, start_services  # noqa: E402

ACCOUNT = {
    "email": "ana@example.test",
    "password": "a",
    "id": "7",
    "firstName": "Ana",
    "lastName": "A",
    "nickname": "ana",
    "tester": False,
    "publicId": "pub-ana",
    "privateId": "priv-ana",
}
SIZE = 300000


class RangeAnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="range-answers-test-")
        cls.addClassCleanup(cls.scratch.cleanup)
        # the release file exists from the start: a held package is held no longer
        cls.release = os.path.join(cls.scratch.name, "release")
        open(cls.release, "w").close()
        package = {"size": SIZE, "seed": 3}
        data = {
            "accounts": [ACCOUNT],
            "packages": [
                {"set": "s", "path": "plain.bin", "raw": True, **package},
                {"set": "s", "path": "no ranges.bin", "raw": True, "ranges": False, **package},
                {"set": "s", "path": "changes.bin", "raw": True, "etag": ["v1", "v2"], **package},
                {"set": "s", "path": "held.bin", "raw": True, "hold": cls.release, **package},
            ],
            "pages": {
                "mods": [
                    {"path": "plain.vlmod", **package},
                    {"path": "dropped.vlmod", "drop": 100000, **package},
                    {"path": "fixed.vlmod", "etag": "fixed-1", **package},
                ]
            },
        }
        cls.services = start_services(cls, data, folder=cls.scratch.name).wait_ready()
        cls.content = generated(SIZE, 3)

    def fetch(self, service, target, headers=()):
        connection = Connection(self.services.endpoint(service))
        self.addCleanup(connection.close)
        return connection.exchange(request_bytes("GET", target, headers))

    def etag_of(self, service, target):
        return self.fetch(service, target).header("etag")

    def test_range_answers(self):
        update = "VELORIN_UPDATE_URL"
        web = "VELORIN_WEB_URL"
        for service, target in ((update, "/packages/s/plain.bin"), (web, "/mods/plain.vlmod")):
            etag = self.etag_of(service, target)
            cases = [
                # label, request headers, status, Content-Range, body (start, end) of the content
                ("no range: the whole body", [], 200, None, (0, SIZE)),
                ("the rest, If-Range its ETag", [("Range", "bytes=1000-"), ("If-Range", etag)], 206,
                 f"bytes 1000-{SIZE - 1}/{SIZE}", (1000, SIZE)),
                ("the rest, without If-Range", [("Range", "bytes=299999-")], 206,
                 f"bytes 299999-{SIZE - 1}/{SIZE}", (299999, SIZE)),
                ("a span", [("Range", "bytes=10-19")], 206, f"bytes 10-19/{SIZE}", (10, 20)),
                ("a stale If-Range: the whole body", [("Range", "bytes=1000-"), ("If-Range", '"old"')], 200,
                 None, (0, SIZE)),
                ("from the end: nothing left", [("Range", f"bytes={SIZE}-"), ("If-Range", etag)], 416,
                 f"bytes */{SIZE}", None),
                ("from past the end", [("Range", f"bytes={SIZE + 5}-")], 416, f"bytes */{SIZE}", None),
                ("a suffix range is passed over", [("Range", "bytes=-100")], 200, None, (0, SIZE)),
                ("another unit is passed over", [("Range", "items=1-")], 200, None, (0, SIZE)),
            ]
            for label, headers, status, content_range, span in cases:
                with self.subTest(service=service, case=label):
                    answer = self.fetch(service, target, headers)
                    self.assertEqual(answer.status, status)
                    self.assertEqual(answer.header("etag"), etag)
                    self.assertEqual(answer.header("accept-ranges"), "bytes")
                    ranges = [value for key, value in answer.headers if key == "content-range"]
                    self.assertEqual(ranges, [] if content_range is None else [content_range])
                    self.assertEqual(answer.body, b"" if span is None else self.content[span[0] : span[1]])

    def test_knobs(self):
        update = "VELORIN_UPDATE_URL"
        web = "VELORIN_WEB_URL"
        rest = [("Range", "bytes=1000-")]
        # "ranges": false: always the whole body, and nothing that invites a range
        answer = self.fetch(update, "/packages/s/no%20ranges.bin", rest)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.body, self.content)
        self.assertFalse([key for key, _ in answer.headers if key in ("etag", "accept-ranges", "content-range")])
        # "etag": a list changes it per answer, the last repeats: the second
        # answer does not fit a part of the first
        self.assertEqual(self.etag_of(update, "/packages/s/changes.bin"), '"v1"')
        answer = self.fetch(update, "/packages/s/changes.bin", rest + [("If-Range", '"v1"')])
        self.assertEqual((answer.status, answer.header("etag"), answer.body), (200, '"v2"', self.content))
        answer = self.fetch(update, "/packages/s/changes.bin", rest + [("If-Range", '"v2"')])
        self.assertEqual((answer.status, answer.body), (206, self.content[1000:]))
        # one ETag for every answer
        answer = self.fetch(web, "/mods/fixed.vlmod", rest + [("If-Range", '"fixed-1"')])
        self.assertEqual((answer.status, answer.header("etag")), (206, '"fixed-1"'))
        # a released hold does not hold a range either
        answer = self.fetch(update, "/packages/s/held.bin", rest)
        self.assertEqual((answer.status, answer.body), (206, self.content[1000:]))

    def test_drop_counts_in_bytes_of_the_package(self):
        # an answer that starts past the drop is whole; one before it breaks off there
        answer = self.fetch("VELORIN_WEB_URL", "/mods/dropped.vlmod", [("Range", "bytes=100000-")])
        self.assertEqual((answer.status, answer.body), (206, self.content[100000:]))
        connection = Connection(self.services.endpoint("VELORIN_WEB_URL"))
        self.addCleanup(connection.close)
        connection.sock.sendall(request_bytes("GET", "/mods/dropped.vlmod", [("Range", "bytes=40000-")]))
        self.assertTrue(connection.reader.readline().startswith(b"HTTP/1.1 206 "))
        while connection.reader.readline() != b"\r\n":
            pass
        self.assertEqual(connection.reader.read(), self.content[40000:100000])

    def test_ranges_are_logged(self):
        self.fetch("VELORIN_WEB_URL", "/mods/plain.vlmod", [("Range", "bytes=5-")])
        entries = [e for e in self.services.log_entries() if e["target"] == "/mods/plain.vlmod"]
        self.assertIn(["Range", "bytes=5-"], entries[-1]["headers"])
        self.assertEqual(entries[-1]["status"], 206)


if __name__ == "__main__":
    unittest.main()
