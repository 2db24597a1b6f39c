#!/usr/bin/env python3
"""The simulator's audit and summary, as an installer meets them.

Recorded sessions of the bench host, each breaking one audit rule once,
are replayed into `zelvo-camsim --audit` (the replay keeps the recording's
own clock, so each finding's time is known); live runs on a
pseudo-terminal check what only a live line shows: a runaway found while
the host is silent, bad checksums, the summary on SIGUSR1 and every
--summary-every, and --summary-json against its schema."""
import json
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

CAMSIM, HOST, SCHEMA = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def record(directory, name, commands, *options):
    """A recording of the bench host running commands without a port."""
    path = os.path.join(directory, name + ".jsonl")
    script = os.path.join(directory, name + ".txt")
    with open(script, "w") as file:
        file.write("\n".join(commands) + "\n")
    subprocess.run([HOST, "--record", path, "--script", script, *options], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return path


def audit(recording, *options):
    """The audit's findings of a replayed recording: (seconds, ended, text)."""
    done = subprocess.run([CAMSIM, "--replay", recording, "--audit", "--quiet", *options],
                          capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, "replay of %s: %d %s" % (recording, done.returncode, done.stderr))
    findings = []
    for line in done.stdout.splitlines():
        match = re.match(r"audit (\d+\.\d) s: (ended: )?(.*)$", line)
        if match:
            findings.append((float(match.group(1)), match.group(2) is not None, match.group(3)))
    return findings


def one_finding(findings, words, start, end, end_words, what):
    """Exactly one finding, begun near start with words, ended near end."""
    starts = [f for f in findings if not f[1]]
    ends = [f for f in findings if f[1]]
    check(len(starts) == 1 and len(ends) == 1, "%s: one finding, started and ended: %s" % (what, findings))
    if len(starts) == 1 and len(ends) == 1:
        check(words in starts[0][2], "%s: says %r: %s" % (what, words, starts[0]))
        check(abs(starts[0][0] - start) <= 0.25, "%s: starts at %.1f s: %s" % (what, start, starts[0]))
        check(end_words in ends[0][2], "%s: ends saying %r: %s" % (what, end_words, ends[0]))
        check(abs(ends[0][0] - end) <= 0.25, "%s: ends at %.1f s: %s" % (what, end, ends[0]))


def write_recording(directory, name, frames):
    """A recording of (microseconds, frame in hex), as the simulator writes one."""
    path = os.path.join(directory, name + ".jsonl")
    with open(path, "w") as file:
        file.write(json.dumps({"type": "header", "tool": "zelvo-camsim", "version": "1.0.0", "port": "test",
                               "line": "4800,8N1", "start": "2026-12-23T21:08:42.110Z"}) + "\n")
        for micros, frame in frames:
            file.write(json.dumps({"type": "frame", "us": micros, "bytes": frame, "address": int(frame[3:5], 16),
                                   "decoding": "-"}) + "\n")
    return path


def alternate(count, wait):
    """Moves that differ from one to the next, `wait` ms apart."""
    commands = []
    for i in range(count):
        commands += ["move %d 0 0" % (2000 + 100 * (i % 2)), "wait %d" % wait]
    return commands + ["stop"]


def read_until(process, text, seconds):
    """Standard output until text shows (or the time is up), and when it did."""
    out = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline:
        chunk = process.stdout.read()
        if chunk:
            out += chunk
        if text.encode() in out:
            return out.decode(), time.monotonic()
        time.sleep(0.01)
    return out.decode(), None


def summaries(stderr):
    return [line for line in stderr.splitlines() if line.startswith("zelvo-camsim: summary: ")]


with tempfile.TemporaryDirectory() as directory:
    # Recorded sessions of the bench host, one rule broken in each.
    runaway = record(directory, "runaway", ["move 2000 0 0", "wait 2500", "stop"])
    one_finding(audit(runaway, "--runaway", "2"), "address 1 still moving 2.0 s after the host's last frame",
                2.0, 2.5, "address 1 moving for 2.5 s since the host's last frame", "runaway")
    check(audit(runaway) == [], "runaway: within the default 30 s nothing is said")

    busy = record(directory, "busy", alternate(160, 15))
    one_finding(audit(busy), "line busy back to back for 2.0 s with frames for address 1", 2.0, 2.5,
                "line busy back to back for", "busy")

    # A keep-alive (the same frame 20 times a second) keeps the line free:
    # no finding. The same frame back to back, another camera's frames
    # squeezed in between, is one.
    keepalive = record(directory, "keepalive", ["move 2000 0 0", "wait 50"] * 40 + ["stop"])
    check(audit(keepalive) == [], "a keep-alive is no finding: %s" % audit(keepalive))
    crowd = write_recording(directory, "crowd", [
        (i * 15000, "FF 02 00 08 00 20 2A" if i % 4 == 3 else "FF 01 00 02 24 00 27") for i in range(200)]
        + [(3500000, "FF 01 00 00 00 00 01"), (3600000, "FF 02 00 00 00 00 02")])
    findings = audit(crowd, "--address", "1,2")
    one_finding([f for f in findings if "same frame" in f[2]], "address 1: the same frame FF 01 00 02 24 00 27",
                0.0, 3.0, "150 times in", "repeat")

    overrun = record(directory, "overrun", alternate(250, 5))
    one_finding(audit(overrun), "frames for address 1 faster than the line carries", 0.0, 1.4,
                "faster than the line carries for", "overrun")

    stranger = record(directory, "stranger", ["preset goto 1", "wait 1000", "preset goto 2"], "--address", "9")
    one_finding(audit(stranger), "frames for address 9, which no camera here has (--address 1)", 0.0, 1.0,
                "2 frames for address 9 in 1.0 s", "unknown address")

    calm = record(directory, "calm", ["move 2000 0 0", "wait 200", "move 1000 0 0", "wait 200", "stop",
                                      "preset goto 1", "aux 1 press", "aux 1 release"])
    check(audit(calm) == [], "a well-behaved session gives no finding")

    # Live, on a pseudo-terminal: a runaway found while the host says nothing,
    # then bad checksums and bytes that hold no frame.
    master, slave = pty.openpty()
    device = os.ttyname(slave)
    summary_file = os.path.join(directory, "summary.json")
    camera = subprocess.Popen([CAMSIM, "--port", device, "--audit", "--runaway", "1",
                               "--summary-json", summary_file, "--address", "1,2"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, _ = read_until(camera, "listening", 10)
    os.write(master, bytes.fromhex("FF0100022000 23"))
    sent = time.monotonic()
    more, seen = read_until(camera, "still moving", 5)
    out += more
    check(seen is not None and 0.8 <= seen - sent <= 1.6,
          "a live runaway is said about 1 s after the last frame: %s" % (None if seen is None else seen - sent))
    os.write(master, bytes.fromhex("FF010000000001"))
    more, seen = read_until(camera, "ended: address 1 moving for", 3)
    out += more
    check(seen is not None, "the stop ends the runaway: %s" % more)

    # SIGUSR1: a summary now, and the simulator goes on.
    os.write(master, bytes.fromhex("FF0200060000 08"))  # refused: left and right both set
    read_until(camera, "refused", 3)
    camera.send_signal(signal.SIGUSR1)
    time.sleep(0.5)
    os.write(master, bytes.fromhex("FF010009000300 FF01000B00010D 1234"))  # a bad checksum, then no frame
    more, seen = read_until(camera, "auxiliary 1 off", 3)
    out += more
    check(seen is not None, "after SIGUSR1 the simulator still reads the line: %s" % more)
    time.sleep(0.5)
    camera.send_signal(signal.SIGTERM)
    rest, err = camera.communicate(timeout=10)
    out += rest.decode()
    err = err.decode()
    os.close(master)
    os.close(slave)
    check(camera.returncode == 128 + signal.SIGTERM, "SIGUSR1 did not end it, SIGTERM did: %d" % camera.returncode)
    lines = summaries(err)
    firsts = [line for line in lines if " s, " in line and "frames" in line and "address" not in line.split(":")[2]]
    check(len(firsts) == 2, "one summary on SIGUSR1 and one at the end: %s" % lines)
    check(any("address 2: 1 frame, 1 refused (left and right both set: 1)" in line for line in lines),
          "the summary gives the refusals and why: %s" % lines)
    check("1 bad checksum" in (firsts[-1] if firsts else ""), "the last summary counts the bad checksum: %s" % lines)
    check(any(re.search(r"address 1: 3 frames \(\d+\.\d a second\)", line) for line in lines),
          "a rate over the seconds between address 1's first and last frame: %s" % lines)
    check(re.search(r"audit \d+\.\d s: frames with a bad checksum", out), "the audit says the bad checksum: %s" % out)
    check(re.search(r"audit \d+\.\d s: bytes that hold no frame", out), "the audit says the skipped bytes: %s" % out)
    check(re.search(r"audit \d+\.\d s: ended: 2 bytes that held no frame, in 1 run", out),
          "the run's end ends the open findings: %s" % out)

    with open(SCHEMA) as schema_file, open(summary_file) as file:
        document = json.load(file)
        try:
            jsonschema.Draft202012Validator(json.load(schema_file)).validate(document)
        except jsonschema.ValidationError as error:
            check(False, "the summary file is valid against its schema: %s" % error.message)
    by_address = {entry["address"]: entry for entry in document["addresses"]}
    check(document["frames"] == 4 and document["badChecksums"] == 1, "the file's figures: %s" % document)
    check(by_address.get(1, {}).get("frames") == 3 and by_address[1]["moving"] is False,
          "address 1 in the file: %s" % by_address.get(1))
    check(by_address.get(2, {}).get("refusals") == {"left and right both set": 1},
          "address 2's refusals in the file: %s" % by_address.get(2))

    # --summary-every: while running, on every system; --quiet: none on
    # standard error, the file still written.
    camera = subprocess.Popen([CAMSIM, "--summary-every", "1"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(2.6)
    camera.stdin.close()
    err = camera.stderr.read()
    camera.wait(10)
    firsts = [line for line in summaries(err.decode()) if "line doctor" in line]
    check(len(firsts) == 3, "two summaries in 2.6 s with --summary-every 1, one at the end: %s" % firsts)

    # Frames a fifth of a second apart: too short a time to give a rate.
    burst = subprocess.Popen([CAMSIM, "--hex"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    burst.stdin.write(b"FF 01 00 07 00 05 0D\n")
    burst.stdin.flush()
    time.sleep(0.2)
    burst.stdin.write(b"FF 01 00 07 00 06 0E\n")
    burst.stdin.close()
    err = burst.stderr.read().decode()
    burst.wait(10)
    check(any(line.startswith("zelvo-camsim: summary: address 1: 2 frames, ") for line in summaries(err)),
          "a burst's summary gives no rate: %s" % err)

    # A frame with a bad checksum among bytes that hold no frame counts as a
    # bad checksum; a torn frame's bytes only as bytes that hold no frame.
    done = subprocess.run([CAMSIM, "--hex"], input="FF 01 00 09 00 03 0E 77 FF 01 00 07 00 05 0D\n"
                          "FF FF 01 00 0B 00 01 0D\n", capture_output=True, text=True, timeout=10)
    check(any("2 frames, 1 bad checksum, 2 bytes that held no frame in 2 runs" in line
              for line in summaries(done.stderr)), "each byte counted once: %s" % done.stderr)

    quiet_file = os.path.join(directory, "quiet.json")
    done = subprocess.run([CAMSIM, "--hex", "--quiet", "--summary-json", quiet_file],
                          input="FF 01 00 07 00 05 0D\n", capture_output=True, text=True, timeout=10)
    check(done.returncode == 0 and summaries(done.stderr) == [], "--quiet prints no summary: %s" % done.stderr)
    with open(quiet_file) as file:
        check(json.load(file)["frames"] == 1, "--quiet still writes the file")

    # The bench host takes SIGUSR1 alike: its summary before the next
    # command, and the session goes on.
    host = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    host.stdin.write(b"preset goto 1\n")
    host.stdin.flush()
    _, seen = read_until(host, "go to preset 1", 10)
    host.send_signal(signal.SIGUSR1)
    time.sleep(0.3)
    host.stdin.write(b"preset goto 2\n")
    host.stdin.flush()
    more, seen = read_until(host, "go to preset 2", 10)
    host.stdin.close()
    err = host.stderr.read().decode()
    host.wait(10)
    check(seen is not None and host.returncode == 0, "SIGUSR1 does not end the host: %s %s" % (host.returncode, err))
    host_summaries = [line for line in err.splitlines() if line.startswith("zelvo-host: summary: ")]
    check(len(host_summaries) == 2 and "1 frame" in host_summaries[0],
          "the host's summary on SIGUSR1 (one frame so far) and at the end: %s" % host_summaries)

    done = subprocess.run([CAMSIM, "--runaway", "5"], input="", capture_output=True, text=True, timeout=10)
    check(done.returncode == 2 and "--runaway needs --audit" in done.stderr, "--runaway alone: %s" % done.stderr)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("audit and summary: all checks passed")
