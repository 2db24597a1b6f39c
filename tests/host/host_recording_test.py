#!/usr/bin/env python3
"""The host's recordings, as processes on loopback sockets: a session recorded
by the host and by a simulator, replayed by the host onto another simulator
at the same spacing, the stops a replay owes, a replay cut by a signal, a
malformed recording, and a recording cut short by a full file."""
import atexit
import fcntl
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

HOST, CAMSIM, SCHEMA = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []
started_simulators = []


@atexit.register
def end_simulators():
    """None outlives the test, whatever failed."""
    for process in started_simulators:
        if process.poll() is None:
            process.kill()
            process.wait()


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def frame(address, command2, data1, data2, command1=0):
    body = [address, command1, command2, data1, data2]
    return "FF " + " ".join("%02X" % b for b in body + [sum(body) % 256])


STOP_1 = frame(1, 0, 0, 0)
PAN_RIGHT_1 = frame(1, 0x02, 0x20, 0)


class Simulator:
    """A simulator listening on a free loopback port, recording to a file."""

    def __init__(self, recording, addresses="1,2"):
        self.recording = recording
        self.process = subprocess.Popen([CAMSIM, "--address", addresses, "--port", "socket-listen://127.0.0.1:0",
                                         "--record", recording], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started_simulators.append(self.process)
        line = self.process.stdout.readline().decode()
        found = re.search(r"listening on socket-listen://127\.0\.0\.1:(\d+)", line)
        self.port = "socket://127.0.0.1:" + (found.group(1) if found else "0")

    def entries(self):
        """Ends the simulator; its recording's entries after the header."""
        time.sleep(0.3)
        self.process.send_signal(signal.SIGTERM)
        self.process.communicate(timeout=10)
        with open(self.recording) as file:
            return [json.loads(line) for line in file.read().splitlines()][1:]


def frames(entries):
    return [e for e in entries if e["type"] == "frame"]


def write_recording(path, entries):
    with open(path, "w") as file:
        file.write(json.dumps({"type": "header", "tool": "zelvo-camsim", "version": "1", "port": "p",
                               "line": "4800,8N1", "start": "2026-01-01T00:00:00.000Z"}) + "\n")
        for us, data in entries:
            file.write(json.dumps({"type": "frame", "us": us, "bytes": data, "address": int(data[3:5], 16),
                                   "decoding": "d"}) + "\n")


def run_host(args, timeout=30, **kwargs):
    return subprocess.run([HOST] + args, capture_output=True, timeout=timeout, **kwargs)


def replay_onto_simulator(directory, name, recording, extra=()):
    simulator = Simulator(os.path.join(directory, name + "-far.jsonl"))
    replay = run_host(["--replay", recording, "--port", simulator.port] + list(extra))
    return replay, frames(simulator.entries())


with tempfile.TemporaryDirectory() as directory, open(SCHEMA) as schema_file:
    validator = jsonschema.Draft202012Validator(json.load(schema_file))

    # A session on two cameras, recorded at both ends; it ends with camera 2
    # moving, so the session's own stop closes it.
    near = os.path.join(directory, "host.jsonl")
    simulator = Simulator(os.path.join(directory, "session.jsonl"))
    session = run_host(["--address", "1,2", "--port", simulator.port, "--record", near,
                        "move 2000 0 0 for 120", "wait 40", "preset goto 2", "wait 70",
                        "camera 2", "move 0 -1000 0", "wait 90"])
    far = frames(simulator.entries())
    check(session.returncode == 0, "the session: %d %s" % (session.returncode, session.stderr))
    with open(near, "rb") as file:
        text = file.read().decode()
    check(text.endswith("\n"), "the host's recording ends with a whole line")
    near_entries = [json.loads(line) for line in text.splitlines()]
    for entry in near_entries:
        errors = [e.message for e in validator.iter_errors(entry)]
        check(not errors, "the host's entry is valid: %s %s" % (entry, errors))
    header = near_entries[0]
    check(header["tool"] == "zelvo-host" and header["port"] == simulator.port and header["line"] == "4800,8N1",
          "the host's header: %s" % header)
    check([e["bytes"] for e in near_entries[1:]] == [e["bytes"] for e in far] and len(far) == 5,
          "the host recorded the frames the simulator got:\n%s\n%s" % (near_entries[1:], far))
    check([e["decoding"] for e in near_entries[1:3]] == ["pan right at step 36", "stop"],
          "the host's decodings: %s" % near_entries[1:3])
    check(near_entries[-1]["address"] == 2 and near_entries[-1]["decoding"] == "stop",
          "the session's own stop is recorded: %s" % near_entries[-1])
    near_times = [e["us"] for e in near_entries[1:]]
    check(near_times == sorted(near_times) and near_times[1] - near_times[0] >= 115000,
          "the host's times follow the session: %s" % near_times)

    # The simulator's recording replayed onto another simulator: the same
    # frames, one by one, at the same spacing (or the spacing divided by the
    # factor); a recording that leaves every camera still gets no stop.
    session_recording = os.path.join(directory, "session.jsonl")
    for factor in (1, 2):
        replay, replayed = replay_onto_simulator(directory, "factor%d" % factor, session_recording,
                                                 ["--replay-speed", str(factor)])
        check(replay.returncode == 0, "replay x%d: %d %s" % (factor, replay.returncode, replay.stderr))
        check([e["bytes"] for e in replayed] == [e["bytes"] for e in far],
              "replay x%d sends exactly the recorded frames:\n%s\n%s" % (factor, replayed, far))
        if len(replayed) == len(far):
            spacing = [(b["us"] - replayed[0]["us"]) - (a["us"] - far[0]["us"]) / factor
                       for a, b in zip(far, replayed)]
            check(all(abs(s) <= 5000 for s in spacing), "replay x%d keeps the spacing: %s us off" % (factor, spacing))

    # The recording ends with a camera moving: one stop, at its address; the
    # other camera, left still, gets none.
    cut = os.path.join(directory, "cut.jsonl")
    write_recording(cut, [(0, frame(2, 0x10, 0, 0x20)), (20000, STOP_1.replace("01 00 00 00 00 01", "02 00 00 00 00 02")),
                          (40000, PAN_RIGHT_1)])
    replay, replayed = replay_onto_simulator(directory, "cut", cut)
    check(replay.returncode == 0, "a replay left moving: %d %s" % (replay.returncode, replay.stderr))
    check([e["bytes"] for e in replayed][3:] == [STOP_1] and len(replayed) == 4,
          "one stop for the camera left moving: %s" % [e["bytes"] for e in replayed])

    # A signal during a replay's wait: the moving camera is stopped at once,
    # and what was still to come is not sent.
    long_wait = os.path.join(directory, "long.jsonl")
    write_recording(long_wait, [(0, PAN_RIGHT_1), (20000000, frame(1, 0x04, 0x20, 0))])
    simulator = Simulator(os.path.join(directory, "signal-far.jsonl"))
    host = subprocess.Popen([HOST, "--replay", long_wait, "--port", simulator.port],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.6)
    signalled = time.monotonic()
    host.send_signal(signal.SIGTERM)
    host.communicate(timeout=10)
    took = time.monotonic() - signalled
    replayed = frames(simulator.entries())
    check(host.returncode == 128 + signal.SIGTERM, "ended by the signal: %d" % host.returncode)
    check([e["bytes"] for e in replayed] == [PAN_RIGHT_1, STOP_1], "the signal stops the camera: %s" % replayed)
    check(took < 2, "the signal ends the replay at once: %.2f s" % took)

    # A malformed line anywhere: refused, naming it, before anything is sent.
    for name, bad_line in [("cut off", '{"type":"frame","us":9,"bytes":"FF 01 00 00 00 00 01","address":1'),
                           ("back in time", json.dumps({"type": "frame", "us": 5, "bytes": STOP_1, "address": 1,
                                                        "decoding": "stop"})),
                           ("short frame", json.dumps({"type": "frame", "us": 20, "bytes": "FF 01 00",
                                                       "address": 1, "decoding": "stop"}))]:
        bad = os.path.join(directory, "bad.jsonl")
        write_recording(bad, [(0, PAN_RIGHT_1), (10, STOP_1)])
        with open(bad, "a") as file:
            file.write(bad_line + "\n")
        refused = run_host(["--replay", bad])
        check(refused.returncode == 2 and b"line 4" in refused.stderr and refused.stdout == b"",
              "%s: refused before sending: %d %s %s" % (name, refused.returncode, refused.stderr, refused.stdout))

    # A recording nobody takes (a FIFO whose reader never reads) holds no
    # camera: the timed drive stops on time, and the host ends soon after.
    fifo = os.path.join(directory, "stalled.fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, 1031, 4096)  # F_SETPIPE_SZ: a small pipe fills at once
    simulator = Simulator(os.path.join(directory, "stalled-far.jsonl"))
    started = time.monotonic()
    # Presets, which no later frame replaces while they wait for the line.
    session = run_host(["--port", simulator.port, "--record", fifo] +
                       ["preset set %d" % (i + 1) for i in range(60)] + ["move 1000 0 0 for 300"])
    took = time.monotonic() - started
    os.close(reader)
    far = frames(simulator.entries())
    drive, stop = [e["us"] for e in far[-2:-1]], [e["us"] for e in far[-1:] if e["bytes"] == STOP_1]
    check(session.returncode == 0 and len(far) == 62, "a stalled recording: %d %d frames %s"
          % (session.returncode, len(far), session.stderr))
    check(drive and stop and abs(stop[-1] - drive[-1] - 300000) < 20000,
          "the timed drive stops on time: %s %s" % (drive, stop))
    check(took < 60 * 0.0146 + 0.3 + 1.5, "the host ends soon: %.2f s" % took)
    check(b"recording stops early" in session.stderr, "a stalled recording is said: %s" % session.stderr)

    # A full file: the recording stops at its last whole line, the session
    # goes on, and the user is told.
    limited = os.path.join(directory, "limited.jsonl")
    session = run_host(["--record", limited] + ["move %d 0 0" % (100 * i + 100) for i in range(40)],
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000)))
    with open(limited, "rb") as file:
        kept = file.read()
    check(session.returncode == 0 and session.stdout.count(b"\n") == 41,
          "the session goes on past a full file: %d %s" % (session.returncode, session.stdout))
    check(b"recording stops early" in session.stderr, "a full file is said: %s" % session.stderr)
    check(0 < len(kept) <= 1000 and kept.endswith(b"\n"), "cut at a whole line: %r" % kept[-40:])
    for line in kept.decode().splitlines():
        check(not list(validator.iter_errors(json.loads(line))), "a kept line is valid: %s" % line)

sys.exit(1 if failures else 0)
