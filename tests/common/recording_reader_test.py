#!/usr/bin/env python3
"""The recording reader and docs/recording.schema.json held to one table of
cases. Each case is a whole file, read by the tools' reader (zelvo-camsim
--replay) and by the schema, line by line (the first line the header, every
later one a frame or skipped bytes). Where the two differ, the case names
the rule of docs/recording.md that makes the difference, and that rule must
be written there."""
import calendar
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

CAMSIM, SCHEMA, DOCS = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def frame_bytes(address, command2, data1=0, data2=0, command1=0, checksum=None):
    body = [address, command1, command2, data1, data2]
    return "FF " + " ".join("%02X" % b for b in body + [sum(body) % 256 if checksum is None else checksum])


HEADER = ('{"type":"header","tool":"zelvo-camsim","version":"1.1.0","port":"/dev/ttyUSB1",'
          '"line":"4800,8N1","start":"2026-12-23T21:08:42.110Z"}')
PAN = frame_bytes(1, 0x02, 0x20)
STOP = frame_bytes(1, 0)


def frame(us=10, data=PAN, address=None, decoding="d", extra=""):
    address = int(data[3:5], 16) if address is None else address
    return '{"type":"frame","us":%s,"bytes":"%s","address":%s,"decoding":"%s"%s}' % (
        us, data, address, decoding, extra)


def skipped(us=5, data="12 34", extra=""):
    return '{"type":"skipped","us":%s,"bytes":"%s"%s}' % (us, data, extra)


def lines(*entries, end="\n", last_end=True):
    text = end.join(entries)
    return text + end if last_end else text


def padded(entry, length):
    """The entry with spaces before its closing brace, length bytes long."""
    return entry[:-1] + " " * (length - len(entry)) + "}"


# Whether the reader takes the whole file ("ok"), refuses line N naming the
# reason, or takes the lines above a last line cut off where the file ends;
# whether the schema takes the file; the rule of docs/recording.md where
# the two differ.
OK = ("ok",)


def refused(line, reason):
    return ("refused", line, reason)


def torn(line):
    return ("torn", line, "cut off")


CASES = [
    ("as the tools write it", lines(HEADER, skipped(), frame(), frame(20, STOP)), OK, True, None),
    ("CRLF line ends", lines(HEADER, frame(), frame(20, STOP), end="\r\n"), OK, True, None),
    ("a last line without a line end", lines(HEADER, frame(), frame(20, STOP), last_end=False), OK, True, None),
    ("a header alone", lines(HEADER), OK, True, None),
    ("us at 2^53-1", lines(HEADER, frame(9007199254740991)), OK, True, None),
    ("us written 1.0 and 2e1", lines(HEADER, frame("1.0"), frame("2e1")), OK, True, None),
    ("us at 2^53", lines(HEADER, frame(9007199254740992)), refused(2, "over 2^53-1"), False, None),
    ("us at 2^63-1", lines(HEADER, frame(9223372036854775807)), refused(2, "over 2^53-1"), False, None),
    ("us 1e400", lines(HEADER, frame("1e400")), refused(2, "over 2^53-1"), False, None),
    ("us 1.5", lines(HEADER, frame("1.5")), refused(2, "not a whole number"), False, None),
    ("us -1", lines(HEADER, frame(-1)), refused(2, "below 0"), False, None),
    ("us a string", lines(HEADER, frame('"10"')), refused(2, '"us" is not a number'), False, None),
    ("a frame with a wrong checksum", lines(HEADER, frame(data=frame_bytes(1, 0x02, 0x20, checksum=0x24))),
     refused(2, "checksum"), True, "a frame's checksum is right"),
    ("a wrong checksum as skipped bytes", lines(HEADER, skipped(data=frame_bytes(1, 0x02, 0x20, checksum=0x24))),
     OK, True, None),
    ("an address that is not the frame's", lines(HEADER, frame(address=2)), refused(2, '"address" 2'), True,
     "its `address` is its address byte"),
    ("an address over 255", lines(HEADER, frame(address=256)), refused(2, "over 255"), False, None),
    ("an unknown field in a frame", lines(HEADER, frame(extra=',"speed":{"pan":[1,2]}')),
     refused(2, 'unknown field "speed"'), False, None),
    ("an unknown field in skipped bytes", lines(HEADER, skipped(extra=',"why":"noise"')),
     refused(2, 'unknown field "why"'), False, None),
    ("an unknown field in the header", lines(HEADER[:-1] + ',"host":"bench"}', frame()),
     refused(1, 'unknown field "host"'), False, None),
    ("a frame without its decoding", lines(HEADER, frame().replace(',"decoding":"d"', "")),
     refused(2, 'no "decoding"'), False, None),
    ("a field given twice", lines(HEADER, frame(extra=',"us":11')), refused(2, "given twice"), True,
     "each field once"),
    ("an empty line", lines(HEADER, frame(), "", frame(20, STOP)), refused(3, "an empty line"), False, None),
    ("an empty line at the end", lines(HEADER, frame(), ""), refused(3, "an empty line"), False, None),
    ("a line cut off inside the file", lines(HEADER, frame()[:40], frame(20, STOP)), refused(2, "cut off"), False,
     None),
    ("a last line cut off where the file ends", lines(HEADER, frame(), frame(20, STOP)[:30], last_end=False),
     torn(3), False, "a last line cut off where the file ends"),
    ("a last line cut off in a number", lines(HEADER, frame(), '{"type":"frame","us":12', last_end=False),
     torn(3), False, "a last line cut off where the file ends"),
    ("a header cut off", lines(HEADER[:50], last_end=False), refused(1, "cut off"), False, None),
    ("a time before the line's above", lines(HEADER, frame(20), frame(10, STOP)), refused(3, "before"), True,
     "times never go back"),
    ("no header", lines(frame(), frame(20, STOP)), refused(1, "header"), False, None),
    ("a second header", lines(HEADER, frame(), HEADER), refused(3, "a header after the first line"), False, None),
    ("an unknown tool", lines(HEADER.replace("zelvo-camsim", "other"), frame()), refused(1, '"tool"'), False,
     None),
    ("a start that is no date", lines(HEADER.replace("2026-12-23T21", "2026-02-30T21"), frame()),
     refused(1, '"start"'), False, None),
    ("a start with an offset", lines(HEADER.replace("21:08:42.110Z", "22:08:42+01:00"), frame()), OK, True,
     None),
    ("bytes in lower case", lines(HEADER, frame(data=PAN.lower())), refused(2, '"bytes"'), False, None),
    ("a frame of three bytes", lines(HEADER, frame(data="FF 01 00")), refused(2, "seven"), False, None),
    ("a value that is not JSON", lines(HEADER, frame(us="0x10")), refused(2, "not JSON"), False, None),
    ("text after the object", lines(HEADER, frame() + " x"), refused(2, "text after the object"), False, None),
    ("a byte that is not UTF-8", lines(HEADER, frame(decoding="\xff")), refused(2, "UTF-8"), False, None),
    ("escaped characters", lines(HEADER.replace("/dev/ttyUSB1", 'C:\\\\ports\\\\\\"1\\" \\u00dc'), frame()), OK,
     True, None),
    ("a line of exactly 64 KiB, CRLF", lines(HEADER, padded(skipped(), 65536), end="\r\n"), OK, True, None),
    ("a line over 64 KiB", lines(HEADER, padded(skipped(), 65537)), refused(2, "longer than 64 KiB"), True,
     "a line is at most 64 KiB"),
    ("skipped bytes over 64 KiB", lines(HEADER, skipped(data=" ".join(["12"] * 30000))),
     refused(2, "longer than 64 KiB"), True, "a line is at most 64 KiB"),
]


