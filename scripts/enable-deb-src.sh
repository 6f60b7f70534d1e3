#!/usr/bin/env bash
# Enables source packages (deb-src) for every enabled apt source of the
# machine, so that `apt-get source` can fetch Debian's sources. Mirrors each
# deb822 stanza of /etc/apt/sources.list.d/*.sources and each "deb" line of
# the one-line lists into one file of its own; does nothing when every
# source already has its deb-src twin.
set -euo pipefail
target=/etc/apt/sources.list.d/quor-deb-src.sources
mirror="$(python3 - <<'PY'
import glob, re

def stanzas(text):
    block = []
    for line in text.splitlines():
        if line.strip() == "":
            if block:
                yield block
            block = []
        else:
            block.append(line)
    if block:
        yield block

def fields(block):
    out, key = {}, None
    for line in block:
        if line.startswith("#"):
            continue
        if line[:1].isspace() and key:
            out[key] += "\n" + line
            continue
        key, _, value = line.partition(":")
        key = key.strip()
        out[key] = value.strip()
    return out

have_src, binary = set(), []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in stanzas(open(path).read()):
        f = fields(block)
        if f.get("Enabled", "yes").lower() == "no":
            continue
        types = f.get("Types", "").split()
        key = (f.get("URIs", ""), f.get("Suites", ""), f.get("Components", ""))
        if "deb-src" in types:
            have_src.add(key)
        if "deb" in types:
            binary.append(f)
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"\s*(deb|deb-src)\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        options = (m.group(2) or "").strip()[1:-1].split()
        f = {"URIs": m.group(3), "Suites": m.group(4), "Components": m.group(5).strip()}
        for option in options:
            name, _, value = option.partition("=")
            if name == "signed-by":
                f["Signed-By"] = value
        key = (f["URIs"], f["Suites"], f["Components"])
        if m.group(1) == "deb-src":
            have_src.add(key)
        else:
            binary.append(f)
out = []
for f in binary:
    key = (f.get("URIs", ""), f.get("Suites", ""), f.get("Components", ""))
    if key in have_src:
        continue
    have_src.add(key)
    block = ["Types: deb-src"]
    for name in ("URIs", "Suites", "Components", "Signed-By"):
        if f.get(name):
            block.append(f"{name}: {f[name]}")
    out.append("\n".join(block))
print("\n\n".join(out))
PY
)"
if [ -z "$mirror" ]; then exit 0; fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
printf '%s\n' "$mirror" | "${sudo_cmd[@]}" tee -a "$target" >/dev/null
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
