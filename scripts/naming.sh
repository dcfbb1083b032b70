#!/usr/bin/env bash
# Checks the house naming style (.clang-tidy at the top of the tree) with
# clang-tidy's readability-identifier-naming.
#
# Every engine source in the build's compile_commands.json (tests and fuzz
# targets left out: gtest's macros make their own names) is read by
# clang-tidy 16, in parallel; a name declared in the project's own headers
# and sources (internal/, cmd/) that breaks the style is printed once, as
#   internal/state/cache.h:42:8: invalid case style for public member 'reply'
# and the script exits 1. Names that come from the standard library or other
# libraries are not checked.
#
# Usage: scripts/naming.sh [build folder with compile_commands.json]
# TOVANEL_JOBS sets the number of parallel clang-tidy runs (default: nproc).
# A configured build folder is enough; nothing needs to be built first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TOVANEL_TEST_BUILD:-$top/build/ci}}
db="$build/compile_commands.json"
if [[ ! -f "$db" ]]; then
  echo "naming: $db is missing; configure a build first" >&2
  exit 2
fi
tidy=clang-tidy-16
if ! command -v "$tidy" >/dev/null; then
  echo "naming: $tidy is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(jq -r '.[].file' "$db" | grep -E "^$top/(internal|cmd)/" |
  grep -Ev '_(test|fuzz)\.cpp$' | grep -E '\.cpp$' | sort -u)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "naming: no sources in $db" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# libstdc++ 12's <expected> needs clang 16 told of the concepts level it has
# (see scripts/fuzz.sh); the GCC build's -std=c++23 is c++2b to clang 16.
# Each run writes its own file; only the naming warnings are kept.
printf '%s\n' "${files[@]}" |
  xargs -P "${TOVANEL_JOBS:-$(nproc)}" -I{} sh -c '
    f=$1; top=$2; build=$3; tidy=$4; out=$5
    log="$out/$(echo "$f" | tr / _).log"
    "$tidy" -p "$build" --quiet --header-filter="^$top/(internal|cmd)/" \
      --extra-arg=-std=c++2b --extra-arg=-D__cpp_concepts=202002L \
      --extra-arg=-Wno-macro-redefined --extra-arg=-Wno-unknown-warning-option \
      --extra-arg=-Wno-unused-command-line-argument "$f" >"$log" 2>"$log.err" ||
      { if ! grep -q "readability-identifier-naming" "$log"; then
          echo "naming: clang-tidy failed on $f" >"$log.fail"; cat "$log" "$log.err" >>"$log.fail"; fi; }
  ' _ {} "$top" "$build" "$tidy" "$out"

status=0
if compgen -G "$out/*.fail" >/dev/null; then
  cat "$out"/*.fail | head -n 80 >&2
  status=2
fi
# "file:line:col: warning: invalid case style for X 'name' [readability-identifier-naming]",
# each name once however many sources include its header.
cat "$out"/*.log 2>/dev/null | grep -E '\[readability-identifier-naming\]$' |
  sed -E "s|^$top/||; s| warning:||; s| \[readability-identifier-naming\]$||" | sort -u >"$out/found" || true
n=$(wc -l <"$out/found")
if ((n > 0)); then
  cat "$out/found"
  echo "naming: $n names break the house style (.clang-tidy) in ${#files[@]} sources" >&2
  exit 1
fi
if ((status != 0)); then exit $status; fi
echo "naming: ${#files[@]} sources checked"
