# The lock proof's clang and its reading of a build's compile command, for
# scripts/threadsafety.sh and scripts/lockrefusal.sh (sourced, not run).
cxx=clang++
extra=()
# libstdc++'s <expected> needs clang 16 (see scripts/fuzz.sh).
if command -v clang++-16 >/dev/null; then
  cxx=clang++-16
  extra=(-D__cpp_concepts=202002L -Wno-macro-redefined)
fi

# run_one DIR COMMAND FILE SOURCE CLANG-ARGS...: clang with COMMAND's flags
# and the lock proof's warnings, SOURCE read instead of the command's FILE
# (none when it is "-"), then CLANG-ARGS.
run_one() {
  local dir=$1 cmd=$2 file=$3 source=$4
  shift 4
  # Drop the compiler launcher and compiler, the output and dependency
  # options and the sanitizers; keep defines, include paths, language flags
  # and the source file.
  local words args=() skip=0 w prev=""
  read -r -a words <<<"$cmd"
  for w in "${words[@]}"; do
    if ((skip)); then skip=0; prev=$w; continue; fi
    # GCC's precompiled header (-include .../cmake_pch.hxx, with a .gch
    # beside it that clang cannot read): the source's own includes suffice.
    if [[ "$prev" == "-include" && "$w" == */cmake_pch.hxx ]]; then
      unset 'args[${#args[@]}-1]'
      prev=$w
      continue
    fi
    prev=$w
    case "$w" in
      -Winvalid-pch) ;;
      */c++|*/g++|*/g++-*|*/ccache|c++|g++|ccache) ;;
      -o|-MF|-MT|-MQ) skip=1 ;;
      -c|-MD|-MMD) ;;
      -fsanitize=*|-fno-sanitize-recover=*) ;;
      # GCC's own tuning (its collector's heap size), unknown to clang.
      --param=*) ;;
      -std=c++23|-std=gnu++23) args+=(-std=c++2b) ;;
      "$file") [[ "$source" == - ]] || args+=("${source:-$file}") ;;
      # The database writes a quoted define's quotes shell-escaped (\"); no
      # shell reads these words, so undo the escape here.
      *) args+=("${w//\\\"/\"}") ;;
    esac
  done
  (cd "$dir" && "$cxx" "${args[@]}" "${extra[@]}" -Wno-everything -Wthread-safety -Werror=thread-safety "$@")
}
