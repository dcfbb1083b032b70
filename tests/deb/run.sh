#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/deb.sh builds it from the
# build folder, lintian checks it, and dpkg installs, upgrades, removes and
# purges it in a throwaway root (dpkg --root; the maintainer scripts run
# outside a chroot with DPKG_ROOT, as the systemd tools they call honour
# it), never on this machine. Checked: the files, their owners and modes,
# the units, the engine's user, and that the data and a changed config
# outlive an upgrade and a removal but not a purge.
#
#   run.sh BUILD_DIR WORKDIR [sanitized]
#
# "sanitized": the build is the sanitizer one, linked at a fixed address
# (CMakeLists.txt), so lintian's no-PIE warning is the build's, not the
# package's. dpkg-deb, lintian or the systemd tools missing skip (77) with
# the reason, but fail in CI (TOVANEL_CI set, as .ci/run does).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [[ $# -lt 2 ]]; then
  echo "usage: run.sh BUILD_DIR WORKDIR [sanitized]" >&2
  exit 2
fi
build=$1 work=$2 sanitized=${3:-}

missing() {  # missing REASON: skipped, or failed in CI
  if [[ -n ${TOVANEL_CI:-} ]]; then
    echo "deb_package: failed: $1"
    exit 1
  fi
  echo "deb_package: skipped: $1"
  exit 77
}
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian systemctl systemd-sysusers systemd-tmpfiles deb-systemd-helper; do
  command -v "$tool" >/dev/null || missing "no $tool on this machine (scripts/setup.sh installs it)"
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_stat() {  # expect_stat PATH MODE OWNER GROUP (names from the root's own passwd)
  local got want
  got=$(stat -c '%a %u %g' "$root$1" 2>/dev/null) || { fail "$1 is missing"; return; }
  want="$2 $(id_of passwd "$3") $(id_of group "$4")"
  [[ $got == "$want" ]] || fail "$1: mode, uid, gid $got, want $want ($2 $3:$4)"
}
id_of() {  # id_of passwd|group NAME: its id in the root, root being 0
  [[ $2 == root ]] && { echo 0; return; }
  awk -F: -v n="$2" '$1 == n { print $3 }' "$root/etc/$1"
}
expect_line() {  # expect_line FILE LINE
  grep -qxF -- "$2" "$root$1" || fail "$1 has no line $2"
}
rootdpkg() {  # dpkg in the throwaway root; its output in the log, shown when it fails
  if ! dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends --log=/dev/null "$@" \
    >>"$work/dpkg.log" 2>&1; then
    grep -v '^ \|depends on' "$work/dpkg.log" | tail -20
    fail "dpkg $*"
    exit 1
  fi
}

rm -rf "$work"
mkdir -p "$work"
deb=$(TOVANEL_DEB_Z=1 "$top/scripts/deb.sh" "$build" "$work")
echo "built $deb"

# Warnings are faults too; only the no-PIE warning of the sanitizer build
# is set aside.
suppress=()
[[ $sanitized != sanitized ]] || suppress=(--suppress-tags hardening-no-pie)
if ! lintian --fail-on error,warning --tag-display-limit 0 "${suppress[@]}" "$deb"; then
  fail "lintian"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"

# What the programs link, read by dpkg-shlibdeps: ALSA among it (the
# engine's MIDI in, the app's feedback listener).
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libasound2* ]] || fail "the package doesn't depend on libasound2: $depends"

rootdpkg -i "$deb"
grep -q '^tovanel:x:[0-9]*:[0-9]*:Tovanel:/var/lib/tovanel:/usr/sbin/nologin$' "$root/etc/passwd" ||
  fail "no system user tovanel in /etc/passwd: $(cat "$root/etc/passwd" 2>/dev/null)"
uid=$(id_of passwd tovanel)
[[ -n $uid && $uid -lt 1000 && $uid -gt 0 ]] || fail "tovanel's uid $uid isn't a system user's"

# path                              mode  owner    group
while read -r path mode owner group; do
  expect_stat "$path" "$mode" "$owner" "$group"
done <<'TABLE'
/usr/bin/tovanel-engine             755   root     root
/usr/bin/tovanel-app                755   root     root
/etc/tovanel                        2770  root     tovanel
/etc/tovanel/config.yaml            640   tovanel  tovanel
/var/lib/tovanel                    750   tovanel  tovanel
/var/lib/tovanel/updates            750   tovanel  tovanel
/var/lib/tovanel-update             755   root     root
/var/cache/tovanel-update           700   root     root
/lib/systemd/system/tovanel.service 644   root     root
/lib/systemd/system/tovanel-update.path 644 root   root
/lib/systemd/system/tovanel-update.service 644 root root
/usr/share/applications/app.tovanel.Tovanel.desktop 644 root root
/usr/share/icons/hicolor/scalable/apps/app.tovanel.Tovanel.svg 644 root root
/usr/share/icons/hicolor/48x48/apps/app.tovanel.Tovanel.png 644 root root
TABLE
expect_line /usr/share/applications/app.tovanel.Tovanel.desktop "Exec=/usr/bin/tovanel-app"

