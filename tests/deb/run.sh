#!/usr/bin/env bash
# The Debian package as a user gets it. scripts/deb.sh builds it from the
# build folder twice: this version, and a newer one (its -version option)
# whose release ships other defaults. Checked here: lintian, what the
# package holds (owners, modes, md5sums, no conffile, its dependencies),
# the units (systemd-analyze verify). Then piuparts, Debian's installation
# tester, on a minimal bookworm chroot from the Debian mirror apt already
# uses: install, remove and purge of the newer package, and the upgrade
# from this version to it, unattended; its scripts in piuparts/
# check what piuparts doesn't (settings changed through the engine and the
# data kept on remove, upgrade and downgrade, the newer defaults reaching
# the changed install and leaving it again on the way back, with the
# person's notes in the config, its mode and a dated backup kept).
#
#   run.sh BUILD_DIR WORKDIR [sanitized]
#
# "sanitized": the build is the sanitizer one, linked at a fixed address
# and not fortified (CMakeLists.txt), so lintian's hardening notes are the
# build's, not the package's. The chroot's base (a debootstrap of bookworm)
# is kept in BUILD_DIR/deb-cache; the first run makes it (about a minute),
# then each run takes a few minutes, most of them apt fetching what the
# programs link. A missing tool, or a machine where chroots can't be made,
# skips (77) with the reason, but fails in CI (TOVANEL_CI set, as .ci/run
# does).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [[ $# -lt 2 ]]; then
  echo "usage: run.sh BUILD_DIR WORKDIR [sanitized]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) work=$2 sanitized=${3:-}
cache=$build/deb-cache

missing() {  # missing REASON: skipped, or failed in CI
  if [[ -n ${TOVANEL_CI:-} ]]; then
    echo "deb_package: failed: $1"
    exit 1
  fi
  echo "deb_package: skipped: $1"
  exit 77
}
for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-scanpackages lintian systemd-analyze piuparts debootstrap; do
  command -v "$tool" >/dev/null || missing "no $tool on this machine (scripts/setup.sh installs it)"
done
[[ $(id -u) -eq 0 ]] || missing "piuparts makes its chroot as root; run the test as root"
chroot / true 2>/dev/null || missing "this machine doesn't let root make a chroot (chroot / true failed)"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A run ended by its time limit may have left piuparts' chroot mounted:
# those go first, so that nothing is removed through them.
unmount_under() {
  findmnt -rn -o TARGET | awk -v w="$1/" 'index($0, w) == 1' | sort -r | xargs -r -n1 umount -l
}
unmount_under "$work"
trap 'unmount_under "$work"' EXIT
rm -rf "$work"
# share/ is what the chroot sees (bind-mounted at the same path): the
# repository with this version, and new/ with the newer one. piuparts'
# chroot and logs stay outside it.
share=$work/share
mkdir -p "$share/repo" "$share/new" "$work/chroot"
old=$(TOVANEL_DEB_Z=1 "$top/scripts/deb.sh" "$build" "$share/repo")
version=$(dpkg-deb -f "$old" Version)
# The next release: a patch level up, with a default changed and one added.
IFS=. read -r major minor patch <<<"${version%%[-+~]*}"
next=$major.$minor.$((patch + 1))
sed -e 's/^  name: Tovanel$/  name: Tovanel Rig/' "$top/deploy/linux/config.yaml" >"$work/defaults-next.yaml"
printf '\nui:\n  units: ft\n' >>"$work/defaults-next.yaml"
cmp -s "$top/deploy/linux/config.yaml" "$work/defaults-next.yaml" && fail "the newer defaults are the same"
new=$(TOVANEL_DEB_Z=1 TOVANEL_DEB_DEFAULTS=$work/defaults-next.yaml "$top/scripts/deb.sh" -version "$next" "$build" \
  "$share/new")
echo "built $old and $new"
[[ $(dpkg-deb -f "$new" Version) == "$next" ]] || fail "deb.sh -version $next built $(dpkg-deb -f "$new" Version)"

# Warnings are faults too, and so are the notes on what a Debian package
# carries (md5sums) and how it is built (Debian's hardening); only the
# sanitizer build's own are set aside.
suppress=()
if [[ $sanitized == sanitized ]]; then
  suppress=(--suppress-tags hardening-no-pie,hardening-no-fortify-functions)
fi
if ! lintian --fail-on error,warning --display-info --tag-display-limit 0 "${suppress[@]}" "$old" >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt"
  fail "lintian"
fi
if notes=$(grep -E ': (no-md5sums-control-file|hardening-no-[a-z-]+)( |$)' "$work/lintian.txt"); then
  fail "lintian notes: $notes"