RFC3339 = re.compile(r"(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?(Z|[+-]([01]\d|2[0-3]):[0-5]\d)",
                     re.ASCII)


def format_checker():
    """The schema's formats; date-time as RFC 3339 section 5.6 has it where
    this jsonschema has no checker of its own for it (Debian's has none)."""
    checker = jsonschema.Draft202012Validator.FORMAT_CHECKER
    if "date-time" in checker.checkers:
        return checker
    checker = jsonschema.FormatChecker(list(checker.checkers))

    @checker.checks("date-time")
    def date_time(instance):
        found = RFC3339.fullmatch(instance.upper()) if isinstance(instance, str) else True
        if found is None:
            return False
        if found is True:
            return True
        year, month, day = (int(found.group(i)) for i in (1, 2, 3))
        return year > 0 and 1 <= month <= 12 and 1 <= day <= calendar.monthrange(year, month)[1]

    return checker


def schema_takes(validator, data):
    """The file as the schema sees it, one JSON value a line."""
    found = data.split(b"\n")
    if found[-1] == b"":
        found.pop()  # the last line's end
    if not found:
        return False
    for number, raw in enumerate(found, 1):
        try:
            entry = json.loads(raw.decode("utf-8"))
        except ValueError:  # not UTF-8, or not JSON
            return False
        if not validator.is_valid(entry) or (entry.get("type") == "header") != (number == 1):
            return False
    return True


with tempfile.TemporaryDirectory() as directory, open(SCHEMA) as schema_file, open(DOCS) as docs_file:
    validator = jsonschema.Draft202012Validator(json.load(schema_file), format_checker=format_checker())
    docs = " ".join(docs_file.read().split())
    path = os.path.join(directory, "case.jsonl")
    for name, text, reader, schema, rule in CASES:
        data = text.encode("utf-8", "surrogateescape") if "\xff" not in text else text.encode("latin-1")
        with open(path, "wb") as file:
            file.write(data)
        run = subprocess.run([CAMSIM, "--replay", path], capture_output=True, timeout=30)
        err = run.stderr.decode(errors="replace")
        if reader[0] == "ok":
            check(run.returncode == 0 and err == "", "%s: taken: %d %s" % (name, run.returncode, err))
        elif reader[0] == "refused":
            check(run.returncode == 2 and "line %d: " % reader[1] in err and reader[2] in err,
                  "%s: refused at line %d for %r: %d %s" % (name, reader[1], reader[2], run.returncode, err))
        else:
            # The lines above are used: the report is that of the file without the torn line.
            whole = data[:data.rindex(b"\n") + 1]
            with open(path, "wb") as file:
                file.write(whole)
            above = subprocess.run([CAMSIM, "--replay", path], capture_output=True, timeout=30)
            check(run.returncode == 0 and "line %d: cut off" % reader[1] in err and run.stdout == above.stdout
                  and above.stdout != b"", "%s: named, the rest used: %d %s %r %r"
                  % (name, run.returncode, err, run.stdout, above.stdout))
        takes = schema_takes(validator, data)
        check(takes == schema, "%s: the schema %s it" % (name, "takes" if takes else "refuses"))
        # A torn last line is taken in part: the schema refuses the file.
        if takes != (reader[0] != "refused"):
            check(rule is not None and rule.lower() in docs.lower(),
                  "%s: the reader and the schema differ, by a rule docs/recording.md must state: %r" % (name, rule))
        else:
            check(rule is None, "%s: no rule needed, the reader and the schema agree" % name)

sys.exit(1 if failures else 0)
