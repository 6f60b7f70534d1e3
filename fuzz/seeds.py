#!/usr/bin/env python3
"""Seed candidates for the fuzz targets, taken from the test tables.

    fuzz/seeds.py OUT     writes OUT/<target>/<sha1> for every target

Every string literal of the chosen test files (adjacent literals joined, raw
strings and escapes decoded) is a candidate: a command for the shell-text
targets, a JSON or TOML document for the readers. Commands are also wrapped
in tool-call payloads. scripts/fuzz.sh --seeds merges the candidates into
fuzz/corpus/<target>/, keeping only those that reach code the corpus does
not reach yet; the inputs the fuzzers found stay there under their own names.
"""

import hashlib
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAX_BYTES = 4096

SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
                  "\\": 92, "'": 39, '"': 34, "?": 63}


def decode_escapes(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8", "surrogatepass")
            i += 2 + n
        else:
            out += e.encode("utf-8")
            i += 2
    return bytes(out)


def literals(source):
    """(line, bytes) of every string literal, adjacent ones joined."""
    found = []  # (line, bytes, end offset)
    i, line, n = 0, 1, len(source)
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
        elif source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            line += source.count("\n", i, end)
            i = end + 2
        elif c == "'" and not (i > 0 and (source[i - 1].isalnum())):
            j = i + 1
            while source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
        elif c == "'" :
            i += 1  # a digit separator
        else:
            m = re.compile(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(').match(source, i)
            if m and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
                close = ")" + m.group(1) + '"'
                end = source.index(close, m.end())
                text = source[m.end():end].encode("utf-8")
                start_line = line
                line += source.count("\n", i, end)
                found.append((start_line, text, i, end + len(close)))
                i = end + len(close)
                continue
            m = re.compile(r'(?:u8|u|U|L)?"').match(source, i)
            if m and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")) or (c == '"'):
                j = source.index('"', i) + 1
                start = j
                while source[j] != '"':
                    j += 2 if source[j] == "\\" else 1
                found.append((line, decode_escapes(source[start:j]), i, j + 1))
                i = j + 1
                continue
            i += 1
    # Join literals separated only by white space.
    joined = []
    for entry in found:
        if joined and source[joined[-1][3]:entry[2]].strip() == "":
            prev = joined[-1]
            joined[-1] = (prev[0], prev[1] + entry[1], prev[2], entry[3])
        else:
            joined.append(entry)
    return [(ln, text) for ln, text, _, _ in joined]


def from_files(*names):
    out = []
    for name in names:
        out += [text for _, text in literals((ROOT / "tests" / name).read_text())]
    return out


def rows(*names):
    """The literals of each source line joined by NUL bytes: a pattern and
    the words it is matched against, say."""
    out = []
    for name in names:
        by_line = {}
        for ln, text in literals((ROOT / "tests" / name).read_text()):
            by_line.setdefault(ln, []).append(text)
        out += [b"\0".join(texts) for texts in by_line.values()]
    return out


def looks_like_json(text):
    t = text.strip()
    return t[:1] in (b"{", b"[")


def looks_like_toml(text):
    return b"=" in text or text.strip().startswith(b"[")


def payloads(commands):
    out = []
    tools = ["Bash", "PowerShell", "Bash", "Bash"]
    for k, command in enumerate(commands):
        text = command.decode("utf-8", "replace")
        out.append(json.dumps({"tool_name": tools[k % len(tools)], "tool_input": {"command": text},
                               "cwd": "/work/proj"}).encode())
    return out


SHELL_FILES = ["rules/shell_text_test.cpp", "rules/shell_lexer_test.cpp", "rules/shell_nested_test.cpp",
               "rules/posix_words_test.cpp", "rules/fed_scripts_test.cpp", "rules/shell_total_test.cpp",
               "guards/cd_targets_test.cpp", "guards/cd_policy_test.cpp", "guards/mentions_test.cpp"]
VERDICT_FILES = ["rules/evaluator_test.cpp", "rules/git_rules_test.cpp", "rules/gh_rules_test.cpp",
                 "rules/toolchain_rules_test.cpp", "guards/rm_guard_test.cpp", "e2e/rules_test.cpp",
                 "e2e/rm_guard_test.cpp", "e2e/settings_rules_test.cpp"]
PROVER_FILES = ["guards/removal_prover_test.cpp", "guards/proof_words_test.cpp",
                "guards/removal_operands_test.cpp", "guards/rm_guard_test.cpp"]


def targets():
    shell = from_files(*SHELL_FILES)
    verdict = from_files(*VERDICT_FILES)
    prover = from_files(*PROVER_FILES)
    gate = from_files("e2e/gate_test.cpp")
    intake = [t for t in from_files("hook/tool_call_test.cpp", "hook/intake_test.cpp", "e2e/intake_test.cpp",
                                    "e2e/agent_guard_test.cpp") if looks_like_json(t)]
    settings_json = [t for t in from_files("settings/settings_file_test.cpp", "settings/layers_test.cpp",
                                           "settings/user_document_test.cpp", "settings/hook_trust_test.cpp",
                                           "e2e/settings_test.cpp", "e2e/settings_rules_test.cpp",
                                           "rules/rule_parse_test.cpp") if looks_like_json(t)]
    settings_toml = [t for t in from_files("settings/user_document_test.cpp", "settings/hook_trust_test.cpp",
                                           "settings/toml_text_test.cpp") if looks_like_toml(t)]
    hooks = [t for t in from_files("settings/hook_files_test.cpp", "settings/hook_roots_test.cpp",
                                   "hook/project_hook_dispatch_test.cpp", "e2e/project_hooks_test.cpp")
             if looks_like_json(t)]
    records = [t for t in from_files("base/json_record_test.cpp", "base/json_test.cpp") if looks_like_json(t)]
    return {
        "payload_decision": intake + payloads(verdict + gate + prover[:200]),
        "command_verdict": verdict + prover,
        "shell_text_posix": shell,
        "shell_text_powershell": shell,
        "shell_text_cmd": shell,
        "removal_prover": prover,
        "truncating_writes": prover + verdict,
        "command_gate": gate + shell,
        "json_record": records,
        "settings_json": settings_json,
        "settings_toml": settings_toml,
        "hook_declarations": hooks,
        "rule_patterns": rows("rules/rule_pattern_test.cpp", "rules/rule_match_test.cpp"),
    }


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    for target, candidates in targets().items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        kept = {c for c in candidates if 0 < len(c) <= MAX_BYTES}
        for text in kept:
            (folder / hashlib.sha1(text).hexdigest()).write_bytes(text)
        print(f"{target}: {len(kept)} candidates")


if __name__ == "__main__":
    main()
