#!/usr/bin/env bash
# Checks lock discipline with clang's thread-safety analysis.
#
# Every source file that includes internal/base/sync.h, directly or through
# other headers, is compiled with clang, -fsyntax-only and -Wthread-safety
# -Werror, using the flags of an existing build's compile_commands.json
# (GCC's build is the one that runs; this pass only proves the annotations).
# Usage: scripts/threadsafety.sh [build folder with compile_commands.json]
#
# TOVANEL_LOCKS_PROVEN names a clang build that compiled with
# -Werror=thread-safety (scripts/fuzz.sh's): the files it has compiled are
# proven already and not parsed a second time.
#
# In a unity build (TOVANEL_UNITY) the database lists the generated
# Unity/unity_N_cxx.cxx files, each of which #includes a batch of the
# package's sources: a unity file is checked when a source it includes is
# in reach and not proven, and parses the batch's shared headers once. A
# unity file the clang build compiled proves every source it includes.
# A unity file is read cut down to the sources it must prove, and every
# file reads a precompiled header of what nearly all of them parse, made at
# the start of the run; a file that fails so is read again as it is, and
# only that reading's result counts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TOVANEL_TEST_BUILD:-$top/build/ci}}
db="$build/compile_commands.json"
if [[ ! -f "$db" ]]; then
  echo "threadsafety: $db is missing; build first" >&2
  exit 2
fi
. "$top/scripts/lockflags.sh"

# The sources that see the lock annotations: those that include
# internal/base/sync.h, directly or through any chain of the tree's headers.
# A file outside that set cannot name an annotated lock or call an annotated
# function, so there is nothing in it to prove.
reach=$(mktemp)
trap 'rm -f "$reach" "$reach.new" "$reach.files" "$reach.unity"' EXIT
printf '#include "internal/base/sync.h"\n' >"$reach"
while :; do
  n=$(wc -l <"$reach")
  (cd "$top" && { git ls-files 'internal/*.h' 'cmd/*.h' | xargs grep -lF -f "$reach" || true; } |
    sed 's/.*/#include "&"/' | sort -u - "$reach") >"$reach.new"
  mv "$reach.new" "$reach"
  (($(wc -l <"$reach") == n)) && break
done
mapfile -t files < <(cd "$top" && git ls-files 'internal/*.cpp' 'cmd/*.cpp' | grep -vE '_(test|fuzz)\.cpp$' |
  xargs grep -lF -f "$reach" || true)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "threadsafety: no annotated source"
  exit 0
fi
printf '%s\n' "${files[@]/#/$top/}" >"$reach.files"
pkgs=$(printf '%s\n' "${files[@]}" | sed -E 's|^((internal\|cmd)/[^/]+)/.*|\1|' | sort -u | wc -l)

# The sources each unity file of a database includes: "unity<TAB>source".
unity_sources() {
  jq -r '.[].file' "$1" | { grep -E '/Unity/unity_[0-9]+_cxx\.cxx$' || true; } | sort -u |
    while read -r u; do
      [[ -f "$u" ]] && sed -nE "s|^#include \"(.*)\"\$|$u\t\1|p" "$u"
    done
}
unity_sources "$db" >"$reach.unity"

