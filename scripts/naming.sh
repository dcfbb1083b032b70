#!/usr/bin/env bash
# Checks the house naming style (.clang-tidy at the top of the tree) with
# clang-tidy's readability-identifier-naming, on the names other files meet:
# those declared in the headers of internal/ and cmd/.
#
# Each package's headers are read together as one unit (a package whose
# headers cannot stand in one unit is read header by header), with the
# include paths and defines of a configured build's compile_commands.json.
# Reading headers alone keeps the check to a minute or two however many
# sources include them. A name that breaks the style is printed once, as
#   internal/state/cache.h:42:8: invalid case style for public method 'reply'
# and the script exits 1. Test headers (*_test.h) are left out: gtest's
# fixtures name their members its way.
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
jobs=${TOVANEL_JOBS:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The include paths and plain defines of every unit in the build, one word
# a line. The compiler's own /usr/include is left to the compiler, which
# must find it after its C++ wrappers.
jq -r '.[].command' "$db" | tr ' ' '\n' | awk '
  want { print prev "\t" $0; want = 0; next }
  $0 == "-isystem" || $0 == "-I" { prev = $0; want = 1; next }
  /^-I./ { print; next }
  /^-D[A-Za-z_0-9]+(=[A-Za-z_0-9.]*)?$/ { print }' |
  grep -v -P '^-isystem\t/usr/include$' | sort -u | tr '\t' '\n' >"$out/flags"
# libstdc++ 12's <expected> needs clang 16 told of the concepts level it has
# (see scripts/fuzz.sh); the GCC build's -std=c++23 is c++2b to clang 16.
printf '%s\n' -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -Wno-unknown-warning-option \
  "-I$top" >>"$out/flags"

# Reads the units named on standard input in parallel; each leaves a log.
read_units() {
  xargs -P "$jobs" -I{} sh -c '
    u=$1; top=$2; tidy=$3; flags=$4
    "$tidy" --quiet --config-file="$top/.clang-tidy" --header-filter="^$top/(internal|cmd)/" "$u" -- \
      $(cat "$flags") >"$u.log" 2>&1 || true
  ' _ {} "$top" "$tidy" "$out/flags"
}

cd "$top"
mapfile -t pkgs < <(git ls-files 'internal/*.h' 'cmd/*.h' | sed -E 's|/[^/]+$||' | sort -u)
for pkg in "${pkgs[@]}"; do
  name=$(echo "$pkg" | tr / _)
  git ls-files "$pkg/*.h" | grep -E "^$pkg/[^/]+\.h$" | grep -v '_test\.h$' |
    sed 's/.*/#include "&"/' >"$out/$name.cpp" || true
  [[ -s "$out/$name.cpp" ]] || rm "$out/$name.cpp"
done
ls "$out"/*.cpp | read_units

# Headers that clash when read together (two private records of one name,
# say) are read one by one.
for unit in "$out"/*.cpp; do
  if grep -q ' error: ' "$unit.log"; then
    mv "$unit.log" "$unit.together"
    while read -r line; do
      h=${line#\#include \"}
      h=${h%\"}
      echo "$line" >"$out/one_$(echo "$h" | tr / _).cpp"
    done <"$unit"
  fi
done
if compgen -G "$out/one_*.cpp" >/dev/null; then ls "$out"/one_*.cpp | read_units; fi

status=0
for log in "$out"/*.cpp.log; do
  if grep -q ' error: ' "$log"; then
    echo "naming: clang-tidy could not read $(head -n 1 "${log%.log}")" >&2
    grep ' error: ' "$log" | head -n 5 >&2
    status=2
  fi
done
# "file:line:col: warning: invalid case style for X 'name' [readability-identifier-naming]",
# each name once however many units include its header.
cat "$out"/*.cpp.log | grep -E '\[readability-identifier-naming\]$' |
  sed -E "s|^$top/||; s| warning:||; s| \[readability-identifier-naming\]$||" | sort -u >"$out/found" || true
n=$(wc -l <"$out/found")
if ((n > 0)); then
  cat "$out/found"
  echo "naming: $n names break the house style (.clang-tidy) in ${#pkgs[@]} packages' headers" >&2
  exit 1
fi
if ((status != 0)); then exit $status; fi
echo "naming: the headers of ${#pkgs[@]} packages checked"