fi

# What the package holds.
root=$work/root
dpkg-deb -R "$old" "$root"
[[ ! -e $root/DEBIAN/conffiles ]] || fail "the package has conffiles: $(cat "$root/DEBIAN/conffiles")"
[[ ! -e $root/etc/tovanel/config.yaml ]] || fail "the package ships the engine's own config"
(cd "$root" && md5sum --quiet -c DEBIAN/md5sums) || fail "DEBIAN/md5sums doesn't match the files"
listed=$(wc -l <"$root/DEBIAN/md5sums")
files=$(cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | wc -l)
[[ $listed -eq $files ]] || fail "DEBIAN/md5sums lists $listed files of $files"
depends=$(dpkg-deb -f "$old" Depends)
# What the programs link, read by dpkg-shlibdeps: ALSA among it (the
# engine's MIDI in, the app's feedback listener). The units need no systemd
# to be installed, the user adduser.
[[ $depends == *libasound2* ]] || fail "the package doesn't depend on libasound2: $depends"
[[ $depends == *adduser* ]] || fail "the package doesn't depend on adduser: $depends"
[[ ! $depends =~ (^|, )systemd([ ,]|$) ]] || fail "the package depends on systemd: $depends"

# path                                       mode
while read -r path mode; do
  got=$(stat -c %a "$root$path" 2>/dev/null) || { fail "$path is missing"; continue; }
  [[ $got == "$mode" ]] || fail "$path: mode $got, want $mode"
done <<'TABLE'
/usr/bin/tovanel-engine                      755
/usr/bin/tovanel-app                         755
/usr/share/tovanel/config.yaml               644
/lib/systemd/system/tovanel.service          644
/lib/systemd/system/tovanel-update.path      644
/lib/systemd/system/tovanel-update.service   644
/usr/share/applications/app.tovanel.Tovanel.desktop 644
/usr/share/icons/hicolor/scalable/apps/app.tovanel.Tovanel.svg 644
/usr/share/icons/hicolor/48x48/apps/app.tovanel.Tovanel.png 644
TABLE
expect_line() {  # expect_line FILE LINE
  grep -qxF -- "$2" "$root$1" || fail "$1 has no line $2"
}
expect_line /usr/share/applications/app.tovanel.Tovanel.desktop "Exec=/usr/bin/tovanel-app"
# The engine's service runs the engine as its user on its config, in the
# audio group that may open MIDI devices (ALSA's sequencer); the path unit
# watches the very file the engine writes its request to, and starts the
# helper, which runs as root (no User=).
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
# The package's defaults are a config the engine takes.
"$root/usr/bin/tovanel-engine" -check -config "$root/usr/share/tovanel/config.yaml" >/dev/null ||
  fail "tovanel-engine -check refuses the package's defaults"

# The units as systemd reads them, with the program they run pointed at
# the package's (verify --root hangs on this systemd); a line it ignores
# is a fault too.
units=$work/units
mkdir -p "$units"
for unit in tovanel.service tovanel-update.path tovanel-update.service; do
  sed "s|/usr/bin/tovanel-engine|$root/usr/bin/tovanel-engine|g" "$root/lib/systemd/system/$unit" >"$units/$unit"
done
if ! verify=$(timeout 120 systemd-analyze verify --man=no "$units/tovanel.service" "$units/tovanel-update.path" \
  "$units/tovanel-update.service" 2>&1) || [[ -n $verify ]]; then
  fail "systemd-analyze verify: $verify"
fi

# The README's install lines, as written, on this build: its own folder
# for theirs (this one is configured: the configure line is checked to be
# one, not run), a prefix of the test's own for /opt/tovanel, apt's
# simulation for the install, no sudo (this runs as root).
readme=$work/readme
mkdir -p "$readme"
lines=$(sed -n '/^To install the desktop app/,/^The engine then runs/p' "$top/README.md" | sed -n 's/^    //p')
[[ $(grep -c . <<<"$lines") -ge 5 ]] || fail "the README has no install lines: $lines"
# A fresh clone has no folder "build": the lines make it before they build in it.
[[ $(head -1 <<<"$lines") == "cmake -S . -B build "* ]] || fail "the README builds in build without making it first"
while IFS= read -r line; do
  [[ $line == "cmake -S . -B "* ]] && continue
  cmd=$(sed -e 's/  *#.*$//' -e 's/^sudo //' -e "s|\[--prefix /opt/tovanel\]|--prefix $readme/prefix|" \
    -e 's/^apt install /apt-get install -s /' -e "s#\( \)build\(/release\)\{0,1\}\( \|\$\)#\1$build\3#g" \
    -e "s# \(\./\)\{0,1\}dist# $readme/dist#g" <<<"$line")
  if ! (cd "$top" && bash -c "$cmd") >>"$readme/log" 2>&1; then
    tail -5 "$readme/log"
    fail "the README's line doesn't work: $line (run as: $cmd)"
  fi
