#!/usr/bin/env python3
"""Scripted raw HTTP/1.1 peer for the net/http tests (Python stdlib only).

    raw_http_peer.py SCRIPT [--log FILE] [--tls CERT KEY]

Binds 127.0.0.1 on a port the OS picks and prints that port on the first line
of stdout (like tests/support/tcp_peer.py). Serves every connection in a
thread of its own until it is killed. On each connection it reads a request
head and its body (content-length or chunked), logs the request, and answers
with the steps of the answer the script picks; unless an answer closes or
holds the connection, the next request on it is read and answered the same
way. Answers are raw bytes, so heads and framing can be as broken as a test
needs.

SCRIPT is a JSON file:
  {
    "answers": [ANSWER, ...],        the n-th request served (counted over all
                                     connections, from 0) gets the n-th answer;
                                     the last one repeats
    "routes": {KEY: ANSWER or {"answers": [ANSWER, ...]}, ...}
                                     KEY is "METHOD /target" or "/target" (exact
                                     match, tried in that order, before
                                     "answers"); a list is used in turn per key,
                                     its last answer repeats
    "read_body": false               do not read request bodies (default true)
  }
ANSWER is a list of steps (or a single step):
  "text" or {"send": "text"}         send the text; each character U+0000 to
                                     U+00FF is one byte ("\\r\\n" in JSON is CR LF);
                                     "@PORT@" is replaced by this peer's port
  {"repeat": "text", "count": N}     send the text N times
  {"file": PATH}                     send the file's bytes
  {"file": PATH, "chunked": N}       send the file as chunks of N bytes (lower-
                                     case hex sizes), then "0\\r\\n\\r\\n"
  {"pause": SECONDS}                 wait before the next step
  {"wait_file": PATH, "limit": S}    wait until the file exists (the test's
                                     signal), at most S seconds (default 30)
  {"close": true}                    close the connection (TLS: after close_notify)
  {"hold": true}                     send nothing more and keep the connection
                                     open until the client closes it
  {"reset": true}                    close with a TCP reset (SO_LINGER 0)

The log (FILE, else stderr) gets, per connection and request, flushed at once:
  connection C open
  request N connection C
  start <request line>
  header <Name>: <value>             as received, one line per header, in order
  chunk <size line>                  each chunk-size line of a chunked body, as received
  trailer <line>                     each trailer line of a chunked body
  body-length <n>
  body-sha256 <hex>
  body <the body, at most 4096 bytes; \\r \\n \\t \\\\ and other bytes as \\xNN escaped>
  end
  connection C closed
"""
import argparse
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import loopback  # noqa: E402  (tests/support)

MAX_HEAD = 65536


class Closed(Exception):
    pass


class Peer:
    def __init__(self, script, log, port):
        self.script = script
        self.log_file = log
        self.port = port
        self.lock = threading.Lock()
        self.request_count = 0
        self.connection_count = 0
        self.route_uses = {}

    def log(self, lines):
        with self.lock:
            self.log_file.write("".join(line + "\n" for line in lines))
            self.log_file.flush()

    def next_connection(self):
        with self.lock:
            self.connection_count += 1
            return self.connection_count

    def pick(self, method, target):
        """The answer for the next request, and its number."""
        with self.lock:
            number = self.request_count
            self.request_count += 1
            routes = self.script.get("routes", {})
            for key in (f"{method} {target}", target):
                if key in routes:
                    route = routes[key]
                    if isinstance(route, dict) and "answers" in route:
                        used = self.route_uses.get(key, 0)
                        self.route_uses[key] = used + 1
                        answers = route["answers"]
                        return number, answers[min(used, len(answers) - 1)]
                    return number, route
            answers = self.script.get("answers", [])
            if not answers:
                return number, []
            return number, answers[min(number, len(answers) - 1)]


