"""The user documentation against the tools as built.

references: each tool's reference section in docs/ names every option of
  its --help (which the tool prints from its option table) with the same
  argument, and no option the tool lacks; the bench host's command table
  gives each command of its command table with the same form; the ports
  table each scheme of the line layer's table.
commands: every command line shown in docs/ and README.md (code blocks and
  inline code that start with a tool's name) parses against those tables:
  known options with their arguments, and for the bench host, commands of
  its table with the right words and numbers.

Each disagreement names the doc line and the table row, so either side can
be mended.

    python3 check_docs.py references|commands SOURCE-DIR HOST CAMSIM CHECK
"""

import re
import shlex
import subprocess
import sys
from pathlib import Path

problems = []


def problem(text):
    problems.append(text)


def help_text(program):
    return subprocess.run([program, "--help"], check=True, capture_output=True, text=True, timeout=30).stdout


def help_rows(text, section=None):
    """(left, row) of the two-column rows of a help text: the options, or the
    rows under the line that starts with section."""
    rows, inside = [], section is None
    for line in text.splitlines():
        if section is not None and line.startswith(section):
            inside = True
            continue
        if inside and section is not None and not line.startswith("  "):
            if rows:
                break
            continue
        match = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if inside and match:
            rows.append((match.group(1).strip(), line.strip()))
    return rows


def options(text):
    """Option name -> (argument form or "", help row)."""
    found = {}
    for left, row in help_rows(text):
        if not left.startswith("--"):
            continue
        name, _, argument = left.partition(" ")
        found[name] = (argument, row)
    return found


class Doc:
    def __init__(self, path, root):
        self.path = path
        self.name = str(path.relative_to(root))
        self.lines = path.read_text(encoding="utf-8").splitlines()

    def section(self, heading):
        """(line number, text) of the lines under a heading, to the next
        heading of the same or a higher level."""
        start = next((i for i, line in enumerate(self.lines) if line.strip() == heading), None)
        if start is None:
            problem(f"{self.name}: no section '{heading}'")
            return []
        level = len(heading) - len(heading.lstrip("#"))
        out = []
        for i in range(start + 1, len(self.lines)):
            line = self.lines[i]
            hashes = len(line) - len(line.lstrip("#"))
            if line.startswith("#") and hashes <= level and line[hashes:hashes + 1] == " ":
                break
            out.append((i + 1, line))
        return out

    def where(self, number):
        return f"{self.name}:{number}"


def code_spans(lines, tool=None):
    """Inline code, and of each line of a code block what follows the tool's
    name (before it are another program's options)."""
    in_block = False
    for number, line in lines:
        if line.startswith("```"):
            in_block = not in_block
        elif in_block:
            if tool is None:
                yield number, line
            elif re.search(rf"{tool}(\.exe)?\s", line):
                yield number, re.split(rf"{tool}(?:\.exe)?\s", line, maxsplit=1)[1]
        else:
            for span in re.findall(r"`([^`]+)`", line):
                yield number, span.replace("\\|", "|")


def check_options(tool, help_options, doc, headings):
    """The options named in the sections against the tool's table."""
    documented = {}
    lines = [entry for heading in headings for entry in doc.section(heading)]
    for number, span in code_spans(lines, tool):
        for match in re.finditer(r"(?:^|[\s\[])(--[a-z][a-z-]*)((?:[ =][^\s`]+)?)", span):
            name, argument = match.group(1), match.group(2)[1:]
            if argument.count("]") > argument.count("["):  # the close of an optional part
                argument = argument[: argument.rindex("]")]
            if argument == "value":  # the forms options take, not an option
                continue
            documented.setdefault(name, (number, argument if re.match(r"^[A-Z\[]", argument) else None))
    for name, (number, argument) in sorted(documented.items(), key=lambda item: item[1][0]):
        if name not in help_options:
            problem(f"{doc.where(number)}: `{name}` is no option of {tool} (not in its --help)")
        elif argument is not None and argument != help_options[name][0]:
            problem(f"{doc.where(number)}: `{name} {argument}`, but {tool} --help has the row "
                    f"'{help_options[name][1]}'")
    for name, (argument, row) in help_options.items():
        if name not in documented and name not in ("--help", "--version"):
            problem(f"{tool} --help row '{row}' has no entry in {doc.name} ({', '.join(headings)})")


def command_rows(host_help):
    """Command syntax, as the bench host's table gives it, by command name."""
    rows = {}
    for left, row in help_rows(host_help, "commands"):
        rows[left.split()[0]] = (left, row)
    return rows