done <<<"$lines"
[[ -x $readme/prefix/bin/tovanel-app && -x $readme/prefix/bin/tovanel-engine ]] ||
  fail "the README's install put no programs in the prefix"
# Without a build folder, deb.sh says what to build first.
if "$top/scripts/deb.sh" "$work/no-build" "$work/nothing" 2>"$readme/nobuild"; then
  fail "deb.sh built a package from no build folder"
fi
grep -q "cmake --build build/release --target tovanel-engine tovanel-app" "$readme/nobuild" ||
  fail "deb.sh without a build doesn't say what to build: $(cat "$readme/nobuild")"
# The unpacked package and the README's install are two more copies of the
# programs; piuparts' upgrade holds both versions in its chroot at once, so
# they go before it starts (a sanitizer build's programs are large).
rm -rf "$root" "$readme/prefix" "$readme/dist"

# piuparts on a minimal bookworm chroot, from the mirror apt uses here.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(LABEL)' 'Created-By: Packages' |
  awk '$2 == "bookworm" && $3 == "Debian" { print $1; exit }')
[[ -n $mirror ]] || missing "apt has no bookworm mirror of Debian's (apt-get indextargets)"
base=$cache/bookworm-minbase.tgz
if [[ ! -s $base ]]; then
  mkdir -p "$cache"
  rm -rf "$cache/base"
  t0=$SECONDS
  if ! debootstrap --variant=minbase bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -5 "$cache/debootstrap.log"
    rm -rf "$cache/base"
    missing "debootstrap couldn't make the chroot's base from $mirror (its log: $cache/debootstrap.log)"
  fi
  tar -C "$cache/base" -czf "$base.tmp" . && mv "$base.tmp" "$base"
  rm -rf "$cache/base"
  echo "made the chroot's base in $((SECONDS - t0)) s: $base"
fi
(cd "$share/repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
scripts=$work/scripts
mkdir -p "$scripts"
for s in "$here"/piuparts/*; do
  sed "s|@DIR@|$share|g" "$s" >"$scripts/$(basename "$s")"
  chmod 0755 "$scripts/$(basename "$s")"
done
# What systemd leaves behind when piuparts purges it with the package's
# dependencies: on a chroot with no init, GTK's settings service wants a
# session bus and apt picks systemd's (dbus-user-session, libpam-systemd,
# systemd), whose own tmpfiles make these. The package neither depends on
# systemd nor makes them.
systemd_leftovers=()
for left in /root/.ssh/ /var/cache/private/ /var/lib/private/ /var/lib/systemd/coredump/ /var/lib/systemd/pstore/ \
  /var/log/private/; do
  systemd_leftovers+=(--ignore="$left")
done
t0=$SECONDS
if timeout 1500 piuparts --basetgz="$base" --mirror="$mirror" --distribution=bookworm \
  --bindmount="$share" --extra-repo="deb [trusted=yes] file://$share/repo ./" \
  --scriptsdir="$scripts" --fail-on-broken-symlinks "${systemd_leftovers[@]}" \
  --tmpdir="$work/chroot" --log-file="$work/piuparts.log" "$new" >"$work/piuparts.out" 2>&1; then
  grep -E '^[0-9:]+ [0-9.]+ INFO: PASS' "$work/piuparts.log" || true
else
  grep -E 'FAIL|ERROR|PASS' "$work/piuparts.log" | tail -30
  tail -40 "$work/piuparts.log"
  fail "piuparts (its log: $work/piuparts.log)"
fi
echo "piuparts took $((SECONDS - t0)) s"
for test in "Installation and purging test" "Installation, upgrade and purging tests"; do
  grep -q "PASS: $test" "$work/piuparts.log" || fail "piuparts didn't pass its $test"
done
# The upgrade over the config a person kept notes in says in a line what
# moved and where the file before is (its scripts check the file itself).
grep -qE "tovanel: 2 settings follow this release's defaults \(proxy\.name, ui\.units\); the old file is kept as /etc/tovanel/backups/config\.[0-9]{8}-[0-9]{6}\.[0-9]{3}\.yaml" \
  "$work/piuparts.log" || fail "the upgrade didn't say which settings moved and where the old file is (piuparts' log)"

if ((failures > 0)); then
  echo "deb_package: $failures failure(s)"
  exit 1
fi
echo "deb_package: passed"
rm -rf "$work"
