"""Several cameras behind one panel (zelvo-host --address 1,2 --serve), and
the panel's end when its line fails: judged by the bytes at the far end of
a pseudo-terminal and by what the server answers."""

import json
import os
import re
import signal
import socket
import time
import unittest

from panel_harness import STOP_AT_1, STOP_AT_2, PanelHost, frames

HOST_PATH = os.environ["ZELVO_HOST_PATH"]


def frame(address, command1, command2, data1, data2):
    body = [address, command1, command2, data1, data2]
    return bytes([0xFF, *body, sum(body) % 256])


class EventStream:
    """The page's event stream read as a page does, without a browser."""

    def __init__(self, host):
        self.socket = socket.create_connection(("127.0.0.1", host.port), timeout=5)
        self.socket.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\n"
                             f"Cookie: zelvo_panel_{host.port}={host.token}\r\n\r\n").encode())
        self.buffer = b""

    def next_matching(self, wanted, seconds=3.0):
        """The first event for which wanted(event) holds, or None within seconds."""
        deadline = time.monotonic() + seconds
        while True:
            while (match := re.search(rb"data: (\{.*?\})\n\n", self.buffer)) is not None:
                self.buffer = self.buffer[match.end():]
                event = json.loads(match.group(1))
                if wanted(event):
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.socket.settimeout(left)
            try:
                chunk = self.socket.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk

    def close(self):
        self.socket.close()


class SeveralCamerasOnALine(unittest.TestCase):
    def setUp(self):
        self.host = PanelHost(HOST_PATH, extra=["--address", "1,2"])
        self.addCleanup(self.host.close)

    def labels(self):
        status, page = self.host.call("GET", "/api/page")
        self.assertEqual(status, 200, page)
        return [each["label"] for each in page["cameras"]]

    def test_the_page_offers_one_camera_per_address(self):
        self.assertEqual(self.labels(), ["camera 1 (address 1)", "camera 2 (address 2)"])
        status, answer = self.host.action({"action": "release", "camera": 2})
        self.assertEqual(status, 400, answer)

    def test_each_camera_gets_its_own_address(self):
        self.host.read_far_end(0.05)
        cases = [
            (1, {"action": "preset", "op": "goto", "number": 4}, frame(2, 0, 0x07, 0, 4)),
            (0, {"action": "preset", "op": "set", "number": 9}, frame(1, 0, 0x03, 0, 9)),
            (1, {"action": "button", "id": "AUX2", "value": "press"}, frame(2, 0, 0x09, 0, 2)),
        ]
        for camera, body, expected in cases:
            with self.subTest(camera=camera, body=body):
                status, answer = self.host.action({**body, "camera": camera})
                self.assertEqual(status, 200, answer)
                self.assertEqual(self.host.read_far_end(0.2), expected)

    def test_a_new_address_stops_the_camera_at_its_old_one(self):
        self.host.action({"action": "hold", "camera": 1, "control": "pad", "pan": 3000, "tilt": 0})
        self.assertEqual(len(frames(self.host.read_far_end(0.2))), 1)
        status, answer = self.host.action({"action": "parameter", "camera": 1, "name": "address", "value": 5})
        self.assertEqual(status, 200, answer)
        self.assertEqual(frames(self.host.read_far_end(0.2)), [STOP_AT_2])
        self.host.action({"action": "preset", "op": "goto", "number": 1, "camera": 1})
        self.assertEqual(self.host.read_far_end(0.2), frame(5, 0, 0x07, 0, 1))
        self.assertEqual(self.labels(), ["camera 1 (address 1)", "camera 2 (address 5)"])

    def test_the_end_stops_every_camera_that_moves(self):
        self.host.read_far_end(0.05)
        self.host.action({"action": "hold", "camera": 0, "control": "zoom", "value": 1})
        self.host.action({"action": "hold", "camera": 1, "control": "pad", "pan": 0, "tilt": -2000})
        moving = frames(self.host.read_far_end(0.1))
        self.assertEqual([each[1] for each in moving], [1, 2])
        self.host.close()
        stops = frames(self.host.received)[len(moving):]
        self.assertCountEqual(stops, [STOP_AT_1, STOP_AT_2])


class SeveralSimulatedCameras(unittest.TestCase):
    def test_each_camera_has_its_own_simulated_state(self):
        host = PanelHost(HOST_PATH, with_line=False, extra=["--address", "1,2"])
        self.addCleanup(host.close)
        status, page = host.call("GET", "/api/page")
        self.assertEqual(status, 200, page)
        self.assertEqual([each["simulated"] for each in page["cameras"]], [True, True])
        stream = EventStream(host)
        self.addCleanup(stream.close)
        self.assertIsNotNone(stream.next_matching(lambda event: event["type"] == "state" and event["camera"] == 1))
        host.action({"action": "preset", "op": "set", "number": 7, "camera": 1})
        state = stream.next_matching(lambda event: event["type"] == "state" and event["camera"] == 1)
        self.assertIsNotNone(state, "no state came for camera 2")
        self.assertEqual(state["state"]["presets"], [7])
        host.action({"action": "preset", "op": "set", "number": 3, "camera": 0})
        state = stream.next_matching(lambda event: event["type"] == "state" and event["camera"] == 0)
        self.assertIsNotNone(state, "no state came for camera 1")
        self.assertEqual(state["state"]["presets"], [3])


class LineFailure(unittest.TestCase):
    def test_a_hang_up_ends_the_panel_with_its_own_status(self):
        # Idle, only watching the line shows the hang-up; moving, the next
        # frame (the stop when the hold's repeats end) fails as well.
        for moving in (False, True):
            with self.subTest(moving=moving):
                host = PanelHost(HOST_PATH, extra=["--address", "1,2"])
                self.addCleanup(host.close)
                if moving:
                    host.action({"action": "hold", "camera": 1, "control": "pad", "pan": 3000, "tilt": 0})
                    self.assertEqual(len(frames(host.read_far_end(0.2))), 1)
                host.hang_up()
                try:
                    status = host.proc.wait(5)
                except Exception:
                    host.proc.send_signal(signal.SIGKILL)
                    raise
                message = host.stderr()
                self.assertEqual(status, 3, message)
                self.assertIn("the line failed (the line " + host.device + " is lost: it hung up", message)


if __name__ == "__main__":
    unittest.main(verbosity=2)
