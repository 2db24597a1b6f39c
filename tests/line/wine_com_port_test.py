#!/usr/bin/python3
"""The Windows tools on a COM port under Wine, judged from the Linux side.

Wine maps COM9 to whatever $WINEPREFIX/dosdevices/com9 links to; the test
links it to a pseudo-terminal of its own (never COM1 or COM2, which a new
prefix maps to the machine's first serial device), runs the program with
its output in files (Wine's helpers keep a pipe on standard error open),
and reads the bytes and the settings at the other side.

  host:   zelvo-host.exe writes frames to COM9; the bytes, the speed and
          stop bits Wine set, the read-back warnings, a missing port.
  hangup: the pseudo-terminal behind COM9 hangs up while a camera moves;
          COM9 comes back on another one, which gets the stop.
  camsim: zelvo-camsim.exe reads on COM9 the frames the Linux zelvo-host
          wrote to a pseudo-terminal of its own; exit 77 (skipped) when the
          Linux build is not there.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time

SKIPPED = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def drain(fd, wait=0.5):
    """Everything readable on fd until it stays quiet for `wait` seconds."""
    import select
    got = b""
    while select.select([fd], [], [], wait)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


class Wine:
    def __init__(self, args, work):
        self.wine = args.wine
        self.bin = args.bin
        self.prefix = args.prefix
        self.work = work
        self.env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=self.prefix,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.link = os.path.join(self.prefix, "dosdevices", "com9")

    def start(self, program, arguments, name):
        out = open(os.path.join(self.work, name + ".out"), "w")
        err = open(os.path.join(self.work, name + ".err"), "w")
        process = subprocess.Popen([self.wine, os.path.join(self.bin, program)] + arguments,
                                   env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        out.close()
        err.close()
        return process

    def run(self, program, arguments, name, timeout=120):
        process = self.start(program, arguments, name)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGINT)
            status = process.wait(30)
            failures.append(name + ": did not end within %d s" % timeout)
        return status, self.output(name, "out"), self.output(name, "err")

    def output(self, name, stream):
        with open(os.path.join(self.work, name + "." + stream), errors="replace") as f:
            return f.read()

    def prepare(self):
        # A new prefix is made on the first run; the link goes in after it.
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            self.run("zelvo-host.exe", ["--help"], "prefix", timeout=300)
        os.makedirs(os.path.dirname(self.link), exist_ok=True)

    def link_com9(self, target):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(target, self.link)

    def finish(self):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        # The server ends by itself a few seconds after the last program.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)


class PseudoTerminal:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


PRESET_GOTO_5 = bytes.fromhex("FF 01 00 07 00 05 0D")


def host_part(wine):
    pty = PseudoTerminal()
    wine.link_com9(pty.device)
    try:
        status, out, err = wine.run("zelvo-host.exe", ["--port", "COM9", "--line", "9600,8N2", "preset goto 5"],
                                    "host-com9")
        check(status == 0, "COM9 9600,8N2: exit status %d (%s)" % (status, err.strip()))
        check(drain(pty.master) == PRESET_GOTO_5, "COM9: the frame reached the line byte for byte")
        tio = pty.settings()
        check(tio[5] == termios.B9600, "COM9: Wine set the speed to 9600")
        check(tio[2] & termios.CSTOPB, "COM9: Wine set two stop bits")
        check("warning" not in err, "COM9 9600,8N2: no warnings (%s)" % err.strip())

        # The device form, and settings a pseudo-terminal does not keep: the
        # read-back through GetCommState warns about them.
        status, out, err = wine.run("zelvo-host.exe",
                                    ["--port", "\\\\.\\COM9", "--line", "2400,7E1", "preset goto 5"], "host-device")
        check(status == 0, "\\\\.\\COM9: exit status %d (%s)" % (status, err.strip()))
        check(drain(pty.master) == PRESET_GOTO_5, "\\\\.\\COM9: the frame reached the line byte for byte")
        tio = pty.settings()
        check(tio[5] == termios.B2400, "\\\\.\\COM9: Wine set the speed to 2400")
        check(not tio[2] & termios.CSTOPB, "\\\\.\\COM9: Wine set one stop bit")
        for warning in ("\\\\.\\COM9 did not keep data bits 7 (it has 8)",
                        "\\\\.\\COM9 did not keep parity E (it has N)"):
            check("zelvo-host: warning: " + warning in err, "warned: " + warning + " in: " + err.strip())
    finally:
        pty.close()

    # A port whose device is not there: named, with the system's reason.
    wine.link_com9("/nonexistent/zelvo-line-test")
    status, out, err = wine.run("zelvo-host.exe", ["--port", "COM9", "preset goto 5"], "host-missing")
    check(status == 2, "missing COM9: exit status %d, not 2" % status)
    check(err.startswith("zelvo-host: cannot open COM9: "), "missing COM9 named: " + err.strip())


def hangup_part(wine):
    first = PseudoTerminal()
    wine.link_com9(first.device)
    host = wine.start("zelvo-host.exe", ["--port", "COM9", "--reconnect", "20", "move 3000 0 0", "wait 60000"],
                      "host-hangup")
    second = None
    try:
        wire = b""
        deadline = time.monotonic() + 120
        while len(wire) < 7 and time.monotonic() < deadline and host.poll() is None:
            wire += drain(first.master, 0.2)
        check(wire == bytes.fromhex("FF 01 00 02 2B 00 2E"), "COM9 before the hang-up: " + wire.hex(" "))
        time.sleep(0.3)
        # The adapter goes; the port comes back on another device.
        first.close()
        second = PseudoTerminal()
        wine.link_com9(second.device)
        got = b""
        deadline = time.monotonic() + 30
        while len(got) < 7 and time.monotonic() < deadline:
            got += drain(second.master, 0.2)
        check(got == bytes.fromhex("FF 01 00 00 00 00 01"), "COM9 back: the stop, and only it: " + got.hex(" "))
        try:
            status = host.wait(60)
        except subprocess.TimeoutExpired:
            host.send_signal(signal.SIGINT)
            status = host.wait(30)
            failures.append("the host did not end after the line came back")
    finally:
        if host.poll() is None:
            host.kill()
            host.wait(30)
        if second is not None:
            second.close()
    err = wine.output("host-hangup", "err")
    check(status == 3, "a line lost and back ends with status 3, not %d" % status)
    for words in ("zelvo-host: the line failed (the line COM9 is lost: it hung up",
                  "zelvo-host: COM9: trying it again for 20 s to stop camera 1",
                  "zelvo-host: COM9: back: the stops went out"):
        check(words in err, "said: " + words)
    check("may be moving" not in err, "nothing said to be moving once the stop went out")


def camsim_part(wine, linux_host):
    camera = PseudoTerminal()
    hostside = PseudoTerminal()
    wine.link_com9(camera.device)
    simulator = wine.start("zelvo-camsim.exe", ["--port", "COM9", "--line", "9600,8N1"], "camsim")
    try:
        deadline = time.monotonic() + 120
        while "listening" not in wine.output("camsim", "out") and time.monotonic() < deadline:
            if simulator.poll() is not None:
                break
            time.sleep(0.1)
        check("listening on COM9 (9600,8N1)" in wine.output("camsim", "out"),
              "the simulator is ready on COM9: " + wine.output("camsim", "err").strip())

        host = subprocess.run([linux_host, "--port", hostside.device, "--line", "9600,8N1",
                               "preset set 3", "preset goto 3", "move 100 0 0 for 100"],
                              capture_output=True, text=True, timeout=60)
        check(host.returncode == 0, "Linux host: exit status %d (%s)" % (host.returncode, host.stderr.strip()))
        wire = drain(hostside.master)
        expected = bytes.fromhex("FF 01 00 03 00 03 07" "FF 01 00 07 00 03 0B"
                                 "FF 01 00 02 11 00 14" "FF 01 00 00 00 00 01")
        check(wire == expected, "Linux host wrote " + wire.hex(" "))
        # The cable between the two pseudo-terminals.
        os.write(camera.master, wire)

        deadline = time.monotonic() + 30
        while wine.output("camsim", "out").count("FF 01 00") < 4 and time.monotonic() < deadline:
            time.sleep(0.1)
    finally:
        # Ctrl-C as Wine delivers it: the simulator ends and prints its state.
        simulator.send_signal(signal.SIGINT)
        try:
            simulator.wait(30)
        except subprocess.TimeoutExpired:
            failures.append("the simulator did not end on SIGINT")
        camera.close()
        hostside.close()
    out = wine.output("camsim", "out")
    for frame in ("FF 01 00 03 00 03 07", "FF 01 00 07 00 03 0B", "FF 01 00 02 11 00 14", "FF 01 00 00 00 00 01"):
        check(frame in out, "the simulator read " + frame)
    check("skipped" not in out and "dropped" not in out, "the simulator read every byte cleanly")
    check("presets stored: 3" in out, "the simulator stored preset 3: " + out.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("part", choices=["host", "hangup", "camsim"])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--bin", required=True, help="the Windows build's programs")
    parser.add_argument("--linux-host", help="the Linux build's zelvo-host, for the camsim part")
    args = parser.parse_args()
    if args.part == "camsim" and not (args.linux_host and os.access(args.linux_host, os.X_OK)):
        print("skipped: no Linux zelvo-host at %s (build the native preset first)" % args.linux_host)
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="zelvo-wine-com-") as work:
        wine = Wine(args, work)
        wine.prepare()
        try:
            if args.part == "host":
                host_part(wine)
            elif args.part == "hangup":
                hangup_part(wine)
            else:
                camsim_part(wine, args.linux_host)
        finally:
            wine.finish()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
