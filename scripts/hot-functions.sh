#!/usr/bin/env bash
# Lists the functions the hook runs on the roads users run, one mangled name
# a line, into src/hook/hot_functions.txt, and after them the data objects
# those roads touch. The release link places each kind side by side, so a
# short run touches fewer pages of the program.
#
# The roads: an allowed command, one a configured rule refuses and a removal
# the hook rewrites, each in a git checkout as the working folder, with a
# home whose user settings hold one rule with an `arguments` predicate, and
# with the payload fields of each front-end (snake_case and camelCase).
#
# usage: scripts/hot-functions.sh [quor-hook]           (needs valgrind)
#        scripts/hot-functions.sh --check [quor-hook]
# --check writes nothing: it fails, naming them, when a function of the
# hook's own code (namespace quor) that the allowed road runs is missing from
# the checked-in list. Functions of the C and C++ libraries are left out of
# the check: which of them run depends on the processor and the library
# build, not on the hook.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
hook="$(realpath "${1:-$here/build/release/quor-hook}")"
out="$here/src/hook/hot_functions.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$here/scripts/user-roads.sh"

# One line "<road> <function>" per function a road runs.
run_roads() {  # which roads: all or allowed
  local i=0 name command front
  while [ $i -lt ${#user_roads[@]} ]; do
    name="${user_roads[$i]}"
    command="${user_roads[$((i + 1))]}"
    i=$((i + 2))
    # The nested road runs the allowed road's functions and a shell body's.
    if [ "$name" = nested ]; then continue; fi
    if [ "$1" = allowed ] && [ "$name" != allowed ]; then continue; fi
    for front in snake camel; do
      user_payload "$front" "$command" > "$work/in.json"
      (cd "$work/repo" && env -i PATH="$PATH" HOME="$work/home" \
        valgrind -q --tool=callgrind --demangle=no --callgrind-out-file="$work/$name-$front.out" \
        "$hook" < "$work/in.json" > /dev/null 2>&1) || true
      callgrind_annotate --threshold=100 "$work/$name-$front.out" 2>/dev/null |
        sed -n -E 's/^ *[0-9,]+ +(\([^)]*\) +)?[^ :]*:([^ ]+) .*/\2/p' |
        grep -v -E '^(0x|\(|\?)' | LC_ALL=C sort -u | sed "s|^|$name |"
    done
  done
}

# The data objects the roads touch, each in the order the allowed road first
# touches them, then the others. A page first read and then written costs
# two faults: the objects only read go on the first pages of .data and
# .bss, which the C library's start and the kernel (clearing the end of the
# file's last page) write before anything reads them, and the written ones
# after them. In the data made read-only after the start, whose first page
# is read first anyway, the written objects come first, on as few pages as
# they fill. An object some road writes is a written one.
touched_objects() {
  local i=0 name command front relro
  # The bounds of the data made read-only after the start, 16 hex digits.
  relro=$(readelf -SW "$hook" | sed -n -E 's/.* \.data\.rel\.ro +PROGBITS +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+) .*/\1 \2/p' |
    { read -r start size; printf '%016x %016x' $((16#$start)) $((16#$start + 16#$size)); })
  # Each object's start and end (16 hex digits, so that text order is
  # address order), name, and whether it lies in that data.
  nm -S "$hook" | awk 'NF == 4 && $3 ~ /^[bBdDrRuvV]$/ { print $1, $2, $4 }' |
    while read -r start size object; do
      printf '%s %016x %s\n' "$start" $((16#$start + 16#$size)) "$object"
    done |
    awk -v from="${relro% *}" -v to="${relro#* }" '{ print $1, $2, $3, ($1 >= from && $1 < to) ? "relro" : "data" }' |
    LC_ALL=C sort > "$work/objects.txt"
  while [ $i -lt ${#user_roads[@]} ]; do
    name="${user_roads[$i]}"
    command="${user_roads[$((i + 1))]}"
    i=$((i + 2))
    for front in snake camel; do
      user_payload "$front" "$command" > "$work/in.json"
      (cd "$work/repo" && env -i PATH="$PATH" HOME="$work/home" \
        valgrind -q --tool=lackey --trace-mem=yes --log-file="$work/trace.txt" \
        "$hook" < "$work/in.json" > /dev/null 2>&1) || true
      # The object an address falls in is the last one that starts at or
      # before it, when the address is short of its end.
      awk 'NR == FNR { start[++n] = "x" $1; end[n] = "x" $2; object[n] = $3 " " $4; next }
           $1 == "S" || $1 == "M" || $1 == "L" {
             split($2, p, ","); x = p[1]; while (length(x) < 16) x = "0" x; x = "x" x
             if (x < start[1] || x > start[n]) next
             lo = 1; hi = n
             while (lo < hi) { m = int((lo + hi + 1) / 2); if (start[m] <= x) lo = m; else hi = m - 1 }
             if (x < end[lo]) print ($1 == "L" ? "R " : "W ") object[lo] }' "$work/objects.txt" "$work/trace.txt"
    done
  done | awk '!seen[$0]++' |
    awk '{ if (!($2 in first)) { first[$2] = ++n; name[n] = $2; kind[$2] = $3 } if ($1 == "W") written[$2] = 1 }
         END { for (i = 1; i <= n; i++) if ((name[i] in written) && kind[name[i]] == "relro") print name[i]
               for (i = 1; i <= n; i++) if (!(name[i] in written)) print name[i]
               for (i = 1; i <= n; i++) if ((name[i] in written) && kind[name[i]] != "relro") print name[i] }'
}

if $check; then
  run_roads allowed | awk '{print $2}' | grep -E '4quor' | LC_ALL=C sort -u > "$work/ran.txt" || true
  if [ ! -s "$work/ran.txt" ]; then
    echo "no function of the hook was seen on the allowed road (is valgrind working?)" >&2
    exit 1
  fi
  grep -v '^#' "$out" | LC_ALL=C sort -u > "$work/listed.txt"
  LC_ALL=C comm -23 "$work/ran.txt" "$work/listed.txt" > "$work/missing.txt"
  if [ -s "$work/missing.txt" ]; then
    echo "$(wc -l < "$work/missing.txt") functions of the allowed road are not in $out;" \
         "run scripts/hot-functions.sh on a release build:" >&2
    cat "$work/missing.txt" >&2
    exit 1
  fi
  echo "every one of the $(wc -l < "$work/ran.txt") functions of the hook's own code on the allowed road is listed"
  exit 0
fi

{
  echo "# Generated by scripts/hot-functions.sh: the functions of the hook's common roads."
  run_roads all | LC_ALL=C sort -u > "$work/roads.txt"
  awk '{print $2}' "$work/roads.txt" | LC_ALL=C sort -u > "$work/seen.txt"
  # The C library picks its string functions by the processor it runs on,
  # and valgrind's processor is not this one: keep every variant of those
  # seen (memcpy and memmove are one family).
  # Valgrind gives the program no vDSO, so what the static C library's start
  # does with one runs only outside it: it looks the vDSO's functions up by
  # name (strcmp among them). And valgrind names no function whose symbol
  # has no size, as the start and exit functions of crtbegin.o.
  printf '%s\n' _dl_new_object _dl_add_to_namespace_list _dl_setup_hash _dl_lookup_symbol_x \
    do_lookup_x check_match frame_dummy register_tm_clones deregister_tm_clones \
    __do_global_dtors_aux >> "$work/seen.txt"
  { sed -n -E 's/^__(mem|str|stp|wmem|wcs|raw)([a-z]*)_(sse|ssse|avx|evex|erms).*/\1\2/p' "$work/seen.txt"
    echo strcmp; } |
    sed -E 's/^memcpy$/memmove/; s/^mempcpy$/memmove/' | sort -u > "$work/families.txt"
  if [ -s "$work/families.txt" ]; then
    nm "$hook" | awk '{print $NF}' |
      grep -E "^__($(paste -sd'|' "$work/families.txt" | sed 's/memmove/memmove|memcpy|mempcpy/'))_(sse|ssse|avx|evex|erms)" >> "$work/seen.txt" || true
  fi
  # The allowed road's functions first, the most common road, so that it
  # touches one stretch of pages; among them and then among the others,
  # those of more roads before those of fewer.
  awk 'NR == FNR { if (!(($1, $2) in pair)) { pair[$1, $2] = 1; roads[$2] = roads[$2] " " $1; count[$2]++ }; next }
       { n = ($0 in count) ? count[$0] : 3; first = ($0 in roads) ? roads[$0] : " allowed"
         allowed = (first ~ / allowed/) ? 0 : 1
         printf "%d%d%s\t%s\n", allowed, 9 - n, first, $0 }' "$work/roads.txt" "$work/seen.txt" |
    LC_ALL=C sort -u | cut -f2 | awk '!seen[$0]++'
  echo "# The data objects those roads touch."
  touched_objects
} > "$out"
echo "$(grep -vc '^#' "$out") functions and data objects in $out"
