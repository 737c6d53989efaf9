#!/usr/bin/env python3
"""Stand-ins for the remote services the launcher talks to, on loopback over TLS.

Each service gets its own listener on 127.0.0.1 (a port the OS picks unless
--<service>-port says otherwise) and so its own base URL. On start the program
makes a CA and a server certificate for 127.0.0.1 and localhost in the run
folder, then prints, one per line, shell-sourceable lines such as

    export VELORIN_ACCOUNT_URL=https://127.0.0.1:40123/api
    export VELORIN_CA_FILE=/tmp/velorin-services-x1y2/ca.pem
    # ready

and serves until SIGTERM or SIGINT, after which it exits with code 0. A caller
evaluates the lines up to "# ready"; once that line is out, every listener
accepts connections.

Every request that reaches a service goes to the request log, one JSON object
per line, written before its answer is sent.

Services:
  account   POST /sessions, GET /sessions/<private id>/user
  update    POST /Sync/Unstable/<build>/ (the update query),
            GET /packages/<set>/<path>, POST /packages/<set>/ (the packages)
  web       POST /launcher/motd.php (the news page), GET /news,
            GET /mods/<name> (mod packages)
  site      GET /account-manager (the account web site's page)
"""

import argparse
import base64
import bz2
import dataclasses
import datetime
import functools
import hashlib
import html
import http.server
import ipaddress
import itertools
import json
import os
import random
import re
import secrets
import shlex
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.join(HERE, "demo-data.json")

MAX_BODY = 1 << 20  # bytes; a larger request body is refused
MAX_LINE = 8192  # bytes of a chunk-size or trailer line
IDLE_TIMEOUT = 60  # seconds a kept-alive connection may wait for its next request
HANDSHAKE_TIMEOUT = 10  # seconds
CERT_DAYS = 30


def reason_of(status):
    return http.server.BaseHTTPRequestHandler.responses.get(status, ("",))[0]


# --- requests, answers and routes --------------------------------------------


class HTTPError(Exception):
    """Raised while serving a request to answer it with an error status."""

    def __init__(self, status, detail="", close=False):
        super().__init__(f"{status} {detail}")
        self.status = status
        self.detail = detail
        self.close = close  # the connection cannot be used any more


@dataclasses.dataclass
class Request:
    method: str
    target: str  # as received, still percent-encoded
    path: str  # the target without its query
    query: str
    headers: list  # (name, value) pairs in the order received
    body: bytes

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise HTTPError(400, f"body is not JSON text: {e}") from None


@dataclasses.dataclass
class Response:
    status: int
    body: bytes = b""
    content_type: str = None
    headers: list = dataclasses.field(default_factory=list)  # extra (name, value) pairs
    close: bool = False
    # instead of body: an object with .size and .write(wfile) that sends
    # exactly .size bytes, for bodies too large to hold in memory
    stream: object = None


def json_response(value, content_type="application/json", status=200):
    """An answer with a JSON body; content_type goes out exactly as given."""
    body = json.dumps(value, ensure_ascii=False).encode("utf-8")
    return Response(status, body, content_type)


def error_response(status, detail="", close=False):
    response = json_response({"error": reason_of(status), "detail": detail}, status=status)
    response.close = close
    return response


@dataclasses.dataclass
class Route:
    """A method and a path pattern; named groups become the handler's keyword
    arguments, percent-decoded after matching (so an encoded "/" stays inside
    its segment)."""

    method: str
    pattern: str
    handler: object

    def __post_init__(self):
        self.regex = re.compile(self.pattern + r"\Z")


class Service:
    """One remote service: a name, the environment variable that hands its
    base URL to the launcher, and a route table. A new service subclasses this
    and joins SERVICES."""

    name = ""  # used in option names and in the request log
    url_variable = ""
    base_path = "/"  # what the printed base URL ends with
    port = 0  # the port it listens on, once its listener is bound
    host = "127.0.0.1"  # the host its URLs name (--host)

    def __init__(self, data, args):
        """data: the whole data file (each service reads its own section and
        ignores the rest); args: the parsed command line."""
        self.delay = 0.0  # seconds each answer of this service waits

    @classmethod
    def add_arguments(cls, parser):
        """Options of this service besides --<name>-port."""

    def routes(self):
        return []

    def answer(self, request):
        """Finds the route for a request and calls its handler."""
        if self.delay > 0:
            time.sleep(self.delay)
        allowed = []
        for route in self.routes():
            match = route.regex.match(request.path)
            if not match:
                continue
            if route.method != request.method:
                allowed.append(route.method)
                continue
            params = {key: urllib.parse.unquote(value) for key, value in match.groupdict().items()}
            return route.handler(request, **params)
        if allowed:
            response = error_response(405, f"{request.method} is not served on {request.path}")
            response.headers.append(("Allow", ", ".join(allowed)))
            return response
        return error_response(404, f"no route for {request.method} {request.path}")


# --- the account service ------------------------------------------------------

SESSION_TYPE = "application/vnd.ztk.velorin2.session.v1+json"
USER_TYPE = "application/vnd.ztk.velorin2.user.v1+json"


@dataclasses.dataclass
class Account:
    email: str
    password: str
    id: str
    firstName: str
    lastName: str
    nickname: str
    tester: bool
    publicId: str
    privateId: str

    @classmethod
    def from_json(cls, value, where):
        if not isinstance(value, dict):
            raise ValueError(f"{where}: not a JSON object")
        for member in dataclasses.fields(cls):
            if member.name not in value:
                raise ValueError(f"{where}: no {member.name!r}")
            if type(value[member.name]) is not member.type:  # a bool is not taken for a string, nor 1 for true
                raise ValueError(f"{where}: {member.name!r} is not a {member.type.__name__}")
        return cls(**{member.name: value[member.name] for member in dataclasses.fields(cls)})


def load_accounts(data):
    """The accounts of the data file, by e-mail address (case-folded) and by
    private id."""
    accounts = data.get("accounts", [])
    if not isinstance(accounts, list):
        raise ValueError("'accounts' is not a JSON array")
    by_email = {}
    by_private_id = {}
    for index, value in enumerate(accounts):
        account = Account.from_json(value, f"accounts[{index}]")
        email = account.email.casefold()
        if email in by_email:
            raise ValueError(f"accounts[{index}]: e-mail {account.email!r} given twice")
        if account.privateId in by_private_id:
            raise ValueError(f"accounts[{index}]: privateId {account.privateId!r} given twice")
        by_email[email] = account
        by_private_id[account.privateId] = account
    return by_email, by_private_id


