"""examples/loader against copies of the built driver whose version it
cannot confirm: one without the version (the Linux library without its
"zelvodll" note, the DLL without its version resource) and one of another
major version (the note's text, the version resource's file version, made
one more). Each is refused with exit status 2 and a message that says why,
and driven as usual with --any-version; a copy under another file name
keeps its version and is driven. The copies are made with objcopy and by
changing the version's bytes in place.

    python3 example_loader_version.py WORK FORMAT(elf|pe) OBJCOPY VERSION LIBRARY LOADER...
"""

import os
import re
import shutil
import struct
import subprocess
import sys

failures = []


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(loader, fmt, library, *options):
    argument = windows_path(library) if fmt == "pe" else library
    result = subprocess.run(loader + list(options) + [argument], capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr.replace("\r\n", "\n")


def expect(name, outcome, status, pattern):
    code, out, err = outcome
    if code != status or not re.search(pattern, out + err, re.S):
        failures.append(f"{name}: exit status {code} (expected {status}), wanted /{pattern}/ in:\n{out}{err}")
    else:
        print(f"ok: {name}")


def another_major(fmt, data, version):
    major = int(version.split(".")[0])
    other = major + 1
    if fmt == "elf":
        text = f"{version}\0".encode()
        note = b"zelvodll\0\0\0\0" + text
        # The first copy: the note lies among the loaded sections at the
        # start of the file; the debugging data may hold the bytes again.
        at = data.find(note)
        if at == -1:
            sys.exit("the library holds no version note")
        changed = f"{other}{version[len(str(major)):]}\0".encode()
        if len(changed) != len(text):
            other, changed = major - 1, f"{major - 1}{version[len(str(major)):]}\0".encode()
        return data[: at + 12] + changed + data[at + len(note):], other
    # VS_FIXEDFILEINFO: the signature, the structure's version, then the
    # file version's high word (minor, major).
    signature = struct.pack("<I", 0xFEEF04BD)
    at = data.index(signature)
    minor_major = at + 8
    minor, found = struct.unpack_from("<HH", data, minor_major)
    if found != major:
        sys.exit(f"the version resource gives major {found}, not {major}")
    changed = bytearray(data)
    struct.pack_into("<HH", changed, minor_major, minor, other)
    return bytes(changed), other


def main():
    work, fmt, objcopy, version, library, *loader = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    suffix = ".dll" if fmt == "pe" else ".so"
    version_part = ".rsrc" if fmt == "pe" else ".note.zelvodll"
    major = version.split(".")[0]

    renamed = os.path.join(work, f"renamed-driver{suffix}")
    shutil.copyfile(library, renamed)
    expect("a copy under another name", run(loader, fmt, renamed), 0,
           rf"^driver {re.escape(version)}, header {re.escape(version)}\n.*4 frames")

    bare = os.path.join(work, f"no-version{suffix}")
    subprocess.run([objcopy, "--remove-section", version_part, library, bare], check=True)
    expect("no version: refused", run(loader, fmt, bare), 2,
           r"its version cannot be read \(no .*\), so its major version cannot be confirmed")
    expect("no version: --any-version", run(loader, fmt, bare, "--any-version"), 0,
           r"^driver version unknown .*loaded as --any-version asks\n.*4 frames")

    with open(library, "rb") as original:
        data, other = another_major(fmt, original.read(), version)
    other_file = os.path.join(work, f"other-major{suffix}")
    with open(other_file, "wb") as copy:
        copy.write(data)
    expect("another major: refused", run(loader, fmt, other_file), 2,
           rf"is version {other}\.[0-9]+\.[0-9]+, not {major}: another interface")
    expect("another major: --any-version", run(loader, fmt, other_file, "--any-version"), 0,
           rf"^driver {other}\..*another major version, loaded as --any-version asks\n.*4 frames")

    for failure in failures:
        print(f"FAILED: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
