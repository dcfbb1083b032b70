#!/usr/bin/env bash
# The web application in a real browser (CTest webui_browser):
#
#   tests/browser/run.sh ENGINE TESTSERVER WORKDIR [SCRIPT]
#
# Installs playwright-core, axe-core and ws at the versions of package-lock.json
# into WORKDIR (once; again when the lock changes) and runs SCRIPT
# (monitor.js when not given; CTest webui_browser_floorplans runs
# floorplans.js) there beside the
# shared harness.js: the script starts the console simulator and
# tovanel-engine (ENGINE; TESTSERVER only for a state the engine can't
# reach), drives the system Chromium headless against it on loopback and
# stops them. Exits 77 (skipped) only when Node.js or Chromium is not on the
# machine at all (scripts/setup.sh installs Chromium); a failing install is a
# failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: run.sh ENGINE TESTSERVER WORKDIR [SCRIPT]"
engine=${1:?$usage}
server=${2:?$usage}
work=${3:?$usage}
script=${4:-monitor.js}
chromium=${TOVANEL_CHROMIUM:-/usr/bin/chromium}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "webui_browser: skipped: Node.js and npm are not installed"
  exit 77
fi
if [[ ! -x $chromium ]]; then
  echo "webui_browser: skipped: $chromium is not installed (scripts/setup.sh installs the package chromium)"
  exit 77
fi

mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [[ ! -f $work/node_modules/playwright-core/package.json ]] ||
  [[ ! -f $work/node_modules/axe-core/package.json ]] || [[ ! -f $work/node_modules/ws/package.json ]]; then
  rm -rf "$work/node_modules" "$work/package-lock.json"
  cp "$here/package.json" "$here/.npmrc" "$work/"
  # Written last: a lock in WORKDIR means the install before it went through.
  cp "$here/package-lock.json" "$work/package-lock.json.new"
  mv "$work/package-lock.json.new" "$work/package-lock.json"
  # playwright-core brings no browser and runs no install script; the
  # system Chromium is the browser.
  if ! (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    rm -f "$work/package-lock.json"
    echo "webui_browser: npm ci of tests/browser/package-lock.json failed"
    exit 1
  fi
fi
# Scripts require the shared harness and fixtures beside them; every script
# is copied, so a module shared by two tests needs no list here.
cp "$here"/*.js "$work/"

export TOVANEL_CHROMIUM=$chromium
# The script ends itself well before this; the outer limit only guards
# against a hung Node.js.
exec timeout -k 10 400 node "$work/$script" "$engine" "$server" "$work"
