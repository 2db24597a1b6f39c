"""zelvodll-check names and checks the very file it is given.

Run as a host developer meets it: the checker copied to a folder of its own
(as in the zip's folder) beside a good driver, the developer's library in
another folder, named by a bare name or a relative path; the report's first
lines compared with the file's own size and SHA-256; load failures read in
words; the JUnit report parsed.

    checked_file_test.py --checker EXE --bin DIR --driver NAME --swapped NAME
        --document NAME --needs-helper NAME --helper NAME [--emulator "A@@B"]
        [--windows]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None
# Long enough for the slowest group under Wine on a loaded machine.
RUN_LIMIT = 600


def run_checker(checker, arguments, cwd, extra_env=None):
    env = dict(os.environ)
    env.update(extra_env or {})
    command = ARGS.emulator + [checker] + arguments
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=RUN_LIMIT)
    def text(data):
        return data.decode("utf-8", "replace").replace("\r\n", "\n")

    return done.returncode, text(done.stdout), text(done.stderr)


def shown_path(path):
    """The absolute path as the checker prints it: Z:\\... under Wine."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if ARGS.windows else path


class CheckedFile(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvo-check-")
        self.addCleanup(shutil.rmtree, self.root, True)
        # The checker's own folder, with the good driver beside it, as the
        # zip has them.
        self.tools = os.path.join(self.root, "zip")
        os.mkdir(self.tools)
        self.checker = os.path.join(self.tools, os.path.basename(ARGS.checker))
        shutil.copy2(ARGS.checker, self.checker)
        shutil.copy2(os.path.join(ARGS.bin, ARGS.driver), os.path.join(self.tools, ARGS.driver))
        # On Linux the old way a bare name went: the library path.
        self.search_env = {} if ARGS.windows else {"LD_LIBRARY_PATH": self.tools}

    def developer_folder(self, name, library, as_name):
        folder = os.path.join(self.root, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(os.path.join(ARGS.bin, library), os.path.join(folder, as_name))
        return folder

    def test_a_bare_or_relative_name_is_the_file_in_the_current_folder(self):
        # The developer's driver has pan left and right swapped and the
        # name of the good one beside the checker.
        mine = self.developer_folder("work", ARGS.swapped, ARGS.driver)
        separator = "\\" if ARGS.windows else "/"
        cases = [
            (mine, ARGS.driver),
            (mine, "." + separator + ARGS.driver),
            (self.root, "work" + separator + ARGS.driver),
            (self.tools, ".." + separator + "work" + separator + ARGS.driver),
        ]
        for cwd, given in cases:
            with self.subTest(given=given):
                status, out, err = run_checker(self.checker, ["--group", "motion", given], cwd, self.search_env)
                self.assertEqual(status, 1, out + err)
                self.assertTrue(
                    out.startswith("library: " + shown_path(os.path.join(mine, ARGS.driver)) + "\n"), out
                )
                self.assertIn("\nFAIL motion\n  request:  movePtz(pan 1, tilt 0, zoom 0) at address 1\n", out)

    def test_the_report_begins_with_the_file_itself(self):
        folder = self.developer_folder("good", ARGS.driver, ARGS.driver)
        path = os.path.join(folder, ARGS.driver)
        with open(path, "rb") as library:
            digest = hashlib.sha256(library.read()).hexdigest()
        status, out, err = run_checker(self.checker, ["--group", "model-list", ARGS.driver], folder)
        self.assertEqual(status, 0, out + err)
        version = (
            r"\d+\.\d+\.\d+\.\d+ \(its version resource\)"
            if ARGS.windows
            else re.escape(ARGS.driver) + r" \(its SONAME\)"
        )
        self.assertRegex(
            out,
            "^library: "
            + re.escape(shown_path(path))
            + "\nsize:    "
            + str(os.path.getsize(path))
            + " bytes\nsha256:  "
            + digest
            + "\nversion: "
            + version
            + "\nPASS model-list\n$",
        )

    def test_a_path_outside_the_ansi_code_page(self):
        folder = self.developer_folder("\u03a9\u03bc\u03ad\u03b3\u03b1-\u30c9\u30e9\u30a4\u30d0", ARGS.driver, ARGS.driver)
        path = os.path.join(folder, ARGS.driver)
        for cwd, given in [(self.root, path), (folder, ARGS.driver)]:
            with self.subTest(given=given):
                status, out, err = run_checker(self.checker, ["--group", "presets", given], cwd)
                self.assertEqual(status, 0, out + err)
                self.assertTrue(out.startswith("library: " + shown_path(path) + "\n"), out)
                self.assertIn("\nPASS presets\n", out)

    def test_a_library_for_another_machine_is_named_as_such(self):
        with open(os.path.join(ARGS.bin, ARGS.driver), "rb") as library:
            data = bytearray(library.read())
        if ARGS.windows:
            # The COFF machine and the optional header's kind: a 32-bit DLL.
            header = int.from_bytes(data[0x3C:0x40], "little")
            data[header + 4 : header + 6] = (0x014C).to_bytes(2, "little")
            data[header + 24 : header + 26] = (0x010B).to_bytes(2, "little")
            # Windows says error 193, Wine 126: the words are the checker's.
            expected = [
                "cannot load " + shown_path(os.path.join(self.root, "other-machine")) + " (Windows error ",
                "it is a 32-bit DLL for x86 (machine 0x014C in its PE header), and the checker, "
                "like a 64-bit host, loads only 64-bit DLLs for x86-64",
            ]
        else:
            data[18:20] = (183).to_bytes(2, "little")
            expected = [
                "cannot load " + shown_path(os.path.join(self.root, "other-machine")),
                "the file is an ELF 64-bit shared object for AArch64 (e_machine 183 in its ELF header), "
                "and the checker loads only 64-bit ELF shared objects for x86-64",
            ]
        with open(os.path.join(self.root, "other-machine"), "wb") as library:
            library.write(data)
        status, out, err = run_checker(self.checker, ["other-machine"], self.root)
        self.assertEqual(status, 2, out + err)
        for words in expected:
            self.assertIn(words, err)
        self.assertNotIn("PASS", out)

    def test_a_missing_library_it_needs_is_named(self):
        folder = self.developer_folder("needs", ARGS.needs_helper, ARGS.needs_helper)
        # Beside the checker is not where the library's loader looks.
        shutil.copy2(os.path.join(ARGS.bin, ARGS.helper), self.tools)
        status, out, err = run_checker(self.checker, [ARGS.needs_helper], folder)
        self.assertEqual(status, 2, out + err)
        helper = ARGS.helper
        self.assertIn(helper, err)
        if ARGS.windows:
            self.assertIn("it needs " + helper + ", found neither beside it, nor in the system folder, nor on PATH", err)
        else:
            self.assertIn(helper + ": cannot open shared object file", err)

    def test_junit_report(self):
        folder = self.developer_folder("doc", ARGS.document, ARGS.document)
        report = os.path.join(folder, "report.xml")
        status, out, err = run_checker(
            self.checker,
            ["--junit", "report.xml", "--group", "capabilities", "--group", "model-list", ARGS.document],
            folder,
        )
        self.assertEqual(status, 1, out + err)
        suite = ElementTree.parse(report).getroot().find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "1"))
        properties = {p.get("name"): p.get("value") for p in suite.iter("property")}
        with open(os.path.join(folder, ARGS.document), "rb") as library:
            self.assertEqual(properties["sha256"], hashlib.sha256(library.read()).hexdigest())
        self.assertEqual(properties["library"], shown_path(os.path.join(folder, ARGS.document)))
        cases = {case.get("name"): case for case in suite.iter("testcase")}
        self.assertEqual(list(cases), ["capabilities", "model-list"])
        self.assertIsNone(cases["model-list"].find("failure"))
        failure = cases["capabilities"].find("failure")
        self.assertEqual(
            failure.get("message"), "request:  getCapabilities(null): first difference at line 1, column 518"
        )
        # The text report's lines, markup and all, come back whole.
        self.assertIn("  received: ...><interface><type>RS485</type><settings>9600,8N1</settings>", failure.text)

        # A report that cannot be written is told before any group runs.
        status, out, err = run_checker(
            self.checker, ["--junit", os.path.join("no-such-folder", "r.xml"), ARGS.document], folder
        )
        self.assertEqual(status, 2, out + err)
        self.assertIn("zelvodll-check: --junit: cannot write", err)
        self.assertEqual(out, "")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("checker", "bin", "driver", "swapped", "document", "needs-helper", "helper"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--windows", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.emulator = [part for part in ARGS.emulator.split("@@") if part]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
