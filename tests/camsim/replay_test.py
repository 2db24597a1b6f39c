#!/usr/bin/env python3
"""A replay tells what the live run told: a live run on a pseudo-terminal at
9600 baud (frames, a stranger, a bad checksum and a torn frame each followed
by seconds of silence, then a 4800-baud host's bytes as a 9600-baud port
receives them) is recorded and replayed, and the replay prints the same line
doctor and audit lines in the same order, their --timestamps within 5 ms.
Each finding carries the time of its own bytes, and no line's step is
negative. A run at 2400 baud replays alike."""
import difflib
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time

CAMSIM, TABLE = sys.argv[1], sys.argv[2]
failures = []
STAMP = re.compile(r"^\s*(\d+) ms\s+([+-]\d+) ms  (.*)$")


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def read_until(process, text, seconds):
    out = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline and text.encode() not in out:
        chunk = process.stdout.read()
        if chunk:
            out += chunk
        time.sleep(0.01)
    return out


def stamped(text):
    """(ms since the start, step in ms, the line) of each stamped line."""
    lines = []
    for line in text.splitlines():
        match = STAMP.match(line)
        if match:
            lines.append((int(match.group(1)), int(match.group(2)), match.group(3)))
    return lines


def judged(lines):
    return [line for line in lines if line[2].startswith(("line doctor:", "audit "))]


def audit_time(lines, words):
    """The times of the audit findings that start with words."""
    times = []
    for _, _, text in lines:
        match = re.match(r"audit (\d+\.\d) s: (.*)$", text)
        if match and match.group(2).startswith(words):
            times.append(float(match.group(1)))
    return times


def stamp_of(lines, words):
    for ms, _, text in lines:
        if words in text:
            return ms / 1000
    return None


