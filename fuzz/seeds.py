#!/usr/bin/env python3
"""Seed candidates for the fuzz targets, taken from the test tables.

    fuzz/seeds.py OUT     writes OUT/<target>/<sha1> for every target

Every string literal of the chosen test files (adjacent literals joined, raw
strings and escapes decoded) is a candidate: a command for the shell-text
targets, a JSON or TOML document for the readers. Commands are also wrapped
in tool-call payloads. The daemon targets also take the golden lines of
tests/daemon/fixtures/ (and the payloads inside their frames), the byte
strings the tests spell in hexadecimal, and the protocol-buffers text of the
tests encoded by protoc when it is installed; the broker target takes the
frames the fake broker (tests/helpers/fake_broker.cpp) sends, and the
bodies of the broker tests, alone and behind a frame header.
scripts/fuzz.sh seeds merges the candidates into
fuzz/corpus/<target>/, keeping only those that reach code the corpus does
not reach yet; the inputs the fuzzers found stay there under their own names.
"""

import base64
import hashlib
import json
import re
import shutil
import subprocess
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
        **daemon_targets(),
    }


# ---- the daemon and the broker ------------------------------------------------

FIXTURES = ROOT / "tests" / "daemon" / "fixtures"
HEX_BYTES = re.compile(rb"^\s*[0-9a-f]{2}(\s+[0-9a-f]{2})*\s*$")
TEXT_FORMAT = re.compile(rb"^\s*[a-z_]+\s*(:|\{)")


def fixture_lines():
    return [path.read_bytes() for path in sorted(FIXTURES.glob("*.line"))]


def frame_payloads(lines):
    """(tag text, payload bytes) of every frame line."""
    out = []
    for line in lines:
        parts = line.rstrip(b"\r\n").split(b" ")
        if len(parts) == 3 and parts[0] == b"QUOR-FRAME/1":
            try:
                out.append((parts[1].lower(), base64.b64decode(parts[2], validate=True)))
            except ValueError:
                pass
    return out


def hex_literals(*names):
    """The literals that spell bytes in hexadecimal ("0a 02 73 31"), as bytes."""
    return [bytes.fromhex(t.decode()) for t in from_files(*names) if HEX_BYTES.match(t)]


def byte_lists(*names):
    """The bytes({0x.., 'c', ...}) lists of the tests."""
    out = []
    for name in names:
        source = (ROOT / "tests" / name).read_text()
        for m in re.finditer(r"bytes\(\{([^{}]*)\}\)", source):
            items = []
            for item in m.group(1).split(","):
                item = item.strip()
                if re.fullmatch(r"0[xX][0-9a-fA-F]+|\d+", item):
                    items.append(int(item, 0) & 0xFF)
                elif re.fullmatch(r"'.'", item):
                    items.append(ord(item[1]))
                else:
                    items = None
                    break
            if items:
                out.append(bytes(items))
    return out


def protoc_encoded(proto, package, types, texts):
    """Each text-format literal encoded by protoc as the first of `types`
    that takes it; none without protoc."""
    if shutil.which("protoc") is None:
        return []
    out = []
    for text in texts:
        if not TEXT_FORMAT.match(text):
            continue
        for message in types:
            run = subprocess.run(["protoc", "--proto_path=" + str(ROOT / "src" / "proto"),
                                  "--encode=" + package + "." + message, proto],
                                 input=text, capture_output=True)
            if run.returncode == 0:
                out.append(run.stdout)
                break
    return out


def pb_varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if not value:
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


def pb_field(number, value):
    """A bytes field, or a varint field left out when 0 (as proto3 writes)."""
    if isinstance(value, bytes):
        return pb_varint(number << 3 | 2) + pb_varint(len(value)) + value
    return b"" if value == 0 else pb_varint(number << 3) + pb_varint(value)


def broker_frame(envelope=1, kind=1, protocol=0, payload=b"", request_id=1, encoding=0):
    return (pb_field(1, envelope) + pb_field(2, kind) + pb_field(3, protocol) +
            (pb_field(4, payload) if payload else b"") + pb_field(5, request_id) + pb_field(6, encoding))


def framed(body, marker=1):
    return bytes([marker]) + len(body).to_bytes(4, "little") + body


