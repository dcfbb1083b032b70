#!/usr/bin/env bash
# The web application in a real browser. Two uses:
#
#   tests/browser/run.sh install WORKDIR
#   tests/browser/run.sh ENGINE TESTSERVER WORKDIR SCRIPT
#
# The first (CTest webui_browser_install, the browser tests' fixture) installs
# playwright-core, axe-core and ws at the versions of package-lock.json into
# WORKDIR (again only when the lock changed) and copies every script of this
# folder beside them, so a fixture module shared by two tests needs no list
# here. The second only reads that install: it runs SCRIPT (a CTest
# webui_browser_* test) beside the shared harness.js, with a folder of its
# own under WORKDIR/runs for its logs and pictures, so any number of tests
# run side by side. The script starts the console simulator and
# tovanel-engine (ENGINE; TESTSERVER only for a state the engine can't
# reach), drives the system Chromium headless against it on loopback and
# stops them.
#
# Node.js, npm or Chromium missing from the machine skips (77) with the
# reason, but fails in CI (TOVANEL_CI set, as .ci/run does): there a test
# that didn't run must not pass. scripts/setup.sh installs all three. A
# failing install is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: run.sh install WORKDIR | run.sh ENGINE TESTSERVER WORKDIR SCRIPT"
chromium=${TOVANEL_CHROMIUM:-/usr/bin/chromium}

missing() {  # missing REASON: skipped, or failed in CI
  if [[ -n ${TOVANEL_CI:-} ]]; then
    echo "webui_browser: failed: $1"
    exit 1
  fi
  echo "webui_browser: skipped: $1"
  exit 77
}
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing "Node.js and npm are not installed (scripts/setup.sh installs them)"
fi
if [[ ! -x $chromium ]]; then
  missing "$chromium is not installed (scripts/setup.sh installs the package chromium)"
fi

installed() {  # the install in WORKDIR is whole and of this lock
  cmp -s "$here/package-lock.json" "$1/package-lock.json" && [[ -f $1/node_modules/playwright-core/package.json ]] &&
    [[ -f $1/node_modules/axe-core/package.json ]] && [[ -f $1/node_modules/ws/package.json ]]
}

if [[ ${1:-} == install ]]; then
  work=${2:?$usage}
  mkdir -p "$work"
  if ! installed "$work"; then
    rm -rf "$work/node_modules" "$work/package-lock.json"
    cp "$here/package.json" "$here/.npmrc" "$work/"
    # playwright-core brings no browser and runs no install script; the
    # system Chromium is the browser.
    if ! (cd "$work" && cp "$here/package-lock.json" . &&
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
      rm -f "$work/package-lock.json"
      echo "webui_browser: npm ci of tests/browser/package-lock.json failed"
      exit 1
    fi
  fi
  cp "$here"/*.js "$work/"
  echo "webui_browser: installed in $work"
  exit 0
fi

engine=${1:?$usage}
server=${2:?$usage}
work=${3:?$usage}
script=${4:?$usage}
if ! installed "$work" || [[ ! -f $work/$script ]]; then
  echo "webui_browser: no browser install in $work: the test webui_browser_install makes it (ctest runs it first)"
  exit 1
fi
# The test's own folder, emptied: what an earlier run left can't be taken
# for this one's.
out=$work/runs/${script%.js}
rm -rf "$out"
mkdir -p "$out"

export TOVANEL_CHROMIUM=$chromium
# The script ends itself well before this; the outer limit only guards
# against a hung Node.js.
exec timeout -k 10 400 node "$work/$script" "$engine" "$server" "$out"