def check_references(root, host, camsim, check):
    host_help, camsim_help, check_help = help_text(host), help_text(camsim), help_text(check)
    docs = root / "docs"
    bench = Doc(docs / "bench-tools.md", root)
    check_options("zelvo-host", options(host_help), bench,
                  ["## Bench host options", "## Recording and replaying a session"])
    check_options("zelvo-camsim", options(camsim_help), Doc(docs / "camsim.md", root),
                  ["# The camera simulator: zelvo-camsim"])
    check_options("zelvodll-check", options(check_help), Doc(docs / "host-developers.md", root),
                  ["## Checking a driver library: zelvodll-check"])

    # The command table: every command with its form, and no other.
    table = command_rows(host_help)
    documented = {}
    for number, line in bench.section("## Bench host commands"):
        cells = line.split(" | ")
        if not line.startswith("| `"):
            continue
        for span in re.findall(r"`([^`]+)`", cells[0]):
            documented[span.replace("\\|", "|").split()[0]] = (number, span.replace("\\|", "|"))
    for name, (number, form) in documented.items():
        if name not in table:
            problem(f"{bench.where(number)}: `{form}` is no command of zelvo-host (not in its help)")
        elif form != table[name][0]:
            problem(f"{bench.where(number)}: `{form}`, but zelvo-host's command table has the row "
                    f"'{table[name][1]}'")
    for name, (form, row) in table.items():
        if name not in documented:
            problem(f"zelvo-host command row '{row}' has no entry in {bench.name} (## Bench host commands)")

    # The port schemes, one table in the line layer for both tools.
    ports = Doc(docs / "ports.md", root)
    schemes = {left.split("://")[0] for left, _ in help_rows(host_help, "ports") if "://" in left}
    shown = {}
    for number, span in code_spans((n, line) for n, line in enumerate(ports.lines, 1) if line.startswith("|")):
        if "://" in span:
            shown.setdefault(span.split("://")[0], number)
    for scheme, number in shown.items():
        if scheme not in schemes:
            problem(f"{ports.where(number)}: the port scheme {scheme}:// is not in the line layer's table")
    for scheme in schemes - set(shown):
        problem(f"the port scheme {scheme}:// of the line layer's table has no row in {ports.name}")


# A command line in the docs: the tool, as a path or a bare name, maybe .exe.
TOOL_LINE = re.compile(r"^(?:\$ )?(?:\S*/)?(zelvo-host|zelvo-camsim|zelvodll-check)(?:\.exe)?(?=\s|$)(.*)$")
NUMBER_WORDS = {"MS", "N", "PAN", "TILT", "ZOOM", "FROM", "TO", "CODE"}


def grammar_match(form, words):
    """Whether words fit a command form such as 'focus near|far|stop [for MS]'."""
    tokens = re.findall(r"\[|\]|[^\s\[\]]+", form)

    def match(ti, wi):
        if ti == len(tokens):
            return wi == len(words)
        token = tokens[ti]
        if token == "[":
            depth, end = 0, ti
            for end in range(ti, len(tokens)):
                depth += {"[": 1, "]": -1}.get(tokens[end], 0)
                if depth == 0:
                    break
            inner = tokens[ti + 1:end]
            rest = tokens[end + 1:]
            return match_list(inner + rest, wi) or match_list(rest, wi)
        if token == "]":
            return match(ti + 1, wi)
        return match_list(tokens[ti:], wi)

    def match_list(seq, wi):
        if not seq:
            return wi == len(words)
        token = seq[0]
        if token == "[":
            depth, end = 0, 0
            for end in range(len(seq)):
                depth += {"[": 1, "]": -1}.get(seq[end], 0)
                if depth == 0:
                    break
            return match_list(seq[1:end] + seq[end + 1:], wi) or match_list(seq[end + 1:], wi)
        if token == "VALUE" and len(seq) == 1:  # the rest of the line
            return wi < len(words)
        if wi >= len(words):
            return False
        word = words[wi]
        if token.isupper():
            if token in NUMBER_WORDS and not re.match(r"^-?[0-9]+$", word):
                return False
        elif "|" in token:
            if word not in token.split("|"):
                return False
        elif word != token:
            return False
        return match_list(seq[1:], wi + 1)

    return match(0, 0)


