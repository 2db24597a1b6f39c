"""Writes a zip of one folder whose bytes depend on nothing but the files'
contents: entries sorted by path, every entry dated at the given time (UTC,
1980 at the earliest, as the zip format cannot go earlier), programs and
DLLs mode 755, everything else 644, owner and system fields fixed. Beside
it, ZIP.sha256 in the form sha256sum -c reads.

    python3 write_zip.py FOLDER ZIP EPOCH
"""

import hashlib
import os
import sys
import time
import zipfile

EXECUTABLE_SUFFIXES = (".exe", ".dll")


def entries(folder):
    base = os.path.dirname(folder)
    names = []
    for directory, subdirectories, files in os.walk(folder):
        subdirectories.sort()
        for name in files:
            path = os.path.join(directory, name)
            names.append(os.path.relpath(path, base).replace(os.sep, "/"))
    return base, sorted(names)


def main():
    folder, output, epoch = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    base, names = entries(folder)
    temporary = output + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            mode = 0o755 if name.lower().endswith(EXECUTABLE_SUFFIXES) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(base, name), "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(temporary, output)
    with open(output, "rb") as written:
        digest = hashlib.sha256(written.read()).hexdigest()
    with open(output + ".sha256", "w", encoding="ascii") as checksum:
        checksum.write(f"{digest}  {os.path.basename(output)}\n")


if __name__ == "__main__":
    main()
