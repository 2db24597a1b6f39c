#!/usr/bin/env python3
"""The simulator's recordings: written from a pseudo-terminal session, cut by
a signal, valid against docs/recording.schema.json line by line, and replayed
into the same report."""
import json
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

CAMSIM, SCHEMA = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def wait_for(process, text, seconds=10):
    out = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline and text.encode() not in out:
        chunk = process.stdout.read()
        if chunk:
            out += chunk
        time.sleep(0.02)
    return out


with tempfile.TemporaryDirectory() as directory, open(SCHEMA) as schema_file:
    validator = jsonschema.Draft202012Validator(json.load(schema_file))
    recording = os.path.join(directory, "session.jsonl")
    master, slave = pty.openpty()
    device = os.ttyname(slave)
    camera = subprocess.Popen([CAMSIM, "--port", device, "--record", recording],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    live = wait_for(camera, "listening")
    frames = bytes.fromhex("1234 FF0100070005 0D FFFF00000000FF FF0100090003 0E FF01000B0001 0D")
    os.write(master, frames)
    live += wait_for(camera, "auxiliary 1 off")
    time.sleep(0.3)
    os.write(master, bytes.fromhex("FF0100"))  # the start of a frame, then the signal
    time.sleep(0.3)
    camera.send_signal(signal.SIGTERM)
    rest, err = camera.communicate(timeout=10)
    live += rest
    check(camera.returncode == 128 + signal.SIGTERM, "ended by the signal: %d %s" % (camera.returncode, err))
    os.close(master)
    os.close(slave)

    with open(recording, "rb") as file:
        text = file.read().decode("utf-8")
    check(text.endswith("\n"), "the recording ends with a whole line")
    entries = [json.loads(line) for line in text.splitlines()]
    for entry in entries:
        errors = list(validator.iter_errors(entry))
        check(not errors, "valid against the schema: %s %s" % (entry, [e.message for e in errors]))
    check(entries[0]["type"] == "header" and entries[0]["port"] == device and entries[0]["line"] == "4800,8N1",
          "the header: %s" % entries[0])
    kinds = [(e["type"], e["bytes"]) for e in entries[1:]]
    check(kinds == [("skipped", "12 34"), ("frame", "FF 01 00 07 00 05 0D"), ("frame", "FF FF 00 00 00 00 FF"),
                    ("skipped", "FF 01 00 09 00 03 0E"), ("frame", "FF 01 00 0B 00 01 0D")],
          "the entries: %s" % kinds)
    check(entries[2]["address"] == 1 and entries[2]["decoding"] == "go to preset 5", "a frame's fields")
    times = [e["us"] for e in entries[1:]]
    check(times == sorted(times), "times in order: %s" % times)

    # The replay prints the same report (the cut-off frame was not recorded).
    replayed = subprocess.run([CAMSIM, "--replay", recording], capture_output=True, timeout=20)
    live_lines = [line for line in live.decode().splitlines()
                  if "listening" not in line and "cut off" not in line]
    check(replayed.returncode == 0, "replay exit status %d %s" % (replayed.returncode, replayed.stderr))
    check(replayed.stdout.decode().splitlines() == live_lines,
          "replayed report:\n%s\nlive:\n%s" % (replayed.stdout.decode(), "\n".join(live_lines)))

    # A recording cut off in its last line (a write the file never finished):
    # that line named, the lines above it reported.
    cut = os.path.join(directory, "cut.jsonl")
    with open(cut, "w") as file:
        file.write(text + '{"type":"frame","us":99999999,"bytes":"FF 01')
    torn = subprocess.run([CAMSIM, "--replay", cut], capture_output=True, timeout=20)
    check(torn.returncode == 0 and b"line %d: cut off" % (len(entries) + 1) in torn.stderr
          and torn.stdout == replayed.stdout, "a cut line named, the rest used: %s" % torn.stderr)

sys.exit(1 if failures else 0)
