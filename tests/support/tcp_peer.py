#!/usr/bin/env python3
"""Loopback TCP peer for the transport tests.

Binds 127.0.0.1 on a port the OS picks, prints that port on the first line of
stdout, serves one connection (or, with --forever, one after another) and exits.

Modes:
  send-close DATA   send DATA (utf-8) and close at once
  accept-close      accept and close without a byte
  hold              keep the connection open until the client closes it
  echo              send back whatever arrives until the client closes
  exchange N        send N random bytes while reading N bytes, then send the
                    hex SHA-256 of what was read followed by that of what was
                    sent, and close
  info              send "<peer address> <peer port>\n" and close at once
  reply DATA        read a request head (up to its blank line), send DATA
                    (utf-8), then hold the connection open until the client
                    closes it; a stand-in proxy
  reply-close DATA  the same, but close right after DATA
  trickle DATA      read a request head, send DATA (utf-8), then one byte
                    "x" every --interval seconds (default 0.1) until the
                    client closes; a peer that never lets a read time out

With --report the peer writes to stderr "accepted" as soon as it has accepted
a connection (before a TLS handshake) and, in hold mode, "received" once the
first bytes came, so that a test knows how far its client got; in reply mode
it writes the request head it read, followed by "replied".
"""
import argparse
import hashlib
import os
import ssl
import sys
import threading
import time

import loopback  # beside this file


def serve(conn, args):
    if args.mode == "send-close":
        conn.sendall(args.arg.encode())
    elif args.mode == "accept-close":
        pass
    elif args.mode == "hold":
        if conn.recv(65536) and args.report:
            print("received", file=sys.stderr, flush=True)
        while conn.recv(65536):
            pass
    elif args.mode in ("reply", "reply-close"):
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(1)  # nothing past the head: it would be lost
            if not data:
                break
            head += data
        conn.sendall(args.arg.encode())
        if args.report:
            print(head.decode("latin-1") + "replied", file=sys.stderr, flush=True)
        while args.mode == "reply" and conn.recv(65536):
            pass
    elif args.mode == "trickle":
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(1)
            if not data:
                break
            head += data
        if args.report:
            print("trickling", file=sys.stderr, flush=True)
        try:
            conn.sendall(args.arg.encode())
            while True:
                time.sleep(args.interval)
                conn.sendall(b"x")
        except OSError:
            pass  # the client gave up
        if args.report:
            print("client gone", file=sys.stderr, flush=True)
    elif args.mode == "echo":
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
    elif args.mode == "info":
        host, port = conn.getpeername()[:2]
        conn.sendall(f"{host} {port}\n".encode())
    elif args.mode == "exchange":
        total = int(args.arg)
        sent_hash = hashlib.sha256()
        send_error = []

        def send_all():
            try:
                left = total
                while left:
                    chunk = os.urandom(min(left, 1 << 20))
                    sent_hash.update(chunk)
                    conn.sendall(chunk)
                    left -= len(chunk)
            except OSError as e:  # reported through the digests
                send_error.append(e)

        # A TLS socket is not safe for a concurrent read and write, so its
        # data goes out first; plain sockets run both directions at once.
        if args.tls:
            send_all()
        else:
            sender = threading.Thread(target=send_all)
            sender.start()
        read_hash = hashlib.sha256()
        left = total
        while left:
            data = conn.recv(min(left, 1 << 20))
            if not data:
                break
            read_hash.update(data)
            left -= len(data)
        if not args.tls:
            sender.join()
        conn.sendall((read_hash.hexdigest() + sent_hash.hexdigest()).encode())
    conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode")
    p.add_argument("arg", nargs="?", default="")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--forever", action="store_true")
    p.add_argument("--report", action="store_true")
    p.add_argument("--interval", type=float, default=0.1)
    args = p.parse_args()

    listener, context = loopback.listen(*(args.tls or ()), backlog=8)
    loopback.announce_port(listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        if args.report:
            print("accepted", file=sys.stderr, flush=True)
        try:
            if context:
                conn = context.wrap_socket(conn, server_side=True)
            serve(conn, args)
        except (OSError, ssl.SSLError) as e:
            print(f"peer: {e}", file=sys.stderr, flush=True)
            conn.close()
        if not args.forever:
            break
    listener.close()


if __name__ == "__main__":
    main()
