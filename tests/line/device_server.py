"""The tests' device server for Python tests: runs zelvo-test-device-server
(its interface is in device_server.hpp) and follows what it reports.

    server = DeviceServer(bin_dir / "zelvo-test-device-server")
    ... run a tool with --port server.url() ...
    server.command("restart 500")
    server.wait_for_bytes(14)
    frames = server.frames()      # [(bytes, time in seconds of time.monotonic())]
    server.close()

Times are CLOCK_MONOTONIC, the clock of time.monotonic().
"""

import subprocess
import threading
import time


class DeviceServer:
    def __init__(self, program, baud=4800, telnet=False, timeout=10.0):
        arguments = [str(program), "--baud", str(baud)] + (["--telnet"] if telnet else [])
        self._process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._changed = threading.Condition()
        self._bytes = []  # (value, seconds)
        self._events = []  # every line but the bytes, in order
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        with self._changed:
            if not self._changed.wait_for(lambda: any(e.startswith("listening ") for e in self._events), timeout):
                self.close()
                raise RuntimeError("zelvo-test-device-server did not start")
        self.port = int(next(e for e in self._events if e.startswith("listening ")).split()[1])

    def url(self, scheme="socket"):
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    def _read(self):
        for line in self._process.stdout:
            words = line.split()
            with self._changed:
                if words and words[0] == "line":
                    self._bytes.append((int(words[1], 16), int(words[2]) / 1e6))
                elif words:
                    self._events.append(line.strip())
                self._changed.notify_all()

    def command(self, text, timeout=5.0):
        """carry, stall, busy WORDS, refuse, listen, reset, restart MS; returns once it took effect."""
        with self._changed:
            seen = len(self._events)
            self._process.stdin.write(text + "\n")
            self._process.stdin.flush()
            if not self._changed.wait_for(lambda: ("ok " + text) in self._events[seen:], timeout):
                raise RuntimeError("zelvo-test-device-server did not take " + text)

    def events(self):
        with self._changed:
            return list(self._events)

    def line_bytes(self):
        with self._changed:
            return list(self._bytes)

    def wait_for_bytes(self, count, timeout=10.0):
        with self._changed:
            return self._changed.wait_for(lambda: len(self._bytes) >= count, timeout)

    def frames(self):
        """Each sync byte with six more and a right checksum, with its first byte's time."""
        data = self.line_bytes()
        found, i = [], 0
        while i + 7 <= len(data):
            values = [value for value, _ in data[i:i + 7]]
            if values[0] == 0xFF and sum(values[1:6]) & 0xFF == values[6]:
                found.append((bytes(values), data[i][1]))
                i += 7
            else:
                i += 1
        return found

    def close(self):
        if self._process.poll() is None:
            try:
                self._process.stdin.write("quit\n")
                self._process.stdin.close()
                self._process.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self._process.kill()
                self._process.wait()
        self._reader.join(timeout=5)


if __name__ == "__main__":
    # A check of this helper against the program: python3 device_server.py PROGRAM
    import socket
    import sys

    server = DeviceServer(sys.argv[1])
    with socket.create_connection(("127.0.0.1", server.port)) as client:
        start = time.monotonic()
        client.sendall(bytes([0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01]))
        assert server.wait_for_bytes(7, 2.0), "the frame did not reach the line"
    frames = server.frames()
    assert frames and frames[0][0] == bytes([0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01]), frames
    assert 0 <= frames[0][1] - start < 0.5, frames[0][1] - start
    server.command("restart 100")
    server.close()
    print("ok")
