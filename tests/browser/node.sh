#!/bin/sh
# A page module's logic under Node.js, no browser: node.sh NAME SCRIPT ARGS...
# Without Node.js it skips (77), but fails in CI (TOVANEL_CI set), where a
# test that didn't run must not pass.
name=$1
shift
if ! command -v node >/dev/null; then
  if [ -n "${TOVANEL_CI:-}" ]; then
    echo "$name: failed: Node.js is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
  echo "$name: skipped: Node.js is not installed"
  exit 77
fi
exec node "$@"
