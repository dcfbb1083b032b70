#!/usr/bin/env bash
# Builds the Debian package from a build folder that has tovanel-engine and
# tovanel-app built: `cmake --install` (stripped, prefix /usr) lays out the
# programs, the launcher and the icons; deploy/linux adds the config, the
# engine's service, the update helper's path unit and its service, the
# system user, the folders with their owners and modes, and the maintainer
# scripts. The package's version is the one the engine reports, so the
# update helper's version checks see the same one dpkg does.
#
#   scripts/deb.sh BUILD_DIR OUT_DIR   # prints the package's path
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: scripts/deb.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
linux=$top/deploy/linux
for tool in dpkg-deb dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null || { echo "deb.sh: no $tool on this machine (Debian's dpkg-dev)" >&2; exit 1; }
done

work=$(mktemp -d "$out/.deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

engine=$root/usr/bin/tovanel-engine
# "tovanel 0.4.8 (abcdef0, 2026-01-02)": the version is the second word.
version=$("$engine" -version | awk '{print $2}')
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
install -D -m 0644 "$linux/debian/sysusers.conf" "$root/usr/lib/sysusers.d/tovanel.conf"
install -D -m 0644 "$linux/debian/tmpfiles.conf" "$root/usr/lib/tmpfiles.d/tovanel.conf"
# 0640 and the engine's once its user exists (the tmpfiles rule).
install -D -m 0644 "$linux/config.yaml" "$root/etc/tovanel/config.yaml"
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
depends="${shlibs:+$shlibs, }systemd"

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$debversion/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$linux/debian/control.in" >"$root/DEBIAN/control"
echo /etc/tovanel/config.yaml >"$root/DEBIAN/conffiles"
for script in postinst prerm postrm; do
  install -m 0755 "$linux/debian/$script" "$root/DEBIAN/$script"
done
chmod -R go-w "$root"

deb=$out/tovanel_${debversion}_${arch}.deb
# TOVANEL_DEB_Z: the compression level (a test needs no small package).
dpkg-deb --root-owner-group -Zxz -z"${TOVANEL_DEB_Z:-6}" --build "$root" "$deb" >/dev/null
echo "$deb"
