#!/usr/bin/env bash
# Install the Debian package into a clean Debian 12 root, use it there, and remove it again.
#   scripts/package-test.sh [--deb FILE] [--build DIR]     build the package (unless given) and test it in full
#   scripts/package-test.sh --suite BUILD_DIR              as run by the test suite: a bounded sample (dpkg into a
#                                                           throw-away root, no network) unless a prepared root is
#                                                           named or the full test is asked for (VESK_PACKAGE_TEST=1)
# The root: VESK_PACKAGE_TEST_ROOT, a tar file or folder of a Debian 12 root made beforehand (for example with
# `mmdebstrap --variant=apt --include=man-db bookworm root.tar`), else one made here with mmdebstrap from the
# Debian sources this machine's apt already uses. The test runs as root (chroot, mounts).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=""
build=build
suite=0
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) deb=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --suite) suite=1; build=$2; shift 2 ;;
    *) echo "usage: scripts/package-test.sh [--deb FILE] [--build DIR] | --suite BUILD_DIR" >&2; exit 2 ;;
  esac
done
skip() { echo "package test skipped: $*"; exit 77; }
fail() { echo "package test: $*" >&2; exit 1; }

prepared="${VESK_PACKAGE_TEST_ROOT:-}"
sample=0
if [ "$suite" = 1 ]; then
  # Without a prepared root the suite runs a bounded sample that needs no network: the package is installed by
  # dpkg into a throw-away root of its own (dependencies are this machine's), used there and removed.
  if [ -z "$prepared" ] && [ "${VESK_PACKAGE_TEST:-}" != 1 ]; then sample=1; fi
  [ -z "$prepared" ] || [ -e "$prepared" ] || skip "VESK_PACKAGE_TEST_ROOT names nothing: $prepared"
fi
if [ "$sample" = 1 ]; then
  for tool in dpkg dpkg-deb dpkg-shlibdeps file; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
  [ -x "$build/vesk" ] || skip "no programs built in $build"
  out=$(mktemp -d "${TMPDIR:-/tmp}/vesk-deb-XXXXXX")
  work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package-sample-XXXXXX")
  trap 'rm -rf "$out" "$work"' EXIT
  scripts/package.sh --build "$build" --out "$out" --no-lintian >&2
  deb=$(ls "$out"/vesk_*_amd64.deb)
  root="$work/root"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
  : > "$root/var/lib/dpkg/status"
  : > "$root/var/lib/dpkg/available"
  dpk() { dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --log=/dev/null "$@"; }
  dpk -i "$deb" >&2 || fail "dpkg does not install the package into a throw-away root"
  run() { env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$@"; }
  version=$(run "$root/usr/bin/vesk" --version) || fail "vesk --version"
  [[ "$version" == "vesk "* ]] || fail "vesk --version printed: $version"
  for shadow in strip share fetch_comuni; do [ ! -e "$root/usr/bin/$shadow" ] || fail "the package installs /usr/bin/$shadow"; done
  run "$root/usr/bin/vesk-strip" --version >/dev/null || fail "vesk-strip --version"
  run "$root/usr/bin/vesk" --vault-root "$work/vault" project new p >/dev/null || fail "vesk project new"
  run "$root/usr/bin/vesk" --vault-root "$work/vault" wire demo --auto-approve >/dev/null \
    || fail "wire demo from the installed data"
  [ -d "$work/vault/rossi-demo/share/dist" ] || fail "wire demo built no share site"
  [ -f "$root/usr/share/man/man1/vesk.1.gz" ] || fail "no manual page"
  dpk -r vesk >&2 || fail "dpkg does not remove the package"
  for left in usr/bin/vesk usr/bin/vesk-strip usr/lib/vesk usr/share/vesk/fixtures usr/share/man/man1/vesk.1.gz; do
    [ ! -e "$root/$left" ] || fail "/$left is left after removal"
  done
  echo "package test (sample, a throw-away dpkg root; scripts/package-test.sh runs the full Debian 12 root): $(basename "$deb") installs, runs ($version, project new, wire demo) and removes"
  exit 0
fi
[ "$(id -u)" = 0 ] || { [ "$suite" = 1 ] && skip "it needs root (chroot and mounts)"; fail "run as root (chroot and mounts)"; }
for tool in chroot mount dpkg-deb; do command -v "$tool" >/dev/null || fail "$tool is missing"; done

if [ -z "$deb" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/vesk-deb-XXXXXX")
  scripts/package.sh --build "$build" --out "$out" >&2
  deb=$(ls "$out"/vesk_*_amd64.deb)
fi
[ -f "$deb" ] || fail "no package at $deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package-test-XXXXXX")
root="$work/root"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir -p "$root"

# The Debian sources of this machine's own apt configuration (deb822 and one-line forms), never a built-in host.
machine_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qi '^URIs:.*debian' "$f" && grep -qi '^Suites:.*bookworm' "$f" && cat "$f" && echo
  done
  if [ -f /etc/apt/sources.list ]; then grep -E '^deb .*debian.* bookworm' /etc/apt/sources.list || true; fi
}