with tempfile.TemporaryDirectory() as directory:
    recording = os.path.join(directory, "live.jsonl")
    master, slave = pty.openpty()
    camera = subprocess.Popen([CAMSIM, "--port", os.ttyname(slave), "--line", "9600,8N1", "--address", "1,2",
                               "--audit", "--timestamps", "--record", recording],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    live = read_until(camera, "listening", 10)
    # What a 9600-baud port receives from a camera line at 4800: the same
    # bytes as a 4800-baud port from one at 2400.
    session = subprocess.run([TABLE, "--session", "2400"], capture_output=True, check=True, timeout=60).stdout

    def send(hex_text, then):
        os.write(master, bytes.fromhex(hex_text))
        time.sleep(then)

    send("FF 01 00 07 00 05 0D", 0.3)
    send("FF 09 00 00 00 00 09", 0.3)  # a stranger
    send("FF 01 00 09 00 03 0E", 3.0)  # a bad checksum, then silence
    send("FF 01 00 07 00 05 0D", 2.5)
    send("FF 01 00 0B 00 01", 3.0)  # a frame torn: its last byte lost, then silence
    send("FF 01 00 0B 00 01 0D", 0.5)
    for at in range(0, len(session), 3):  # at about the line's pace, a few bytes a read
        os.write(master, session[at:at + 3])
        time.sleep(0.004)
    time.sleep(6)  # every finding ends on its own
    send("FF 01 00 00 00 00 01", 0.3)
    camera.send_signal(signal.SIGTERM)
    rest, err = camera.communicate(timeout=10)
    live = (live + rest).decode()
    os.close(master)
    os.close(slave)

    replayed = subprocess.run([CAMSIM, "--replay", recording, "--address", "1,2", "--audit", "--timestamps"],
                              capture_output=True, text=True, timeout=60)
    check(replayed.returncode == 0, "the replay: %d %s" % (replayed.returncode, replayed.stderr))
    live_lines, replay_lines = stamped(live), stamped(replayed.stdout)

    # Every line the same, so that a difference is shown where it begins.
    check([l[2] for l in live_lines] == [l[2] for l in replay_lines],
          "the replay's lines are the live run's:\n" + "\n".join(difflib.unified_diff(
              [l[2] for l in live_lines], [l[2] for l in replay_lines], "live", "replay", lineterm="")))
    # The same judgement in the same order, at the same times.
    said, again = judged(live_lines), judged(replay_lines)
    check([line[2] for line in said] == [line[2] for line in again],
          "the replay's doctor and audit lines are the live run's:\nlive:\n%s\nreplay:\n%s"
          % ("\n".join(line[2] for line in said), "\n".join(line[2] for line in again)))
    for one, other in zip(said, again):
        check(abs(one[0] - other[0]) <= 5, "within 5 ms: %s / %s" % (one, other))
    check(any("line doctor:" in line[2] and "switches to 9600" in line[2] for line in said),
          "the doctor spoke of the 9600-baud port: %s" % said)

    # --line overrides the header: at 4800 the same bytes are another speed's.
    at4800 = subprocess.run([CAMSIM, "--replay", recording, "--line", "4800,8N1", "--address", "1,2"],
                            capture_output=True, text=True, timeout=60)
    check(at4800.returncode == 0 and "switches to 4800" in at4800.stdout and "switches to 9600" not in at4800.stdout,
          "--line 4800,8N1 judges the replay at 4800: %s %s" % (at4800.stdout, at4800.stderr))
    # A header that names no settings: the default, said; one that names
    # none such: refused.
    with open(recording) as file:
        text = file.read()
    for line, status, words in (("auto", 0, "names no line settings (auto: the simulator searched the speed): "
                                 "judged at 4800,8N1; --line sets them"),
                                ("fast", 2, "the recording's line settings 'fast' are not settings such as 4800,8N1")):
        other = os.path.join(directory, line + ".jsonl")
        with open(other, "w") as file:
            file.write(text.replace('"line":"9600,8N1"', '"line":"%s"' % line, 1))
        done = subprocess.run([CAMSIM, "--replay", other], capture_output=True, text=True, timeout=60)
        check(done.returncode == status and words in done.stderr, "header line %s: %d %s" % (line, done.returncode,
                                                                                           done.stderr))

    for name, lines in (("live", live_lines), ("replay", replay_lines)):
        check(all(step >= 0 for _, step, _ in lines), "%s: no step back: %s" % (name, [l for l in lines if l[1] < 0]))
        check(lines and lines[-1][0] > 10000, "%s: real times: %s" % (name, lines[-3:]))
        # The bad checksum's time is its own, not the next frame's 3 s later.
        stranger = stamp_of(lines, "ignored: for address 9")
        bad = audit_time(lines, "frames with a bad checksum")[:1]  # the session's bytes hold one later
        check(stranger is not None and len(bad) == 1 and abs(bad[0] - (stranger + 0.3)) <= 0.15,
              "%s: one bad checksum, at its own time (%s): %s" % (name, stranger, bad))
        ended = audit_time(lines, "ended: 1 frame with a bad checksum")[:1]
        check(len(ended) == 1 and bad and abs(ended[0] - (bad[0] + 5)) <= 0.15,
              "%s: its end 5 s after it: %s" % (name, ended))
        # The torn frame: bytes holding no frame at their own time, no bad checksum.
        before = stamp_of([l for l in lines if "store preset 5" in l[2] or "recall preset 5" in l[2]][-1:],
                          "preset 5")
        torn = audit_time(lines, "bytes that hold no frame")
        check(before is not None and torn and abs(torn[0] - (before + 2.5)) <= 0.15,
              "%s: the torn frame's bytes at their own time (%s): %s" % (name, before, torn))
        ends = audit_time(lines, "ended: frames for address 9")
        ends += audit_time(lines, "ended: 1 frame for address 9")
        check(len(ends) == 1 and stranger is not None and abs(ends[0] - (stranger + 5)) <= 0.15,
              "%s: the stranger's finding ends 5 s after its frame: %s" % (name, ends))

    # The same at 2400 baud: a 4800-baud host's bytes as such a port
    # receives them (a 4800-baud port's from a 9600-baud host).
    slow = os.path.join(directory, "slow.jsonl")
    master, slave = pty.openpty()
    camera = subprocess.Popen([CAMSIM, "--port", os.ttyname(slave), "--line", "2400,8N1", "--timestamps",
                               "--record", slow], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    live = read_until(camera, "listening", 10)
    session = subprocess.run([TABLE, "--session", "9600"], capture_output=True, check=True, timeout=60).stdout
    for at in range(0, len(session), 2):
        os.write(master, session[at:at + 2])
        time.sleep(0.008)
    time.sleep(1.5)
    camera.send_signal(signal.SIGTERM)
    rest, _ = camera.communicate(timeout=10)
    os.close(master)
    os.close(slave)
    said = judged(stamped((live + rest).decode()))
    replayed = subprocess.run([CAMSIM, "--replay", slow, "--timestamps"], capture_output=True, text=True, timeout=60)
    again = judged(stamped(replayed.stdout))
    check(said and [line[2] for line in said] == [line[2] for line in again]
          and all(abs(a[0] - b[0]) <= 5 for a, b in zip(said, again)),
          "at 2400 baud the replay's doctor is the live one's:\n%s\n%s" % (said, again))
    check(any("switches to 2400" in line[2] for line in said), "the doctor spoke of the 2400-baud port: %s" % said)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("replay: all checks passed")
