#!/usr/bin/env bash
# Lays out the desktop app's folder bundle from a build:
#
#   scripts/bundle.sh [BUILD_DIR] [OUT_DIR]     (defaults: build/release, dist)
#
#   OUT_DIR/Tovanel.app/Contents/Info.plist           the build's facts
#   OUT_DIR/Tovanel.app/Contents/MacOS/Tovanel        the app (tovanel-app)
#   OUT_DIR/Tovanel.app/Contents/MacOS/tovanel-engine the engine it runs
#
# The app finds the engine and its facts beside itself, so the bundle can
# be moved as a whole. A bundle already there is replaced.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
out=${2:-$top/dist}

app="$build/cmd/tovanel-app/tovanel-app"
engine="$build/cmd/tovanel/tovanel-engine"
plist="$build/cmd/tovanel-app/Info.plist"
for f in "$app" "$engine" "$plist"; do
  if [[ ! -f "$f" ]]; then
    echo "bundle: $f is missing: build the tovanel-app and tovanel-engine targets in $build first" >&2
    exit 1
  fi
done

bundle="$out/Tovanel.app"
staged="$out/.Tovanel.app.tmp"
rm -rf "$staged"
mkdir -p "$staged/Contents/MacOS"
install -m 0644 "$plist" "$staged/Contents/Info.plist"
install -m 0755 "$app" "$staged/Contents/MacOS/Tovanel"
install -m 0755 "$engine" "$staged/Contents/MacOS/tovanel-engine"
rm -rf "$bundle"
mv "$staged" "$bundle"
echo "bundle: $bundle"
