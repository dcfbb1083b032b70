#!/usr/bin/env bash
# A real MCP client against the engine's /mcp (CTest mcp_client):
#
#   tests/mcp/run.sh TOVANEL_ENGINE WORKDIR
#
# Installs the MCP SDK and zod at the versions of package-lock.json into
# WORKDIR (once; again when the lock changes) and runs client.js there,
# which starts the console simulator and the engine on loopback, lists and
# calls every tool through the SDK's client and stops both. Exits 77
# (skipped) only when Node.js is not on the machine, and fails then in CI
# (TOVANEL_CI set), where a test that didn't run must not pass; a failing
# install is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engine=${1:?usage: run.sh TOVANEL_ENGINE WORKDIR}
work=${2:?usage: run.sh TOVANEL_ENGINE WORKDIR}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ -n ${TOVANEL_CI:-} ]]; then
    echo "mcp_client: failed: Node.js and npm are not installed (scripts/setup.sh installs them)"
    exit 1
  fi
  echo "mcp_client: skipped: Node.js and npm are not installed"
  exit 77
fi

mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" ||
  [[ ! -f $work/node_modules/@modelcontextprotocol/sdk/package.json ]]; then
  rm -rf "$work/node_modules" "$work/package-lock.json"
  cp "$here/package.json" "$here/.npmrc" "$work/"
  # Written last: a lock in WORKDIR means the install before it went through.
  cp "$here/package-lock.json" "$work/package-lock.json.new"
  mv "$work/package-lock.json.new" "$work/package-lock.json"
  if ! (cd "$work" && timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    rm -f "$work/package-lock.json"
    echo "mcp_client: npm ci of tests/mcp/package-lock.json failed"
    exit 1
  fi
fi
cp "$here/client.js" "$work/client.js"

# The engine's update check goes to a closed port on this machine, never to
# the update service.
export TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json
# client.js ends itself well before this; the outer limit only guards
# against a hung Node.js.
exec timeout -k 10 400 node "$work/client.js" "$engine" "$work"
