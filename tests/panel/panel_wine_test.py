"""The Windows zelvo-host.exe under Wine serves the panel on loopback: the
page and one action answer as on Linux."""

import http.client
import json
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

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
                match = re.search(rb"panel: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", url)
                self.assertIsNotNone(match, url + err.read())
                port, token = int(match.group(1)), match.group(2).decode()

                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                connection.request("GET", "/?token=" + token)
                page = connection.getresponse()
                self.assertEqual(page.status, 200)
                self.assertIn(b"<!DOCTYPE html>", page.read())
                cookie = page.getheader("Set-Cookie").split(";")[0]

                connection.request("POST", "/api/action", json.dumps({"action": "preset", "op": "goto", "number": 5}),
                                   {"Content-Type": "application/json", "Cookie": cookie})
                reply = connection.getresponse()
                self.assertEqual(reply.status, 200)
                self.assertEqual(json.loads(reply.read())["frames"],
                                 [{"bytes": "FF 01 00 07 00 05 0D", "meaning": "address 1: go to preset 5"}])

                connection.request("GET", "/api/action", headers={"Cookie": cookie})
                self.assertEqual(connection.getresponse().status, 405)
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