# One line per file: directory, then the command, separated by a tab. A
# unity file is wanted for the sources in reach that it includes.
mapfile -t entries < <(jq -r '.[] | "\(.directory)\t\(.file)\t\(.command)"' "$db" |
  awk -F'\t' 'FILENAME == ARGV[1] { want[$0] = 1; next }
    FILENAME == ARGV[2] { if ($2 in want) want[$1] = 1; next }
    ($2 in want)' "$reach.files" "$reach.unity" - || true)

# Files the clang build compiled (its object is there) under the same check,
# and the sources of the unity files among them.
proven=()
if [[ -n "${TOVANEL_LOCKS_PROVEN:-}" && -f "$TOVANEL_LOCKS_PROVEN/compile_commands.json" ]]; then
  mapfile -t proven < <(jq -r '.[] | select(.command | contains("-Werror=thread-safety")) |
      "\(.directory)\t\(.file)\t\(.output // (.command | capture(" -o (?<o>[^ ]+)").o))"' \
      "$TOVANEL_LOCKS_PROVEN/compile_commands.json" |
    while IFS=$'\t' read -r dir file obj; do
      [[ "$obj" = /* ]] || obj="$dir/$obj"
      [[ -f "$obj" ]] && printf '%s\n' "$file"
    done |
    awk -F'\t' 'FILENAME == ARGV[1] { of[$1] = of[$1] "\n" $2; next }
      { print; if ($0 in of) printf "%s\n", substr(of[$0], 2) }' \
      <(unity_sources "$TOVANEL_LOCKS_PROVEN/compile_commands.json") -)
fi
before=${#entries[@]}
if ((${#proven[@]} && ${#entries[@]})); then
  # A unity file is left out when every source in reach that it includes is
  # proven.
  mapfile -t entries < <(printf '%s\n' "${entries[@]}" |
    awk -F'\t' 'FILENAME == ARGV[1] { done[$0] = 1; next }
      FILENAME == ARGV[2] { reach[$0] = 1; next }
      FILENAME == ARGV[3] { if (($2 in reach) && !($2 in done)) open[$1] = 1; unity[$1] = 1; next }
      !($2 in done) && (!($2 in unity) || ($2 in open))' \
      <(printf '%s\n' "${proven[@]}") "$reach.files" "$reach.unity" -)
fi
# A unity file of the test build batches every source of its package, most
# of which may not see sync.h or were proven by the clang build: it is read
# as a batch of its own (under $build/locks) that includes only the sources
# still to prove, in the same order. Such a batch is a subset of one that
# compiles, so nothing new can clash in it; a source whose missing include
# the full batch hid makes it fail, and then the full batch is read instead.
subsets="$(cd "$build" && pwd)/locks"
rm -rf "$subsets"
mkdir -p "$subsets"
((${#entries[@]} == 0)) || mapfile -t entries < <(printf '%s\n' "${entries[@]}" |
  awk -F'\t' -v out="$subsets" 'FILENAME == ARGV[1] { done[$0] = 1; next }
    FILENAME == ARGV[2] { reach[$0] = 1; next }
    FILENAME == ARGV[3] { n[$1]++; if (($2 in reach) && !($2 in done)) keep[$1, ++k[$1]] = $2; next }
    {
      b = ""
      if (($2 in n) && k[$2] > 0 && k[$2] < n[$2]) {
        b = out "/batch_" ++i ".cxx"
        for (j = 1; j <= k[$2]; j++) printf "#include \"%s\"\n", keep[$2, j] > b
        close(b)
      }
      print $0 "\t" b
    }' <(printf '%s\n' "${proven[@]}") "$reach.files" "$reach.unity" -)
rm -f "$reach.files" "$reach.unity"

# What nearly every file parses (the standard headers, fmt, nlohmann's JSON,
# the base and lock headers, and the change service, OSC and band file
# headers most of the web rooms and features include) is parsed once, into a
# precompiled header made with the flags of a file with the fewest defines
# (clang refuses it to a file without one of its defines), and every file reads
# it first: about a third of a file's time. It lives only as long as this
# run, so it is never stale. Its own inline code is proven as it is made; a
# file it does not suit (or that fails with it) is read again without it,
# and only that reading's result counts.
pch=() pch_note=""
if ((${#entries[@]})); then
  printf '#include %s\n' '"internal/base/precompiled.h"' '<filesystem>' '<set>' '<thread>' \
    '<unordered_map>' '<variant>' '<nlohmann/json.hpp>' '"internal/base/json.h"' \
    '"internal/base/log.h"' '"internal/base/sync.h"' '"internal/base/record_json.h"' \
    '"internal/osc/osc.h"' '"internal/assistant/service.h"' '"internal/band/file.h"' >"$subsets/shared.h"
  plain=$(printf '%s\n' "${entries[@]}" | awk '{ n = gsub(/ -D/, "&") } NR == 1 || n < m { m = n; b = NR } END { print b - 1 }')
  IFS=$'\t' read -r dir file cmd _ <<<"${entries[plain]}"
  if run_one "$dir" "$cmd" "$file" - -fpch-instantiate-templates -x c++-header "$subsets/shared.h" \
    -o "$subsets/shared.pch" >"$subsets/shared.log" 2>&1; then
    pch=(-include-pch "$subsets/shared.pch") pch_note=" or with the shared header"
  else
    echo "threadsafety: the shared header did not compile, every file parses its own (${subsets#"$top"/}/shared.log)"
  fi
fi

. "$top/scripts/jobs.sh"
jobs=$(tovanel_jobs)
failed=$(mktemp)
trap 'rm -f "$failed" "$reach" "$reach.new" "$reach.files" "$reach.unity"' EXIT
running=0
for e in "${entries[@]}"; do
  IFS=$'\t' read -r dir file cmd sub <<<"$e"
  (
    again=0
    if [[ -n $sub || ${#pch[@]} -gt 0 ]]; then
      run_one "$dir" "$cmd" "$file" "$sub" -fsyntax-only "${pch[@]}" >/dev/null 2>&1 && exit 0
      again=1
    fi
    run_one "$dir" "$cmd" "$file" "" -fsyntax-only || { echo "$file" >>"$failed"; exit 0; }
    ((again == 0)) || echo "threadsafety: ${file#"$top"/} read whole and as it is: it failed cut down${pch_note} (${sub:+${sub#"$top"/}}${sub:-not cut})"
  ) &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
if [[ -s "$failed" ]]; then
  echo "threadsafety: lock discipline violated in:" >&2
  sed 's/^/  /' "$failed" >&2
  exit 1
fi
skipped=$((before - ${#entries[@]}))
batches=$(printf '%s\n' "${entries[@]}" | awk -F'\t' '$2 ~ /\/Unity\/unity_[0-9]+_cxx\.cxx$/' | wc -l)
cut=$(find "$subsets" -name 'batch_*.cxx' | wc -l)
echo "threadsafety: ${#entries[@]} files in $pkgs packages checked$( ((batches)) && echo " ($batches of them unity batches, $cut cut to the sources to prove)")$( ((skipped)) && echo ", $skipped more by the clang build")"
