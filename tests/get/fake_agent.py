"""A scripted passive-check peer on a free loopback port.

Each accepted connection takes the next behaviour from the script: reply with one
framed message, send raw bytes, close without a word or stay silent. Every request
it received is kept with the peer address, so tests can check the exact bytes
movrik_get sent."""

import socket
import struct
import threading

HEADER = b"MVKD"
FLAG_PROTOCOL = 0x01
FLAG_LARGE = 0x04


def frame(data, flags=FLAG_PROTOCOL):
    if isinstance(data, str):
        data = data.encode()
    if flags & FLAG_LARGE:
        return HEADER + bytes([flags]) + struct.pack("<QQ", len(data), 0) + data
    return HEADER + bytes([flags]) + struct.pack("<II", len(data), 0) + data


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_frame(conn):
    """Returns (flags, data) of one framed message, or None when it is cut short."""
    head = recv_exact(conn, 5)
    if len(head) < 5 or head[:4] != HEADER:
        return None
    flags = head[4]
    if flags & FLAG_LARGE:
        lengths = recv_exact(conn, 16)
        if len(lengths) < 16:
            return None
        length = struct.unpack("<Q", lengths[:8])[0]
    else:
        lengths = recv_exact(conn, 8)
        if len(lengths) < 8:
            return None
        length = struct.unpack("<I", lengths[:4])[0]
    data = recv_exact(conn, length)
    if len(data) < length:
        return None
    return flags, data


def reply(data):
    """One framed reply to the request."""
    return ("reply", frame(data))


def raw(data):
    """Bytes sent as they are, without a frame."""
    return ("raw", data)


def close():
    """The request is read, then the connection closed without a reply."""
    return ("close", None)


def silent():
    """The request is read and never answered; the connection stays open until the
    client gives up."""
    return ("silent", None)


class FakeAgent:
    def __init__(self, script, address="127.0.0.1"):
        self.script = list(script)
        self.requests = []  # (peer address, flags, data) per connection
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(15)
                self.handle(conn, peer)

    def handle(self, conn, peer):
        try:
            received = recv_frame(conn)
        except OSError:
            received = None
        if received is None:
            self.requests.append((peer[0], None, None))
            return
        self.requests.append((peer[0], received[0], received[1]))
        kind, data = self.script.pop(0) if self.script else ("close", None)
        try:
            if kind in ("reply", "raw"):
                conn.sendall(data)
            elif kind == "silent":
                while conn.recv(4096):
                    pass
        except OSError:
            pass

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def free_port(address="127.0.0.1"):
    """A loopback port nobody listens on: bound once by the kernel's choice, then released."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]
