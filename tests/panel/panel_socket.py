"""A plain WebSocket client (RFC 6455, text frames) for the panel's tests:
what a page sends and receives, without a browser in between."""

import base64
import json
import os
import socket
import struct
import time


class PanelSocket:
    def __init__(self, port, token=None, protocols=None, origin=None, timeout=5.0, sock=None):
        """Opens /api/socket; the token goes in the subprotocol unless protocols is given."""
        self.sock = sock or socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.settimeout(timeout)
        if protocols is None:
            protocols = "zelvo-panel" + (f", token.{token}" if token else "")
        key = base64.b64encode(os.urandom(16)).decode()
        head = (f"GET /api/socket HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                f"Sec-WebSocket-Protocol: {protocols}\r\n")
        if origin:
            head += f"Origin: {origin}\r\n"
        self.sock.sendall((head + "\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        answer, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.status = int(answer.split(b" ")[1]) if answer else 0
        self.head = answer.decode(errors="replace")
        self.closed = self.status != 101
        self.close_code = None

    def send(self, message):
        data = (message if isinstance(message, str) else json.dumps(message)).encode()
        mask = os.urandom(4)
        length = len(data)
        if length < 126:
            header = struct.pack("!BB", 0x81, 0x80 | length)
        else:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, length)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _need(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def receive(self, timeout=2.0):
        """The next text message as JSON, or None when the server closed or time ran out."""
        if self.closed:
            return None
        self.sock.settimeout(timeout)
        try:
            while True:
                first, second = self._need(2)
                length = second & 0x7F
                if length == 126:
                    length = struct.unpack("!H", self._need(2))[0]
                elif length == 127:
                    length = struct.unpack("!Q", self._need(8))[0]
                payload = self._need(length)
                opcode = first & 0x0F
                if opcode == 0x8:
                    self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                    self.closed = True
                    return None
                if opcode == 0x9:  # ping: answer it
                    self.sock.sendall(struct.pack("!BB", 0x8A, 0x80 | len(payload)) + b"\0\0\0\0" + payload)
                    continue
                if opcode == 0x1:
                    return json.loads(payload)
        except (socket.timeout, TimeoutError):
            return None
        except (ConnectionError, OSError):
            self.closed = True
            return None

    def wait_for(self, kind, seconds=2.0, **fields):
        """The first event of type kind (with the fields given) within seconds; None when none came."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            event = self.receive(max(0.01, deadline - time.monotonic()))
            if event is None:
                if self.closed:
                    return None
                continue
            if event.get("type") == kind and all(event.get(k) == v for k, v in fields.items()):
                return event
        return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        self.closed = True
