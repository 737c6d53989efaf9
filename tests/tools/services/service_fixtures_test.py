#!/usr/bin/env python3
"""The service tests' credentials form against the launcher's own.

The rows are those the controller's test (credentialsForm in
tests/controller/controller_test.cpp) holds LauncherController's
BuildCredentialsForm to, so the services are spoken to with the very bytes
the launcher posts.
"""

import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from service_fixtures import credentials_form  # noqa: E402


class CredentialsFormTest(unittest.TestCase):
    def test_form_is_the_launchers(self):
        rows = [
            # label, e-mail, password, the form the launcher posts
            ("blank and plus are encoded, empty password", "a b+c", "", b"email=a%20b%2bc&password=&type=1&truncate=0"),
            ("unreserved characters stay", "Az09_-.~!*()'", "x", b"email=Az09_-.~!*()'&password=x&type=1&truncate=0"),
            (
                "form delimiters are encoded in lower-case hex",
                "r@c.er",
                "p&w=d/%?#",
                b"email=r%40c.er&password=p%26w%3dd%2f%25%3f%23&type=1&truncate=0",
            ),
            (
                "non-ASCII goes as UTF-8 bytes",
                "j\u00fcrgen@x.de",
                "\u20ac",
                b"email=j%c3%bcrgen%40x.de&password=%e2%82%ac&type=1&truncate=0",
            ),
        ]
        for label, email, password, form in rows:
            with self.subTest(label):
                self.assertEqual(credentials_form(email, password), form)


if __name__ == "__main__":
    unittest.main()
