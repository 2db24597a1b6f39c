"""The Windows zelvo-host.exe under Wine serves the panel on loopback: the
page, one action and a held press over the page's socket answer as on
Linux."""

import http.client
import json
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]
PREFIX = os.environ["ZELVO_WINEPREFIX"]


class UnderWine(unittest.TestCase):
    def test_the_page_and_one_action(self):
        environment = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # Wine's helpers keep standard error open: a file, not a pipe.
        with tempfile.TemporaryFile() as err:
            host = subprocess.Popen(["wine", HOST_PATH, "--serve", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                    stderr=err, stdin=subprocess.DEVNULL, env=environment)
            try:
                url = b""
                deadline = time.monotonic() + 60
                while b"\n" not in url and time.monotonic() < deadline:
                    if select.select([host.stdout], [], [], 0.2)[0]:
                        chunk = os.read(host.stdout.fileno(), 4096)
                        if not chunk:
                            break
                        url += chunk
                err.seek(0)
                match = re.search(rb"panel: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})", url)
                self.assertIsNotNone(match, url + err.read())
                port, token = int(match.group(1)), match.group(2).decode()

                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                connection.request("GET", "/")
                page = connection.getresponse()
                self.assertEqual(page.status, 200)
                self.assertIn(b"<!DOCTYPE html>", page.read())
                bearer = {"Authorization": "Bearer " + token}

                connection.request("POST", "/api/action",
                                   json.dumps({"type": "preset", "camera": 0, "action": "goto", "number": 5}),
                                   {"Content-Type": "application/json", **bearer})
                reply = connection.getresponse()
                self.assertEqual(reply.status, 200)
                self.assertEqual(json.loads(reply.read())["frames"],
                                 [{"bytes": "FF 01 00 07 00 05 0D", "meaning": "address 1: go to preset 5"}])

                connection.request("GET", "/api/action", headers=bearer)
                self.assertEqual(connection.getresponse().status, 405)

                socket_ = PanelSocket(port, token, timeout=10)
                self.assertIsNotNone(socket_.wait_for("welcome", 10))
                socket_.send({"type": "hold", "press": 1, "camera": 0, "pan": 2000})
                # The trace so far comes first: the recall, then the pan.
                self.assertEqual(socket_.wait_for("trace", 5)["bytes"], "FF 01 00 07 00 05 0D")
                self.assertEqual(socket_.wait_for("trace", 5)["bytes"][:11], "FF 01 00 02")
                ended = socket_.wait_for("holdEnded", 5)
                self.assertEqual(ended["reason"], "timeout")
                socket_.close()
                connection.close()
            finally:
                host.terminate()
                try:
                    host.wait(10)
                except subprocess.TimeoutExpired:
                    host.kill()
                    host.wait()
                host.stdout.close()
                subprocess.run(["wineserver", "-w"], env=environment, timeout=30, check=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
