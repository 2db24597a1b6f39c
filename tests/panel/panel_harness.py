"""Runs zelvo-host --serve for the panel's tests: on a pseudo-terminal whose
far end the test reads, or with the simulated camera; stops it at the end."""

import http.client
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time
import tty

STOP_AT_1 = bytes.fromhex("FF 01 00 00 00 00 01")
STOP_AT_2 = bytes.fromhex("FF 02 00 00 00 00 02")
# Pelco D command 2 bits.
RIGHT, LEFT, UP, DOWN = 0x02, 0x04, 0x08, 0x10


class PanelHost:
    def __init__(self, host_path, with_line=True, extra=(), serve="127.0.0.1:0"):
        self.master = self.slave = None
        command = [host_path]
        if with_line:
            self.master, self.slave = os.openpty()
            tty.setraw(self.master)
            tty.setraw(self.slave)
            os.set_blocking(self.master, False)
            self.device = os.ttyname(self.slave)
            command += ["--port", self.device]
        command += [*extra, "--serve", serve]
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.err, stdin=subprocess.DEVNULL)
        self.received = b""
        self.url = self._read_url(10)
        match = re.match(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$", self.url)
        assert match, self.url
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.origin = f"http://127.0.0.1:{self.port}"

    def _read_url(self, seconds):
        deadline = time.monotonic() + seconds
        line = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                byte = os.read(self.proc.stdout.fileno(), 1)
                if not byte:
                    break
                if byte == b"\n":
                    if line.startswith(b"panel: "):
                        # The trace keeps coming on standard output: drain it.
                        os.set_blocking(self.proc.stdout.fileno(), False)
                        return line[len(b"panel: "):].decode()
                    line = b""
                else:
                    line += byte
        raise AssertionError("zelvo-host printed no panel URL: " + self.stderr())

    def call(self, method, path, body=None):
        """One request with the panel's token; the status and the decoded JSON answer."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        headers = {"Authorization": f"Bearer {self.token}"}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        try:
            connection.request(method, path, body, headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def action(self, body):
        return self.call("POST", "/api/action", body)

    def hang_up(self):
        """Closes the far end of the line, as a cable pulled or a device server gone."""
        os.close(self.master)
        self.master = None

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def drain_stdout(self):
        try:
            while os.read(self.proc.stdout.fileno(), 65536):
                pass
        except BlockingIOError:
            pass

    def read_far_end(self, seconds=0.0):
        """Bytes that reached the far end of the line within seconds."""
        deadline = time.monotonic() + seconds
        got = b""
        while True:
            self.drain_stdout()
            try:
                chunk = os.read(self.master, 4096)
                got += chunk
                continue
            except BlockingIOError:
                pass
            left = deadline - time.monotonic()
            if left <= 0:
                break
            select.select([self.master], [], [], min(left, 0.05))
        self.received += got
        return got

    def wait_for(self, wanted, seconds):
        """Waits until the far end received the bytes wanted; the time it took or None."""
        start = time.monotonic()
        seen = b""
        while time.monotonic() - start < seconds:
            seen += self.read_far_end(0.02)
            if wanted in seen:
                return time.monotonic() - start
        return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.master is not None:
            self.read_far_end(0.05)
            os.close(self.master)
            self.master = None
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
        self.proc.stdout.close()
        self.err.close()
        return self.proc.returncode


def frames(data):
    """The 7-byte frames in data, each as bytes."""
    found = []
    at = data.find(b"\xff")
    while at != -1 and at + 7 <= len(data):
        found.append(data[at:at + 7])
        at = data.find(b"\xff", at + 7)
    return found