def check_command_line(where, tool, arguments, tool_options, table):
    try:
        words = shlex.split(arguments)
    except ValueError as error:
        problem(f"{where}: {error}")
        return
    i, positional = 0, []
    while i < len(words):
        word = words[i]
        if word in ("&", "|") or word.startswith("#") or word.startswith(">"):
            break
        if word == "--":
            positional += words[i + 1:]
            break
        if word.startswith("-") and word != "-":
            name, equals, value = word.partition("=")
            if name == "-h":
                name = "--help"
            if name not in tool_options:
                problem(f"{where}: {tool} has no option {name} (its --help lists "
                        f"{', '.join(sorted(tool_options))})")
                return
            argument, row = tool_options[name]
            if argument and not equals:
                i += 1
                if i >= len(words):
                    problem(f"{where}: {name} needs its argument ({row})")
                    return
            elif not argument and equals:
                problem(f"{where}: {name} takes no argument ({row})")
                return
        else:
            positional.append(word)
        i += 1
    if tool == "zelvo-host":
        for command in positional:
            parts = command.split()
            if not parts:
                continue
            if parts[0] not in table:
                problem(f"{where}: '{command}' is no command of zelvo-host's table")
            elif not grammar_match(table[parts[0]][0], parts):
                problem(f"{where}: '{command}' does not fit the row '{table[parts[0]][1]}'")
    elif tool == "zelvo-camsim" and positional:
        problem(f"{where}: zelvo-camsim takes no argument but options, not {positional}")
    elif tool == "zelvodll-check":
        informational = any(w in ("--list", "--version", "--help", "-h") for w in words)
        if len(positional) != (0 if informational else 1):
            problem(f"{where}: zelvodll-check takes one PATH, not {positional}")


def usage_of(help_text):
    """The usage line's arguments, its continuation lines joined on."""
    lines = help_text.split("\n\n")[0].splitlines()
    first = lines[0].split()[2:]
    rest = [word for line in lines[1:] if line.startswith(" ") for word in line.split()]
    return " ".join(first + rest)


def check_form(where, tool, arguments, tool_options):
    """A form with placeholders ('[--replay-speed FACTOR]', '...'): only its
    options are checked."""
    for name in re.findall(r"(?:^|[\s\[])(--[a-z][a-z-]*)", arguments):
        if name not in tool_options:
            problem(f"{where}: {tool} has no option {name} (its --help lists {', '.join(sorted(tool_options))})")


def check_commands(root, host, camsim, check):
    helps = {"zelvo-host": help_text(host), "zelvo-camsim": help_text(camsim), "zelvodll-check": help_text(check)}
    tool_options = {tool: options(text) for tool, text in helps.items()}
    table = command_rows(helps["zelvo-host"])
    usage = {tool: usage_of(text) for tool, text in helps.items()}
    checked = 0
    for path in sorted([root / "README.md"] + list((root / "docs").glob("*.md"))):
        doc = Doc(path, root)
        in_block = False
        for number, line in enumerate(doc.lines, 1):
            if line.startswith("```"):
                in_block = not in_block
                continue
            candidates = [line.strip()] if in_block else list(re.findall(r"`([^`]+)`", line))
            for candidate in candidates:
                # A pipe joins two tools' lines.
                for piece in re.split(r"\s\|\s", candidate):
                    match = TOOL_LINE.match(piece.strip())
                    if not match or (not in_block and len(match.group(2).split()) < 2):
                        continue
                    tool, arguments = match.group(1), match.group(2)
                    if re.match(r"^\s*\[", arguments):
                        # The usage line: as the tool prints it.
                        if " ".join(arguments.split()) != usage[tool]:
                            problem(f"{doc.where(number)}: usage '{arguments.strip()}', but {tool} --help "
                                    f"says '{usage[tool]}'")
                        continue
                    if "..." in arguments or re.search(r"\[--", arguments):
                        check_form(doc.where(number), tool, arguments, tool_options[tool])
                        continue
                    if piece.strip().endswith(".exe") or ".exe " in piece:
                        arguments = arguments.replace("\\", "\\\\")
                    check_command_line(doc.where(number), tool, arguments, tool_options[tool], table)
                    checked += 1
    if checked == 0:
        problem("no command line found in docs/")
    print(f"check_docs: {checked} command lines checked")


def main():
    mode, root, host, camsim, check = sys.argv[1:]
    root = Path(root)
    if mode == "references":
        check_references(root, host, camsim, check)
    else:
        check_commands(root, host, camsim, check)
    for text in problems:
        print(text)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
