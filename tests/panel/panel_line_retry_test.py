"""The panel's line lost and found again, as a plain WebSocket client and the
far end of the line see it: the panel is given a symlink to a
pseudo-terminal; the test hangs up that terminal, removes the link while the
panel retries, then points it at a new pseudo-terminal. The page is told the
line is down, then sees the stops go out on the new line before the line is
up; no press held across the loss moves a camera again; Ctrl-C while the
line is down ends the panel at once. A device server that takes the
connection and closes it at once is tried again less and less often, and
the pages keep saying the line is down."""

import os
import signal
import socket
import tempfile
import threading
import time
import tty
import unittest

from panel_harness import STOP_AT_1, PanelHost, frames
from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]
RIGHT_AT_1 = bytes.fromhex("FF 01 00 02")  # the start of a pan-right frame at address 1
MOTION_BIT = 0x7E  # the second command byte's drive bits


def open_pty():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave


def events_until(page, kind, seconds, **fields):
    """Every event up to and with the first of type kind (and fields); the last is None when none came."""
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        event = page.receive(max(0.01, deadline - time.monotonic()))
        if event is None:
            if page.closed:
                break
            continue
        seen.append(event)
        if event.get("type") == kind and all(event.get(k) == v for k, v in fields.items()):
            return seen
    seen.append(None)
    return seen


class LinkedLine:
    """The panel on a pseudo-terminal behind a link, with a page open."""
    extra = []

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.link = os.path.join(self.folder.name, "camera-line")
        master, slave = open_pty()
        os.symlink(os.ttyname(slave), self.link)
        self.host = PanelHost(HOST_PATH, with_line=False, extra=["--port", self.link, "--address", "1,2"] + self.extra)
        self.host.master, self.host.slave = master, slave
        self.page = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(self.page.close)
        self.assertIsNotNone(self.page.wait_for("welcome"))

    def tearDown(self):
        self.host.close()

    def hold(self, press, camera):
        self.page.send({"type": "hold", "press": press, "camera": camera, "pan": 3000, "tilt": 0})

    def lose_line(self):
        """Camera 1 panning right as the line is pulled; the page told it is down."""
        self.hold(1, 0)
        self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 3.0), "the hold did not reach the line")
        self.assertIsNotNone(self.page.wait_for("camera", 3.0, camera=0, state="moving"))
        os.unlink(self.link)
        self.host.hang_up()
        os.close(self.host.slave)
        self.host.slave = None
        seen = events_until(self.page, "line", 3.0, state="down")
        self.assertIsNotNone(seen[-1], f"the page was not told the line is down: {seen}")
        self.assertEqual(seen[-1]["text"], "line down, retrying")
        ended = [e for e in seen if e and e.get("type") == "holdEnded"]
        self.assertEqual([(e["press"], e["reason"]) for e in ended], [(1, "lineDown")], seen)
        states = [e["state"] for e in seen if e and e.get("type") == "camera" and e["camera"] == 0]
        self.assertEqual(states[-1:], ["unknown"], seen)

    def bring_line_back(self):
        master, slave = open_pty()
        self.host.master, self.host.slave = master, slave
        self.host.received = b""  # what the new line's far end gets
        os.symlink(os.ttyname(slave), self.link + ".new")
        os.replace(self.link + ".new", self.link)


