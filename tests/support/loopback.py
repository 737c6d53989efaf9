"""Loopback listener for the test peers and stand-ins (Python stdlib only).

    listener, context = loopback.listen(cert, key)   # or listen() for plain TCP
    loopback.announce_port(listener.getsockname()[1])

The listener is bound to 127.0.0.1 on a port the OS picks; the one who started
the program reads that port from the first line of its stdout.
"""
import socket
import ssl


def listen(tls_cert=None, tls_key=None, backlog=16):
    """A listening socket on 127.0.0.1, and the server TLS context to wrap
    accepted connections in when a certificate and key are given (else None)."""
    context = None
    if tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_cert, tls_key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    return listener, context


def announce_port(port):
    """Prints the port as the first line of stdout, flushed at once."""
    print(port, flush=True)
