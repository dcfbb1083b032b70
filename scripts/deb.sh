#!/usr/bin/env bash
# Builds the Debian package from a build folder that has tovanel-engine and
# tovanel-app built: `cmake --install` (stripped, prefix /usr) lays out the
# programs, the launcher and the icons; deploy/linux adds the config's
# defaults, the engine's service, the update helper's path unit and its
# service, and the maintainer scripts, which make the system user, the
# folders with their owners and modes, and the engine's config. The
# package's version is the one the engine reports, so the update helper's
# version checks see the same one dpkg does.
#
#   scripts/deb.sh [-version VERSION] BUILD_DIR OUT_DIR   # prints the package's path
#
# -version gives the package another version than the engine's (the
# package tests' newer release to upgrade to); the programs inside are
# the build's as they are.
set -euo pipefail
usage() {
  echo "usage: scripts/deb.sh [-version VERSION] BUILD_DIR OUT_DIR" >&2
  exit 2
}
version=""
if [[ ${1:-} == -version || ${1:-} == --version ]]; then
  [[ $# -ge 2 && -n $2 ]] || usage
  version=$2
  shift 2
fi
[[ $# -eq 2 ]] || usage
top=$(cd "$(dirname "$0")/.." && pwd)
linux=$top/deploy/linux
for tool in dpkg-deb dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null || { echo "deb.sh: no $tool on this machine (Debian's dpkg-dev)" >&2; exit 1; }
done
if [[ ! -f $1/CMakeCache.txt ]]; then
  echo "deb.sh: $1 is no build folder. Build both programs first, for instance:" >&2
  echo "  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_TESTS=OFF" >&2
  echo "  cmake --build build/release --target tovanel-engine tovanel-app" >&2
  exit 1
fi
build=$(cd "$1" && pwd)
for program in cmd/tovanel/tovanel-engine cmd/tovanel-app/tovanel-app; do
  if [[ ! -x $build/$program ]]; then
    echo "deb.sh: $build has no $(basename "$program") built: cmake --build $1 --target tovanel-engine tovanel-app" >&2
    exit 1
  fi
done
mkdir -p "$2"
out=$(cd "$2" && pwd)

work=$(mktemp -d "$out/.deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

engine=$root/usr/bin/tovanel-engine
# "tovanel 0.4.8 (abcdef0, 2026-01-02)": the version is the second word.
[[ -n $version ]] || version=$("$engine" -version | awk '{print $2}')
# The package's version is the engine's as it is: the update helper reads
# it back from dpkg-query as a semantic version, and orders versions itself.
debversion=$version
# A version with a "-" has a Debian revision, whose changelog has its own name.
changelog=changelog
[[ $version != *-* ]] || changelog=changelog.Debian
arch=$(dpkg --print-architecture)

install -D -m 0644 "$linux/systemd/tovanel.service" "$root/lib/systemd/system/tovanel.service"
install -D -m 0644 "$linux/systemd/tovanel-update.path" "$root/lib/systemd/system/tovanel-update.path"
install -D -m 0644 "$linux/systemd/tovanel-update.service" "$root/lib/systemd/system/tovanel-update.service"
# The config's defaults: the engine's own file, /etc/tovanel/config.yaml,
# is made from them and takes a release's new ones (the postinst).
# TOVANEL_DEB_DEFAULTS: another file (the package tests' newer release).
install -D -m 0644 "${TOVANEL_DEB_DEFAULTS:-$linux/config.yaml}" "$root/usr/share/tovanel/config.yaml"
install -D -m 0644 "$linux/debian/copyright" "$root/usr/share/doc/tovanel/copyright"
for page in tovanel-engine tovanel-app; do
  install -D -m 0644 "$linux/debian/$page.1" "$root/usr/share/man/man1/$page.1"
  gzip -9n "$root/usr/share/man/man1/$page.1"
done
mkdir -p "$root/usr/share/doc/tovanel"
{
  echo "tovanel ($debversion) unstable; urgency=medium"
  echo
  echo "  * Tovanel $version."
  echo
  echo " -- Tovanel developers <dev@tovanel.app>  $(date -R -d "@${SOURCE_DATE_EPOCH:-$(stat -c %Y "$engine")}")"
} >"$root/usr/share/doc/tovanel/$changelog"
gzip -9n "$root/usr/share/doc/tovanel/$changelog"

# What the programs link: dpkg-shlibdeps reads a source package's control
# file, so it gets a stand-in one.
mkdir -p "$work/src/debian"
printf 'Source: tovanel\n\nPackage: tovanel\nArchitecture: any\n' >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/bin/tovanel-engine" "$root/usr/bin/tovanel-app" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
# adduser makes the engine's user; the units need no systemd to be
# installed (init-system-helpers, which is essential, enables them).
depends="${shlibs:+$shlibs, }adduser"

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$debversion/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$linux/debian/control.in" >"$root/DEBIAN/control"
for script in postinst prerm postrm; do
  install -m 0755 "$linux/debian/$script" "$root/DEBIAN/$script"
done
chmod -R go-w "$root"
# What debsums and dpkg --verify check the installed files against.
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0r md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"

deb=$out/tovanel_${debversion}_${arch}.deb
# TOVANEL_DEB_Z: the compression level (a test needs no small package).
dpkg-deb --root-owner-group -Zxz -z"${TOVANEL_DEB_Z:-6}" --build "$root" "$deb" >/dev/null
echo "$deb"