class LineRetry(LinkedLine, unittest.TestCase):
    def test_the_stops_go_out_first_once_the_line_is_back(self):
        self.lose_line()
        # The page keeps repeating the press that was live, and makes a new
        # one while the line is down: neither may move a camera later.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.hold(1, 0)
            self.hold(2, 1)
            time.sleep(0.1)
        self.assertIn("trying it again", self.host.stderr())
        self.bring_line_back()
        seen = []
        back = None
        deadline = time.monotonic() + 5.0
        while back is None and time.monotonic() < deadline:
            self.hold(1, 0)
            self.hold(2, 1)
            event = self.page.receive(0.1)
            if event is not None:
                seen.append(event)
                if event.get("type") == "line" and event.get("state") == "up":
                    back = event
        self.assertIsNotNone(back, f"the line was not told up: {seen}")
        self.assertTrue(back["text"])
        # The stop was shown taken before the line was up, to the page
        # whose press the loss ended too.
        states = [e["state"] for e in seen if e.get("type") == "camera" and e["camera"] == 0]
        self.assertIn("stopped", states, seen)
        taken = [e for e in seen if e.get("type") == "stopTaken"]
        self.assertEqual([(e["press"], e["camera"]) for e in taken], [(1, 0)], seen)
        self.assertGreater(taken[0]["ms"], 1000)  # from the loss: the line was down meanwhile
        # The press made while the line was down is ended as it comes back.
        ended = [e for e in seen if e.get("type") == "holdEnded" and e["press"] == 2]
        self.assertEqual([e["reason"] for e in ended], ["lineDown"], seen)
        # Both presses keep repeating: nothing but the stop reaches the new line.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.hold(1, 0)
            self.hold(2, 1)
            self.host.read_far_end(0.1)
        sent = frames(self.host.received)
        self.assertGreater(len(sent), 0, "no stop went out on the new line")
        self.assertEqual(sent[0], STOP_AT_1, [f.hex() for f in sent])
        moving = [f for f in sent if f[3] & MOTION_BIT or f[4] or f[5]]
        self.assertEqual(moving, [], f"a press held across the loss moved a camera: {[f.hex() for f in sent]}")
        # A new press works again.
        self.hold(3, 0)
        self.assertIsNotNone(self.host.wait_for(RIGHT_AT_1, 3.0), "a new press did not move the camera")
        self.page.send({"type": "release", "press": 3})
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 3.0))
        self.assertEqual(self.host.close(), 130)  # Ctrl-C's own: the line is fine again

    def test_a_request_while_the_line_is_down_is_answered_that_it_did_not_go_out(self):
        self.lose_line()
        down = "The line is down and being tried again: not every frame went out."
        cases = [
            ("http", {"type": "preset", "camera": 0, "action": "goto", "number": 2}),
            ("http", {"type": "stopAll"}),
            ("http", {"type": "parameter", "camera": 1, "name": "address", "value": "2"}),
            ("socket", {"type": "preset", "camera": 1, "action": "set", "number": 3}),
            ("socket", {"type": "stopAll"}),
        ]
        for way, message in cases:
            with self.subTest(way=way, message=message):
                if way == "http":
                    status, answer = self.host.action(message)
                    self.assertEqual(status, 200, answer)
                else:
                    self.page.send({"id": "asked", **message})
                    answer = self.page.wait_for("result", 3.0, id="asked")
                    self.assertIsNotNone(answer)
                self.assertFalse(answer["ok"], answer)
                self.assertEqual(answer["message"], down)

    def test_ctrl_c_while_retrying_ends_at_once(self):
        self.lose_line()
        time.sleep(0.7)  # a few tries
        started = time.monotonic()
        self.host.proc.send_signal(signal.SIGINT)
        # The page reads on, as a browser does, and is told the end.
        seen = events_until(self.page, "ending", 3.0)
        self.assertIsNotNone(seen[-1], seen)
        self.assertIsNone(self.page.receive(2.0))
        self.page.close()  # as a browser does once the server closed
        status = self.host.proc.wait(5)
        took = time.monotonic() - started
        self.assertEqual(status, 3)
        # The retry ends within 100 ms; the rest is the process ending, with
        # room for a loaded machine.
        self.assertLess(took, 1.0)
        self.assertIn("camera 1 (address 1) may be moving", self.host.stderr())
        self.assertNotIn("camera 2 (address 2) may be moving", self.host.stderr())