def fake_broker_streams():
    """What the fake broker sends in its greeting, handoff and reply modes."""
    def negotiated(caps=0, token=b""):
        message = (pb_field(1, 31820) + pb_field(2, b"2.8.1") + pb_field(3, b"quor-backend") +
                   pb_field(4, b"first warning") + pb_field(5, caps) + (pb_field(7, token) if token else b"") +
                   pb_field(8, 99))
        return pb_field(1, message)

    def refused(code, reason=b"no", retry=0):
        entry = pb_field(1, b"k") + pb_field(2, b"v")
        message = (pb_field(1, reason) + pb_field(2, 1) + pb_field(3, 2) + pb_field(4, code) + pb_field(5, entry) +
                   pb_field(6, retry))
        return pb_field(2, message)

    def handoff(token=b"tok-123", accepted=1, kind=2):
        ack = pb_field(1, token) + pb_field(2, accepted) + pb_field(4, 5)
        return framed(broker_frame(kind=kind, protocol=53503, payload=ack, request_id=0))

    greeting = framed(broker_frame(payload=negotiated()))
    streams = [
        greeting,
        framed(broker_frame(payload=negotiated(1, b"tok-123"))) + handoff(),
        framed(broker_frame(payload=negotiated(3, b"tok-123"))) + handoff(b"tok-999"),
        framed(broker_frame(payload=negotiated(1, b"tok-123"))) + handoff(accepted=0),
        framed(broker_frame(payload=negotiated(1, b"tok-123"))) + handoff(kind=1),
        framed(broker_frame(envelope=2, payload=negotiated())),
        framed(broker_frame(kind=0, payload=negotiated())),
        framed(broker_frame(kind=2, payload=negotiated())),
        framed(broker_frame(protocol=7, payload=negotiated())),
        framed(broker_frame(encoding=1, payload=negotiated())),
        framed(broker_frame(request_id=7, payload=negotiated())),
        framed(broker_frame()),
        framed(broker_frame(payload=b"\x0a\x05\x01")),
        framed(b"\xff\xff\xff"),
        framed(b"\x0a"),
        framed(broker_frame(payload=negotiated()), marker=2),
        framed(broker_frame(payload=negotiated()), marker=0),
        b"\x01" + (2 ** 24 + 1).to_bytes(4, "little"),
        b"\x01\x10\x00",
        greeting[:-2],
        # Two replies in one write, as a backend may send them.
        framed(broker_frame(protocol=31820, payload=b"one", request_id=1)) +
        framed(broker_frame(protocol=31820, payload=b"two", request_id=2)),
    ]
    for code, reason, retry in [(0, b"no", 0), (3, b"spawn failed", 250), (4, b"no", 0), (12, b"no", 0),
                                (-5, b"no", 0), (8, b"blocked", 1500)]:
        streams.append(framed(broker_frame(payload=refused(code, reason, retry))))
    return streams


def daemon_targets():
    lines = fixture_lines()
    payloads = frame_payloads(lines)
    daemon_tests = ["daemon/daemon_response_test.cpp", "daemon/gc_reply_test.cpp", "daemon/session_snapshot_test.cpp",
                    "daemon/proc_tree_test.cpp", "daemon/ctrl_c_profile_test.cpp", "daemon/line_codec_test.cpp",
                    "daemon/daemon_client_test.cpp", "daemon/quor_proto_test.cpp"]
    json_texts = ([t for t in from_files(*daemon_tests) if looks_like_json(t)] +
                  [line for line in lines if looks_like_json(line)] +
                  [p for tag, p in payloads if tag == b"51554a53"])
    proto = ([p for tag, p in payloads if tag == b"51554f52"] +
             hex_literals("daemon/quor_proto_test.cpp", "daemon/line_codec_test.cpp") +
             protoc_encoded("quor.proto", "quor.v1", ["DaemonToClient"],
                            from_files("daemon/quor_proto_test.cpp", "daemon/line_codec_test.cpp")))
    records = "daemon/daemon_records_client_test.cpp"
    digest = "[" + ",".join(["0"] * 31 + ["255"]) + "]"
    files = [t for t in from_files(records) if looks_like_json(t)] + [
        ('{"pid":7,"exe_path":"/x","exe_sha256":' + digest + ',"boot_id":"b","started_at_unix_ms":9,'
         '"ipc_endpoint":{"namespace_id":"n","path":"p"},"idle_timeout_secs":60}').encode(),
        ('[7,"/x",' + digest + ',"b",9,["n","p"],null]').encode(),
    ]
    versions = [t for t in from_files(records) if re.match(rb"^v?\d+\.", t)]
    files += versions + [a + b"\0" + b for a, b in zip(versions, versions[1:])]
    broker_tests = ["procsup/broker_wire_test.cpp", "procsup/broker_client_test.cpp", "procsup/broker_framing_test.cpp"]
    bodies = byte_lists(*broker_tests) + protoc_encoded("taskmote_broker.proto", "taskmote.broker.v1",
                                                         ["Frame", "HelloReply", "HandoffAck"], from_files(*broker_tests))
    broker = fake_broker_streams() + bodies + [framed(b) for b in bodies] + [framed(broker_frame(payload=b))
                                                                            for b in bodies]
    return {
        "daemon_reply_json": json_texts,
        "daemon_reply_proto": proto,
        "line_codec": lines + from_files("daemon/line_codec_test.cpp") + json_texts,
        "daemon_files": files,
        "broker_frames": broker,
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
