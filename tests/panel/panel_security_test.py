"""The panel's server as an attacker and a careless client meet it: every
refused request gets a 4xx JSON answer and sends nothing to the line; holds
end by themselves."""

import http.client
import json
import os
import socket
import sys
import threading
import time
import unittest

from panel_harness import PanelHost, STOP_AT_1, frames

HOST_PATH = os.environ["ZELVO_HOST_PATH"]


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = PanelHost(HOST_PATH)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def request(self, method, path, body=None, headers=None, cookie=True, host_header=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.host.port, timeout=5)
        sent = {}
        if host_header is not None:
            connection.putrequest(method, path, skip_host=True)
            for value in host_header if isinstance(host_header, list) else [host_header]:
                connection.putheader("Host", value)
        else:
            connection.putrequest(method, path)
        if cookie:
            sent["Cookie"] = f"zelvo_panel_{self.host.port}={self.host.token}"
        sent.update(headers or {})
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            sent.setdefault("Content-Type", "application/json")
            sent["Content-Length"] = str(len(data))
        for name, value in sent.items():
            for each in value if isinstance(value, list) else [value]:
                connection.putheader(name, each)
        connection.endheaders(data)
        response = connection.getresponse()
        payload = response.read()
        connection.close()
        return response, payload

    def action(self, body, **options):
        return self.request("POST", "/api/action", body if isinstance(body, (str, bytes)) else json.dumps(body),
                            **options)

    def assertRefusedAndSilent(self, response, payload, status):
        self.assertEqual(response.status, status, payload)
        self.assertIn("error", json.loads(payload))
        self.assertEqual(self.host.read_far_end(0.1), b"", "a refused request reached the line")

    def test_the_token_is_required(self):
        self.host.read_far_end(0.05)
        goto = {"action": "preset", "op": "goto", "number": 1}
        cases = [
            ("no token", dict(cookie=False), 401),
            ("wrong token in the cookie",
             dict(cookie=False, headers={"Cookie": f"zelvo_panel_{self.host.port}=" + "0" * 64}), 403),
        ]
        for name, options, status in cases:
            with self.subTest(name):
                self.assertRefusedAndSilent(*self.action(goto, **options), status)
        with self.subTest("wrong token in the URL"):
            response, payload = self.request("GET", "/?token=" + "1" * 64, cookie=False)
            self.assertEqual(response.status, 403)
            self.assertIsNone(response.getheader("Set-Cookie"))
        with self.subTest("the page without a token"):
            response, _ = self.request("GET", "/", cookie=False)
            self.assertEqual(response.status, 401)

    def test_the_right_token_sets_a_strict_cookie(self):
        response, payload = self.request("GET", "/?token=" + self.host.token, cookie=False)
        self.assertEqual(response.status, 200)
        self.assertIn(b"<!DOCTYPE html>", payload)
        cookie = response.getheader("Set-Cookie")
        self.assertIn(f"zelvo_panel_{self.host.port}={self.host.token}", cookie)
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)

    def test_foreign_host_and_origin_are_refused(self):
        self.host.read_far_end(0.05)
        goto = {"action": "preset", "op": "goto", "number": 1}
        own = f"127.0.0.1:{self.host.port}"
        cases = [
            ("a rebound name", dict(host_header=f"attacker.example:{self.host.port}")),
            ("localhost", dict(host_header=f"localhost:{self.host.port}")),
            ("another port", dict(host_header="127.0.0.1:1")),
            ("no port", dict(host_header="127.0.0.1")),
            ("empty", dict(host_header="")),
            ("another site", dict(headers={"Origin": "http://attacker.example"})),
            ("same host, other port", dict(headers={"Origin": "http://127.0.0.1:1"})),
            ("opaque origin", dict(headers={"Origin": "null"})),
            ("https", dict(headers={"Origin": "https://" + own})),
        ]
        for name, options in cases:
            with self.subTest(name):
                self.assertRefusedAndSilent(*self.action(goto, **options), 403)
        # Two headers where one is expected: whichever the server read, the
        # other one may be the attacker's.
        twice = [
            ("Host twice, own first", dict(host_header=[own, f"attacker.example:{self.host.port}"])),
            ("Host twice, own last", dict(host_header=[f"attacker.example:{self.host.port}", own])),
            ("Origin twice, own first", dict(headers={"Origin": ["http://" + own, "http://attacker.example"]})),
            ("Origin twice, own last", dict(headers={"Origin": ["http://attacker.example", "http://" + own]})),
        ]
        for name, options in twice:
            with self.subTest(name):
                self.assertRefusedAndSilent(*self.action(goto, **options), 400)
        with self.subTest("own origin"):
            response, payload = self.action(goto, headers={"Origin": "http://" + own})
            self.assertEqual(response.status, 200, payload)
            self.assertEqual(self.host.read_far_end(0.2), bytes.fromhex("FF 01 00 07 00 01 09"))

    def test_methods_paths_and_bodies(self):
        self.host.read_far_end(0.05)
        cases = [
            ("GET to the action", ("GET", "/api/action", None, None), 405),
            ("POST to the page", ("POST", "/", "{}", None), 405),
            ("unknown path", ("GET", "/etc/passwd", None, None), 404),
            ("path outside", ("GET", "/../panel.js", None, None), 404),
            ("form body", ("POST", "/api/action", "action=preset",
                           {"Content-Type": "application/x-www-form-urlencoded"}), 415),
            ("no content type", ("POST", "/api/action", '{"action":"release"}', {"Content-Type": ""}), 415),
            ("oversized", ("POST", "/api/action", '{"action":"release","pad":"' + "x" * 4000 + '"}', None), 413),
        ]
        for name, (method, path, body, headers), status in cases:
            with self.subTest(name):
                self.assertRefusedAndSilent(*self.request(method, path, body, headers), status)

    def test_every_field_is_checked(self):
        self.host.read_far_end(0.05)
        bodies = [
            "not json",
            "{\"action\":\"preset\"",
            "[1,2]",
            '"preset"',
            {},
            {"action": "teleport"},
            {"action": "hold", "control": "laser", "value": 1},
            {"action": "hold", "control": "pad", "pan": 100},
            {"action": "hold", "control": "pad", "pan": 2147483648, "tilt": 0},
            {"action": "hold", "control": "pad", "pan": -2147483649, "tilt": 0},
            {"action": "hold", "control": "pad", "pan": 18446744073709551616, "tilt": 0},
            {"action": "hold", "control": "pad", "pan": 1.5, "tilt": 0},
            {"action": "hold", "control": "pad", "pan": "100", "tilt": 0},
            {"action": "hold", "control": "pad", "pan": True, "tilt": 0},
            {"action": "hold", "control": "pad", "pan": 100, "tilt": 0, "zoom": 1},
            {"action": "hold", "control": "zoom", "value": 1e40},
            {"action": "preset", "op": "goto", "number": 4294967301},
            {"action": "preset", "op": "delete", "number": 1},
            {"action": "preset", "op": "goto", "number": None},
            {"action": "button", "id": "AUX5", "value": "press"},
            {"action": "button", "id": "AUX1", "value": "toggle"},
            {"action": "parameter", "name": "speed", "value": 1},
            {"action": "parameter", "name": "address", "value": "12"},
            {"action": "parameter", "name": "address", "value": 99999999999},
            {"action": "release", "camera": 1},
            {"action": "release", "camera": -1},
            {"action": "stopAll", "camera": 0},
            {"action": "release", "extra": 1},
            # A key given twice: each reader may take another one.
            '{"action":"preset","op":"goto","number":1,"number":2}',
            '{"action":"stopAll","action":"preset","op":"goto","number":3}',
        ]
        for body in bodies:
            with self.subTest(body=body):
                response, payload = self.action(body)
                self.assertRefusedAndSilent(response, payload, 400)

    def test_the_largest_32_bit_numbers_still_pass(self):
        self.host.read_far_end(0.05)
        response, payload = self.action({"action": "preset", "op": "goto", "number": 2147483647})
        self.assertEqual(response.status, 200, payload)
        self.assertEqual(json.loads(payload)["result"], -2)
        self.assertEqual(self.host.read_far_end(0.1), b"")

    def test_a_hold_without_repeats_stops_after_half_a_second(self):
        self.host.read_far_end(0.05)
        started = time.monotonic()
        response, _ = self.action({"action": "hold", "control": "pad", "pan": 3000, "tilt": 0})
        self.assertEqual(response.status, 200)
        took = self.host.wait_for(STOP_AT_1, 2.0)
        self.assertIsNotNone(took, "the camera kept moving")
        self.assertGreater(time.monotonic() - started, 0.45)
        self.assertLess(time.monotonic() - started, 1.0)
        # A late repeat of the same hold does not start the camera again.
        self.action({"action": "hold", "control": "pad", "pan": 3000, "tilt": 0})
        self.assertEqual(self.host.read_far_end(0.2), b"")
        self.action({"action": "release"})

    def test_a_dropped_event_stream_stops_the_camera(self):
        stream = socket.create_connection(("127.0.0.1", self.host.port), timeout=5)
        stream.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{self.host.port}\r\n"
                        f"Cookie: zelvo_panel_{self.host.port}={self.host.token}\r\n\r\n").encode())
        self.assertIn(b"text/event-stream", stream.recv(4096))
        repeating = threading.Event()
        repeating.set()

        def repeat():
            while repeating.is_set():
                self.action({"action": "hold", "control": "pad", "pan": 0, "tilt": 2000})
                time.sleep(0.1)

        repeater = threading.Thread(target=repeat)
        repeater.start()
        try:
            time.sleep(0.3)
            self.host.read_far_end(0.05)
            stream.close()
            self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 0.9), "the camera kept moving")
        finally:
            repeating.clear()
            repeater.join()
            self.action({"action": "release"})


class Exit(unittest.TestCase):
    def test_ctrl_c_while_held_stops_the_camera(self):
        host = PanelHost(HOST_PATH)
        try:
            connection = http.client.HTTPConnection("127.0.0.1", host.port, timeout=5)
            body = json.dumps({"action": "hold", "control": "zoom", "value": 1})
            connection.request("POST", "/api/action", body, {
                "Content-Type": "application/json", "Cookie": f"zelvo_panel_{host.port}={host.token}"})
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        finally:
            host.close()
        sent = frames(host.received)
        self.assertEqual(sent[-1], STOP_AT_1, [f.hex() for f in sent])
        self.assertEqual(sent[0][3], 0x20)  # zoom tele


if __name__ == "__main__":
    unittest.main(verbosity=2)
