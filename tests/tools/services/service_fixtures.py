"""What the tests of tools/services/velorin_services.py share.

The program runs as a child process (Services), as a script or the demo would
start it; the tests read its environment lines up to "# ready" and talk to it
over TLS on loopback (Connection), verified against the CA file it printed.
Requests go out byte for byte as the launcher sends them (request_bytes), the
credentials form as the launcher builds it (credentials_form).

A test file imports this module after setting sys.dont_write_bytecode, so
that no __pycache__ lands in the source tree.
"""

import base64
import dataclasses
import json
import os
import queue
import random
import shlex
import signal
import socket
import ssl
import string
import subprocess
import sys
import tempfile
import threading
import time
import types
import urllib.parse

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PROGRAM = os.path.join(ROOT, "tools", "services", "velorin_services.py")
SHIPPED_DATA = os.path.join(ROOT, "tools", "services", "demo-data.json")
MAKE_DEMO = os.path.join(ROOT, "tools", "make_demo_install.py")
DEMO_KEY = os.path.join(ROOT, "tools", "services", "demo-update-key.DEMO-ONLY.pem")
DEMO_PUBLIC_KEY = os.path.join(ROOT, "tools", "services", "demo-update-key.DEMO-ONLY.pub")

DEADLINE = 20  # seconds for the program (or another child process) to get ready or to end
IO_TIMEOUT = 10  # seconds for any one answer

# The bytes the launcher's credentials form sends as they are; every other
# byte of the UTF-8 text goes as "%" and two lower-case hex digits.
FORM_PLAIN = frozenset((string.ascii_letters + string.digits + "_-.~!*()'").encode("ascii"))


# What a signed answer carries besides the launcher's own members.
TRUST_MEMBERS = ("for_build", "expires", "files")


def launcher_members(value):
    """An update or verification answer without its trust members."""
    return {key: item for key, item in value.items() if key not in TRUST_MEMBERS}


def form_encoded(text):
    """`text` percent-encoded as a value of the launcher's credentials form."""
    return "".join(chr(byte) if byte in FORM_PLAIN else f"%{byte:02x}" for byte in text.encode("utf-8"))


def credentials_form(email, password):
    """The credentials form the launcher posts to the update and web services
    (LauncherController::BuildCredentialsForm)."""
    return f"email={form_encoded(email)}&password={form_encoded(password)}&type=1&truncate=0".encode("ascii")


def tls_context(cafile):
    """A client context as strict as current clients are; cafile None trusts
    the system store only."""
    context = ssl.create_default_context(cafile=cafile)
    context.verify_flags |= ssl.VERIFY_X509_STRICT
    return context


class Services:
    """The program running as a child process."""

    def __init__(self, *args):
        self.scratch = tempfile.TemporaryDirectory(prefix="services-test-")
        self.stderr_path = os.path.join(self.scratch.name, "stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(
                [sys.executable, PROGRAM, *args],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=stderr,
                env={**os.environ, "TMPDIR": self.scratch.name},  # where its default run folder goes
            )
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read_stdout, daemon=True)
        self.reader.start()
        self.env = {}
        self.printed = []

    def _read_stdout(self):
        for line in self.process.stdout:
            self.lines.put(line.decode())
        self.lines.put(None)

    def wait_ready(self):
        """Reads the printed lines up to "# ready" and takes in the exports."""
        deadline = time.monotonic() + DEADLINE
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"not ready within {DEADLINE} s; stderr:\n{self.stderr()}") from None
            if line is None:
                raise AssertionError(f"ended before it was ready; stderr:\n{self.stderr()}")
            self.printed.append(line)
            if line == "# ready\n":
                return self
            words = shlex.split(line)
            assert len(words) == 2 and words[0] == "export", f"not an export line: {line!r}"
            name, _, value = words[1].partition("=")
            self.env[name] = value

    def wait_end(self):
        code = self.process.wait(timeout=DEADLINE)
        self.reader.join(DEADLINE)
        return code

    def stop(self, signum=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(signum)
        return self.wait_end()

    def unread_lines(self):
        """What was printed and not read by wait_ready (after the end)."""
        lines = []
        while (line := self.lines.get_nowait()) is not None:
            lines.append(line)
        return lines

    def close(self):
        try:
            self.stop()  # lets the program remove its run folder
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.scratch.cleanup()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def port(self):
        url = urllib.parse.urlsplit(self.env["VELORIN_ACCOUNT_URL"])
        return url.port

    @property
    def ca_file(self):
        return self.env["VELORIN_CA_FILE"]

    def endpoint(self, variable):
        """What Connection needs to reach the service whose URL the program
        printed as `variable` (such as VELORIN_UPDATE_URL)."""
        return types.SimpleNamespace(port=urllib.parse.urlsplit(self.env[variable]).port, ca_file=self.ca_file)

    def log_entries(self, path=None):
        path = path or os.path.join(os.path.dirname(self.ca_file), "requests.log")
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]