if [ -n "$prepared" ] && [ -d "$prepared" ]; then
  cp -a "$prepared/." "$root/"
elif [ -n "$prepared" ]; then
  tar -C "$root" -xf "$prepared"
else
  command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing (apt-get install mmdebstrap), or name a prepared root in VESK_PACKAGE_TEST_ROOT"
  sources="$work/debian.sources"
  machine_sources > "$sources"
  [ -s "$sources" ] || fail "this machine's apt sources name no Debian bookworm mirror"
  echo "making a Debian 12 root with mmdebstrap (a few minutes)…" >&2
  mmdebstrap --quiet --variant=apt --include=man-db,ca-certificates bookworm "$root" "$sources" >&2
fi
[ -x "$root/usr/bin/apt-get" ] || fail "the root has no apt-get"
grep -q 'VERSION_ID="12"' "$root/etc/os-release" || fail "the root is not Debian 12"

for m in proc sys dev; do
  mkdir -p "$root/$m"
  mount --rbind "/$m" "$root/$m"
  mounted+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/vesk.deb"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends /tmp/vesk.deb >&2 \
  || fail "the package does not install"

version=$(in_root vesk --version) || fail "vesk --version"
[[ "$version" == "vesk "* ]] || fail "vesk --version printed: $version"
for shadow in strip share fetch_comuni; do
  [ ! -e "$root/usr/bin/$shadow" ] || [ -n "$(in_root dpkg -S "/usr/bin/$shadow" 2>/dev/null | grep -v '^vesk:')" ] \
    || fail "the package installs /usr/bin/$shadow"
done
in_root vesk-strip --version >/dev/null || fail "vesk-strip --version"
in_root vesk --vault-root /tmp/vault project new p >/dev/null || fail "vesk project new"
in_root vesk --vault-root /tmp/vault project list | grep -q '^p	' || fail "vesk project list"
# The demo runs on the installed demo case, data files, templates and plug-in modules.
in_root vesk --vault-root /tmp/vault wire demo --auto-approve >/dev/null \
  || fail "wire demo from the installed data"
[ -d "$root/tmp/vault/rossi-demo/share/dist" ] \
  || fail "wire demo built no share site"
in_root vesk --vault-root /tmp/vault audit verify --project rossi-demo >/dev/null || fail "audit verify after the demo"
manual=$(in_root man -w vesk) || fail "man -w vesk"
[ "$manual" = /usr/share/man/man1/vesk.1.gz ] || fail "man -w vesk found $manual"
[ -f "$root/usr/share/bash-completion/completions/vesk" ] || fail "no bash completion"
[ -f "$root/usr/share/zsh/vendor-completions/_vesk" ] || fail "no zsh completion"

DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -qq vesk >&2 || fail "the package does not remove"
in_root dpkg-query -W -f='${Status}' vesk 2>/dev/null | grep -q 'install ok installed' && fail "still installed"
for left in usr/bin/vesk usr/bin/vesk-strip usr/lib/vesk usr/share/vesk usr/share/doc/vesk usr/share/man/man1/vesk.1.gz; do
  [ ! -e "$root/$left" ] || fail "/$left is left after removal"
done
echo "package test: $(basename "$deb") installs, runs ($version, project new, wire demo, man -w) and removes cleanly in Debian 12"
