#!/usr/bin/env python3
"""The host's recordings, as processes on loopback sockets and
pseudo-terminals: a session recorded by the host and by a simulator,
replayed by the host onto another simulator at the same spacing, the stops
a replay owes, skipped bytes never sent, a pause that keeps the spacing, a
replay cut by a signal, a malformed recording, the line settings a replay
takes from its header, port names JSON must escape, and a recording cut
short by a full file or dropping what a stalled file cannot take."""
import atexit
import fcntl
import json
import os
import pty
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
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
LOOK_ALIKE_2 = frame(2, 0x02, 0x20, 0)[:-2] + "25"  # a move of camera 2 but for its checksum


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


def write_recording(path, entries, line="4800,8N1"):
    """entries: (us, bytes) frames, or (us, bytes, "skipped")."""
    with open(path, "w") as file:
        file.write(json.dumps({"type": "header", "tool": "zelvo-camsim", "version": "1", "port": "p",
                               "line": line, "start": "2026-01-01T00:00:00.000Z"}) + "\n")
        for us, data, *kind in entries:
            if kind:
                file.write(json.dumps({"type": "skipped", "us": us, "bytes": data}) + "\n")
                continue
            file.write(json.dumps({"type": "frame", "us": us, "bytes": data, "address": int(data[3:5], 16),
                                   "decoding": "d"}) + "\n")