def start_services(test, data, *options, folder=None):
    """The program with `data` (a JSON value, or bytes as they are) as its
    data file in `folder` and its run folder (--state) below it, not yet
    ready. Stopped at the end of `test`, or of its class when `test` is a
    class; without a folder, one of its own goes at that end too."""
    cleanup = test.addClassCleanup if isinstance(test, type) else test.addCleanup
    if folder is None:
        scratch = tempfile.TemporaryDirectory(prefix="services-test-run-")
        cleanup(scratch.cleanup)
        folder = scratch.name
    path = os.path.join(folder, "data.json")
    write_file(path, data if isinstance(data, bytes) else json.dumps(data).encode())
    services = Services("--data", path, "--state", os.path.join(folder, "run"), *options)
    cleanup(services.close)
    return services


@dataclasses.dataclass
class Answer:
    status: int
    reason: str
    headers: list  # (lower-cased name, value)
    body: bytes

    def header(self, name):
        values = [value for key, value in self.headers if key == name]
        assert len(values) == 1, f"{len(values)} {name!r} headers in {self.headers}"
        return values[0]

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Connection:
    """One TLS connection on which requests go out byte for byte."""

    def __init__(self, services, server_hostname="127.0.0.1", trust_printed_ca=True, port=None):
        context = tls_context(services.ca_file if trust_printed_ca else None)
        with socket.create_connection(("127.0.0.1", port or services.port), timeout=IO_TIMEOUT) as raw:
            self.sock = context.wrap_socket(raw, server_hostname=server_hostname)
        self.reader = self.sock.makefile("rb")

    def close(self):
        self.reader.close()
        self.sock.close()

    def exchange(self, request):
        self.sock.sendall(request)
        return self.read_answer()

    def read_answer(self):
        line = self.reader.readline()
        if not line:
            raise ConnectionError("closed by the service")
        version, status, reason = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        assert version == "HTTP/1.1", line
        headers = []
        while (line := self.reader.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode("latin-1").partition(":")
            headers.append((name.strip().lower(), value.strip()))
        answer = Answer(int(status), reason, headers, b"")
        answer.body = self.reader.read(int(answer.header("content-length")))
        return answer

    def closed_by_peer(self):
        try:
            return self.reader.read(1) == b""
        except ConnectionError:
            return True


def chunked(body, size):
    """The body in chunks of at most size bytes, as the launcher sends it."""
    out = b""
    for start in range(0, len(body), size):
        piece = body[start : start + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def request_bytes(method, target, headers=(), body=None, chunk=4096):
    """A request head and body; chunk None sends a content-length instead."""
    head = [f"{method} {target} HTTP/1.1"] + [f"{name}: {value}" for name, value in headers]
    if body is not None:
        if chunk is None:
            head.append(f"content-length: {len(body)}")
        else:
            head.append("transfer-encoding: chunked")
    data = ("\r\n".join(head) + "\r\n\r\n").encode("utf-8")
    if body is not None:
        data += body if chunk is None else chunked(body, chunk)
    return data


def generated(size, seed):
    """A generated package's content as the service's README defines it."""
    block = random.Random(seed).randbytes(min(size, 1 << 20))
    return (block * (size // max(1, len(block)) + 1))[:size]


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    """Writes bytes to path, making the folders on the way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def lay_out_demo_install(root, standin):
    """A demo install at root made by the demo script, with standin as its
    programs."""
    subprocess.run(
        [sys.executable, MAKE_DEMO, "--root", root, "--standin", standin], check=True, stdout=subprocess.DEVNULL
    )


# An Ed25519 public key in DER is this prefix and the raw 32 bytes.
ED25519_DER_PREFIX = bytes.fromhex("302a300506032b6570032100")


def signature_holds(message, signature, public_key=DEMO_PUBLIC_KEY):
    """Whether the base64 Ed25519 signature is one of the message's bytes by
    the key of the public key file (base64 of the raw key, as a launcher
    build takes it), checked by openssl as launchers check it."""
    with open(public_key, encoding="ascii") as f:
        raw = base64.b64decode(f.read().strip())
    with tempfile.TemporaryDirectory(prefix="signature-check-") as folder:
        paths = {name: os.path.join(folder, name) for name in ("key.der", "message", "signature")}
        for name, data in (("key.der", ED25519_DER_PREFIX + raw), ("message", message),
                           ("signature", base64.b64decode(signature))):
            write_file(paths[name], data)
        result = subprocess.run(
            ["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", paths["key.der"], "-rawin",
             "-in", paths["message"], "-sigfile", paths["signature"]],
            capture_output=True,
        )
    return result.returncode == 0


def signed_description(path, public_key=DEMO_PUBLIC_KEY):
    """The bytes and the JSON value of a package's signed description (a
    .sig file: "signature: <base64>", then the description), once its
    signature holds; AssertionError otherwise."""
    text = read_file(path)
    first, _, description = text.partition(b"\n")
    assert first.startswith(b"signature: "), text
    assert signature_holds(description, first[len(b"signature: ") :].decode("ascii"), public_key), text
    return description, json.loads(description)
