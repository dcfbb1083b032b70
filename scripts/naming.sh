#!/usr/bin/env bash
# Checks the house naming style (.clang-tidy at the top of the tree) with
# clang-tidy's readability-identifier-naming, on the names other files meet:
# those declared in the headers of internal/ and cmd/.
#
# The headers are read a few units at a time, each unit holding the headers
# of many packages (as many units as parallel runs), with the include paths
# and defines of a configured build's compile_commands.json. A unit that
# cannot be read whole (two private records of one name, say) is read again
# without the packages its errors point at; of those, the headers the
# errors point at are read alone and the package's other headers together
# (and header by header if they still cannot stand in one unit).
# Reading headers alone, and the standard library and the other libraries
# once per unit rather than once per package, keeps the check to a minute
# however many sources include them. A name that breaks the style is
# printed once, as
#   internal/state/cache.h:42:8: invalid case style for public method 'reply'
# and the script exits 1. Test headers (*_test.h) are left out: gtest's
# fixtures name their members its way.
# Then every header of internal/ and cmd/, test headers too, is compiled
# alone, and the usage lines of the headers' first comments, the examples a
# reader copies, are checked to name what the code declares
# (scripts/usagelines.py, with as many compilers at once; it keeps each
# unit's result in the build folder's usagelines-cache for as long as every
# file the unit read is the same). A header that doesn't compile alone, or a
# line that no longer names what the code declares, is printed with what the
# compiler said, and the script exits 1.
#
# Usage: scripts/naming.sh [build folder with compile_commands.json]
# TOVANEL_JOBS sets the number of parallel clang-tidy runs (default: the
# cores that the memory holds, scripts/jobs.sh).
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
. "$top/scripts/jobs.sh"
jobs=$(tovanel_jobs)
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

# A unit: <unit>.cpp includes the headers of the items <unit>.items names
# one a line, packages or headers (<unit>.kind says which).
make_unit() {
  local unit=$1 kind=$2
  shift 2
  printf '%s\n' "$@" >"$unit.items"
  echo "$kind" >"$unit.kind"
  if [[ $kind == pkgs ]]; then
    for pkg in "$@"; do
      git ls-files "$pkg/*.h" | grep -E "^$pkg/[^/]+\.h$" | grep -v '_test\.h$' || true
    done
  else
    printf '%s\n' "$@"
  fi | sed 's/.*/#include "&"/' >"$unit.cpp"
  echo "$unit.cpp" >>"$out/next"
}

# A unit that could not be read is read again in smaller ones: the items
# its errors point at each alone, the others together; when the errors
# point at none of them, or the others fail again, every item alone. A
# package alone is a unit of its headers. The log of a unit read again is
# kept as <unit>.cpp.together.
split_unit() {
  local unit=${1%.cpp} kind item bad=() rest=() items
  kind=$(cat "$unit.kind")
  mapfile -t items <"$unit.items"
  mv "$unit.cpp.log" "$unit.cpp.together"
  if ((${#items[@]} == 1)) && [[ $kind == headers ]]; then
    mv "$unit.cpp.together" "$unit.cpp.log" # read alone: its errors stand
    return
  fi
  if [[ ! -f "$unit.rest" ]]; then
    for item in "${items[@]}"; do
      if grep ' error: ' "$unit.cpp.together" | grep -qE "^($top/)?${item//./\\.}(/[^/]+)?:"; then
        bad+=("$item")
      else
        rest+=("$item")
      fi
    done
  fi
  if ((${#bad[@]} == 0 || ${#rest[@]} == 0)); then
    bad=("${items[@]}") rest=()
  fi
  for item in "${bad[@]}"; do
    if [[ $kind == pkgs ]]; then
      # The package's headers the errors point at alone at once, the rest
      # of its headers together.
      local hs=() hbad=() h
      mapfile -t hs < <(git ls-files "$item/*.h" | grep -E "^$item/[^/]+\.h$" | grep -v '_test\.h$')
      for h in "${hs[@]}"; do
        if grep ' error: ' "$unit.cpp.together" | grep -qE "^($top/)?${h//./\\.}:"; then
          hbad+=("$h")
          make_unit "$out/h_$(echo "$h" | tr / _)" headers "$h"
        fi
      done
      hs=($(printf '%s\n' "${hs[@]}" | grep -vxF -f <(printf '%s\n' "${hbad[@]}" | sed '/^$/d') || true))
      if ((${#hs[@]} > 0)); then make_unit "$out/pkg_$(echo "$item" | tr / _)" headers "${hs[@]}"; fi
    else
      make_unit "$out/h_$(echo "$item" | tr / _)" headers "$item"
    fi
  done
  if ((${#rest[@]} > 0)); then
    make_unit "$unit.r" "$kind" "${rest[@]}"
    touch "$unit.r.rest"
  fi
}

cd "$top"
mapfile -t pkgs < <(git ls-files 'internal/*.h' 'cmd/*.h' | sed -E 's|/[^/]+$||' | sort -u)
units=$((jobs < ${#pkgs[@]} ? jobs : ${#pkgs[@]}))
for ((i = 0; i < units; i++)); do
  group=()
  for ((j = i; j < ${#pkgs[@]}; j += units)); do group+=("${pkgs[j]}"); done
  make_unit "$out/group$i" pkgs "${group[@]}"
done
while [[ -s "$out/next" ]]; do
  mv "$out/next" "$out/now"
  read_units <"$out/now"
  while read -r unit; do
    if grep -q ' error: ' "$unit.log"; then
      split_unit "$unit"
    fi
  done <"$out/now"
done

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
usage=0
# The checker's own cases first (a fraction of a second), so a checker that
# lets everything through can't pass the run.
if ! PYTHONDONTWRITEBYTECODE=1 python3 "$top/scripts/usagelines_test.py" >"$out/usagelines_test.log" 2>&1; then
  cat "$out/usagelines_test.log" >&2
  usage=1
fi
TOVANEL_JOBS=$jobs python3 "$top/scripts/usagelines.py" "$build" || usage=$?
if ((n > 0)); then
  cat "$out/found"
  echo "naming: $n names break the house style (.clang-tidy) in ${#pkgs[@]} packages' headers" >&2
  exit 1
fi
if ((status != 0)); then exit $status; fi
if ((usage != 0)); then exit $usage; fi
echo "naming: the headers of ${#pkgs[@]} packages checked"
