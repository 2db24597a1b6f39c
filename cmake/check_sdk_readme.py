"""Runs every command the SDK's README.md shows, in the unpacked SDK folder,
in the shell its block is for, as a host's developer would, and fails on
the first that does not work.

Commands are the lines of its ```cmd, ```sh and ```powershell blocks and
the inline `code` that begins with a program name (run as cmd lines).
- ```sh lines (Git Bash, MSYS2, or Linux with mingw-w64 and Wine) run with
  bash, the mingw-w64 cross tools standing in for the native ones: a
  program ending in .exe runs under Wine, as Git Bash runs it itself, and a
  CMake configure that names no toolchain gets the Windows-like toolchain
  below, as CMake in MSYS2 builds for Windows.
- ```cmd lines run under `wine cmd`, each from a batch file of its own in
  the SDK folder, so cmd itself reads the backslashes, %CD% and the quotes;
  except CMake, which Wine has not: a cmake line runs as its counterpart
  here (backslashes as slashes, %CD% the folder), configuring with
  mingw-w64 through a toolchain file that, like CMake on Windows itself,
  leaves package search unrooted, with Ninja Multi-Config unless a
  generator is given (Visual Studio's folders per configuration).
What needs Microsoft's tools or a camera line is named and not run; any
other command this script does not know fails it, so a new command in the
README gets run too.

    python3 check_sdk_readme.py SDK-FOLDER WORK-FOLDER
"""

import os
import re
import shlex
import subprocess
import sys

# What cannot run here, by the command's first word.
NOT_HERE = [
    (r"^cl$", "needs Microsoft's compiler"),
    (r"^lib$", "needs Microsoft's librarian"),
    (r"^clang-cl$", "needs Microsoft's C runtime headers"),
    (r"^lld-link$", "needs Microsoft's C runtime libraries (the no-runtime link is tested by itself)"),
]
# Runs that need a camera line: the docs' own test checks that they parse.
NEEDS_A_LINE = re.compile(r"--port\b")
PROGRAMS = re.compile(r"^(cmake|cl|clang-cl|lld-link|lib|llvm-dlltool|x86_64-w64-mingw32-\S+|sha256sum|wine|"
                      r"\S+\.exe)\s")


def commands(readme):
    text = open(readme, encoding="utf-8").read()
    found = []
    for kind, body in re.findall(r"```(\w*)\n(.*?)```", text, re.S):
        if kind in ("c", "cpp"):
            continue
        for line in body.splitlines():
            if line.strip():
                found.append((kind, line.strip()))
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for span in re.findall(r"`([^`\n]+)`", prose):
        if " " in span and PROGRAMS.match(span + " "):
            found.append(("cmd", span))
    return found


def cmake_here(words, root, work):
    """A cmake line as CMake on Windows would run it, here."""
    if "-S" in words and not any(w.startswith("-DCMAKE_TOOLCHAIN_FILE=") for w in words):
        words = words + [f"-DCMAKE_TOOLCHAIN_FILE={work}/windows-like.cmake"]
        if "-G" not in words:
            words += ["-G", "Ninja Multi-Config"]
    return words


def cmd_line(line, root, work, number):
    """How a cmd line runs here: cmake as its counterpart, anything else
    in a batch file of its own under `wine cmd`."""
    if line.split()[0] == "cmake":
        words = [w.replace("%CD%", root) for w in shlex.split(line.replace("\\", "/"), posix=True)]
        return cmake_here(words, root, work)
    batch = os.path.join(work, f"line-{number}.cmd")
    with open(batch, "w", encoding="utf-8", newline="\r\n") as script:
        script.write(f"@echo off\n{line}\nexit /b %ERRORLEVEL%\n")
    return ["wine", "cmd", "/c", "Z:" + batch.replace("/", "\\")]


def sh_line(line, root, work):
    words = shlex.split(line, posix=True)
    if words[0] == "cmake":
        extra = cmake_here(words, root, work)[len(words):]
        return ["bash", "-c", " ".join([line] + [shlex.quote(w) for w in extra])]
    if words[0].endswith(".exe"):
        return ["bash", "-c", f"wine {line}"]
    return ["bash", "-c", line]


def main():
    root, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(root, "cmake", "mingw-w64-x86_64.cmake"), encoding="utf-8") as shipped:
        toolchain = shipped.read()
    # CMake on Windows roots no search: the shipped file without its modes.
    with open(os.path.join(work, "windows-like.cmake"), "w", encoding="utf-8") as windows_like:
        windows_like.write(re.sub(r"(?m)^set\(CMAKE_FIND_ROOT_PATH.*$", "", toolchain))

    failures, skipped, ran = [], [], 0
    for number, (kind, line) in enumerate(commands(os.path.join(root, "README.md"))):
        first = line.split()[0]
        reason = next((why for pattern, why in NOT_HERE if re.search(pattern, first)), None)
        if kind == "powershell":
            reason = "PowerShell"
        elif kind not in ("cmd", "sh"):
            failures.append(f"{line}: in a ```{kind} block, for no shell this check knows (cmd, sh, powershell)")
            continue
        if reason is None and NEEDS_A_LINE.search(line):
            reason = "needs a camera line"
        if reason is None and any(re.match(r"^[A-Z][A-Z_]+$", word) for word in line.split()[1:]):
            reason = "a form with placeholders"
        if reason:
            skipped.append(f"{line}  ({reason})")
            continue
        if kind == "cmd" and "/" in re.sub(r"\s/[A-Za-z]+", "", line.replace("//", "")) \
                and first != "cmake":
            failures.append(f"{line}: a cmd line with a forward slash in a path")
            continue
        if kind == "sh" and "\\" in line:
            failures.append(f"{line}: an sh line with a backslash")
            continue
        if kind == "sh":
            argv = sh_line(line, root, work)
        elif PROGRAMS.match(line + " "):
            argv = cmd_line(line, root, work, number)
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
        print(f"ran ({kind}): {line}")
    for line in skipped:
        print(f"not run here: {line}")
    for failure in failures:
        print(f"check_sdk_readme: FAILED: {failure}")
    print(f"check_sdk_readme: {ran} commands ran, {len(skipped)} not run here, {len(failures)} failed")
    sys.exit(1 if failures or ran == 0 else 0)


if __name__ == "__main__":
    main()
