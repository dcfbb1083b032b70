#!/usr/bin/env bash
# The lock proof refuses what it must: a file of cases, each a call made
# without the lock it needs (or with one it must not hold), read by clang
# as scripts/threadsafety.sh reads the tree.
#
# Usage: scripts/lockrefusal.sh BUILD TARGET CASES.cpp
#
# CASES.cpp is read with the compile flags of TARGET's sources in BUILD's
# compile_commands.json. Read with TOVANEL_CASE=0 it must compile: the
# locked calls it makes are the proof's own, so a fault in the file itself
# is not taken for a refusal. Each "#if TOVANEL_CASE == N  // refused: TEXT"
# is read with TOVANEL_CASE=N and must fail with a thread-safety error
# that says TEXT.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if (($# != 3)); then
  sed -n '2,13s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
build=$1 target=$2 cases=$(realpath "$3")
db="$build/compile_commands.json"
for tool in jq clang++-16; do
  command -v "$tool" >/dev/null || {
    echo "lockrefusal: $tool is missing: scripts/setup.sh installs it" >&2
    exit 1
  }
done
[[ -f "$db" ]] || { echo "lockrefusal: $db is missing: configure the build first" >&2; exit 1; }
. "$top/scripts/lockflags.sh"

IFS=$'\t' read -r dir file cmd < <(jq -r --arg t "/CMakeFiles/$target.dir/" \
  '[.[] | select(.command | contains($t))][0] // empty | "\(.directory)\t\(.file)\t\(.command)"' "$db") || true
[[ -n ${cmd:-} ]] || { echo "lockrefusal: no source of $target in $db" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
if ! run_one "$dir" "$cmd" "$file" "$cases" -fsyntax-only -DTOVANEL_CASE=0 >"$out" 2>&1; then
  echo "lockrefusal: ${cases#"$top"/} does not compile with every lock held:" >&2
  cat "$out" >&2
  exit 1
fi
n=0
while IFS=$'\t' read -r k want; do
  n=$((n + 1))
  if run_one "$dir" "$cmd" "$file" "$cases" -fsyntax-only -DTOVANEL_CASE="$k" >"$out" 2>&1; then
    echo "lockrefusal: case $k compiled; the proof should refuse it ($want)" >&2
    status=1
  elif ! grep -q -- '-Wthread-safety' "$out" || ! grep -qF -- "$want" "$out"; then
    echo "lockrefusal: case $k failed, but not with the thread-safety error \"$want\":" >&2
    cat "$out" >&2
    status=1
  fi
done < <(sed -nE 's|^#if TOVANEL_CASE == ([0-9]+) +// refused: (.*)$|\1\t\2|p' "$cases")
((n > 0)) || { echo "lockrefusal: ${cases#"$top"/} has no case" >&2; exit 1; }
((status)) || echo "lockrefusal: ${cases#"$top"/}: the locked calls proven, every one of its $n mistakes refused"
exit $status