# The engine's service runs the engine as its user on the package's config,
# in the audio group that may open MIDI devices (ALSA's sequencer); the path
# unit watches the very file the engine writes its request to, and starts
# the helper, which runs as root (no User=).
service=/lib/systemd/system/tovanel.service
expect_line $service "User=tovanel"
expect_line $service "SupplementaryGroups=audio"
expect_line $service "ExecStart=/usr/bin/tovanel-engine -config /etc/tovanel/config.yaml"
expect_line $service "ReadWritePaths=/etc/tovanel /var/lib/tovanel"
expect_line $service "WantedBy=multi-user.target"
request=$(sed -n 's/.*kRequestFile = "\(.*\)";/\1/p' "$top/internal/updates/helper.h")
expect_line /lib/systemd/system/tovanel-update.path "PathChanged=$request"
expect_line /lib/systemd/system/tovanel-update.path "Unit=tovanel-update.service"
helper=/lib/systemd/system/tovanel-update.service
expect_line $helper "Type=oneshot"
expect_line $helper "ExecStart=/usr/bin/tovanel-engine update-apply -config /etc/tovanel/config.yaml"
! grep -q '^User=' "$root$helper" || fail "$helper names a user: dpkg needs root"
for wants in multi-user.target.wants/tovanel.service paths.target.wants/tovanel-update.path; do
  [[ -L $root/etc/systemd/system/$wants ]] || fail "the install didn't enable $wants"
done

# The installed engine reads the installed config as it is.
"$root/usr/bin/tovanel-engine" -check -config "$root/etc/tovanel/config.yaml" >/dev/null ||
  fail "tovanel-engine -check refuses the package's config"
# The version the helper reads back from dpkg-query is the engine's own.
engine_version=$("$root/usr/bin/tovanel-engine" -version | awk '{print $2}')
pkg_version=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' tovanel)
[[ $pkg_version == "$engine_version" ]] || fail "dpkg-query says $pkg_version, the engine $engine_version"

# An upgrade (the same package again, as the helper's dpkg -i
# --force-confold runs it) keeps the data, a changed config and a unit the
# owner disabled.
echo '{"kept": true}' >"$root/var/lib/tovanel/roster.json"
echo "# changed by hand" >>"$root/etc/tovanel/config.yaml"
systemctl --root="$root" --quiet disable tovanel-update.path
rootdpkg -i --force-confold "$deb"
grep -q '"kept"' "$root/var/lib/tovanel/roster.json" 2>/dev/null || fail "the upgrade lost the data"
grep -q '^# changed by hand$' "$root/etc/tovanel/config.yaml" || fail "the upgrade replaced the changed config"
expect_stat /etc/tovanel/config.yaml 640 tovanel tovanel
[[ ! -e $root/etc/systemd/system/paths.target.wants/tovanel-update.path ]] ||
  fail "the upgrade enabled the path unit its owner had disabled"
[[ -L $root/etc/systemd/system/multi-user.target.wants/tovanel.service ]] ||
  fail "the upgrade disabled the engine's service"

# Removal: the programs and units go, the data and config stay.
rootdpkg -r tovanel
[[ ! -e $root/usr/bin/tovanel-engine ]] || fail "removal left the engine"
[[ ! -e $root/lib/systemd/system/tovanel.service ]] || fail "removal left the service unit"
grep -q '"kept"' "$root/var/lib/tovanel/roster.json" 2>/dev/null || fail "removal lost the data"
grep -q '^# changed by hand$' "$root/etc/tovanel/config.yaml" 2>/dev/null || fail "removal lost the config"

# Purge: all of it goes but the system user.
rootdpkg -P tovanel
for gone in /etc/tovanel /var/lib/tovanel /var/lib/tovanel-update /var/cache/tovanel-update \
  /etc/systemd/system/multi-user.target.wants/tovanel.service; do
  [[ ! -e $root$gone && ! -L $root$gone ]] || fail "purge left $gone"
done
grep -q '^tovanel:' "$root/etc/passwd" || fail "purge removed the system user"

if ((failures > 0)); then
  echo "deb_package: $failures failure(s)"
  exit 1
fi
echo "deb_package: passed"
rm -rf "$work"