class Reader:
    """Buffered reads from a socket."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = bytearray()

    def fill(self):
        data = self.conn.recv(65536)
        if not data:
            raise Closed()
        self.buffer += data

    def take(self, count):
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def until(self, delimiter, limit):
        start = 0
        while True:
            at = self.buffer.find(delimiter, start)
            if at >= 0:
                return self.take(at + len(delimiter))
            if len(self.buffer) > limit:
                raise Closed()
            start = max(0, len(self.buffer) - len(delimiter) + 1)
            self.fill()

    def exactly(self, count):
        """count bytes; large bodies are gathered in pieces, not by growing one buffer."""
        if len(self.buffer) >= count:
            return self.take(count)
        pieces = [self.take(len(self.buffer))]
        left = count - len(pieces[0])
        while left:
            data = self.conn.recv(min(left, 1 << 20))
            if not data:
                raise Closed()
            pieces.append(data)
            left -= len(data)
        return b"".join(pieces)


def escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\\":
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\x{b:02x}")
    return "".join(out)


def read_request(reader, read_body):
    """Reads one request; returns (method, target, log lines)."""
    head = reader.until(b"\r\n\r\n", MAX_HEAD).decode("latin-1")
    lines = head[:-4].split("\r\n")
    start = lines[0]
    parts = start.split(" ")
    method = parts[0]
    target = parts[1] if len(parts) > 1 else ""
    log = ["start " + start]
    headers = {}
    for line in lines[1:]:
        log.append("header " + line)
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    body = bytearray()
    if read_body:
        if "chunked" in headers.get("transfer-encoding", "").lower():
            while True:
                size_line = reader.until(b"\r\n", MAX_HEAD).decode("latin-1")[:-2]
                log.append("chunk " + size_line)
                size = int(size_line.split(";")[0].strip(), 16)
                if size == 0:
                    while True:
                        trailer = reader.until(b"\r\n", MAX_HEAD).decode("latin-1")[:-2]
                        if not trailer:
                            break
                        log.append("trailer " + trailer)
                    break
                body += reader.exactly(size)
                reader.exactly(2)
        elif "content-length" in headers:
            body = reader.exactly(int(headers["content-length"]))
    body = bytes(body)
    log.append(f"body-length {len(body)}")
    log.append("body-sha256 " + hashlib.sha256(body).hexdigest())
    log.append("body " + escape(body[:4096]))
    log.append("end")
    return method, target, log


def send_file_chunked(conn, path, size):
    with open(path, "rb") as f:
        while True:
            data = f.read(size)
            if not data:
                break
            conn.sendall(f"{len(data):x}\r\n".encode() + data + b"\r\n")
    conn.sendall(b"0\r\n\r\n")


def answer(conn, peer, steps):
    """Sends the steps; returns "close", "hold", "reset" or None (keep going)."""
    if not isinstance(steps, list):
        steps = [steps]
    for step in steps:
        if isinstance(step, str):
            step = {"send": step}
        if "send" in step:
            conn.sendall(step["send"].replace("@PORT@", str(peer.port)).encode("latin-1"))
        elif "repeat" in step:
            conn.sendall(step["repeat"].encode("latin-1") * int(step["count"]))
        elif "file" in step:
            if "chunked" in step:
                send_file_chunked(conn, step["file"], int(step["chunked"]))
            else:
                with open(step["file"], "rb") as f:
                    while True:
                        data = f.read(1 << 20)
                        if not data:
                            break
                        conn.sendall(data)
        elif "pause" in step:
            time.sleep(float(step["pause"]))
        elif "wait_file" in step:
            deadline = time.monotonic() + float(step.get("limit", 30))
            while not os.path.exists(step["wait_file"]) and time.monotonic() < deadline:
                time.sleep(0.01)
        elif step.get("close"):
            return "close"
        elif step.get("hold"):
            return "hold"
        elif step.get("reset"):
            return "reset"
    return None


def close(conn, how):
    try:
        if how == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif isinstance(conn, ssl.SSLSocket):
            conn.settimeout(1.0)
            conn = conn.unwrap()
    except (OSError, ValueError):
        pass
    conn.close()


def serve(conn, peer, context):
    number = peer.next_connection()
    peer.log([f"connection {number} open"])
    how = "close"
    try:
        if context:
            conn = context.wrap_socket(conn, server_side=True)
        reader = Reader(conn)
        while True:
            method, target, lines = read_request(reader, peer.script.get("read_body", True))
            index, steps = peer.pick(method, target)
            peer.log([f"request {index} connection {number}"] + lines)
            result = answer(conn, peer, steps)
            if result == "hold":
                while conn.recv(65536):
                    pass
                break
            if result:
                how = result
                break
    except (Closed, OSError, ValueError) as e:
        if not isinstance(e, Closed):
            print(f"raw_http_peer: connection {number}: {e}", file=sys.stderr, flush=True)
    close(conn, how)
    peer.log([f"connection {number} closed"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("script")
    p.add_argument("--log")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = p.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)

    listener, context = loopback.listen(*(args.tls or ()))
    port = listener.getsockname()[1]
    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    peer = Peer(script, log, port)
    loopback.announce_port(port)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, peer, context), daemon=True).start()


if __name__ == "__main__":
    main()
