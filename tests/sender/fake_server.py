"""A trapper stand-in for the sender's end-to-end tests: listens on a free loopback
port, reads one framed request per connection and answers as its behaviour says."""
import json
import socket
import struct
import threading
import time

HEADER = b"MVKD"


def frame(data):
    if isinstance(data, str):
        data = data.encode()
    return HEADER + b"\x01" + struct.pack("<II", len(data), 0) + data


def success(processed=1, failed=0):
    return json.dumps({"response": "success",
                       "info": "processed: %d; failed: %d; total: %d; seconds spent: 0.000050"
                               % (processed, failed, processed + failed)})


def count_values(request):
    return len(request["data"])


def decode_pairs(text):
    """Parses a request keeping every top-level member, repeats included."""
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    return pairs


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class FakeServer:
    """behaviour(request_text, connection_number) returns bytes to send (already
    framed or raw), None to close without a reply, or "silence" to wait for the
    peer to give up. Requests are kept as texts in self.requests."""

    def __init__(self, behaviour=None):
        self.behaviour = behaviour or (lambda text, n: frame(success(count_values(json.loads(text)))))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.connections = 0
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        with self.lock:
            self.connections += 1
            number = self.connections
        try:
            header = read_exact(conn, 13)
            if header is None or header[:4] != HEADER:
                return
            length = struct.unpack("<I", header[5:9])[0]
            body = read_exact(conn, length)
            if body is None:
                return
            text = body.decode()
            with self.lock:
                self.requests.append(text)
            answer = self.behaviour(text, number)
            if answer == "silence":
                conn.settimeout(30)
                try:
                    conn.recv(1)
                except OSError:
                    pass
            elif answer == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif answer is not None:
                conn.sendall(answer)
        finally:
            conn.close()

    def values(self):
        return [json.loads(text) for text in self.requests]

    def close(self):
        self.stopping = True
        self.sock.close()


class DeadPort:
    """A loopback port held bound but not listening, so connecting to it is refused
    and no parallel test can take it."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def wait_for(predicate, seconds=5.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