class GivenRetryTime(LinkedLine, unittest.TestCase):
    """--reconnect SECONDS with --serve: the same time as for a session; once
    it ran out the panel serves on with the line lost until Ctrl-C."""
    extra = ["--reconnect", "1"]

    def test_the_panel_serves_on_once_the_time_ran_out(self):
        self.lose_line()
        lost = time.monotonic()
        seen = events_until(self.page, "line", 4.0, state="down", text="line lost, not retrying")
        self.assertIsNotNone(seen[-1], f"the page was not told the retry is over: {seen}")
        self.assertGreater(time.monotonic() - lost, 0.8)
        # Standard error has a writer of its own: its words may follow the page's.
        deadline = time.monotonic() + 2.0
        while "serves on" not in self.host.stderr() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn("trying it again for 1 s", self.host.stderr())
        self.assertIn("did not come back within 1 s", self.host.stderr())
        self.assertIn("the panel serves on, Ctrl-C ends", self.host.stderr())
        # No more tries: the line put back is not taken up.
        self.bring_line_back()
        self.assertIsNone(self.host.wait_for(STOP_AT_1, 1.5))
        self.assertIsNone(self.host.proc.poll(), "the panel ended")
        # A page that comes now is told the line is lost too.
        late = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(late.close)
        welcome = late.wait_for("welcome")
        self.assertIsNotNone(welcome)
        self.assertEqual(welcome["page"]["lineState"], {"state": "down", "text": "line lost, not retrying"},
                         welcome)
        self.host.proc.send_signal(signal.SIGINT)
        self.page.close()
        late.close()
        self.assertEqual(self.host.proc.wait(5), 3)
        self.assertIn("camera 1 (address 1) may be moving", self.host.stderr())


class FlakyServer:
    """A device server on loopback: "close" takes each connection and closes
    it at once; "hold" keeps it and reads what comes. Counts the
    connections, with their times, and keeps the bytes."""

    def __init__(self):
        self.mode = "hold"
        self.accepted = []
        self.received = b""
        self.held = None
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.05)
        self.port = self.listener.getsockname()[1]
        self.ending = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.ending.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                self._read_held()
                continue
            with self.lock:
                self.accepted.append(time.monotonic())
                if self.mode == "close":
                    connection.close()
                    continue
                self.drop()
                self.held = connection
                connection.settimeout(0.0)

    def _read_held(self):
        with self.lock:
            if self.held is None:
                return
            try:
                chunk = self.held.recv(4096)
            except BlockingIOError:
                return
            if chunk:
                self.received += chunk
            else:
                self.drop()

    def drop(self):
        """Closes the connection held, as a device server restarting does."""
        if self.held is not None:
            self.held.close()
            self.held = None

    def set_mode(self, mode, drop=False):
        with self.lock:
            self.mode = mode
            if drop:
                self.drop()

    def wait_for(self, wanted, seconds):
        """True once the bytes wanted came on a connection, within seconds."""
        deadline = time.monotonic() + seconds
        while wanted not in self.received and time.monotonic() < deadline:
            time.sleep(0.02)
        return wanted in self.received

    def tries_since(self, since):
        with self.lock:
            return [t for t in self.accepted if t >= since]

    def close(self):
        self.ending.set()
        self.thread.join()
        with self.lock:
            self.drop()
        self.listener.close()


def serve_on_flaky_server(test):
    """A flaky device server and a panel for camera 1 on it, both ended
    when the test is."""
    server = FlakyServer()
    test.addCleanup(server.close)
    host = PanelHost(HOST_PATH, with_line=False,
                     extra=["--port", f"socket://127.0.0.1:{server.port}", "--address", "1"])
    test.addCleanup(host.close)
    return server, host


