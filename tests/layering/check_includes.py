#!/usr/bin/env python3
"""Keeps the layers: every quoted include of the project's own sources must
point down the layers (src -> host -> platform, everything -> lib, context
for the host and the shell), and Qt headers stay in the Qt backend, the
engine floor benchmark and the suites that drive a real engine.

  check_includes.py ROOT      checks the tree at ROOT; names every offending
                              include as "file:line: rule: message" and ends
                              with status 1 when there is one, 0 otherwise
  check_includes.py --self-test
                              runs the check over tests/layering/fixtures,
                              which holds one offence per rule (each marked
                              "expect: RULE" on its line) among allowed
                              includes, and fails unless exactly the marked
                              lines are named, with their rules
"""

import os
import re
import subprocess
import sys

# The folders whose files are read, from the repository root.
SCANNED = ("lib", "context", "platform", "host", "src", "tools", "tests", "bench")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp", ".h.in")
# Never read: the fixtures break the rules on purpose, and installed node
# packages are not ours.
SKIPPED = ("tests/layering/fixtures",)
SKIPPED_NAMES = ("node_modules",)

# What each product layer may include, besides itself: (prefix, rule name,
# allowed prefixes). The first matching prefix decides; host/qt/ is part of
# host/ and may include what host/ may.
LAYERS = (
    ("lib/", "lib-uses-only-lib", ("lib/",)),
    ("context/", "context-uses-only-lib", ("context/", "lib/")),
    ("platform/", "platform-uses-only-lib", ("platform/", "lib/")),
    ("host/", "host-never-reaches-the-shell", ("host/", "platform/", "context/", "lib/")),
    ("src/", "shell-uses-the-host-interface", ("src/", "host/", "context/", "lib/")),
)
# Within what a layer may use, what it may still not reach.
FORBIDDEN_WITHIN = (
    ("src/", "shell-never-sees-the-qt-backend", "host/qt/"),
)
# Single includes allowed past a rule, each for a named reason:
# (file, include, reason).
NAMED_EXCEPTIONS = (
    ("src/downloads.cpp", "platform/folders.h",
     "path_display_text: a saved download's path as text for the notification "
     "and the default application; the host interface has no call for it"),
)

QT_RULE = "qt-headers-only-in-the-qt-backend"
# Where Qt headers may be included: the backend, the benchmarks and the
# suites that run the real engine.
QT_ALLOWED = ("host/qt/", "bench/floor/", "bench/bench_bridge_roundtrip.cpp", "tests/hostqt/", "tests/pages/")
QT_HEADER = re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/.*|q[a-z0-9_]+\.h)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root):
    for top in SCANNED:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for folder, subfolders, files in os.walk(base):
            rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
            subfolders[:] = sorted(
                name for name in subfolders
                if name not in SKIPPED_NAMES and f"{rel_folder}/{name}" not in SKIPPED)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield f"{rel_folder}/{name}"


def includes(path):
    """(line number, bracket, name) of every include outside block comments."""
    in_comment = False
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            if in_comment:
                end = line.find("*/")
                if end < 0:
                    continue
                line = line[end + 2:]
                in_comment = False
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2).strip()
            # A block comment that stays open past this line.
            code = line.split("//", 1)[0]
            start = code.rfind("/*")
            if start >= 0 and code.find("*/", start) < 0:
                in_comment = True


def resolve(root, including, name):
    """The repository path an include names: from the root when it starts
    with one of the scanned folders, else beside the including file."""
    name = name.replace("\\", "/")
    if name.split("/", 1)[0] in SCANNED:
        return os.path.normpath(name).replace(os.sep, "/")
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, "/")
    if beside.startswith("../"):
        return None
    return beside


def check(root):
    """Every offence as (file, line, rule, message)."""
    offences = []
    for rel in source_files(root):
        for number, bracket, name in includes(os.path.join(root, rel)):
            if bracket == "<" and QT_HEADER.match(name):
                if not rel.startswith(QT_ALLOWED):
                    offences.append((rel, number, QT_RULE,
                                     f"<{name}>: Qt headers only in {', '.join(QT_ALLOWED)}"))
                continue
            target = resolve(root, rel, name)
            # Angle brackets name the system's headers, unless they name ours.
            if target is None or (bracket == "<" and name.split("/", 1)[0] not in SCANNED):
                continue
            offence = layer_offence(rel, name, target)
            if offence:
                offences.append((rel, number) + offence)
    return offences


def layer_offence(rel, name, target):
    for prefix, rule, allowed in LAYERS:
        if not rel.startswith(prefix):
            continue
        for own, forbidden_rule, forbidden in FORBIDDEN_WITHIN:
            if own == prefix and target.startswith(forbidden):
                return forbidden_rule, f'"{name}": {prefix} never includes {forbidden}'
        if target.startswith(allowed):
            return None
        for file, include, _ in NAMED_EXCEPTIONS:
            if rel == file and target == include:
                return None
        return rule, f'"{name}": {prefix} may include only {", ".join(allowed)}'
    return None


def self_test():
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "fixtures")
    expected = set()
    for rel in source_files(fixtures):
        with open(os.path.join(fixtures, rel), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                marker = re.search(r"expect: ([a-z-]+)", line)
                if marker:
                    expected.add((rel, number, marker.group(1)))
    rules = {rule for _, rule, _ in LAYERS} | {rule for _, rule, _ in FORBIDDEN_WITHIN} | {QT_RULE}
    missing_rules = rules - {rule for _, _, rule in expected}
    run = subprocess.run([sys.executable, os.path.abspath(__file__), fixtures],
                         capture_output=True, text=True, check=False)
    named = set()
    for line in run.stdout.splitlines():
        match = re.match(r"^(\S+?):(\d+): ([a-z-]+): ", line)
        if match:
            named.add((match.group(1), int(match.group(2)), match.group(3)))
    failures = []
    if missing_rules:
        failures.append(f"the fixtures break no rule {sorted(missing_rules)}")
    if run.returncode != 1:
        failures.append(f"the check ended with status {run.returncode}, not 1")
    for rel, number, rule in sorted(expected - named):
        failures.append(f"not named: {rel}:{number}: {rule}")
    for rel, number, rule in sorted(named - expected):
        failures.append(f"named but allowed: {rel}:{number}: {rule}")
    if failures:
        print("\n".join(failures))
        print("-- the check said:\n" + run.stdout + run.stderr)
        return 1
    print(f"self-test: {len(expected)} offences named, {len(rules)} rules, nothing allowed named")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    if not any(os.path.isdir(os.path.join(root, top)) for top in SCANNED):
        print(f"{root}: none of {', '.join(SCANNED)} is there", file=sys.stderr)
        return 2
    offences = check(root)
    for rel, number, rule, message in offences:
        print(f"{rel}:{number}: {rule}: {message}")
    if offences:
        print(f"{len(offences)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
