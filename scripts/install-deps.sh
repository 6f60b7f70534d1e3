#!/usr/bin/env bash
# Installs the Debian packages a set needs, only when something is missing:
#   hook: what building and running quor-hook takes (./run.sh);
#   all:  that and what the tests, the benchmarks, the fuzz targets and the
#         Windows lane take (./test.sh; the default).
set -euo pipefail

hook_packages=(
  build-essential g++ cmake ninja-build pkg-config lld
  nlohmann-json3-dev rapidjson-dev libtomlplusplus-dev
  libre2-dev libutf8proc-dev libprotozero-dev librust-blake3-dev
  # the hook asks git for the repository a command runs in
  git
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler hyperfine python3
  # counts the instructions of the linearity tests (its callgrind.h too)
  valgrind
  # the libFuzzer targets (fuzz/): clang 16 and its sanitizer and fuzzer runtimes
  clang-16 libclang-rt-16-dev
  # run by the differential test's generated commands inside its sandbox
  bash dash coreutils findutils util-linux
  curl wget gzip xz-utils bzip2 zstd moreutils
  # the Windows target: mingw-w64 (posix threads), Debian's sources of re2
  # and utf8proc with what rebuilds re2's Unicode tables, and wine to run
  # the Windows test suite
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  dpkg-dev perl unicode-data wine wine64
)

case "${1:-all}" in
  hook) packages=("${hook_packages[@]}") ;;
  all)  packages=("${hook_packages[@]}" "${test_packages[@]}") ;;
  *) echo "unknown package set: $1" >&2; exit 2 ;;
esac

# One query for the whole set: a package dpkg does not know is missing too.
declare -A installed=()
while IFS=' ' read -r name status; do
  [ "$status" = "install ok installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