class FailingAtOnce(unittest.TestCase):
    """A port that opens and fails at once is not a line back."""

    def setUp(self):
        self.server, self.host = serve_on_flaky_server(self)
        self.page = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(self.page.close)
        self.assertIsNotNone(self.page.wait_for("welcome"))

    def line_events(self, seconds):
        seen = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            event = self.page.receive(max(0.01, deadline - time.monotonic()))
            if event is not None:
                seen.append(event)
        return seen

    def test_the_retry_backs_off_and_the_page_keeps_saying_down(self):
        # moving: camera 1 pans as the line is lost, so that a stop is owed.
        for moving in (False, True):
            with self.subTest(moving=moving):
                if moving:
                    self.page.send({"type": "hold", "press": 1, "camera": 0, "pan": 3000, "tilt": 0})
                    self.assertIsNotNone(self.page.wait_for("camera", 3.0, camera=0, state="moving"))
                lost = time.monotonic()
                self.server.set_mode("close", drop=True)
                seen = events_until(self.page, "line", 3.0, state="down")
                self.assertIsNotNone(seen[-1], seen)
                # Over four seconds of a port that takes the connection and
                # drops it: the page is never told the line is up, the
                # camera that moved is still shown as may be moving, and
                # the tries come less and less often (200 ms doubling: at
                # most six, not twenty).
                seen = self.line_events(4.0)
                self.assertEqual([e for e in seen if e["type"] == "line"], [], seen)
                if moving:
                    states = [e["state"] for e in seen if e["type"] == "camera" and e["camera"] == 0]
                    self.assertNotIn("stopped", states, seen)
                tries = self.server.tries_since(lost)
                self.assertGreaterEqual(len(tries), 3, tries)
                self.assertLessEqual(len(tries), 7, [round(t - lost, 2) for t in tries])
                gaps = [later - earlier for earlier, later in zip(tries, tries[1:])]
                self.assertGreater(gaps[-1], 1.0, gaps)
                # Once the port holds, the line is taken up again within the
                # longest pause (3.2 s) and the watch, with room for a loaded machine.
                self.server.set_mode("hold")
                seen = events_until(self.page, "line", 3.2 + 2.0, state="up")
                self.assertIsNotNone(seen[-1], f"the line was not taken up again: {seen}")
                if moving:
                    self.assertTrue(self.server.wait_for(STOP_AT_1, 2.0), self.server.received.hex())
                # Once it has held, the next loss is tried at once again.
                time.sleep(1.5)
                lost = time.monotonic()
                self.server.set_mode("hold", drop=True)
                seen = events_until(self.page, "line", 2.0, state="down")
                self.assertIsNotNone(seen[-1], seen)
                seen = events_until(self.page, "line", 1.5, state="up")
                self.assertIsNotNone(seen[-1], f"a line that had held was not tried again at once: {seen}")
                self.assertLess(time.monotonic() - lost, 1.5)
                time.sleep(1.5)  # held again: the next case starts from the first pause


class StoppedOnceBack(unittest.TestCase):
    """What the page in a browser says of a camera moving as the line was lost."""

    def setUp(self):
        from panel_harness import start_browser
        self.server, self.host = serve_on_flaky_server(self)
        profile = tempfile.TemporaryDirectory()
        self.addCleanup(profile.cleanup)
        self.browser = start_browser(profile.name)
        self.addCleanup(self.browser.quit)
        self.browser.get(self.host.url)
        self.until(lambda: self.says()["link"] == "live")

    def says(self):
        return self.browser.execute_script(
            "const o = {}; for (const id of ['link', 'selected-state', 'hold-state', 'overview'])"
            " { o[id] = document.getElementById(id).textContent; } return o;")

    def until(self, condition, seconds=5.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        self.fail(f"not within {seconds} s: {self.says()}")

    def arrow(self, kind):
        self.browser.execute_cdp_cmd("Input.dispatchKeyEvent", {
            "type": kind, "key": "ArrowRight", "code": "ArrowRight", "windowsVirtualKeyCode": 39,
            "nativeVirtualKeyCode": 39})

    def test_the_page_says_stopped_once_the_stop_was_taken_and_not_before(self):
        self.browser.execute_script("document.getElementById('pad').focus();")
        self.arrow("keyDown")
        self.until(lambda: "moving: pan right" in self.says()["selected-state"])
        self.server.set_mode("close", drop=True)
        self.until(lambda: self.says()["link"] == "line down, retrying")
        self.arrow("keyUp")
        # While the line is down nothing on the page says the camera stopped.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            now = self.says()
            self.assertIn("may be moving", now["selected-state"], now)
            self.assertIn("may be moving", now["hold-state"], now)
            self.assertNotIn("stopped", now["overview"] + now["hold-state"], now)
            time.sleep(0.05)
        self.server.set_mode("hold")
        self.until(lambda: self.says()["link"] == "live", 3.2 + 2.0)
        # Once back, the stop taken: the state and the line under the pad
        # say so, and none says may be moving any more.
        self.until(lambda: "stopped" in self.says()["hold-state"])
        now = self.says()
        self.assertEqual(now["selected-state"], "camera 1 (address 1): stopped")
        self.assertNotIn("may be moving", now["hold-state"] + now["overview"], now)
        self.assertTrue(self.server.wait_for(STOP_AT_1, 2.0), self.server.received.hex())


if __name__ == "__main__":
    unittest.main(verbosity=2)