def form_account(request, by_email):
    """The account named by the launcher's credentials form
    ("email=...&password=...&type=1&truncate=0"), or None when the form names
    no known account or the wrong password."""
    try:
        form = urllib.parse.parse_qs(request.body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
    except (UnicodeDecodeError, ValueError):
        raise HTTPError(400, "body is not a form") from None
    email = form.get("email", [""])[0]
    password = form.get("password", [""])[0]
    account = by_email.get(email.casefold())
    if account is None or not secrets.compare_digest(account.password.encode(), password.encode()):
        return None
    return account


class AccountService(Service):
    """Logs users in and tells their details.

    A login with a known e-mail address (compared without regard to case) and
    its password answers the account's fixed public and private ids; the
    private id then names the session in /sessions/<private id>/user. The
    ids are fixed per account so that tests can predict them; every account's
    session is known from the start."""

    name = "account"
    url_variable = "VELORIN_ACCOUNT_URL"
    base_path = "/api"  # the launcher only takes host and port from it

    def __init__(self, data, args):
        super().__init__(data, args)
        self.delay = args.slow
        self.by_email, self.by_private_id = load_accounts(data)

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument(
            "--slow", type=float, default=0.0, metavar="SECONDS", help="delay every answer of the account service"
        )

    def routes(self):
        return [
            Route("POST", r"/sessions", self.create_session),
            Route("GET", r"/sessions/(?P<private_id>[^/]*)/user", self.session_user),
        ]

    def create_session(self, request):
        credentials = request.json()
        if not isinstance(credentials, dict):
            raise HTTPError(400, "body is not a JSON object")
        username = credentials.get("username")
        password = credentials.get("password")
        if not isinstance(username, str) or not isinstance(password, str):
            raise HTTPError(400, "'username' and 'password' must both be strings")
        account = self.by_email.get(username.casefold())
        # one answer for an unknown account and a wrong password, as a real
        # service gives; the launcher shows the reason phrase to the user
        if account is None or not secrets.compare_digest(account.password.encode(), password.encode()):
            return error_response(401, "unknown e-mail address or wrong password")
        return json_response({"publicId": account.publicId, "privateId": account.privateId}, SESSION_TYPE)

    def session_user(self, request, private_id):
        account = self.by_private_id.get(private_id)
        if account is None:
            return error_response(404, "no such session")
        return json_response(
            {
                "id": account.id,
                "firstName": account.firstName,
                "lastName": account.lastName,
                "nickname": account.nickname,
                "tester": account.tester,
            },
            USER_TYPE,
        )


# --- the update service -------------------------------------------------------

PATCHHOST = os.path.normpath(os.path.join(HERE, "..", "patchhost", "patchhost.py"))
PACKAGE_SUFFIX = ".vlbz2"  # the launcher appends it to every path of an action list
INSTALLER_PACKAGE = "Updates/PatchHost.exe"  # the installer does not install itself
GENERATED_BLOCK = 1 << 20  # bytes; a generated content repeats a block of this size
PIECE = 256 << 10  # bytes written to the connection at a time
IN_MEMORY = 1 << 20  # bytes; a larger compressed body is kept in an unnamed temporary file
HOLD_LIMIT = 120  # seconds a held answer waits for its release file
HOLD_POLL = 0.02  # seconds between two looks for the release file
SET_NAME = re.compile(r"[A-Za-z0-9._-]+\Z")


class MemoryBody:
    def __init__(self, data):
        self.data = bytes(data)
        self.size = len(self.data)

    def pieces(self, start, end, piece=PIECE):
        """The bytes from start to end, at most piece at a time."""
        view = memoryview(self.data)
        for at in range(start, end, piece):
            yield view[at : min(end, at + piece)]


class FileBody:
    """An open file, read with pread so that connections can share it."""

    def __init__(self, file):
        self.file = file  # open for the life of the service
        self.size = os.fstat(file.fileno()).st_size

    def pieces(self, start, end, piece=PIECE):
        at = start
        while at < end:
            data = os.pread(self.file.fileno(), min(piece, end - at), at)
            if not data:
                raise OSError(f"{self.file.name} ended after {at} of {self.size} bytes")
            yield data
            at += len(data)


def open_file_body(path):
    return FileBody(open(path, "rb"))


class GeneratedBody:
    """size bytes made from a seed: random.Random(seed).randbytes(n) with n
    the smaller of size and GENERATED_BLOCK, repeated and cut to size."""

    def __init__(self, size, seed):
        self.block = random.Random(seed).randbytes(min(size, GENERATED_BLOCK))
        self.size = size

    def pieces(self, start, end, piece=PIECE):
        at = start
        while at < end:
            offset = at % len(self.block)
            data = self.block[offset : offset + min(piece, end - at)]
            yield data
            at += len(data)


class CutBody:
    """The first size bytes of another body."""

    def __init__(self, body, size):
        self.body = body
        self.size = min(size, body.size)

    def pieces(self, start, end, piece=PIECE):
        return self.body.pieces(start, min(end, self.size), piece)


def compressed(body):
    """The bzip2 stream of a body: in memory when small, else in an unnamed
    temporary file, so a large package never sits in memory."""
    compressor = bz2.BZ2Compressor(9)
    memory = bytearray()
    spill = None
    for piece in itertools.chain(body.pieces(0, body.size), [None]):
        data = compressor.compress(piece) if piece is not None else compressor.flush()
        if spill is None and len(memory) + len(data) > IN_MEMORY:
            spill = tempfile.TemporaryFile(prefix="velorin-package-")
            spill.write(memory)
            memory = None
        if spill is None:
            memory += data
        else:
            spill.write(data)
    if spill is None:
        return MemoryBody(memory)
    spill.flush()
    return FileBody(spill)


@dataclasses.dataclass
class Package:
    """One file of an update, as the data file gives it."""

    set_name: str
    path: str  # where it is installed, relative, "/" separators
    raw: bool  # served as is at `path`, else bzip2-compressed at path + ".vlbz2"
    content: object  # makes the body of the file's content
    fail: int = 0  # so many requests answer 500 before one succeeds
    hold: str = None  # release file: the body stops at hold_at until it exists
    hold_at: int = None  # default: half the body
    rate: float = None  # bytes per second
    cut: int = None  # the body ends after so many bytes
    signed_size: int = None  # what the signed answer says instead of the true size
    signed_sha256: str = None  # the same for the digest
    redirect: str = None  # answered with 302 and this Location instead of the file
    ranges: bool = True  # False: a Range is passed over, every answer is the whole body
    etags: list = None  # the n-th answer's ETag, the last repeats; default: from the body's digest

    def __post_init__(self):
        self.lock = threading.Lock()
        self.failed = 0
        self.made = None
        self.digest = None
        self.unpacked = None
        self.answered = 0

    @property
    def name(self):
        """What it is requested as, below its set's URL."""
        return self.path if self.raw else self.path + PACKAGE_SUFFIX

    def body(self):
        """What goes on the wire; made on first use (compressing takes time)
        and kept."""
        with self.lock:
            if self.made is None:
                body = self.content()
                if not self.raw:
                    body = compressed(body)
                if self.cut is not None:
                    body = CutBody(body, self.cut)
                self.made = body
            return self.made

    def sha256(self):
        """The SHA-256 of the body as it goes on the wire, in hex."""
        body = self.body()
        with self.lock:
            if self.digest is None:
                digest = hashlib.sha256()
                for data in body.pieces(0, body.size):
                    digest.update(data)
                self.digest = digest.hexdigest()
            return self.digest

    def signed(self):
        """What a signed answer says of the file: {"size", "sha256",
        "unpacked_size"} of the body as it goes on the wire, unless the data
        file overrides them."""
        body = self.body()
        with self.lock:
            if self.unpacked is None:
                self.unpacked = body.size if self.raw else self.content().size
        return {
            "size": body.size if self.signed_size is None else self.signed_size,
            "sha256": self.sha256() if self.signed_sha256 is None else self.signed_sha256,
            "unpacked_size": self.unpacked,
        }

    def next_etag(self):
        """The ETag of the next answer, quoted: the data file's n-th for the
        n-th answer (the last repeats), else one made from the body's digest."""
        if not self.etags:
            return f'"{self.sha256()[:32]}"'
        with self.lock:
            etag = self.etags[min(self.answered, len(self.etags) - 1)]
            self.answered += 1
        return f'"{etag}"'

    def take_failure(self):
        """The number of this failure when the request is to fail, else 0."""
        with self.lock:
            if self.failed >= self.fail:
                return 0
            self.failed += 1
            return self.failed


class PackageStream:
    """A package's body from byte `start` on, as an answer streams it, with
    the package's hooks (which count in bytes of the whole body)."""

    def __init__(self, package, start=0):
        self.package = package
        self.body = package.body()
        self.start = start
        self.size = self.body.size - start

    def write(self, wfile):
        package = self.package
        end = self.body.size
        hold_at = None
        if package.hold is not None:
            hold_at = min(end // 2 if package.hold_at is None else package.hold_at, end)
        if hold_at is None or hold_at < self.start:
            self.send(wfile, self.start, end)
            return
        self.send(wfile, self.start, hold_at)
        deadline = time.monotonic() + HOLD_LIMIT
        while not os.path.exists(package.hold):
            if time.monotonic() > deadline:
                # dropping the connection is the clearest sign of a test that never released
                raise TimeoutError(f"{package.name}: {package.hold} did not appear within {HOLD_LIMIT} s")
            time.sleep(HOLD_POLL)
        self.send(wfile, hold_at, end)

    def send(self, wfile, start, end):
        rate = self.package.rate
        piece = PIECE if rate is None else max(1, min(PIECE, int(rate / 20)))
        started = time.monotonic()
        sent = 0
        for data in self.body.pieces(start, end, piece):
            wfile.write(data)
            sent += len(data)
            if rate is not None:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)


def request_header(request, name):
    """The first value of a request header, or None."""
    for header, value in request.headers:
        if header.lower() == name.lower():
            return value.strip()
    return None


RANGE = re.compile(r"bytes=(\d+)-(\d*)\Z")


def package_answer(request, package, make_stream):
    """The answer with a package's body: whole (200), or, for "Range:
    bytes=N-" (or N-M) whose If-Range, when given, is the package's ETag,
    the rest from byte N (206 with its Content-Range); N at or past the end
    is 416 with "Content-Range: bytes */<size>". A Range of another form is
    passed over, as one is when the package is to ignore ranges.
    make_stream(start, end) makes the body from start to end."""
    size = package.body().size
    if not package.ranges:
        return Response(200, content_type="application/octet-stream", stream=make_stream(0, size))
    etag = package.next_etag()
    headers = [("ETag", etag), ("Accept-Ranges", "bytes")]
    wanted = request_header(request, "Range")
    match = RANGE.match(wanted.replace(" ", "")) if wanted is not None else None
    if_range = request_header(request, "If-Range")
    if match is None or (if_range is not None and if_range != etag):
        return Response(200, content_type="application/octet-stream", headers=headers, stream=make_stream(0, size))
    start = int(match.group(1))
    if start >= size:
        return Response(416, headers=headers + [("Content-Range", f"bytes */{size}")])
    end = size if not match.group(2) else min(size, int(match.group(2)) + 1)
    if end <= start:
        return Response(200, content_type="application/octet-stream", headers=headers, stream=make_stream(0, size))
    headers.append(("Content-Range", f"bytes {start}-{end - 1}/{size}"))
    return Response(206, content_type="application/octet-stream", headers=headers, stream=make_stream(start, end))


class RangeStream:
    """The bytes from start to end of another stream that starts at start."""

    def __init__(self, stream, end):
        self.stream = stream
        self.size = end - stream.start
        self.end = end

    def write(self, wfile):
        if self.end == self.stream.body.size:
            self.stream.write(wfile)
        else:
            self.stream.send(wfile, self.stream.start, self.end)


def member(value, key, kinds, where, default=None):
    """value[key] when it has one of the types (a bool is not taken for an
    int), default when it is missing."""
    if key not in value:
        return default
    item = value[key]
    kinds = kinds if isinstance(kinds, tuple) else (kinds,)
    if type(item) not in kinds:
        raise ValueError(f"{where}: {key!r} is not a {' or '.join(kind.__name__ for kind in kinds)}")
    return item


def count(value, key, where, default=None):
    number = member(value, key, int, where, default)
    if number is not None and number < 0:
        raise ValueError(f"{where}: {key!r} is negative")
    return number


CONTENT_KINDS = ("text", "size", "installer", "file")


def package_from_data(value, where, folder, set_name, path, raw, kinds=CONTENT_KINDS):
    """A package from its data-file object: exactly one content of `kinds`
    ("text", "size" with an optional "seed", "installer": true, or "file",
    relative to folder) and the test hooks "fail", "hold", "hold_at", "rate",
    "cut", "signed_size", "signed_sha256" and "redirect"."""
    given = [kind for kind in kinds if kind in value]
    if len(given) != 1:
        raise ValueError(f"{where}: give exactly one of {', '.join(map(repr, kinds))}")
    if given == ["text"]:
        content = functools.partial(MemoryBody, member(value, "text", str, where).encode("utf-8"))
    elif given == ["size"]:
        seed = member(value, "seed", (str, int), where, path)
        content = functools.partial(GeneratedBody, count(value, "size", where), seed)
    elif given == ["installer"]:
        if member(value, "installer", bool, where) is not True:
            raise ValueError(f"{where}: 'installer' must be true")
        content = functools.partial(open_file_body, PATCHHOST)
    else:
        file = os.path.join(folder, member(value, "file", str, where))
        if not os.path.isfile(file):
            raise ValueError(f"{where}: {file} is not a file")
        content = functools.partial(open_file_body, file)
    hold = member(value, "hold", str, where)
    rate = member(value, "rate", (int, float), where)
    if rate is not None and rate <= 0:
        raise ValueError(f"{where}: 'rate' must be above 0")
    etags = member(value, "etag", (str, list), where)
    if isinstance(etags, str):
        etags = [etags]
    if etags is not None and (
        not etags or not all(isinstance(e, str) and re.fullmatch(r"[!#-~]+", e) for e in etags)
    ):
        raise ValueError(f"{where}: 'etag' must be a string or a non-empty array of strings of visible ASCII, no '\"'")
    return Package(
        set_name,
        path,
        raw,
        content,
        fail=count(value, "fail", where, 0),
        hold=None if hold is None else os.path.join(folder, hold),
        hold_at=count(value, "hold_at", where),
        rate=rate,
        cut=count(value, "cut", where),
        signed_size=count(value, "signed_size", where),
        signed_sha256=member(value, "signed_sha256", str, where),
        redirect=member(value, "redirect", str, where),
        ranges=member(value, "ranges", bool, where, True),
        etags=etags,
    )


def load_packages(data, folder):
    """The packages of the data file by (set, name); relative file names in
    them are taken from folder."""
    values = data.get("packages", [])
    if not isinstance(values, list):
        raise ValueError("'packages' is not a JSON array")
    packages = {}
    for index, value in enumerate(values):
        where = f"packages[{index}]"
        if not isinstance(value, dict):
            raise ValueError(f"{where}: not a JSON object")
        set_name = member(value, "set", str, where, "")
        if not SET_NAME.match(set_name):
            raise ValueError(f"{where}: 'set' must be a name of letters, digits, '.', '_' and '-'")
        path = member(value, "path", str, where, "").replace("\\", "/")
        if not path:
            raise ValueError(f"{where}: no 'path'")
        package = package_from_data(value, where, folder, set_name, path, member(value, "raw", bool, where, False))
        if (set_name, package.name) in packages:
            raise ValueError(f"{where}: {package.name!r} given twice in set {set_name!r}")
        packages[(set_name, package.name)] = package
    return packages


@dataclasses.dataclass
class Build:
    """The update query's answer for one installed build."""

    number: int
    status: str = "latest"
    update: int = None
    set_name: str = None
    url: str = None
    port: int = None
    method: str = "GET"
    action_file: str = None
    excutable_file: str = None
    answer: str = None  # the body, verbatim
    http_status: int = 200
    signing: dict = dataclasses.field(default_factory=dict)  # see Signer.sign

    def body(self, host, port, packages):
        """The answer's body; host and port are the service's own. Besides
        the launcher's members it names the build it answers for, when it
        expires and the size and SHA-256 of the set's files."""
        if self.answer is not None:
            return self.answer.encode("utf-8")
        value = trust_members(self.number, self.signing)
        if self.update is None:
            value["status"] = self.status
            return json.dumps(value).encode("utf-8")
        value.update(
            {
                "update": self.update,
                "url": self.url if self.url is not None else f"https://{host}:{port}/packages/{self.set_name}/",
                "port": self.port if self.port is not None else port,
                "method": self.method,
                "files": {
                    package.name: package.signed()
                    for package in packages.values()
                    if package.set_name == self.set_name
                },
            }
        )
        if self.excutable_file is not None:
            value["excutable_file"] = self.excutable_file
        else:
            value["action_file"] = self.action_file
        return json.dumps(value, ensure_ascii=False).encode("utf-8")


# How long a signed answer stays good unless the data file says otherwise.
ANSWER_LIFETIME = 24 * 3600


def trust_members(build, signing):
    """The members of an answer that a signature vouches for beyond the
    launcher's own: "for_build" and "expires" (seconds since 1970)."""
    return {
        "for_build": signing.get("for_build", build),
        "expires": int(time.time()) + signing.get("expires_in", ANSWER_LIFETIME),
    }


# The signature of an answer travels in this header, base64.
SIGNATURE_HEADER = "X-Velorin-Signature"
DEMO_KEY = os.path.join(HERE, "demo-update-key.DEMO-ONLY.pem")


def sign_bytes(key, data):
    """The base64 Ed25519 signature of data by the private key file key,
    made as an operator makes it: openssl pkeyutl -sign -rawin."""
    with tempfile.NamedTemporaryFile(prefix="velorin-sign-") as message:
        message.write(data)
        message.flush()
        result = subprocess.run(
            ["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message.name],
            capture_output=True,
            check=True,
        )
    return base64.b64encode(result.stdout).decode("ascii")


class Signer:
    """Signs the update service's answers with one key (by default the demo
    key), or with none."""

    def __init__(self, key, folder):
        self.key = key
        self.folder = folder

    def sign(self, response, signing):
        """Adds the signature header to an answer. `signing` is the build's
        "signing" object of the data file: "unsigned": true sends none, "key"
        signs with another private key file (relative to the data file),
        "tamper": true changes one byte of the body after signing."""
        # an error or an empty answer carries nothing to vouch for
        if self.key is None or signing.get("unsigned") or not response.body or not 200 <= response.status < 300:
            return response
        key = os.path.join(self.folder, signing["key"]) if "key" in signing else self.key
        response.headers.append((SIGNATURE_HEADER, sign_bytes(key, response.body)))
        if signing.get("tamper") and response.body:
            body = bytearray(response.body)
            body[len(body) // 2] ^= 0x01
            response.body = bytes(body)
        return response


def action_list(set_name, packages):
    """Lines "file://" + path, CR LF between them, for every package of the
    set that the launcher asks for with ".vlbz2" appended, in data order."""
    return "\r\n".join(
        "file://" + package.name[: -len(PACKAGE_SUFFIX)]
        for package in packages.values()
        if package.set_name == set_name and package.name.endswith(PACKAGE_SUFFIX)
    )


def load_builds(data, packages):
    """The builds of the data file, by build number in decimal."""
    values = data.get("builds", [])
    if not isinstance(values, list):
        raise ValueError("'builds' is not a JSON array")
    builds = {}
    for index, value in enumerate(values):
        where = f"builds[{index}]"
        if not isinstance(value, dict):
            raise ValueError(f"{where}: not a JSON object")
        number = count(value, "number", where)
        if number is None:
            raise ValueError(f"{where}: no 'number'")
        if str(number) in builds:
            raise ValueError(f"{where}: build {number} given twice")
        build = Build(number)
        for key in ("status", "url", "method", "action_file", "excutable_file", "answer"):
            setattr(build, key, member(value, key, str, where, getattr(build, key)))
        for key in ("update", "port", "http_status"):
            setattr(build, key, count(value, key, where, getattr(build, key)))
        build.set_name = member(value, "set", str, where)
        build.signing = member(value, "signing", dict, where, {})
        if build.update is not None:
            if build.set_name is None:
                build.set_name = f"{number}-{build.update}"
            if not SET_NAME.match(build.set_name):
                raise ValueError(f"{where}: 'set' must be a name of letters, digits, '.', '_' and '-'")
            if build.action_file is not None and build.excutable_file is not None:
                raise ValueError(f"{where}: give 'action_file' or 'excutable_file', not both")
            if build.action_file is None:
                build.action_file = action_list(build.set_name, packages)
        builds[str(number)] = build
    return builds


def load_updates(data, folder):
    """The packages and the builds of the data file."""
    packages = load_packages(data, folder)
    return packages, load_builds(data, packages)


class UpdateService(Service):
    """Tells a launcher whether a newer build exists, serves the update's
    packages and the verification data of a build.

    The launcher appends "Sync/Unstable/<build>/" (the update query) and
    "Sync/Verify/Unstable/<build>/" (the verification data) to
    VELORIN_UPDATE_URL and POSTs its credentials form to both. An update's
    answer points at /packages/<set>/ on this service, where the packages are
    served both ways the launcher asks for them: GET with the path appended,
    and POST with the path in a form."""

    name = "update"
    url_variable = "VELORIN_UPDATE_URL"
    base_path = "/"

    def __init__(self, data, args):
        super().__init__(data, args)
        self.by_email, _ = load_accounts(data)
        folder = os.path.dirname(os.path.abspath(args.data))
        self.packages, self.builds = load_updates(data, folder)
        self.verify_answers = self.load_verify_data(
            data, args.install_root and os.path.abspath(args.install_root), self.packages
        )
        self.signer = Signer(None if args.unsigned else os.path.abspath(args.signing_key), folder)
        self.repairs = {} if args.no_repair else self.load_repair_packages(data, args.install_root, self.packages)

    def routes(self):
        return [
            Route("POST", r"/Sync/Unstable/(?P<build>[^/]*)/", self.update_query),
            Route("POST", r"/Sync/Verify/Unstable/(?P<build>[^/]*)/", self.verify_query),
            Route("POST", r"/Sync/Repair/Unstable/(?P<build>[^/]*)/", self.repair_query),
            Route("GET", r"/packages/(?P<set_name>[^/]+)/(?P<name>.+)", self.package_by_path),
            Route("POST", r"/packages/(?P<set_name>[^/]+)/", self.package_by_form),
        ]

    def update_query(self, request, build):
        if form_account(request, self.by_email) is None:
            return error_response(401, "unknown e-mail address or wrong password")
        entry = self.builds.get(build)
        if entry is None:
            return error_response(404, f"no build {build!r} in the data")
        response = Response(entry.http_status, entry.body(self.host, self.port, self.packages), "application/json")
        return self.signer.sign(response, entry.signing)

    def repair_query(self, request, build):
        """The installed build's packages of the files its verification data
        lists, and always the installer's, signed like an update's answer that
        leads to the same build; the launcher fetches the failed files'
        packages from them."""
        if form_account(request, self.by_email) is None:
            return error_response(401, "unknown e-mail address or wrong password")
        set_name = self.repairs.get(build)
        if set_name is None:
            return error_response(404, f"no repair for build {build!r}")
        # the files the launcher names ("&file=<path>" as the check named
        # them), else every file of the build
        asked = urllib.parse.parse_qs(request.body.decode("ascii"), keep_blank_values=True).get("file")
        names = None
        if asked is not None:
            names = {
                os.path.normpath(os.path.join("Launcher", path.replace("\\", "/"))).replace(os.sep, "/") + PACKAGE_SUFFIX
                for path in asked
            }
        entry = self.builds.get(build)
        signing = entry.signing if entry is not None else {}
        value = trust_members(int(build), signing)
        value.update(
            {
                "update": int(build),
                "url": f"https://{self.host}:{self.port}/packages/{set_name}/",
                "port": self.port,
                "method": "GET",
                # the installer's package always comes along: a launcher
                # starts only an installer that the answer vouches for
                "files": {
                    package.name: package.signed()
                    for package in self.packages.values()
                    if package.set_name == set_name
                    and (names is None or package.name in names or package.path == INSTALLER_PACKAGE)
                },
            }
        )
        return self.signer.sign(json_response(value), signing)

    @classmethod
    def load_repair_packages(cls, data, install_root, packages):
        """For every build whose verification data lists files: a package set
        "repair-<build>" of those files as they are now (copied aside, so that
        a file changed later is repaired to what it was), of the files an
        update's set installs, and of the installer that puts them in place:
        the update set's own when it has one, else the stand-in installer.
        Adds the packages to `packages`; returns the set's name by build."""
        repairs = {}
        if install_root is None:
            return repairs
        install_root = os.path.abspath(install_root)
        cls.snapshots = tempfile.TemporaryDirectory(prefix="velorin-repair-")
        for build, entry in data.get("verify", {}).items():
            if not isinstance(entry, dict) or "files" not in entry:
                continue
            set_name = f"repair-{build}"
            for path in entry["files"]:
                relative = os.path.normpath(os.path.join("Launcher", path.replace("\\", "/"))).replace(os.sep, "/")
                if relative.startswith("../") or os.path.isabs(relative):
                    continue
                copy = os.path.join(cls.snapshots.name, build, relative)
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                shutil.copyfile(os.path.join(install_root, relative), copy)
                package = Package(set_name, relative, False, functools.partial(open_file_body, copy))
                packages[(set_name, package.name)] = package
            installer = functools.partial(open_file_body, PATCHHOST)
            for package in list(packages.values()):
                if package.set_name != entry.get("packages") or package.raw:
                    continue
                if package.path == INSTALLER_PACKAGE:
                    installer = package.content
                    continue
                copy = Package(set_name, package.path, False, package.content)
                packages[(set_name, copy.name)] = copy
            package = Package(set_name, INSTALLER_PACKAGE, False, installer)
            packages[(set_name, package.name)] = package
            repairs[build] = set_name
        return repairs

    def package_by_path(self, request, set_name, name):
        return self.package(request, set_name, name)

    def package_by_form(self, request, set_name):
        # the launcher sends the path as it is, neither percent-encoded nor
        # with "+" for blanks
        prefix = b"path_name="
        if not request.body.startswith(prefix):
            raise HTTPError(400, "the body is not path_name=<path>")
        try:
            name = request.body[len(prefix) :].decode("utf-8")
        except UnicodeDecodeError:
            raise HTTPError(400, "the path is not UTF-8") from None
        return self.package(request, set_name, name)

    def package(self, request, set_name, name):
        package = self.packages.get((set_name, name.replace("\\", "/")))
        if package is None:
            return error_response(404, f"no package {name!r} in set {set_name!r}")
        if package.redirect is not None:
            return Response(302, headers=[("Location", package.redirect)])
        failure = package.take_failure()
        if failure:
            return error_response(500, f"failure {failure} of {package.fail} that the data asks for")
        try:
            return package_answer(request, package, lambda start, end: RangeStream(PackageStream(package, start), end))
        except OSError as e:  # not the connection's fault: answer it
            raise HTTPError(500, f"{package.name}: {e}") from None

    def verify_query(self, request, build):
        """The verification data of a build: {"verify_file": text} or
        {"error": ...}; an unknown build is "not available"."""
        if form_account(request, self.by_email) is None:
            return error_response(401, "unknown e-mail address or wrong password")
        entry = self.builds.get(build)
        signing = entry.signing if entry is not None else {}
        answer = trust_members(int(build) if build.isdigit() else 0, signing)
        answer.update(self.verify_answers.get(build, {"error": "not available"}))
        return self.signer.sign(json_response(answer), signing)

    # The prefix of a checksum line before its digest; launchers do not read it.
    VERIFY_PREFIX = "SHA-256: "

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument(
            "--signing-key",
            metavar="PEM",
            default=DEMO_KEY,
            help="Ed25519 private key that signs the update and verification answers "
            "(default: the demo key beside this program, which only demo and test builds trust)",
        )
        parser.add_argument("--unsigned", action="store_true", help="send the answers without signatures")
        parser.add_argument("--no-repair", action="store_true", help="answer every repair query 404, as a service without repairs")
        parser.add_argument(
            "--install-root",
            metavar="DIR",
            help="install whose files make the verification data of the builds the data file lists by "
            '"files" (paths relative to DIR/Launcher); without it those builds are not available',
        )

    @classmethod
    def load_verify_data(cls, data, install_root, packages=None):
        """The answers of the "verify" section, by build number. The digests
        of listed files are made once, here, so that a file changed later is
        one that no longer matches. An entry with "files" may also name an
        update's package set in "packages": the files that update installs
        are listed too, with the digests of the packages' contents, so that
        the build an update leads to can be checked once it is installed."""
        section = data.get("verify", {})
        if not isinstance(section, dict):
            raise ValueError("'verify' is not a JSON object")
        answers = {}
        for build, entry in section.items():
            where = f"verify[{build!r}]"
            if not build.isdigit() or not build.isascii():
                raise ValueError(f"{where}: a build number is decimal digits")
            kinds = [key for key in ("files", "verify_file", "error") if isinstance(entry, dict) and key in entry]
            extra = set(entry) - {"files", "packages"} if isinstance(entry, dict) and "files" in entry else set()
            if len(kinds) != 1 or extra or (isinstance(entry, dict) and len(entry) != 1 and "files" not in entry):
                raise ValueError(f"{where}: one of 'files', 'verify_file' or 'error' is expected")
            if "files" not in entry:
                answers[build] = dict(entry)  # sent as it is written
                continue
            files = entry["files"]
            if not isinstance(files, list) or not all(isinstance(path, str) for path in files):
                raise ValueError(f"{where}: 'files' is not an array of strings")
            if install_root is None:
                continue  # no install to make its digests from
            lines = []
            for path in files:
                local = os.path.join(install_root, "Launcher", path.replace("\\", "/"))
                try:
                    with open(local, "rb") as f:
                        digest = hashlib.file_digest(f, "sha256").hexdigest()
                except OSError as e:
                    raise ValueError(f"{where}: {path} cannot be read: {e}") from None
                lines += [f"file://{path}\n", f"{cls.VERIFY_PREFIX}{digest}\n"]
            set_name = entry.get("packages")
            if set_name is not None:
                installed = [
                    package
                    for package in (packages or {}).values()
                    if package.set_name == set_name and not package.raw and package.path != INSTALLER_PACKAGE
                ]
                if not installed:
                    raise ValueError(f"{where}: no packages in set {set_name!r}")
                for package in installed:
                    digest = hashlib.sha256()
                    body = package.content()
                    for piece in body.pieces(0, body.size):
                        digest.update(piece)
                    lines += [f"file://../{package.path}\n", f"{cls.VERIFY_PREFIX}{digest.hexdigest()}\n"]
            answers[build] = {"verify_file": "".join(lines)}
        return answers



# --- the web service and the account web site ----------------------------------

MOD_CONTENT_KINDS = ("text", "size", "file")


@dataclasses.dataclass
class Mod:
    """A mod package that the news page links to."""

    package: Package  # served as it is, at /mods/<path>
    title: str
    drop: int = None  # the connection breaks off after so many bytes of the body

    @property
    def href(self):
        return "/mods/" + urllib.parse.quote(self.package.path)


def load_pages(data, folder):
    """The news fragment and the mod packages of the data file's "pages"
    section; relative file names are taken from folder."""
    pages = data.get("pages", {})
    if not isinstance(pages, dict):
        raise ValueError("'pages' is not a JSON object")
    news = member(pages, "news", str, "pages", DEFAULT_NEWS)
    values = member(pages, "mods", list, "pages", [])
    mods = {}
    for index, value in enumerate(values):
        where = f"pages.mods[{index}]"
        if not isinstance(value, dict):
            raise ValueError(f"{where}: not a JSON object")
        path = member(value, "path", str, where, "")
        if not path or path.startswith("/"):
            raise ValueError(f"{where}: 'path' must be a name below /mods/")
        package = package_from_data(value, where, folder, "mods", path, True, MOD_CONTENT_KINDS)
        if path in mods:
            raise ValueError(f"{where}: {path!r} given twice")
        mods[path] = Mod(package, member(value, "title", str, where, path), count(value, "drop", where))
    return news, mods


DEFAULT_NEWS = "<p>No news today.</p>"

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style>
body {{ margin: 4px 8px; font: 12px Arial, sans-serif; color: #f0f0f0; background: #333; }}
h1 {{ font-size: 18px; margin: 4px 0; color: #fff; }}
p {{ margin: 3px 0; }}
a {{ color: #ffb347; }}
.mod {{ margin-right: 12px; white-space: nowrap; }}
.account {{ margin: 30px 16px; font-size: 14px; }}
dt {{ float: left; width: 110px; color: #bbb; }}
dd {{ margin: 0 0 4px 120px; }}
</style></head>
<body{body_class}>
{body}
</body></html>
"""


def page(title, body, body_class=None):
    text = PAGE.format(
        title=html.escape(title), body=body, body_class="" if body_class is None else f' class="{body_class}"'
    )
    return Response(200, text.encode("utf-8"), "text/html; charset=utf-8")


def size_text(size):
    if size >= 1 << 20:
        return f"{size / (1 << 20):.1f} MiB"
    if size >= 1 << 10:
        return f"{size / (1 << 10):.1f} KiB"
    return f"{size} bytes"


class ModStream:
    """A mod's answer from byte start to end with its hooks; with drop, the
    head promises the whole answer and the connection breaks off at byte
    drop of the package (an answer that starts there or later is whole)."""

    def __init__(self, mod, start=0, end=None):
        self.stream = PackageStream(mod.package, start)
        self.start = start
        self.end = self.stream.body.size if end is None else end
        self.size = self.end - start
        self.drop = mod.drop

    def write(self, wfile):
        if self.drop is None or self.drop <= self.start:
            RangeStream(self.stream, self.end).write(wfile)
            return
        self.stream.send(wfile, self.start, min(self.drop, self.end))
        wfile.flush()
        raise ConnectionAbortedError(f"dropped after byte {self.drop}, as the data asks")


class WebService(Service):
    """The product's web service: the launcher's news page, made for the
    account that the posted credentials form names, and the mod packages that
    it links to.

    The launcher appends "launcher/motd.php" to VELORIN_WEB_URL and POSTs its
    credentials form there. A known e-mail address with its password is
    greeted by name; anything else gets the generic page. Every value the page
    takes from the request or from an account is HTML-escaped; the news
    fragment of the data file is trusted markup."""

    name = "web"
    url_variable = "VELORIN_WEB_URL"
    base_path = "/"

    def __init__(self, data, args):
        super().__init__(data, args)
        self.by_email, _ = load_accounts(data)
        self.news, self.mods = load_pages(data, os.path.dirname(os.path.abspath(args.data)))

    def routes(self):
        return [
            Route("POST", r"/launcher/motd\.php", self.motd),
            Route("GET", r"/news", self.all_news),
            Route("GET", r"/mods/(?P<name>.+)", self.mod),
        ]

    def motd(self, request):
        form = urllib.parse.parse_qs(request.body.decode("latin-1"), keep_blank_values=True)
        email = form.get("email", [""])[0]
        password = form.get("password", [""])[0]
        account = self.by_email.get(email.casefold())
        if account is not None and secrets.compare_digest(account.password.encode(), password.encode()):
            greeting = (
                f'<p class="greeting">Welcome back, {html.escape(account.firstName)} '
                f"({html.escape(account.nickname)})!</p>"
            )
        elif email:
            greeting = (
                f'<p class="greeting">Welcome to Velorin. No account is signed in as '
                f"{html.escape(email)}.</p>"
            )
        else:
            greeting = '<p class="greeting">Welcome to Velorin.</p>'
        links = " ".join(
            f'<span class="mod"><a href="{html.escape(mod.href)}">{html.escape(mod.title)}</a>'
            f" ({size_text(mod.package.body().size)})</span>"
            for mod in self.mods.values()
        )
        body = greeting + self.news
        if links:
            body += f'<p class="mods">Mods: {links}</p>'
        body += '<p><a href="/news">All news</a></p>'
        return page("Velorin news", body)

    def all_news(self, request):
        return page("Velorin news", "<h1>News</h1>" + self.news)

    def mod(self, request, name):
        mod = self.mods.get(name)
        if mod is None:
            return error_response(404, f"no mod package {name!r}")
        failure = mod.package.take_failure()
        if failure:
            return error_response(500, f"failure {failure} of {mod.package.fail} that the data asks for")
        try:
            return package_answer(request, mod.package, lambda start, end: ModStream(mod, start, end))
        except OSError as e:
            raise HTTPError(500, f"{name}: {e}") from None


SESSION_COOKIE = "RUVIVUDUZ"


def cookie_values(request, name):
    """The values of every cookie called name in the request's Cookie headers,
    in the order sent."""
    values = []
    for header, value in request.headers:
        if header.lower() != "cookie":
            continue
        for pair in value.split(";"):
            key, equals, item = pair.strip().partition("=")
            if equals and key == name:
                values.append(item)
    return values


class AccountSiteService(Service):
    """The account web site's account-manager page, for the session that the
    cookie RUVIVUDUZ (the account's private id) names; without a known
    session, a "not logged in" page."""

    name = "site"
    url_variable = "VELORIN_ACCOUNT_SITE_URL"
    base_path = "/"

    def __init__(self, data, args):
        super().__init__(data, args)
        _, self.by_private_id = load_accounts(data)

    def routes(self):
        return [Route("GET", r"/account-manager", self.account_manager)]

    def account_manager(self, request):
        for private_id in cookie_values(request, SESSION_COOKIE):
            account = self.by_private_id.get(private_id)
            if account is not None:
                rows = [
                    ("Name", f"{account.firstName} {account.lastName}"),
                    ("Nickname", account.nickname),
                    ("E-mail", account.email),
                    ("Account id", account.id),
                    ("Tester", "yes" if account.tester else "no"),
                ]
                details = "".join(f"<dt>{html.escape(k)}</dt><dd>{html.escape(v)}</dd>" for k, v in rows)
                return page("Account manager", f"<h1>Account manager</h1><dl>{details}</dl>", "account")
        return page(
            "Account manager",
            "<h1>Account manager</h1><p>You are not logged in. Log in from the launcher's "
            "Simulate tab, then open this page again.</p>",
            "account",
        )


# Every service this program runs, in the order their lines are printed.
SERVICES = [AccountService, UpdateService, WebService, AccountSiteService]


# --- the request log ----------------------------------------------------------


class RequestLog:
    """One JSON object per line, flushed per line. It holds request bodies as
    they came, except that every password in them is written as
    PASSWORD_PLACEHOLDER: a log is read and kept by people and tools that have
    no business with the accounts' passwords."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "w", encoding="utf-8")

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock:
            if self.file:
                self.file.write(line)
                self.file.flush()

    def close(self):
        with self.lock:
            self.file.close()
            self.file = None


PASSWORD_PLACEHOLDER = "********"

# "password=<value>" in a form: the value runs to the next "&"
_FORM_PASSWORD = re.compile(rb"(?:(?<=^)|(?<=&))(password=)[^&]+")
# '"password": "<value>"' in JSON text, escapes in the value included
_JSON_PASSWORD = re.compile(rb'("password"\s*:\s*)"(?:[^"\\]|\\.)+"', re.DOTALL)
# what is logged of a body that hides a password where the patterns miss it
# (an escaped or percent-encoded key)
WITHHELD_BODY = b"(withheld: it holds a password)"


def _passwords_read(body):
    """The passwords a service would read from the body, as form or as JSON."""
    found = []
    try:
        found += urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True).get("password", [])
    except (UnicodeDecodeError, ValueError):
        pass
    try:
        value = json.loads(body)
        if isinstance(value, dict) and isinstance(value.get("password"), str):
            found.append(value["password"])
    except ValueError:
        pass
    return found


def without_passwords(body):
    """The body with every non-empty password, of a credentials form or of a
    JSON login, replaced by the placeholder; everything else byte for byte."""
    placeholder = PASSWORD_PLACEHOLDER.encode("ascii")
    body = _FORM_PASSWORD.sub(lambda m: m.group(1) + placeholder, body)
    body = _JSON_PASSWORD.sub(lambda m: m.group(1) + b'"' + placeholder + b'"', body)
    if any(password not in ("", PASSWORD_PLACEHOLDER) for password in _passwords_read(body)):
        return WITHHELD_BODY
    return body


def log_entry(service, connection, request, chunks, status, length=None):
    entry = {
        "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds"),
        "service": service.name,
        "connection": connection,  # counts connections per service, from 1
        "method": request.method,
        "target": request.target,
        "headers": [list(pair) for pair in request.headers],
        "chunks": chunks,  # sizes of the chunks of a chunked body, else null
        "status": status,
        "length": length,  # the answer body's length in bytes
    }
    body = without_passwords(request.body)
    try:
        entry["body"] = body.decode("utf-8")
    except UnicodeDecodeError:
        entry["bodyBase64"] = base64.b64encode(body).decode("ascii")
    return entry


# --- HTTP over TLS ------------------------------------------------------------


class ServiceServer(http.server.ThreadingHTTPServer):
    """Serves one service; each connection gets a thread of its own."""

    daemon_threads = True

    def __init__(self, port, service, context, log, host):
        self.service = service
        self.log = log
        self.connections = itertools.count(1)
        super().__init__(("127.0.0.1", port), ServiceHandler)
        service.port = self.server_port
        service.host = host
        # The handshake runs in the connection's own thread (ServiceHandler.handle),
        # so a client that stalls in it holds up nobody else.
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def server_bind(self):
        # HTTPServer's own looks the name of the address up, which can be slow
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    @property
    def base_url(self):
        return f"https://{self.service.host}:{self.server_port}{self.service.base_path}"

    def handle_error(self, request, client_address):
        note(f"{self.service.name}: error on the connection from {client_address[1]}:\n{traceback.format_exc()}")


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: every answer has a content-length
    server_version = "VelorinServices/1"
    timeout = IDLE_TIMEOUT
    # head and body go out in separate writes; without this the body's last
    # segment can wait for the client's delayed acknowledgement of the head
    disable_nagle_algorithm = True

    def handle(self):
        try:
            self.request.settimeout(HANDSHAKE_TIMEOUT)
            self.request.do_handshake()
            self.request.settimeout(self.timeout)
        except (ssl.SSLError, OSError) as e:
            note(f"{self.server.service.name}: TLS handshake with port {self.client_address[1]} failed: {e}")
            return
        self.connection_number = next(self.server.connections)
        try:
            super().handle()
        except (ConnectionError, TimeoutError, ssl.SSLError):
            pass  # the client went away

    def dispatch(self):
        service = self.server.service
        path, _, query = self.path.partition("?")
        body, chunks = None, None
        try:
            body, chunks = self.read_body()
            response = service.answer(Request(self.command, self.path, path, query, list(self.headers.items()), body))
        except HTTPError as e:
            response = error_response(e.status, e.detail, close=e.close or body is None)
        except OSError:
            raise  # the connection broke: nothing to answer on
        except Exception:
            note(f"{service.name}: {self.command} {self.path} failed:\n{traceback.format_exc()}")
            # when the body was not read, what follows on the connection cannot be told apart
            response = error_response(500, "the stand-in failed on this request", close=body is None)
        request = Request(self.command, self.path, path, query, list(self.headers.items()), body or b"")
        # logged before the answer goes out, so a client holding the answer
        # finds its request in the log
        length = response.stream.size if response.stream is not None else len(response.body)
        self.server.log.write(log_entry(service, self.connection_number, request, chunks, response.status, length))
        self.send(response)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = dispatch

    def read_body(self):
        """The request body and, when it came chunked, its chunk sizes."""
        coding = self.headers.get("Transfer-Encoding")
        if coding is not None:
            if coding.strip().lower() != "chunked":
                raise HTTPError(501, f"transfer coding {coding!r} is not served")
            return self.read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b"", None
        if not length.strip().isdigit():
            raise HTTPError(400, f"bad content-length {length!r}")
        length = int(length)
        if length > MAX_BODY:
            raise HTTPError(413, f"bodies are limited to {MAX_BODY} bytes")
        body = self.rfile.read(length)
        if len(body) != length:
            raise HTTPError(400, "body shorter than its content-length")
        return body, None

    def read_chunked(self):
        body = bytearray()
        sizes = []
        while True:
            line = self.read_line("chunk size")
            size_text = line.split(b";", 1)[0].strip()
            if not size_text or any(c not in b"0123456789abcdefABCDEF" for c in size_text):
                raise HTTPError(400, f"bad chunk size line {line!r}")
            size = int(size_text, 16)
            if size == 0:
                break
            if len(body) + size > MAX_BODY:
                raise HTTPError(413, f"bodies are limited to {MAX_BODY} bytes")
            data = self.rfile.read(size)
            if len(data) != size or self.rfile.read(2) != b"\r\n":
                raise HTTPError(400, "chunk shorter than its size or not followed by CRLF")
            body += data
            sizes.append(size)
        while self.read_line("trailer"):  # trailers are read and dropped
            pass
        return bytes(body), sizes

    def read_line(self, what):
        """One CRLF-ended line without its end."""
        line = self.rfile.readline(MAX_LINE + 1)
        if not line.endswith(b"\r\n"):
            raise HTTPError(400, f"{what} line too long or cut off")
        return line[:-2]

    def send(self, response):
        self.send_response(response.status)
        if response.content_type is not None:
            self.send_header("Content-Type", response.content_type)
        for name, value in response.headers:
            self.send_header(name, value)
        size = response.stream.size if response.stream is not None else len(response.body)
        self.send_header("Content-Length", str(size))
        if response.close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if response.stream is not None:
            response.stream.write(self.wfile)
        else:
            self.wfile.write(response.body)

    def log_request(self, code="-", size="-"):
        pass  # the request log has every request

    def log_message(self, format, *args):
        note(f"{self.server.service.name}: {format % args}")


# --- start-up -----------------------------------------------------------------

_note_lock = threading.Lock()


def note(text):
    """A diagnostic on stderr; stdout carries only the environment lines."""
    with _note_lock:
        print(text, file=sys.stderr, flush=True)


OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
[dn]
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost{extra_names}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


def make_certificates(folder, host="127.0.0.1"):
    """Makes ca.pem and server.pem (with server.key) in folder with openssl,
    the server certificate for 127.0.0.1, localhost and host; returns the
    paths of the CA, the server certificate and its key."""

    def path(name):
        return os.path.join(folder, name)

    def openssl(*args):
        result = subprocess.run(["openssl", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"openssl {args[0]} failed:\n{result.stderr}")

    config = path("openssl.cnf")
    with open(config, "w") as f:
        extra = "" if host in ("127.0.0.1", "localhost") else (", IP:" if is_ip_address(host) else ", DNS:") + host
        f.write(OPENSSL_CONFIG.format(extra_names=extra))
    days = str(CERT_DAYS)
    for key in ("ca.key", "server.key"):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path(key))
    openssl(
        *("req", "-new", "-x509", "-config", config, "-extensions", "ca_ext", "-key", path("ca.key")),
        *("-subj", "/CN=Velorin services stand-in CA", "-days", days, "-out", path("ca.pem")),
    )
    openssl("req", "-new", "-config", config, "-key", path("server.key"), "-subj", "/CN=localhost", "-out", path("server.csr"))
    openssl(
        *("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key")),
        *("-set_serial", str(secrets.randbits(63)), "-days", days),
        *("-extfile", config, "-extensions", "server_ext", "-out", path("server.pem")),
    )
    os.remove(path("server.csr"))
    return path("ca.pem"), path("server.pem"), path("server.key")


def is_ip_address(text):
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        return False


def load_data(path):
    """The data file: a JSON object with one section per kind of record;
    sections no service reads are ignored."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError("not a JSON object")
    return data


def start_servers(services, ports, context, log, host="127.0.0.1"):
    """Binds a listener per service and serves each on a thread of its own."""
    servers = []
    for service in services:
        server = ServiceServer(ports.get(service.name, 0), service, context, log, host)
        threading.Thread(target=server.serve_forever, name=f"{service.name} listener", daemon=True).start()
        servers.append(server)
    return servers


def stop_servers(servers):
    for server in servers:
        server.shutdown()
        server.server_close()


def host_name(text):
    """--host: a DNS name or an IPv4 address, nothing that would change the
    URLs or the certificate's configuration around it."""
    if not re.fullmatch(r"[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?", text):
        raise argparse.ArgumentTypeError(f"not a host name: {text!r}")
    return text.lower()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--state",
        metavar="DIR",
        help="run folder for the certificates and the log, kept at exit (default: a temporary folder, removed at exit)",
    )
    parser.add_argument(
        "--data", metavar="FILE", default=DEFAULT_DATA, help="data file (default: demo-data.json beside this program)"
    )
    parser.add_argument("--log", metavar="FILE", help="request log (default: requests.log in the run folder)")
    parser.add_argument(
        "--host",
        metavar="NAME",
        default="127.0.0.1",
        type=host_name,
        help="the host the printed URLs and the update answers name, which the server certificate names too; "
        "the listeners stay on 127.0.0.1, so NAME must lead there, say at a proxy that knows it (default: 127.0.0.1)",
    )
    for service in SERVICES:
        parser.add_argument(
            f"--{service.name}-port",
            type=int,
            default=0,
            metavar="PORT",
            help=f"port of the {service.name} service (default: one the OS picks)",
        )
        service.add_arguments(parser)
    return parser.parse_args(argv)


class Stop(Exception):
    """SIGTERM or SIGINT arrived."""


_stopping = False


def raise_stop(signum, frame):
    # Only the first signal unwinds; one arriving during the clean-up must not
    # cut it short.
    global _stopping
    if not _stopping:
        _stopping = True
        raise Stop()


def main(argv=None):
    # A stop signal unwinds run(), which cleans up behind it, even when it
    # comes before the program is ready. Handlers run on the main thread only;
    # the serving threads never see the signal.
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, raise_stop)
    try:
        run(parse_arguments(argv))
    except Stop:
        pass
    return 0


def run(args):
    try:
        data = load_data(args.data)
        services = [service(data, args) for service in SERVICES]
    except (OSError, ValueError) as e:
        sys.exit(f"velorin_services: data file {args.data}: {e}")

    state = None
    servers = []
    log = None
    try:
        if args.state:
            state = os.path.abspath(args.state)
            os.makedirs(state, exist_ok=True)
        else:
            state = tempfile.mkdtemp(prefix="velorin-services-")
        ca_file, certificate, key = make_certificates(state, args.host)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        log = RequestLog(args.log or os.path.join(state, "requests.log"))
        ports = {s.name: getattr(args, f"{s.name}_port") for s in services}
        servers = start_servers(services, ports, context, log, args.host)

        for server in servers:
            print(f"export {server.service.url_variable}={shlex.quote(server.base_url)}")
        print(f"export VELORIN_CA_FILE={shlex.quote(ca_file)}")
        print("# ready", flush=True)
        while True:
            signal.pause()
    except (OSError, RuntimeError) as e:
        sys.exit(f"velorin_services: {e}")
    finally:
        stop_servers(servers)
        if log:
            log.close()
        if state and not args.state:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
