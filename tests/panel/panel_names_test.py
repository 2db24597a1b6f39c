"""Names for cameras and presets in one file (zelvo-host --names FILE):
read at the start, edited from pages over their sockets, written whole,
and refused when another page or the disk changed them since they were
read. Judged by the file on disk and the events the pages get."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import jsonschema

from panel_harness import PanelBrowserTest, PanelHost
from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]
SCHEMA = json.loads((pathlib.Path(__file__).parents[2] / "docs" / "names.schema.json").read_text())


class NamesFile(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self.directory.name) / "names.json"
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.close()
        self.directory.cleanup()

    def serve(self, *extra):
        self.host = PanelHost(HOST_PATH, with_line=False, extra=["--address", "1,3", "--names", str(self.path), *extra])
        return self.host

    def page(self):
        socket_ = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(socket_.close)
        welcome = socket_.wait_for("welcome")
        self.assertIsNotNone(welcome)
        return socket_, welcome["page"]

    def edit(self, socket_, message, seconds=2.0):
        """The result of one message; the events that came before it are kept in socket_.events."""
        socket_.send({"id": 7, **message})
        socket_.events = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            event = socket_.receive(max(0.01, deadline - time.monotonic()))
            if event and event.get("type") == "result" and event.get("id") == 7:
                return event
            if event:
                socket_.events.append(event)
        return None

    @staticmethod
    def names_seen(socket_):
        """The last names event among those kept, or the next one."""
        kept = [each for each in getattr(socket_, "events", []) if each["type"] == "names"]
        return kept[-1] if kept else socket_.wait_for("names")

    def on_disk(self):
        text = self.path.read_text()
        jsonschema.validate(json.loads(text), SCHEMA)
        return json.loads(text)

    def test_a_missing_file_is_made_on_the_first_edit_and_every_page_is_told(self):
        self.serve()
        a, page = self.page()
        b, _ = self.page()
        self.assertEqual(page["names"]["file"], True)
        self.assertEqual(page["names"]["limit"], 24)
        self.assertFalse(self.path.exists())
        version = page["names"]["version"]
        answer = self.edit(a, {"type": "cameraName", "version": version, "camera": 1, "name": "Yard"})
        self.assertTrue(answer["ok"], answer)
        answer = self.edit(a, {"type": "presetName", "version": self.names_seen(a)["version"], "camera": 1,
                               "number": 2, "name": "gate"})
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(self.on_disk(), {"cameras": {"3": {"name": "Yard", "presets": {"2": "gate"}}}})
        names = b.wait_for("names", version=str(int(version) + 2))
        self.assertEqual(names["cameras"], [
            {"camera": 0, "name": "", "label": "camera 1 (address 1)", "presets": []},
            {"camera": 1, "name": "Yard", "label": "camera 2 (address 3) Yard",
             "presets": [{"number": 2, "name": "gate"}]}])
        # Only the file and no half-written copy beside it.
        self.assertEqual(os.listdir(self.directory.name), ["names.json"])

    def test_an_edit_from_a_page_that_read_an_older_version_is_refused(self):
        self.serve()
        a, page = self.page()
        b, _ = self.page()
        version = page["names"]["version"]
        self.assertTrue(self.edit(a, {"type": "cameraName", "version": version, "camera": 0, "name": "Gate"})["ok"])
        before = self.path.read_bytes()
        answer = self.edit(b, {"type": "cameraName", "version": version, "camera": 0, "name": "Drive"})
        self.assertFalse(answer["ok"])
        self.assertTrue(answer.get("conflict"), answer)
        self.assertEqual(self.path.read_bytes(), before)
        # With the version the names event gave, the edit goes through.
        fresh = self.names_seen(b)
        self.assertNotEqual(fresh["version"], version)
        answer = self.edit(b, {"type": "cameraName", "version": fresh["version"], "camera": 0, "name": "Drive"})
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(self.on_disk()["cameras"]["1"]["name"], "Drive")

    def test_a_change_on_disk_is_taken_and_the_edit_read_before_it_refused(self):
        self.path.write_text(json.dumps({"cameras": {"1": {"name": "Gate"}}}))
        self.serve()
        a, page = self.page()
        self.assertEqual(page["cameras"][0]["name"], "Gate")
        # Another program rewrites the file while the panel runs.
        self.path.write_text(json.dumps({"cameras": {"1": {"name": "Porch"}, "3": {"name": "Yard"}}}))
        answer = self.edit(a, {"type": "cameraName", "version": page["names"]["version"], "camera": 0, "name": "Shed"})
        self.assertFalse(answer["ok"])
        self.assertTrue(answer.get("conflict"), answer)
        self.assertEqual(json.loads(self.path.read_text())["cameras"]["1"]["name"], "Porch")
        names = self.names_seen(a)
        self.assertIsNotNone(names)
        self.assertEqual([each["name"] for each in names["cameras"]], ["Porch", "Yard"])

    def test_the_name_rules_are_the_files(self):
        self.path.write_text(json.dumps({"cameras": {"1": {"name": "Gate", "presets": {"1": "north"}}}}))
        self.serve()
        a, page = self.page()
        version = page["names"]["version"]
        cases = [
            ("cameraName", 1, None, "GATE", "already the name"),  # another camera's, whatever the case
            ("cameraName", 1, None, "123", "not a number"),
            ("cameraName", 1, None, "Yard ", "begin or end with a space"),  # what the prompt cannot take
            ("presetName", 0, 2, "gate #2", "no '#'"),
            ("cameraName", 1, None, "x" * 25, "at most 24"),
            ("cameraName", 1, None, "tab\there", "control"),
            ("presetName", 0, 2, "North", "already the name"),
        ]
        for kind, camera, number, name, why in cases:
            with self.subTest(name=name):
                message = {"type": kind, "version": version, "camera": camera, "name": name}
                if number:
                    message["number"] = number
                answer = self.edit(a, message)
                self.assertFalse(answer["ok"])
                self.assertIn(why, answer["message"])
        self.assertEqual(json.loads(self.path.read_text()),
                         {"cameras": {"1": {"name": "Gate", "presets": {"1": "north"}}}})
        # The same preset name on another camera is another camera's affair.
        self.assertTrue(self.edit(a, {"type": "presetName", "version": version, "camera": 1, "number": 1,
                                      "name": "NORTH"})["ok"])

    def test_a_readdress_moves_the_cameras_names_and_no_page_sees_it_without_them(self):
        # name: what --name gives camera 2 (address 3); the file names it Yard.
        for name in (None, "Gate"):
            with self.subTest(name=name):
                self.path.write_text(json.dumps({"cameras": {"3": {"name": "Yard", "presets": {"4": "gate"}}}}))
                self.serve(*(["--name", f"3={name}"] if name else []))
                shown = name or "Yard"
                a, _ = self.page()
                answer = self.edit(a, {"type": "parameter", "camera": 1, "name": "address", "value": "9"}, 5.0)
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["address"], 9)
                # Every event that shows the new address shows the name with it.
                camera = [e for e in a.events if e["type"] == "camera" and e["camera"] == 1 and e["address"] == 9]
                self.assertTrue(camera, a.events)
                self.assertEqual({e["name"] for e in camera}, {shown}, a.events)
                labels = [c["label"] for e in a.events if e["type"] in ("names", "welcome")
                          for c in (e["cameras"] if e["type"] == "names" else e["page"]["cameras"])
                          if c.get("camera", c.get("index")) == 1]
                self.assertTrue(labels, a.events)
                self.assertEqual(set(labels), {f"camera 2 (address 9) {shown}"}, a.events)
                # The file's names moved with it, in one rewrite.
                self.assertEqual(self.on_disk(), {"cameras": {"9": {"name": "Yard", "presets": {"4": "gate"}}}})
                self.assertEqual(os.listdir(self.directory.name), ["names.json"])
                self.host.close()
                self.host = None

    def test_name_given_by_option_overrides_the_file(self):
        self.path.write_text(json.dumps({"cameras": {"1": {"name": "Gate"}}}))
        self.serve("--name", "1=Front")
        a, page = self.page()
        self.assertEqual(page["cameras"][0]["name"], "Front")
        answer = self.edit(a, {"type": "cameraName", "version": page["names"]["version"], "camera": 0, "name": "Back"})
        self.assertFalse(answer["ok"])
        self.assertIn("--name", answer["message"])

    def test_a_reader_never_sees_half_a_file(self):
        self.serve()
        a, page = self.page()
        version = int(page["names"]["version"])
        seen, stop = [], threading.Event()

        def read():
            while not stop.is_set():
                try:
                    seen.append(self.path.read_text())
                except FileNotFoundError:
                    pass

        reader = threading.Thread(target=read)
        reader.start()
        try:
            for i in range(20):
                answer = self.edit(a, {"type": "presetName", "version": str(version), "camera": 0, "number": 1 + i,
                                       "name": f"preset {i} " + "x" * 12})
                self.assertTrue(answer["ok"], answer)
                version += 1
        finally:
            stop.set()
            reader.join()
        self.assertTrue(seen)
        validator = jsonschema.Draft202012Validator(SCHEMA)
        for text in set(seen):
            validator.validate(json.loads(text))


BROWSER_NAMES = pathlib.Path(tempfile.mkdtemp()) / "names.json"


class NamesPage(PanelBrowserTest):
    """The page's Names section, as an operator edits it."""
    host_options = ["--address", "1,3", "--names", str(BROWSER_NAMES)]
    with_line = False

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(BROWSER_NAMES.parent, ignore_errors=True)

    def on_disk(self):
        return json.loads(BROWSER_NAMES.read_text()) if BROWSER_NAMES.exists() else None

    def rename(self, name):
        field = self.el("camera-name")
        field.clear()
        field.send_keys(name)
        self.el("name-set").click()

    def test_names_are_edited_on_the_page_and_a_change_on_disk_is_not_written_over(self):
        self.assertTrue(self.el("names").is_displayed())
        self.rename("Porch")
        self.wait_until(lambda: (self.on_disk() or {}).get("cameras", {}).get("1", {}).get("name") == "Porch")
        self.el("preset").clear()
        self.el("preset").send_keys("2")
        self.el("preset-name").send_keys("gate")
        self.el("preset-name-set").click()
        self.wait_until(lambda: self.on_disk()["cameras"]["1"].get("presets") == {"2": "gate"})
        self.wait_until(lambda: "gate (2)" in self.js(
            "return [...document.getElementById('preset-named').options].map((each) => each.text);"))
        # Another program changes the file: the page's next edit is refused
        # and the page shows the file's name.
        BROWSER_NAMES.write_text(json.dumps({"cameras": {"1": {"name": "Shed"}}}))
        self.rename("Barn")
        self.wait_until(lambda: self.el("camera-name").get_attribute("value") == "Shed"
                        or "Shed" in self.js("return document.getElementById('camera').options[0].textContent;"))
        self.assertEqual(self.on_disk(), {"cameras": {"1": {"name": "Shed"}}})
        self.rename("Barn")
        self.wait_until(lambda: self.on_disk()["cameras"]["1"]["name"] == "Barn")


