#!/usr/bin/env python3
"""A small mutation run over the code that decides verdicts.

Copies the committed tree to a scratch folder, builds it once, then for each
of N randomly chosen mutants (one operator changed on one line) rebuilds and
runs the test suite, stopping at the first failing test. A mutant the suite
fails is killed; one it passes survived and shows a gap in the tests. A
mutant that does not compile is not counted.

Not part of CI: a run takes tens of minutes.

usage: scripts/mutate.py [--count N] [--seed S] [--files GLOB ...] [--keep]
"""

import argparse
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_FILES = ["src/programs/*.cpp", "src/rules/*.cpp", "src/guards/*.cpp", "src/hook/gate*.cpp", "src/hook/verdicts.cpp",
                 "src/hook/dispatcher.cpp"]

# (pattern, replacement): each is tried at every place it matches on a line.
MUTATIONS = [
    (r" == ", " != "), (r" != ", " == "),
    (r" < ", " <= "), (r" <= ", " < "), (r" > ", " >= "), (r" >= ", " > "),
    (r" && ", " || "), (r" \|\| ", " && "),
    (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
    (r"\(!(?=[A-Za-z_(])", "("), (r" !(?=[A-Za-z_(])", " "),
    (r" \+ 1\b", " - 1"), (r" - 1\b", " + 1"),
    (r"\bcontinue;", "break;"), (r"\bbreak;", "continue;"),
    (r"\breturn true;", "return false;"), (r"\breturn false;", "return true;"),
]


def code_part(line):
    """The line without a trailing // comment; None for lines not worth mutating."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("//", "#", "*", "/*")):
        return None
    if "static_assert" in line or "operator" in line or "template" in line:
        return None
    return line.split("//", 1)[0]


def in_string(line, pos):
    """True when `pos` lies inside a "..." or '...' literal of the line."""
    quote = None
    i = 0
    while i < pos:
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        i += 1
    return quote is not None


def sites(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    for number, line in enumerate(lines):
        code = code_part(line)
        if code is None:
            continue
        for pattern, replacement in MUTATIONS:
            for m in re.finditer(pattern, code):
                if in_string(line, m.start()):
                    continue
                found.append((number, m.start(), m.end(), replacement))
    return lines, found


def run(cmd, cwd, log, timeout=None):
    with open(log, "w") as out:
        try:
            return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=45)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--files", nargs="*", default=DEFAULT_FILES)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    repo = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True).strip()
    scratch = tempfile.mkdtemp(prefix="quor-mutate-")
    print(f"seed {args.seed}, scratch {scratch}", flush=True)
    archive = subprocess.Popen(["git", "archive", "HEAD"], cwd=repo, stdout=subprocess.PIPE)
    subprocess.check_call(["tar", "-x", "-C", scratch], stdin=archive.stdout)
    archive.wait()

    build = os.path.join(scratch, "build")
    jobs = str(len(os.sched_getaffinity(0)))  # the cores this process may use
    if run(["cmake", "-S", scratch, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DQUOR_BUILD_BENCH=OFF"], scratch, os.path.join(scratch, "configure.log")) != 0:
        sys.exit("configure failed: see configure.log")
    if run(["cmake", "--build", build, "-j", jobs], scratch, os.path.join(scratch, "build.log")) != 0:
        sys.exit("the unmutated tree does not build: see build.log")
    test_cmd = ["ctest", "--test-dir", build, "--parallel", str(2 * int(jobs)), "--timeout", "120",
                "--stop-on-failure", "-LE", "bashdiff"]
    if run(test_cmd, scratch, os.path.join(scratch, "baseline.log")) != 0:
        sys.exit("the unmutated tree fails its tests: see baseline.log")

    rng = random.Random(args.seed)
    files = sorted({f for pattern in args.files for f in glob.glob(os.path.join(scratch, pattern))})
    candidates = []
    for path in files:
        lines, found = sites(path)
        candidates.extend((path, site) for site in found)
    rng.shuffle(candidates)

    killed, survived, stillborn = [], [], 0
    for path, (number, start, end, replacement) in candidates:
        if len(killed) + len(survived) >= args.count:
            break
        with open(path, encoding="utf-8") as f:
            original = f.read()
        lines = original.split("\n")
        before = lines[number]
        lines[number] = before[:start] + replacement + before[end:]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        where = f"{os.path.relpath(path, scratch)}:{number + 1}"
        label = f"{where}: `{before.strip()}` -> `{lines[number].strip()}`"
        try:
            if run(["cmake", "--build", build, "-j", jobs], scratch, os.path.join(scratch, "mutant-build.log")) != 0:
                stillborn += 1
                continue
            status = run(test_cmd, scratch, os.path.join(scratch, "mutant-test.log"), timeout=1800)
            if status == 0:
                survived.append(label)
                print(f"SURVIVED {label}", flush=True)
            else:
                killed.append(label)
                print(f"killed   {label}", flush=True)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)

    total = len(killed) + len(survived)
    print(f"\n{len(killed)} of {total} mutants killed ({100 * len(killed) // max(total, 1)}%), "
          f"{stillborn} did not compile")
    for label in survived:
        print(f"  survived: {label}")
    # Leave the tree as it was built, then clean up.
    run(["cmake", "--build", build, "-j", jobs], scratch, os.path.join(scratch, "build.log"))
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
