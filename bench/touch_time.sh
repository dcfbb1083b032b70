#!/usr/bin/env bash
# What a change to one header costs a developer: the steps and the CPU time
# of the rebuild after the header is touched, in a built sanitizer build
# (the one scripts/test.sh makes), without ccache.
#
#   bench/touch_time.sh internal/stage/patch/patchbay.h [build folder, default build/ci] [jobs, default 2]
#
# Brings the build up to date first, touches the header, rebuilds, and
# prints the number of steps (the check of globbed folders left out), their
# step time, the rebuild's wall and CPU time (the compilers' and linkers'
# too), and every step with its seconds from the build's .ninja_log. CPU
# times move less than wall times on a shared machine; compare runs made
# on the same machine (bench/BUILD_TIME.md keeps the figures).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
header=${1:?usage: bench/touch_time.sh <header> [build folder] [jobs]}
build=${2:-$top/build/ci}
jobs=${3:-2}
[[ -f "$top/$header" ]] || { echo "touch_time: no $top/$header" >&2; exit 2; }
[[ -f "$build/build.ninja" ]] || { echo "touch_time: $build is not a configured build" >&2; exit 2; }
export CCACHE_DISABLE=1
export CCACHE_BASEDIR="$top"

ninja -C "$build" -j "$jobs" >/dev/null
# The steps of this rebuild are the log's entries for outputs made after the
# touch (ninja may rewrite the log, so its line count says nothing).
since=$(date +%s%N)
touch "$top/$header"
TIMEFORMAT='%R %U %S'
{ time ninja -C "$build" -j "$jobs" >"$build/touch_time.log" 2>&1 || { tail -n 40 "$build/touch_time.log"; exit 1; }; } 2>"$build/touch_time.cpu"
awk -F'\t' -v t="$since" 'NR > 1 && $3 >= t && $4 !~ /verify_globs/' "$build/.ninja_log" >"$build/touch_time.steps"
read -r wall user sys <"$build/touch_time.cpu"
awk -F'\t' -v h="$header" -v w="$wall" -v u="$user" -v s="$sys" -v j="$jobs" '
  { t += ($2 - $1) / 1000; n++ }
  END { printf "touch_time: %s: %d steps taking %.0f s; -j%d wall %.0f s, %.0f s of CPU\n", h, n, t, j, w, u + s }' \
  "$build/touch_time.steps"
awk -F'\t' '{ printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/touch_time.steps" | sort -rn
