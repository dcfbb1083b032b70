#!/usr/bin/env bash
# The type check and the lint of the web application's page scripts:
#
#   scripts/webcheck.sh [WORKDIR]
#
# Installs TypeScript and ESLint at the versions of tools/web/package-lock.json
# into WORKDIR (default build/webcheck; once, and again when the lock
# changes), then runs `tsc --checkJs --noEmit` over every script of
# internal/admin/ui and the browser console's page with their JSDoc types (tools/web/tsconfig.json) and
# ESLint with the small rule set of tools/web/eslint.config.mjs. Fails when
# either finds a fault, or when Node.js and npm are missing (scripts/setup.sh
# installs nodejs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tools=$top/tools/web
work=${1:-$top/build/webcheck}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "webcheck: Node.js and npm are needed for the page scripts' type check and lint (scripts/setup.sh)"
  exit 1
fi
mkdir -p "$work"
if ! cmp -s "$tools/package-lock.json" "$work/package-lock.json" ||
  [[ ! -x $work/node_modules/.bin/tsc ]] || [[ ! -x $work/node_modules/.bin/eslint ]]; then
  rm -rf "$work/node_modules" "$work/package-lock.json"
  cp "$tools/package.json" "$tools/.npmrc" "$work/"
  # Written last: a lock in WORKDIR means the install before it went through.
  cp "$tools/package-lock.json" "$work/package-lock.json.new"
  mv "$work/package-lock.json.new" "$work/package-lock.json"
  if ! (cd "$work" && timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    rm -f "$work/package-lock.json"
    echo "webcheck: npm ci of tools/web/package-lock.json failed"
    exit 1
  fi
fi
# The lint's configuration imports ESLint's own rules: beside the install.
cp "$tools/eslint.config.mjs" "$work/"

status=0
"$work/node_modules/.bin/tsc" -p "$tools/tsconfig.json" || { status=1; echo "webcheck: the type check failed"; }
(cd "$top/internal/admin/ui" && "$work/node_modules/.bin/eslint" --config "$work/eslint.config.mjs" --max-warnings 0 .) ||
  { status=1; echo "webcheck: the lint failed"; }
# The browser console's page, served by its own listener.
(cd "$top/internal/web/ui" && "$work/node_modules/.bin/eslint" --config "$work/eslint.config.mjs" --max-warnings 0 .) ||
  { status=1; echo "webcheck: the lint of the browser console's page failed"; }
if [[ $status -eq 0 ]]; then echo "webcheck: the page scripts' type check and lint are clean"; fi
exit $status
