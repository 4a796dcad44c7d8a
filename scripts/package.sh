#!/usr/bin/env bash
# Build the Debian package dist/vesk_<version>_amd64.deb from the build in build/ (scripts/build.sh --programs
# makes it), then check it with lintian.
#   scripts/package.sh [--build DIR] [--out DIR] [--no-lintian]
# The package installs /usr/bin/vesk and the helpers vesk-strip, vesk-share, vesk-fetch-comuni; the plug-in
# modules in /usr/lib/vesk; the data files, templates and demo case in /usr/share/vesk; the manual page; the bash
# and zsh completion; the changelog and copyright in /usr/share/doc/vesk. Depends: comes from the shared libraries
# the programs and modules link (dpkg-shlibdeps), plus libcurl, which the HTTP client opens at run time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
out=dist
lint=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-lintian) lint=0; shift ;;
    *) echo "usage: scripts/package.sh [--build DIR] [--out DIR] [--no-lintian]" >&2; exit 2 ;;
  esac
done
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# vesk depends on every plug-in module, so they are built with it.
cmake --build "$build" -j "$(nproc)" --target vesk strip share fetch_comuni vesk_docs
version=$("$build/vesk" --version | awk '{print $2}')
[ -n "$version" ] || { echo "package.sh: no version from $build/vesk --version" >&2; exit 1; }
# A native package: the kit's own version is the package's.
debversion="$version"

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/root"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

# Debian's places: zsh completion of packages, gzipped manual page, no build-machine leftovers.
if [ -d "$stage/usr/share/zsh/site-functions" ]; then
  mkdir -p "$stage/usr/share/zsh/vendor-completions"
  mv "$stage/usr/share/zsh/site-functions/_vesk" "$stage/usr/share/zsh/vendor-completions/_vesk"
  rmdir "$stage/usr/share/zsh/site-functions"
fi
gzip -9n "$stage/usr/share/man/man1/vesk.1"
# Nothing the package installs may shadow a system command.
for name in strip share fetch_comuni; do
  [ ! -e "$stage/usr/bin/$name" ] || { echo "package.sh: /usr/bin/$name would shadow a system command" >&2; exit 1; }
done
# The separate debugging information stays out of the package, as dh_strip does.
find "$stage/usr/bin" "$stage/usr/lib/vesk" -type f | while read -r f; do
  if file -b "$f" | grep -q ELF; then
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
  fi
done
find "$stage/usr/lib/vesk" -type f -name '*.so' -exec chmod 0644 {} +
find "$stage" -type d -exec chmod 0755 {} +
find "$stage/usr/share" -type f -exec chmod 0644 {} +
# Scripts shipped as data keep their execute bit only when they start with a #! line.
find "$stage/usr/share/vesk" -type f -name '*.sh' -exec sh -c 'head -c2 "$1" | grep -q "#!" && chmod 0755 "$1"' _ {} \;

doc="$stage/usr/share/doc/vesk"
mkdir -p "$doc"
cp packaging/copyright "$doc/copyright"
# A native package keeps its changelog as changelog.gz.
gzip -9n < packaging/changelog > "$doc/changelog.gz"
chmod 0644 "$doc"/*
mkdir -p "$stage/usr/share/lintian/overrides"
install -m 0644 packaging/lintian-overrides "$stage/usr/share/lintian/overrides/vesk"

# Depends: from what the programs and modules link.
mkdir -p "$work/shlibs/debian"
printf 'Source: vesk\n\nPackage: vesk\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
elf=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q ELF && elf+=("$f")
done < <(find "$stage/usr/bin" "$stage/usr/lib/vesk" -type f -print0)
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O --ignore-missing-info -e"${elf[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
depends="$shlibs, libcurl4 (>= 7.88)"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)

mkdir -p "$stage/DEBIAN"
sed -e "s/@VERSION@/$debversion/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  packaging/control.in > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/vesk_${debversion}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "built $deb"
if [ "$lint" = 1 ]; then
  command -v lintian >/dev/null || { echo "package.sh: lintian is missing (scripts/deps.sh installs it)" >&2; exit 1; }
  # Errors fail the build; warnings are shown.
  lintian --fail-on error "$deb"
  echo "lintian: no errors"
fi
