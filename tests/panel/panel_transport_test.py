"""The panel's server as an attacker on the same machine, a careless client
and an operator meet it, through real sockets: every refusal is a 4xx JSON
answer and sends nothing to the line; slow and flooding connections cannot
hold up an operator's hold; the dead-man rules as a plain WebSocket client
sees them, judged by the bytes at the far end of a pseudo-terminal."""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from panel_harness import STOP_AT_1, STOP_AT_2, PanelHost, frames
from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]
GOTO_1 = json.dumps({"type": "preset", "camera": 0, "action": "goto", "number": 1})
RIGHT_AT_1 = bytes.fromhex("FF 01 00 02")  # the start of a pan-right frame at address 1


def raw(port, data, timeout=5.0):
    """Sends data as is; the status and the body of the answer (0 when the server closed without one)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
                if b"\r\n\r\n" in answer:
                    head, _, body = answer.partition(b"\r\n\r\n")
                    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")]
                    if length and len(body) >= length[0]:
                        break
        except (ConnectionResetError, socket.timeout):
            pass
    if not answer:
        return 0, b""
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


class Panel(unittest.TestCase):
    """One panel with two cameras on a pseudo-terminal, named by --name."""

    @classmethod
    def setUpClass(cls):
        cls.host = PanelHost(HOST_PATH, extra=["--address", "1,2", "--name", "2=Gate \u00e9"])
        cls.port = cls.host.port
        cls.own = f"127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def request(self, method="POST", path="/api/action", body=GOTO_1, headers=None, token=True):
        sent = f"{method} {path} HTTP/1.1\r\nHost: {self.own}\r\n"
        if token:
            sent += f"Authorization: Bearer {self.host.token}\r\n"
        if body is not None:
            sent += f"Content-Type: application/json\r\nContent-Length: {len(body.encode())}\r\n"
        for line in headers or []:
            sent += line + "\r\n"
        return (sent + "\r\n").encode() + (body or "").encode()

    def page(self, **options):
        socket_ = PanelSocket(self.port, self.host.token, **options)
        self.addCleanup(socket_.close)
        self.assertEqual(socket_.status, 101, socket_.head)
        self.assertIsNotNone(socket_.wait_for("welcome"))
        return socket_

    def quiet_line(self):
        self.host.read_far_end(0.05)

    def assertRefusedAndSilent(self, name, data, status):
        got, body = raw(self.port, data)
        self.assertEqual(got, status, f"{name}: {body!r}")
        self.assertIn("error", json.loads(body), name)
        self.assertNotIn(b"what()", body)
        self.assertEqual(self.host.read_far_end(0.05), b"", f"{name}: a refused request reached the line")

    def test_refusals(self):
        self.quiet_line()
        port, token = self.port, self.host.token
        with_query = self.request(path="/api/action?token=" + token, token=False)
        cookie_only = self.request(token=False, headers=[f"Cookie: zelvo_panel_{port}={token}; token={token}"])
        cases = [
            ("the unknown path GET /%FF", f"GET /%FF HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode(), 404),
            ("a raw byte in the path", f"GET /\xff HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode("latin-1"), 400),
            ("invalid UTF-8 in Host", self.request(headers=[]).replace(self.own.encode(), b"127.0.0.1\xff:1"), 400),
            ("the token in the query", with_query, 400),
            ("the token in a cookie only", cookie_only, 401),
            ("no token", self.request(token=False), 401),
            ("a prefix of the token", self.request(token=False, headers=[f"Authorization: Bearer {token[:-1]}"]), 403),
            ("same length, last character shared",
             self.request(token=False, headers=[f"Authorization: Bearer {'0' * 63}{token[-1]}"]), 403),
            ("a rebound name", self.request().replace(self.own.encode(), f"attacker.example:{port}".encode()), 403),
            ("an origin that starts like ours", self.request(headers=[f"Origin: http://{self.own}1"]), 403),
            ("another loopback port's page", self.request(headers=[f"Origin: http://127.0.0.1:{port + 1}"]), 403),
            ("Content-Length with chunked", self.request(headers=["Transfer-Encoding: chunked"]), 400),
            ("application/jsonp", self.request().replace(b"application/json", b"application/jsonp"), 415),
            ("text/plain", self.request().replace(b"application/json", b"text/plain"), 415),
            ("a body over 1 KiB", self.request(body=json.dumps({"type": "stopAll", "x": "y" * 1100})), 413),
            ("a head over 16 KiB", self.request(headers=["X-Pad: " + "a" * 17000]), 431),
            # Host, Authorization, Content-Type, Content-Length and 61 more.
            ("65 header lines", self.request(headers=[f"X-Line-{n}: 1" for n in range(61)]), 431),
            ("held controls over HTTP",
             self.request(body=json.dumps({"type": "hold", "press": 1, "camera": 0, "pan": 100})), 400),
            ("GET to the action", self.request(method="GET", body=None), 405),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                self.assertRefusedAndSilent(name, data, status)
        with self.subTest("64 header lines go through"):
            status, body = raw(port, self.request(headers=[f"X-Line-{n}: 1" for n in range(60)]))
            self.assertEqual(status, 200, body)
            self.assertEqual(self.host.read_far_end(0.3), bytes.fromhex("FF 01 00 07 00 01 09"))
        with self.subTest("the operator's request goes through"):
            status, body = raw(port, self.request(headers=[f"Origin: http://{self.own}"]))
            self.assertEqual(status, 200, body)
            self.assertEqual(self.host.read_far_end(0.3), bytes.fromhex("FF 01 00 07 00 01 09"))

    def test_the_page_needs_no_token_and_sets_no_cookie(self):
        for path in ["/", "/?token=" + "1" * 64, "/panel.js", "/panel.css"]:
            with self.subTest(path):
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                connection.close()
                self.assertEqual(response.status, 200)
                self.assertIsNone(response.getheader("Set-Cookie"))

    def test_pipelined_requests_are_answered_at_once(self):
        asked = b"".join(f"GET {path} HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode()
                         for path in ["/panel.css", "/panel.js", "/api/nothing"])
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as connection:
            started = time.monotonic()
            connection.sendall(asked)
            answers = b""
            while answers.count(b"HTTP/1.1 ") < 3 and time.monotonic() - started < 2:
                answers += connection.recv(65536)
            self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3})", answers), [b"200", b"200", b"404"])

    def test_slow_connections_do_not_delay_a_hold(self):
        """A hundred connections drip their heads and bodies a byte at a time
        while the operator holds and releases: each press and release reaches
        the line within 50 ms, and the drips are cut off after 5 s."""
        page = self.page()
        dripping = []
        for n in range(100):
            connection = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            connection.sendall(self.request()[:30 + n % 40])
            dripping.append(connection)
        stop = threading.Event()

        def drip():
            while not stop.is_set():
                for connection in dripping:
                    try:
                        connection.send(b"X")
                    except OSError:
                        pass
                stop.wait(0.5)

        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            self.quiet_line()
            delays = []
            for press in range(1, 6):
                started = time.monotonic()
                page.send({"type": "hold", "press": 100 + press, "camera": 0, "pan": 2000})
                self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 1.0), "the press did not reach the line")
                delays.append(time.monotonic() - started)
                started = time.monotonic()
                page.send({"type": "release", "press": 100 + press})
                self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 1.0), "the release did not reach the line")
                delays.append(time.monotonic() - started)
            self.assertLess(max(delays), 0.05, delays)
            # Stop all over HTTP still answers at once.
            started = time.monotonic()
            status, _ = raw(self.port, self.request(body=json.dumps({"type": "stopAll"})))
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - started, 0.2)
            time.sleep(5.5)
            cut = 0
            for connection in dripping:
                connection.settimeout(0.2)
                try:
                    cut += connection.recv(4096) in (b"",) or True
                except (socket.timeout, OSError):
                    pass
            self.assertEqual(cut, len(dripping), "a connection dripping its head lived past 5 s")
        finally:
            stop.set()
            dripper.join()
            for connection in dripping:
                connection.close()
            self.host.read_far_end(0.1)

    def test_a_flood_of_headers_is_cut_at_16_kib(self):
        self.quiet_line()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as connection:
            connection.sendall(f"POST /api/action HTTP/1.1\r\nHost: {self.own}\r\n".encode())
            sent = 0
            ended = None
            try:
                while sent < 10_000_000:
                    connection.sendall(b"X-Flood: " + b"f" * 1000 + b"\r\n")
                    sent += 1011
            except OSError as error:
                ended = error
            # The server closed on the flood: the writes end in a reset, not
            # in a timeout (a server that stopped reading but kept the
            # connection) and not never (one that read on). How much went
            # before that is the system's buffers, which grow on loopback.
            self.assertLess(sent, 10_000_000, "the server kept reading the flood")
            self.assertIsInstance(ended, (ConnectionResetError, BrokenPipeError),
                                  "the server did not close on the flood")
        self.assertEqual(self.host.read_far_end(0.05), b"")

    def test_unauthenticated_connections_never_take_the_operators_room(self):
        idle = [socket.create_connection(("127.0.0.1", self.port), timeout=5) for _ in range(150)]
        try:
            time.sleep(0.2)
            self.quiet_line()
            started = time.monotonic()
            status, _ = raw(self.port, self.request())
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - started, 0.3)
            page = self.page()
            page.send({"type": "stopAll"})
            self.assertIsNotNone(self.host.wait_for(STOP_AT_2, 1.0))
        finally:
            for connection in idle:
                connection.close()

    def test_an_idle_keep_alive_connection_is_closed_after_10_s(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        connection.request("GET", "/api/page", headers={"Authorization": f"Bearer {self.host.token}"})
        page = json.loads(connection.getresponse().read())
        self.assertEqual([(c["index"], c["address"], c["name"]) for c in page["cameras"]],
                         [(0, 1, ""), (1, 2, "Gate \u00e9")])
        started = time.monotonic()
        self.assertEqual(connection.sock.recv(1), b"")
        self.assertGreater(time.monotonic() - started, 9.0)
        self.assertLess(time.monotonic() - started, 11.5)
        connection.close()

    def test_the_socket_takes_its_token_in_the_subprotocol_or_the_first_message(self):
        cases = [("the token", dict(protocols=f"zelvo-panel, token.{self.host.token}"), 101, True),
                 ("a prefix", dict(protocols=f"zelvo-panel, token.{self.host.token[:32]}"), 403, False),
                 ("a cookie", dict(protocols="chat"), 400, False)]
        for name, options, status, welcome in cases:
            with self.subTest(name):
                socket_ = PanelSocket(self.port, **options)
                self.addCleanup(socket_.close)
                self.assertEqual(socket_.status, status, socket_.head)
                if welcome:
                    self.assertIn("Sec-WebSocket-Protocol: zelvo-panel", socket_.head)
                    self.assertIsNotNone(socket_.wait_for("welcome"))
        with self.subTest("hello"):
            socket_ = PanelSocket(self.port, protocols="zelvo-panel")
            self.addCleanup(socket_.close)
            socket_.send({"type": "hello", "token": self.host.token})
            self.assertIsNotNone(socket_.wait_for("welcome"))
        with self.subTest("sockets waiting for their hello leave the pages' room, and are capped"):
            waiting = [PanelSocket(self.port, protocols="zelvo-panel") for _ in range(8)]
            try:
                self.assertEqual([each.status for each in waiting], [101] * 8)
                extra = PanelSocket(self.port, protocols="zelvo-panel")
                self.addCleanup(extra.close)
                self.assertEqual(extra.status, 503, "a ninth socket owing its token was taken")
                self.page()
            finally:
                for each in waiting:
                    each.close()
        with self.subTest("no hello within 2 s"):
            socket_ = PanelSocket(self.port, protocols="zelvo-panel")
            self.addCleanup(socket_.close)
            started = time.monotonic()
            self.assertIsNone(socket_.wait_for("welcome", 4.0))
            self.assertTrue(socket_.closed)
            self.assertLess(time.monotonic() - started, 3.0)
            self.assertEqual(socket_.close_code, 1008)

    def test_a_steady_hold_lasts_and_its_release_stops_at_once(self):
        page = self.page()
        self.quiet_line()
        started = time.monotonic()
        while time.monotonic() - started < 1.5:
            page.send({"type": "hold", "press": 1, "camera": 1, "tilt": 2000})
            time.sleep(0.15)
        seen = self.host.read_far_end(0.0)
        self.assertNotIn(STOP_AT_2, seen)
        self.assertEqual(len(frames(seen)), 1, "a repeat sent another frame")
        page.send({"type": "release", "press": 1})
        self.assertIsNotNone(self.host.wait_for(STOP_AT_2, 0.05))
        stop_time = page.wait_for("stopTaken", press=1)
        self.assertIsNotNone(stop_time)
        self.assertLess(stop_time["ms"], 50)
        camera = page.wait_for("camera", camera=1, moving=False)
        self.assertEqual(camera["name"], "Gate \u00e9")

    def test_a_missing_repeat_stops_and_the_press_stays_ended(self):
        page = self.page()
        self.quiet_line()
        page.send({"type": "hold", "press": 2, "camera": 0, "pan": -3000})
        started = time.monotonic()
        self.assertIsNotNone(page.wait_for("camera", camera=0, moving=True, holder="you"))
        took = self.host.wait_for(STOP_AT_1, 1.5)
        self.assertIsNotNone(took)
        self.assertGreater(time.monotonic() - started, 0.45)
        self.assertLess(time.monotonic() - started, 0.65)
        self.assertEqual(page.wait_for("holdEnded", press=2)["reason"], "timeout")
        page.send({"type": "hold", "press": 2, "camera": 0, "pan": -3100})
        self.assertEqual(self.host.read_far_end(0.3), b"")

    def test_pause_and_one_pages_close_end_only_that_pages_holds(self):
        first, second = self.page(), self.page()
        self.quiet_line()
        stop = threading.Event()

        def repeat():
            while not stop.is_set():
                first.send({"type": "hold", "press": 5, "camera": 0, "pan": 1000})
                stop.wait(0.15)

        repeater = threading.Thread(target=repeat)
        repeater.start()
        try:
            self.assertIsNotNone(first.wait_for("camera", camera=0, holder="you"))
            second.send({"type": "hold", "press": 6, "camera": 1, "pan": 1000})
            second.send({"type": "hold", "press": 7, "camera": 0, "pan": -1000})
            self.assertIsNotNone(second.wait_for("busy", press=7), "no busy for the held camera")
            time.sleep(0.1)
            second.close()
            self.assertIsNotNone(self.host.wait_for(STOP_AT_2, 1.0), "the closed page's hold went on")
            self.assertNotIn(STOP_AT_1, self.host.read_far_end(0.6), "one page's close stopped another's hold")
            first.send({"type": "pause", "reason": "blur"})
            self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 0.5), "the pause did not stop the camera")
            self.assertEqual(first.wait_for("holdEnded", press=5)["reason"], "pause")
            self.assertEqual(self.host.read_far_end(0.3), b"", "a repeat after the pause moved the camera")
        finally:
            stop.set()
            repeater.join()

    def test_a_recall_during_a_hold_ends_it_without_a_stop(self):
        page = self.page()
        self.quiet_line()
        page.send({"type": "hold", "press": 8, "camera": 0, "pan": 4000})
        self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 0.5))
        page.send({"type": "preset", "camera": 0, "action": "goto", "number": 3})
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 07 00 03 0B"), 0.5))
        for _ in range(5):
            page.send({"type": "hold", "press": 8, "camera": 0, "pan": 4000})
            time.sleep(0.15)
        self.assertEqual(self.host.read_far_end(0.7), b"", "a repeat or a timeout cut the travel short")
        self.assertEqual(page.wait_for("holdEnded", press=8)["reason"], "preset")

    def test_every_answer_says_nosniff_head_is_no_get_and_a_body_of_the_limit_is_taken(self):
        self.quiet_line()
        stop_all = json.dumps({"type": "stopAll", "id": ""})
        exactly = stop_all[:-2] + "x" * (1024 - len(stop_all)) + '"}'
        self.assertEqual(len(exactly.encode()), 1024)
        cases = [("the page", f"GET / HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode(), 200),
                 ("an asset", f"GET /panel.js HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode(), 200),
                 ("HEAD on the page data", self.request(method="HEAD", path="/api/page", body=None), 405),
                 ("a refusal", self.request(token=False), 401),
                 ("a body of exactly 1 KiB", self.request(body=exactly), 200),
                 ("a body of 1 KiB and one byte", self.request(body=exactly[:-2] + 'x"}'), 413)]
        for name, data, status in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as connection:
                    connection.sendall(data)
                    head = b""
                    while b"\r\n\r\n" not in head:
                        chunk = connection.recv(65536)
                        if not chunk:
                            break
                        head += chunk
                self.assertEqual(int(head.split(b" ")[1]), status, head[:200])
                self.assertIn(b"\r\nx-content-type-options: nosniff\r\n", head.lower())
                if name.startswith("HEAD"):
                    self.assertNotIn(b'"cameras"', head)
        seen = frames(self.host.read_far_end(0.3))
        self.assertEqual(seen, [STOP_AT_1, STOP_AT_2], "the body of the limit was not carried out")

    def test_a_page_opening_later_gets_the_trace(self):
        first = self.page()
        first.send({"type": "preset", "camera": 1, "action": "goto", "number": 4, "id": 1})
        self.assertTrue(first.wait_for("result", id=1)["ok"])
        later = PanelSocket(self.port, self.host.token)
        self.addCleanup(later.close)
        self.assertIsNotNone(later.wait_for("welcome"))
        self.assertIsNotNone(later.wait_for("trace", bytes="FF 02 00 07 00 04 0D"), "no trace for a later page")
        self.host.read_far_end(0.1)

    def test_each_lens_drive_goes_out_as_itself(self):
        page = self.page()
        self.quiet_line()
        cases = [("focusNear", "FF 01 01 00 00 00 02"), ("focusFar", "FF 01 00 80 00 00 81"),
                 ("irisOpen", "FF 01 02 00 00 00 03"), ("irisClose", "FF 01 04 00 00 00 05")]
        for press, (command, wanted) in enumerate(cases, start=20):
            with self.subTest(command):
                page.send({"type": "lens", "press": press, "camera": 0, "command": command})
                self.assertIsNotNone(self.host.wait_for(bytes.fromhex(wanted), 0.5), f"{command}: not {wanted}")
                page.send({"type": "release", "press": press})
                self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 0.5))

    def test_stop_all_releases_the_buttons_still_pressed_and_only_those(self):
        aux2_off = bytes.fromhex("FF 02 00 0B 00 02 0F")
        page = self.page()
        page.send({"type": "button", "press": 9, "camera": 1, "button": "AUX2", "pressed": True})
        self.assertIsNotNone(page.wait_for("camera", camera=1, aux=["AUX2"]))
        self.quiet_line()
        page.send({"type": "stopAll", "id": 1})
        self.assertIsNotNone(page.wait_for("camera", camera=1, aux=[]))
        result = page.wait_for("result", id=1)
        self.assertTrue(result["ok"], result)
        seen = frames(self.host.read_far_end(0.2))
        self.assertEqual(seen, [STOP_AT_1, STOP_AT_2, aux2_off], [f.hex() for f in seen])
        # Released once, it is not released again at every Stop all.
        page.send({"type": "button", "press": 10, "camera": 1, "button": "AUX2", "pressed": True})
        page.send({"type": "release", "press": 10})
        self.assertIsNotNone(self.host.wait_for(aux2_off, 0.5))
        page.send({"type": "stopAll", "id": 2})
        self.assertTrue(page.wait_for("result", id=2)["ok"])
        seen = frames(self.host.read_far_end(0.2))
        self.assertEqual(seen, [STOP_AT_1, STOP_AT_2], [f.hex() for f in seen])

    def test_a_binary_frame_closes_the_socket_with_1003_and_stops_its_hold(self):
        page = self.page()
        self.quiet_line()
        page.send({"type": "hold", "press": 1, "camera": 0, "pan": 2000})
        self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 0.5))
        data = json.dumps({"type": "hold", "press": 2, "camera": 1, "pan": 2000}).encode()
        page.sock.sendall(bytes([0x82, 0x80 | len(data)]) + b"\0\0\0\0" + data)
        self.assertIsNone(page.wait_for("result", 2.0))
        self.assertTrue(page.closed)
        self.assertEqual(page.close_code, 1003)
        seen = frames(self.host.read_far_end(0.3))
        self.assertEqual(seen, [STOP_AT_1], [f.hex() for f in seen])

    def test_only_the_documented_types_are_taken(self):
        page = self.page()
        self.quiet_line()
        cases = [("an object as id", {"type": "preset", "camera": 0, "action": "goto", "number": 2, "id": {"a": 1}}),
                 ("a list as id", {"type": "preset", "camera": 0, "action": "goto", "number": 2, "id": [1]}),
                 ("an address as a number", {"type": "parameter", "camera": 0, "name": "address", "value": 5}),
                 ("a camera as text", {"type": "preset", "camera": "0", "action": "goto", "number": 2}),
                 ("a number as text", {"type": "preset", "camera": 0, "action": "goto", "number": "2"})]
        for name, message in cases:
            with self.subTest(name):
                page.send(message)
                result = page.wait_for("result")
                self.assertIsNotNone(result, name)
                self.assertFalse(result["ok"], name)
                self.assertIsNone(result["id"], name)
        self.assertEqual(self.host.read_far_end(0.2), b"", "a refused message reached the line")
        for id_ in ["a", 7, 2.5]:
            with self.subTest(f"id {id_!r}"):
                page.send({"type": "ping", "id": id_})
                self.assertIsNotNone(page.wait_for("pong", id=id_))

    def test_an_address_follows_the_hosts_rules_and_the_answer_carries_the_address(self):
        page = self.page()
        self.quiet_line()
        cases = [("another camera's", "2", "address 2 is another camera's"),
                 ("over 127", "200", "'address' takes the driver's addresses 1 to 127, not 200"),
                 ("0", "0", "'address' takes the driver's addresses 1 to 127, not 0"),
                 ("not a whole number", "   7   junk", "malformed number '   7   junk'")]
        for n, (name, value, words) in enumerate(cases):
            with self.subTest(name):
                page.send({"type": "parameter", "camera": 0, "name": "address", "value": value, "id": n})
                result = page.wait_for("result", id=n)
                self.assertEqual((result["ok"], result["message"], result["address"]), (False, words, 1))
        self.assertEqual(self.host.read_far_end(0.2), b"", "a refused address reached the line")
        status, answer = self.host.action({"type": "parameter", "camera": 0, "name": "address", "value": "9"})
        self.assertEqual((status, answer["ok"], answer["address"], answer["message"]), (200, True, 9, "address 9"))
        self.assertIsNotNone(page.wait_for("camera", camera=0, address=9))
        page.send({"type": "parameter", "camera": 0, "name": "address", "value": " 1", "id": "back"})
        result = page.wait_for("result", id="back")
        self.assertEqual((result["ok"], result["address"]), (True, 1), result)

    def test_a_press_told_busy_is_over_for_good(self):
        first, second = self.page(), self.page()
        self.quiet_line()
        stop = threading.Event()

        def repeat():
            while not stop.is_set():
                first.send({"type": "hold", "press": 1, "camera": 0, "pan": 1000})
                stop.wait(0.15)

        repeater = threading.Thread(target=repeat)
        repeater.start()
        try:
            self.assertIsNotNone(first.wait_for("camera", camera=0, holder="you"))
            self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 0.5))
            held = second.wait_for("camera", camera=0, holder="other")
            second.send({"type": "hold", "press": 2, "camera": 0, "pan": -5300})
            busy = second.wait_for("busy", press=2)
            self.assertIsNotNone(busy, "no busy for the held camera")
            self.assertEqual(held["holderPage"], busy["holderPage"])
            self.assertIn(f"page {busy['holderPage']}", busy["text"])
        finally:
            stop.set()
            repeater.join()
        first.send({"type": "release", "press": 1})
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 0.5))
        self.assertIsNotNone(second.wait_for("camera", camera=0, holder=None, holderPage=None))
        for _ in range(5):
            second.send({"type": "hold", "press": 2, "camera": 0, "pan": -5300})
            time.sleep(0.1)
        self.assertEqual(self.host.read_far_end(0.3), b"", "the busy press took the camera by itself")
        second.send({"type": "hold", "press": 3, "camera": 0, "pan": -5300})
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 04"), 0.5), "a new press did not move")
        second.send({"type": "release", "press": 3})
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 0.5))

    def test_each_page_has_its_own_speed_limit(self):
        slow, fast = self.page(), self.page()
        slow.send({"type": "speedLimit", "value": 25})
        self.assertEqual(slow.wait_for("speedLimit")["value"], 25)
        self.assertIsNone(fast.wait_for("speedLimit", 0.2), "another page was told of this page's limit")
        self.quiet_line()
        fast.send({"type": "hold", "press": 1, "camera": 1, "pan": 8000})
        slow.send({"type": "hold", "press": 1, "camera": 0, "pan": 8000})
        seen = frames(self.host.read_far_end(0.3))
        self.assertEqual(len(seen), 2, [f.hex() for f in seen])
        by_address = {f[1]: f[4] for f in seen}
        self.assertEqual(by_address[2], 0x3F, "the full speed of the page without a limit")
        self.assertLess(by_address[1], by_address[2], "the limited page's hold is as fast")
        for page in (slow, fast):
            page.send({"type": "release", "press": 1})
        self.host.read_far_end(0.2)
        status, _ = self.host.action({"type": "speedLimit", "value": 50})
        self.assertEqual(status, 400, "a page's own limit set over HTTP")

    def test_the_host_header_is_a_host_name(self):
        body = GOTO_1
        for name, host_header, status in [("localhost in capitals", f"LOCALHOST:{self.port}", 200),
                                          ("the IPv6 loopback on an IPv4 bind", f"[::1]:{self.port}", 403)]:
            with self.subTest(name):
                sent = self.request(body=body).replace(self.own.encode(), host_header.encode())
                self.assertEqual(raw(self.port, sent)[0], status)
                self.assertEqual(self.host.read_far_end(0.2) != b"", status == 200)

    def test_each_camera_says_what_the_line_took(self):
        page = self.page()
        states = {}
        while True:
            event = page.wait_for("camera", 0.3)
            if event is None:
                break
            states[event["camera"]] = event["state"]
        self.assertTrue(set(states.values()) <= {"undriven", "stopped"}, states)
        page.send({"type": "hold", "press": 1, "camera": 1, "tilt": -1000})
        self.assertIsNotNone(page.wait_for("camera", camera=1, state="moving", moving=True))
        page.send({"type": "release", "press": 1})
        self.assertIsNotNone(page.wait_for("stopTaken", press=1))
        self.assertIsNotNone(page.wait_for("camera", camera=1, state="stopped", moving=False))
        status, data = self.host.call("GET", "/api/page")
        self.assertEqual(data["pages"]["max"], 16)
        self.assertGreaterEqual(data["pages"]["open"], 1)


class HostOptions(unittest.TestCase):
    def test_the_url_file_is_made_new_and_only_its_user_reads_it(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "panel-url")
        host = PanelHost(HOST_PATH, extra=["--url-file", path])
        try:
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            with open(path) as written:
                self.assertEqual(written.read(), host.url + "\n")
        finally:
            host.close()
        existing = os.path.join(folder, "existing")
        with open(existing, "w") as other:
            other.write("kept\n")
        os.symlink(os.path.join(folder, "elsewhere"), os.path.join(folder, "link"))
        for name in ["existing", "link", "panel-url"]:
            with self.subTest(name):
                run = subprocess.run([HOST_PATH, "--url-file", os.path.join(folder, name), "--serve", "127.0.0.1:0"],
                                     capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(b"--url-file", run.stderr)
        with open(existing) as other:
            self.assertEqual(other.read(), "kept\n")
        self.assertFalse(os.path.exists(os.path.join(folder, "elsewhere")), "the link was followed")

    def test_max_speed_caps_move_and_every_page(self):
        run = subprocess.run([HOST_PATH, "--max-speed", "50", "move 8000 -4000 0", "move 4000 -2000 0"],
                             capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [line for line in run.stdout.decode().splitlines() if line.startswith("FF")]
        self.assertEqual(len(lines), 3, lines)  # two moves and the stop at the end
        self.assertEqual(lines[0][:20], lines[1][:20], "move 8000 went faster than 50 %")
        host = PanelHost(HOST_PATH, extra=["--max-speed", "50"])
        try:
            page = PanelSocket(host.port, host.token)
            self.addCleanup(page.close)
            welcome = page.wait_for("welcome")
            self.assertEqual((welcome["page"]["maxSpeed"], welcome["page"]["speedLimit"]), (50, 50))
            page.send({"type": "speedLimit", "value": 60, "id": 1})
            self.assertFalse(page.wait_for("result", id=1)["ok"])
            host.read_far_end(0.1)
            page.send({"type": "hold", "press": 1, "camera": 0, "pan": 8000})
            seen = frames(host.read_far_end(0.3))
            page.send({"type": "release", "press": 1})
            self.assertEqual(len(seen), 1)
            prompt_pan = bytes.fromhex(lines[0][:20])[4]
            self.assertEqual(seen[0][4], prompt_pan, "the page's full deflection is not the capped speed")
        finally:
            host.close()


class Ending(unittest.TestCase):
    def held_page(self, host, button=False):
        page = PanelSocket(host.port, host.token)
        self.addCleanup(page.close)
        self.assertIsNotNone(page.wait_for("welcome"))
        if button:
            page.send({"type": "button", "press": 2, "camera": 0, "button": "AUX1", "pressed": True})
            self.assertIsNotNone(page.wait_for("camera", aux=["AUX1"]))
        page.send({"type": "hold", "press": 1, "camera": 0, "zoom": 1})
        self.assertIsNotNone(page.wait_for("camera", moving=True))
        return page

    def test_the_hosts_exit_reaches_the_page_and_stops_the_camera(self):
        host = PanelHost(HOST_PATH)
        try:
            page = self.held_page(host, button=True)
            host.proc.send_signal(signal.SIGINT)
            # The stop goes out first, and the page sees it taken before the end.
            self.assertIsNotNone(page.wait_for("camera", 3.0, camera=0, state="stopped"), "the stop was not shown")
            ending = page.wait_for("ending", 3.0)
            self.assertIsNotNone(ending, "the page was not told")
            self.assertTrue(ending["text"])
            self.assertIsNone(page.receive(2.0))
            self.assertTrue(page.closed)
        finally:
            host.close()
        # After the zoom: its stop and the release of the AUX output held.
        sent = frames(host.received)
        after = sent[sent.index(bytes.fromhex("FF 01 00 20 00 00 21")) + 1:]
        self.assertEqual(sorted(after), sorted([STOP_AT_1, bytes.fromhex("FF 01 00 0B 00 01 0D")]),
                         [f.hex() for f in sent])


class SlowPage(unittest.TestCase):
    """A page that stops reading (a laptop asleep, a stuck tab) while another
    page drives: the server keeps what it owes that page bounded and drops
    it, and the operator's pages and the camera go on meanwhile."""

    def test_a_page_that_stops_reading_is_dropped_and_holds_up_nobody(self):
        # Simulated cameras: the frames go as fast as the panel makes them.
        host = PanelHost(HOST_PATH, with_line=False, extra=["--address", "1,2"])
        self.addCleanup(host.close)
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(("127.0.0.1", host.port))
        stuck_page = PanelSocket(host.port, host.token, sock=stuck)
        self.addCleanup(stuck_page.close)
        self.assertIsNotNone(stuck_page.wait_for("welcome"))  # then it reads no more
        driver = PanelSocket(host.port, host.token)
        operator = PanelSocket(host.port, host.token)
        for page in (driver, operator):
            self.addCleanup(page.close)
            self.assertIsNotNone(page.wait_for("welcome"))
        self.assertEqual(host.call("GET", "/api/page")[1]["pages"]["open"], 3)

        traces, rtts, ending = [], [], threading.Event()

        def read_driver():
            while not ending.is_set():
                event = driver.receive(0.1)
                if event and event.get("type") == "trace":
                    traces.append(time.monotonic())

        def ping():
            number = 0
            while not ending.is_set():
                number += 1
                started = time.monotonic()
                operator.send({"type": "ping", "id": number})
                if operator.wait_for("pong", 5.0, id=number) is not None:
                    rtts.append(time.monotonic() - started)
                time.sleep(0.05)

        threads = [threading.Thread(target=read_driver), threading.Thread(target=ping)]
        for thread in threads:
            thread.start()
        dropped = None
        try:
            started = time.monotonic()
            i = 0
            # Camera 2 pans to and fro; camera 1 is readdressed to and fro,
            # which sends every page the page data again.
            # The pages that read keep up with it.
            # At a pace the reading pages keep up with on a loaded machine.
            while time.monotonic() - started < 14 and dropped is None:
                for _ in range(10):
                    i += 1
                    driver.send({"type": "hold", "press": 1, "camera": 1, "pan": 2000 + (i % 7) * 800})
                    driver.send({"type": "parameter", "camera": 0, "name": "address", "value": str(1 + 2 * (i % 2))})
                time.sleep(0.03)
                if host.call("GET", "/api/page")[1]["pages"]["open"] == 2:
                    dropped = time.monotonic() - started
        finally:
            ending.set()
            for thread in threads:
                thread.join()
        # Well within the socket's idle timeout (20 s), which would drop it too.
        self.assertIsNotNone(dropped, "the page that stopped reading was never dropped")
        self.assertFalse(driver.closed or operator.closed, "a page that reads was dropped")
        # The operator's page was answered at once throughout, and the
        # driving page's frames kept coming up to the end.
        self.assertTrue(rtts)
        self.assertLess(max(rtts), 1.0, rtts)
        self.assertGreater(traces[-1], started + dropped - 0.5)
        # What reached the page that stopped reading is bounded too: its
        # socket ends after what the server queued for it.
        got = 0
        stuck.settimeout(5)
        try:
            while chunk := stuck.recv(65536):
                got += len(chunk)
        except (ConnectionResetError, socket.timeout):
            pass
        self.assertLess(got, 8 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
