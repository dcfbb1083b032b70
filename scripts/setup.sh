#!/usr/bin/env bash
# Installs the Debian 12 packages that build, run and test Tovanel, and
# loads the kernel module the MIDI test needs.
# Idempotent and non-interactive; runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  libboost1.81-dev nlohmann-json3-dev libyaml-cpp-dev libfmt-dev libre2-dev
  libssl-dev libcurl4-openssl-dev libargon2-dev zlib1g-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  liblo-dev socat wrk iproute2 util-linux jq
)
# scripts/packages.d/*.list: one package per line, added by later parts.
here=$(cd "$(dirname "$0")" && pwd)
if compgen -G "$here/packages.d/*.list" >/dev/null; then
  while read -r p; do
    [[ -n "$p" && "$p" != \#* ]] && packages+=("$p")
  done < <(cat "$here"/packages.d/*.list)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ALSA's sequencer (/dev/snd/seq), which the MIDI test reads through: a
# kernel with sound has it as the module snd-seq, not always loaded. A
# kernel without sound (no /proc/asound) has none to load. Loaded as root
# or in CI (TOVANEL_CI), where the test must run; elsewhere it skips.
if [[ ! -e /dev/snd/seq && -d /proc/asound && ( -z $sudo || -n ${TOVANEL_CI:-} ) ]]; then
  $sudo modprobe snd-seq ||
    echo "setup: ALSA's sequencer (snd-seq) couldn't be loaded, so there is no /dev/snd/seq for the MIDI test" >&2
fi
