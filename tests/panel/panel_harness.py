"""Runs zelvo-host --serve for the panel's tests: on a pseudo-terminal whose
far end the test reads, or with the simulated camera; stops it at the end.
Also what the browser tests share: the browser itself, another page's hold
over a plain WebSocket client, a delaying TCP proxy, and a web server on
another loopback port that must never learn the token."""

import http.client
import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest

STOP_AT_1 = bytes.fromhex("FF 01 00 00 00 00 01")
STOP_AT_2 = bytes.fromhex("FF 02 00 00 00 00 02")
# The bits of a frame's second command byte.
RIGHT, LEFT, UP, DOWN, TELE, WIDE = 0x02, 0x04, 0x08, 0x10, 0x20, 0x40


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


def frame(address, command1, command2, data1, data2):
    body = [address, command1, command2, data1, data2]
    return bytes([0xFF, *body, sum(body) % 256])


def stop_at(address):
    return frame(address, 0, 0, 0, 0)


class Holder:
    """Another page's hold on one camera, repeated every 150 ms in a thread."""

    def __init__(self, page, camera, pan=3000, press=1):
        self.page, self.stopped = page, threading.Event()
        self.message = {"type": "hold", "press": press, "camera": camera, "pan": pan, "tilt": 0}
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            self.page.send(self.message)
            self.stopped.wait(0.15)

    def release(self):
        self.stopped.set()
        self.thread.join()
        self.page.send({"type": "release", "press": self.message["press"]})


class DelayProxy:
    """A TCP proxy on loopback that holds back every chunk for delay seconds
    in each direction, keeping the order; the browser reaches the panel
    through it. The panel takes only its own address in Host and Origin, so
    the proxy's port (of the same length) is rewritten on the way in."""

    def __init__(self, target_port, delay):
        self.target_port, self.delay = target_port, delay
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        assert len(str(self.port)) == len(str(target_port))
        self.connections = []
        self.closing = False
        self.refusing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if self.refusing:
                client.close()
                continue
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for each in (client, server):
                each.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connections.append((client, server))
            ours, theirs = f"127.0.0.1:{self.port}".encode(), f"127.0.0.1:{self.target_port}".encode()
            self._pipe(client, server, lambda data: data.replace(ours, theirs))
            self._pipe(server, client, lambda data: data)

    def _pipe(self, source, sink, rewrite):
        chunks = queue.Queue()

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                chunks.put((time.monotonic() + self.delay, rewrite(data)))
                if not data:
                    return

        def write():
            while True:
                due, data = chunks.get()
                time.sleep(max(0.0, due - time.monotonic()))
                try:
                    if not data:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()

    def drop(self):
        """Cuts every connection through the proxy, as a dropped link does."""
        for pair in self.connections:
            for each in pair:
                try:
                    each.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                each.close()
        self.connections = []

    def pause(self):
        """Cuts every connection and takes no new one until resume(): the link is down."""
        self.refusing = True
        self.drop()

    def resume(self):
        self.refusing = False

    def close(self):
        self.closing = True
        self.listener.close()
        self.drop()


class ForeignServer:
    """Another web server on another loopback port: it records every request
    that reaches it, head and body."""

    def __init__(self):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def _any(self):
                length = int(self.headers.get("Content-Length") or 0)
                seen.append(self.requestline.encode() + b"\r\n" + bytes(self.headers) +
                            (self.rfile.read(length) if length else b""))
                body = b"<!DOCTYPE html><title>elsewhere</title><p>another server</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = _any

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def start_browser(profile, width=1280, height=800):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                     f"--window-size={width},{height}", f"--user-data-dir={profile}"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


# Stands in for the browser's Gamepad API: the test sets window.testPad.
FAKE_GAMEPAD = """
window.testPad = null;
navigator.getGamepads = () => [window.testPad];
"""
NO_GAMEPAD_API = "delete Navigator.prototype.getGamepads; delete navigator.getGamepads;"