class PseudoTerminal:
    """A pseudo-terminal whose far end the test drains, reached through a
    link of the given name."""

    def __init__(self, link):
        self.master, self.slave = pty.openpty()
        self.link = link
        os.symlink(os.ttyname(self.slave), link)
        self.received = b""
        self.done = False
        self.reader = threading.Thread(target=self.drain)
        self.reader.start()

    def drain(self):
        os.set_blocking(self.master, False)
        while not self.done:
            try:
                self.received += os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                time.sleep(0.01)

    def speed(self):
        return termios.tcgetattr(self.slave)[5]

    def close(self):
        self.done = True
        self.reader.join()
        try:
            self.received += os.read(self.master, 4096)
        except (BlockingIOError, OSError):
            pass
        os.close(self.master)
        os.close(self.slave)
        os.unlink(self.link)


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

    # A recall ends the motion before it: the replay owes no stop after it.
    recalled = os.path.join(directory, "recalled.jsonl")
    recall = frame(1, 0x07, 0, 2)
    write_recording(recalled, [(0, PAN_RIGHT_1), (20000, recall)])
    replay, replayed = replay_onto_simulator(directory, "recalled", recalled)
    check(replay.returncode == 0, "a replay ending on a recall: %d %s" % (replay.returncode, replay.stderr))
    check([e["bytes"] for e in replayed] == [PAN_RIGHT_1, recall],
          "no stop after the recall: %s" % [e["bytes"] for e in replayed])

    # A signal during a replay's wait: the moving camera is stopped at once,
    # and what was still to come is not sent; the longest wait a recording
    # holds (2^53-1 us, slowed down a hundredfold) is a wait too.
    for later, speed in [(20000000, "1"), (9007199254740991, "0.01")]:
        long_wait = os.path.join(directory, "long.jsonl")
        write_recording(long_wait, [(0, PAN_RIGHT_1), (later, frame(1, 0x04, 0x20, 0))])
        simulator = Simulator(os.path.join(directory, "signal-far.jsonl"))
        host = subprocess.Popen([HOST, "--replay", long_wait, "--port", simulator.port, "--replay-speed", speed],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.6)
        signalled = time.monotonic()
        host.send_signal(signal.SIGTERM)
        host.communicate(timeout=10)
        took = time.monotonic() - signalled
        replayed = frames(simulator.entries())
        check(host.returncode == 128 + signal.SIGTERM, "ended by the signal: %d" % host.returncode)
        check([e["bytes"] for e in replayed] == [PAN_RIGHT_1, STOP_1],
              "the signal stops the camera, the next frame %d us on: %s" % (later, replayed))
        check(took < 2, "the signal ends the replay at once: %.2f s" % took)

    # A malformed line anywhere: refused, naming it, before anything is sent.
    for name, bad_line in [("cut off", '{"type":"frame","us":9,"bytes":"FF 01 00 00 00 00 01","address":1'),
                           ("back in time", json.dumps({"type": "frame", "us": 5, "bytes": STOP_1, "address": 1,
                                                        "decoding": "stop"})),
                           ("short frame", json.dumps({"type": "frame", "us": 20, "bytes": "FF 01 00",
                                                       "address": 1, "decoding": "stop"})),
                           ("wrong checksum", json.dumps({"type": "frame", "us": 20, "bytes": LOOK_ALIKE_2,
                                                          "address": 2, "decoding": "pan right"})),
                           ("address not the frame's", json.dumps({"type": "frame", "us": 20, "bytes": STOP_1,
                                                                   "address": 2, "decoding": "stop"}))]:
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

    # Skipped bytes are never sent, nor owe a stop: a run that looks like a
    # move of camera 2 (its checksum wrong) between the frames and at the end.
    skipping = os.path.join(directory, "skipping.jsonl")
    write_recording(skipping, [(0, "12 34", "skipped"), (10000, PAN_RIGHT_1), (20000, LOOK_ALIKE_2, "skipped"),
                               (30000, STOP_1), (40000, LOOK_ALIKE_2, "skipped")])
    simulator = Simulator(os.path.join(directory, "skipping-far.jsonl"))
    replay = run_host(["--replay", skipping, "--port", simulator.port])
    far_entries = simulator.entries()
    check(replay.returncode == 0, "a replay with skipped bytes: %d %s" % (replay.returncode, replay.stderr))
    check([(e["type"], e["bytes"]) for e in far_entries] == [("frame", PAN_RIGHT_1), ("frame", STOP_1)],
          "only the frames reach the line, and no stop is owed for skipped bytes: %s" % far_entries)

    # A pause (Ctrl-Z) stops the camera; after fg the frames keep their
    # spacing from the next one, none of those due meanwhile sent at once.
    paced = os.path.join(directory, "paced.jsonl")
    moves = [frame(1, 0x02, 0x10 + i, 0) for i in range(16)]
    write_recording(paced, [(100000 * i, data) for i, data in enumerate(moves)])
    simulator = Simulator(os.path.join(directory, "paced-far.jsonl"))
    host = subprocess.Popen([HOST, "--replay", paced, "--port", simulator.port],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.45)
    host.send_signal(signal.SIGTSTP)
    time.sleep(0.8)
    host.send_signal(signal.SIGCONT)
    out, err = host.communicate(timeout=20)
    far = frames(simulator.entries())
    sent = [e["bytes"] for e in far]
    paused = sent.index(STOP_1) if STOP_1 in sent else len(sent)
    check(host.returncode == 0 and sent[:paused] + sent[paused + 1:-1] == moves and sent[-1:] == [STOP_1],
          "a paused replay: the frames, a stop at the pause, a stop at the end: %d %s %s"
          % (host.returncode, sent, err))
    after = [e["us"] for e in far[paused + 1:-1]]
    gaps = [b - a for a, b in zip(after, after[1:])]
    check(gaps and min(gaps) > 50000, "after the pause the spacing is kept (100 ms): %s us" % gaps)

    # Port names that JSON must escape, or that are not UTF-8, are written
    # so that the host's and the simulator's recordings stay valid (and
    # readable by the tools), naming the port as given or as printed.
    for link, named in [(os.path.join(directory, 'port "1" \\ back'), None),
                        (os.fsencode(directory) + b"/port \xff", directory + "/port \\xFF")]:
        named = named or link
        odd_host = os.path.join(directory, "odd-host.jsonl")
        terminal = PseudoTerminal(link)
        session = run_host(["--port", link, "--record", odd_host, "preset goto 1"])
        terminal.close()
        odd_camsim = os.path.join(directory, "odd-camsim.jsonl")
        terminal = PseudoTerminal(link)
        camera = subprocess.Popen([CAMSIM, "--port", link, "--record", odd_camsim],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        camera.send_signal(signal.SIGTERM)
        camera.communicate(timeout=10)
        terminal.close()
        for name, path in [("host", odd_host), ("simulator", odd_camsim)]:
            try:
                with open(path, encoding="utf-8") as file:
                    header = json.loads(file.readline())
            except ValueError as error:
                header = {"error": str(error)}
            read_back = subprocess.run([CAMSIM, "--replay", path], capture_output=True, timeout=20)
            check(header.get("port") == named and validator.is_valid(header) and read_back.returncode == 0,
                  "the %s's header names the port %r: %s %s" % (name, named, header, read_back.stderr))

    # The slowest and fastest replay speeds the help documents are taken,
    # and nothing beyond them.
    instant = os.path.join(directory, "instant.jsonl")
    write_recording(instant, [(0, STOP_1)])
    for factor, taken in [("0.01", True), ("1000", True), ("1", True), ("0.0099", False), ("1000.5", False),
                          ("0", False), ("-1", False), ("fast", False)]:
        replay = run_host(["--replay", instant, "--replay-speed", factor])
        check((replay.returncode == 0) == taken and (taken or b"0.01 to 1000" in replay.stderr),
              "--replay-speed %s %s: %d %s" % (factor, "taken" if taken else "refused", replay.returncode,
                                                replay.stderr))

    # The line settings come from the header: a pseudo-terminal is set to
    # them; --line overrides them; over socket:// they only set the pace; a
    # recording of the speed search uses the driver's; settings that are
    # none are refused, naming the file.
    def replay_on_terminal(line, extra=()):
        recorded = os.path.join(directory, "settings.jsonl")
        write_recording(recorded, [(0, PAN_RIGHT_1), (900000, STOP_1)], line=line)
        terminal = PseudoTerminal(os.path.join(directory, "settings-port"))
        host = subprocess.Popen([HOST, "--replay", recorded, "--port", terminal.link] + list(extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        speed = terminal.speed()
        out, err = host.communicate(timeout=20)
        terminal.close()
        return host.returncode, speed, err.decode(), terminal.received

    status, speed, err, received = replay_on_terminal("9600,8N1")
    check(status == 0 and speed == termios.B9600 and "at 9600,8N1" in err
          and received == bytes.fromhex(PAN_RIGHT_1 + STOP_1), "the header's 9600,8N1: %d %s %r" % (status, err, received))
    status, speed, err, _ = replay_on_terminal("9600,8N1", ["--line", "4800,8N1"])
    check(status == 0 and speed == termios.B4800 and "--line 4800,8N1 overrides the recording's line settings 9600,8N1"
          in err, "--line overrides the header: %d %s" % (status, err))
    status, speed, err, _ = replay_on_terminal("auto")
    check(status == 0 and speed == termios.B4800 and "names no line settings" in err and "4800,8N1" in err,
          "a recording of the speed search: %d %s" % (status, err))
    status, speed, err, received = replay_on_terminal("4800,7E1")  # a pseudo-terminal keeps 8N1
    check(status == 2 and "settings-port cannot take the recording's line settings 4800,7E1" in err
          and received == b"", "settings the port does not keep: %d %s %r" % (status, err, received))
    status, speed, err, received = replay_on_terminal("fast")
    check(status == 2 and "'fast'" in err and "settings.jsonl" in err and received == b"",
          "settings that are none: %d %s" % (status, err))
    nine = os.path.join(directory, "nine.jsonl")
    write_recording(nine, [(0, STOP_1)], line="9600,8N1")
    simulator = Simulator(os.path.join(directory, "nine-far.jsonl"))
    replay = run_host(["--replay", nine, "--port", simulator.port])
    check(replay.returncode == 0 and b"9600,8N1 sets only the pace" in replay.stderr
          and [e["bytes"] for e in frames(simulator.entries())] == [STOP_1],
          "over socket:// the settings set the pace: %d %s" % (replay.returncode, replay.stderr))

    # A device server that refuses to take line settings: an error naming
    # the port and the settings, and no frame goes to it.
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))
    refusing.listen(1)
    heard = []

    def refuse_settings():
        peer, _ = refusing.accept()
        peer.settimeout(5)
        peer.sendall(bytes([255, 254, 44]))  # IAC DONT COM-PORT-OPTION
        try:
            while True:
                chunk = peer.recv(4096)
                if not chunk:
                    break
                heard.append(chunk)
        except OSError:
            pass
        peer.close()

    server = threading.Thread(target=refuse_settings)
    server.start()
    rfc2217 = "rfc2217://127.0.0.1:%d" % refusing.getsockname()[1]
    replay = run_host(["--replay", nine, "--port", rfc2217])
    server.join()
    refusing.close()
    err = replay.stderr.decode()
    check(replay.returncode == 2 and rfc2217 + " cannot take the recording's line settings 9600,8N1" in err
          and b"\xff\xff" not in b"".join(heard) and bytes.fromhex(STOP_1)[1:] not in b"".join(heard),
          "a server that takes no settings: %d %s %r" % (replay.returncode, err, heard))

    # A recording file that stalls while the frames come fast: what does
    # not fit is dropped and counted, and every entry is either in the file
    # or in the count.
    fifo = os.path.join(directory, "counted.fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, 1031, 4096)  # F_SETPIPE_SZ
    script = os.path.join(directory, "many.txt")
    count = 100000
    with open(script, "w") as file:
        file.writelines("move %d 0 0\n" % (i % 2000 + 1) for i in range(count))
    host = subprocess.Popen([HOST, "--script", script, "--record", fifo], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    half_listed = threading.Event()

    def read_listing():
        listed = 0
        while True:
            chunk = host.stdout.read1(65536)
            if not chunk:
                break
            listed += chunk.count(b"\n")
            if listed >= count // 2:
                half_listed.set()
        half_listed.set()

    listing = threading.Thread(target=read_listing)
    listing.start()
    half_listed.wait(60)  # the file has stalled through half the frames
    os.set_blocking(reader, True)
    recorded = b""
    while True:
        chunk = os.read(reader, 65536)
        if not chunk:
            break
        recorded += chunk
    os.close(reader)
    host.wait(60)
    listing.join()
    err = host.stderr.read()
    dropped = re.search(rb"(\d+) entries dropped", err)
    unwritten = re.search(rb"(\d+) entr(?:y|ies) not written", err)
    kept = recorded.decode().splitlines()
    counted = (int(dropped.group(1)) if dropped else 0) + (int(unwritten.group(1)) if unwritten else 0)
    check(host.returncode == 0 and dropped and int(dropped.group(1)) > 0
          and len(kept) + counted == 1 + count + 1,  # the header, the moves, the last stop
          "every entry in the file or counted: %d kept, %d counted, %s" % (len(kept), counted, err))
    check(recorded.endswith(b"\n") and all(validator.is_valid(json.loads(line)) for line in kept),
          "the kept entries are whole and valid")

sys.exit(1 if failures else 0)
