#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build git pkg-config lld
  nlohmann-json3-dev rapidjson-dev libtomlplusplus-dev
  libre2-dev libutf8proc-dev libprotozero-dev librust-blake3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler hyperfine python3
  # the libFuzzer targets (fuzz/): clang 16 and its sanitizer and fuzzer runtimes
  clang-16 libclang-rt-16-dev
  # run by the differential test's generated commands inside its sandbox
  bash dash coreutils findutils util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