def gamepad_script(trigger, x=0.0, y=0.0, zoom=0.0):
    """The script that sets the injected gamepad: the left stick at x, y, the
    right stick's vertical at zoom, LT held or not."""
    buttons = ", ".join(["{pressed: false, value: 0}"] * 6 +
                        [f"{{pressed: {str(trigger).lower()}, value: {1 if trigger else 0}}}"])
    return (f"window.testPad = {{id: 'test pad', index: 0, connected: true, mapping: 'standard', "
            f"axes: [{x}, {y}, 0, {zoom}], buttons: [{buttons}]}};")


def doubled(text):
    """A phrase of three words or more said twice in a row ("release and press
    again; release and press again"), or a word doubled across a colon
    ("stopped: stopped"); None when there is none."""
    found = re.search(r"\b(\w+(?:\W+\w+){2,}?)\W+\1\b", text, re.IGNORECASE)
    if found:
        return found.group(0)
    found = re.search(r"\b(stopped|ended|refused)\b\W+\1\b", text, re.IGNORECASE)
    return found.group(0) if found else None


class PanelBrowserTest(unittest.TestCase):
    """One browser for all the tests of a class, one zelvo-host per class."""

    host_options = ()
    with_line = True
    before_page = ""  # script run in the page before its own

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="zelvo-panel-browser-")
        cls.host = PanelHost(os.environ["ZELVO_HOST_PATH"], with_line=cls.with_line, extra=cls.host_options)
        try:
            cls.browser = start_browser(cls.profile)
        except Exception:
            cls.host.close()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise
        cls.browser.set_page_load_timeout(15)
        if cls.before_page:
            cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": cls.before_page})

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.host.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open_panel(self, url=None):
        # From a blank page, so that the address is loaded, not only its fragment changed.
        self.browser.get("about:blank")
        self.browser.get(url or self.host.url)
        self.wait_until(lambda: self.browser.execute_script("return document.body.dataset.ready") == "true")
        self.wait_until(lambda: self.el("link").text == "live")

    def setUp(self):
        self.open_panel()
        if self.with_line:
            self.host.read_far_end(0.1)
            self.host.received = b""

    def wait_frame(self, wanted, seconds=1.0):
        """The first frame for which wanted(frame) holds within seconds, or None;
        every frame read is kept in self.host.received."""
        deadline = time.monotonic() + seconds
        seen = b""
        while True:
            seen += self.host.read_far_end(0.02)
            for each in frames(seen):
                if wanted(each):
                    return each
            if time.monotonic() > deadline:
                return None

    def el(self, element_id):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.ID, element_id)

    def js(self, script, *arguments):
        return self.browser.execute_script(script, *arguments)

    def wait_until(self, condition, seconds=5):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.browser, seconds, poll_frequency=0.05).until(lambda _: condition())

    def assertSaysNothingTwice(self):
        """No sentence the page shows says a phrase twice over."""
        for element_id in ("notice", "status", "hold-state", "selected-state", "speed", "stop-time", "overview"):
            text = self.text_of(element_id) or ""
            self.assertIsNone(doubled(text), f"{element_id}: {text}")

    def text_of(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                       element_id)

    def trace_lines(self, kind=None):
        return self.js("return [...document.querySelectorAll(arguments[0])].map((item) => item.textContent);",
                       "#trace li" + (f".{kind}" if kind else ""))

    def type_into(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        field.send_keys(text)

    def center(self, element_id, dx=0, dy=0):
        rect = self.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];", element_id)
        return {"x": rect[0] + dx, "y": rect[1] + dy}

    def touch(self, kind, points):
        """One CDP touch event; points: [(id, {"x":..,"y":..}), ...] still down."""
        self.browser.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": kind, "touchPoints": [{**point, "id": ident} for ident, point in points]})

    def lift_touches(self):
        """Ends any touch a test left down (none: nothing to do)."""
        from selenium.common.exceptions import InvalidArgumentException
        try:
            self.touch("touchEnd", [])
        except InvalidArgumentException:
            pass

    def key(self, kind, key, code=None, vk=0):
        """One CDP key event on the focused element."""
        self.browser.execute_cdp_cmd("Input.dispatchKeyEvent", {
            "type": kind, "key": key, "code": code or key, "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk})