class MalformedFile(unittest.TestCase):
    def test_a_malformed_file_is_refused_at_the_start_with_its_line_and_why(self):
        cases = [
            ('{\n  "cameras": {\n    "1": {"name": "Gate",}\n  }\n}\n', "line 3: not JSON"),
            ('{\n  "cameras": {\n    "1": {"name": "Gate"},\n    "2": {"name": "12"}\n  }\n}\n', "line 4: camera 2"),
            ('{\n  "cameras": {\n    "1": {"name": "Gate"},\n    "3": {"name": "gate"}\n  }\n}\n', "line 4: camera 3"),
            ('{"cameras": {"0": {"name": "Gate"}}}', "line 1: '0' is not an address"),
            ('{"camera": {}}', "line 1: unknown field 'camera'"),
        ]
        with tempfile.TemporaryDirectory() as directory:
            path = pathlib.Path(directory) / "names.json"
            for text, why in cases:
                with self.subTest(why=why):
                    path.write_text(text)
                    done = subprocess.run([HOST_PATH, "--names", str(path), "--serve", "127.0.0.1:0"],
                                          capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(f"zelvo-host: --names {path}: {why}", done.stderr.decode())
                    self.assertNotIn(b"panel: ", done.stdout)


if __name__ == "__main__":
    unittest.main()
