"""Runs every command the SDK's README.md shows, in the unpacked SDK folder,
as a host's developer would, and fails on the first that does not work.

Commands are the lines of its ```bat, ```sh and ```powershell blocks and the
inline `code` that begins with a program name. Windows command lines
(```bat and inline) are run on Linux as their Windows counterparts:
backslashes become slashes, %CD% the folder (Z:-prefixed in a program's
arguments, as Wine sees it), programs ending in .exe run under Wine, and
CMake configures with mingw-w64 through a toolchain file that, like CMake
on Windows itself, leaves package search unrooted, with Ninja Multi-Config
unless a generator is given (Visual Studio's folders per configuration).
```sh lines run as they stand. What needs Microsoft's tools or a camera
line is named and not run; any other command this script does not know
fails it, so a new command in the README gets run too.

    python3 check_sdk_readme.py SDK-FOLDER WORK-FOLDER
"""

import os
import re
import shlex
import subprocess
import sys

# What cannot run here, by the command's first word or a part of it.
NOT_HERE = [
    (r"^cl$", "needs Microsoft's compiler"),
    (r"^lib$", "needs Microsoft's librarian"),
    (r"^clang-cl$", "needs Microsoft's C runtime headers"),
    (r"^lld-link$", "needs Microsoft's C runtime libraries (the no-runtime link is tested by itself)"),
    (r"^Get-Content$|^\$|^\}|^if ", "PowerShell"),
]
# Runs that need a camera line: the docs' own test checks that they parse.
NEEDS_A_LINE = re.compile(r"--port\b")
PROGRAMS = re.compile(r"^(cmake|cl|clang-cl|lld-link|lib|llvm-dlltool|x86_64-w64-mingw32-\S+|sha256sum|wine|"
                      r"\S+\.exe)\s")


def commands(readme):
    text = open(readme, encoding="utf-8").read()
    found = []
    for kind, body in re.findall(r"```(bat|sh|powershell)\n(.*?)```", text, re.S):
        for line in body.splitlines():
            if line.strip():
                found.append(("powershell" if kind == "powershell" else kind, line.strip()))
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for span in re.findall(r"`([^`\n]+)`", prose):
        if " " in span and PROGRAMS.match(span + " "):
            found.append(("bat", span))
    return found


def windows_to_here(line, root, work):
    words = shlex.split(line.replace("\\", "/"), posix=True)
    program = words[0]
    if program.endswith(".exe"):
        arguments = [w.replace("%CD%", "Z:" + root) for w in words[1:]]
        return ["wine", program] + arguments
    words = [w.replace("%CD%", root) for w in words]
    if program == "cmake" and "-S" in words:
        words.append(f"-DCMAKE_TOOLCHAIN_FILE={work}/windows-like.cmake")
        if "-G" not in words:
            words += ["-G", "Ninja Multi-Config"]
    return words


def main():
    root, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(root, "cmake", "mingw-w64-x86_64.cmake"), encoding="utf-8") as shipped:
        toolchain = shipped.read()
    # CMake on Windows roots no search: the shipped file without its modes.
    with open(os.path.join(work, "windows-like.cmake"), "w", encoding="utf-8") as windows_like:
        windows_like.write(re.sub(r"(?m)^set\(CMAKE_FIND_ROOT_PATH.*$", "", toolchain))

    failures, skipped, ran = [], [], 0
    for kind, line in commands(os.path.join(root, "README.md")):
        first = line.split()[0]
        reason = next((why for pattern, why in NOT_HERE if re.search(pattern, first)), None)
        if kind == "powershell":
            reason = "PowerShell"
        if reason is None and NEEDS_A_LINE.search(line):
            reason = "needs a camera line"
        if reason is None and any(re.match(r"^[A-Z][A-Z_]+$", word) for word in line.split()[1:]):
            reason = "a form with placeholders"
        if reason:
            skipped.append(f"{line}  ({reason})")
            continue
        if kind == "sh":
            argv = ["bash", "-c", line]
        elif PROGRAMS.match(line + " "):
            argv = windows_to_here(line, root, work)
        else:
            failures.append(f"{line}: not a command this check knows how to run")
            continue
        result = subprocess.run(argv, cwd=root, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=600)
        ran += 1
        if result.returncode != 0:
            failures.append(f"{line}\n  ran as: {' '.join(argv)}\n  exit status {result.returncode}\n"
                            f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
            break
        print(f"ran: {line}")
        # A program the command built runs too, beside the DLL.
        built = re.search(r"-o (\S+\.exe)$", line)
        if built:
            result = subprocess.run(["wine", built.group(1)], cwd=root, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=600)
            if result.returncode != 0:
                failures.append(f"{built.group(1)}, built by '{line}', exit status {result.returncode}\n"
                                f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
                break
            print(f"ran: {built.group(1)}")
    for line in skipped:
        print(f"not run here: {line}")
    for failure in failures:
        print(f"check_sdk_readme: FAILED: {failure}")
    print(f"check_sdk_readme: {ran} commands ran, {len(skipped)} not run here, {len(failures)} failed")
    sys.exit(1 if failures or ran == 0 else 0)


if __name__ == "__main__":
    main()
