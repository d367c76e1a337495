#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a scratch root and runs the programs from there:
# the files are where desktops and man look for them, and the installed program finds its libraries and
# provider modules through its own RPATH (an import into SQLite loads one).
#   check_package.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then echo "$tool is not installed: skipped"; exit 77; fi
done
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log") || { cat "$scratch/cpack.log"; exit 1; }
package=$(ls "$scratch"/out/xlimport_*.deb)
fail() { echo "FAIL: $*"; exit 1; }
contents=$(dpkg-deb -c "$package" | awk '{print $6}')
for path in ./usr/bin/xlimport ./usr/share/man/man1/xlimport.1 ./usr/lib/xlimport/libtabdata.so \
            ./usr/lib/xlimport/xlimport-provider-sqlite.so; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
if grep -q '^XLIMPORT_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  for path in ./usr/bin/xlimport-gui ./usr/share/applications/xlimport-gui.desktop \
              ./usr/share/icons/hicolor/scalable/apps/xlimport-gui.svg; do
    grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$source/app/desktop/xlimport-gui.desktop" || fail "the desktop entry is not valid"
  fi
fi
depends=$(dpkg-deb -f "$package" Depends)
for library in libmariadb3 libpq5 libsqlite3-0; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$package" "$root"
version=$("$root/usr/bin/xlimport" --version)
[[ $version =~ ^xlimport\ [0-9]+\.[0-9]+ ]] || fail "--version printed: $version"
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
(cd "$scratch" && "$root/usr/bin/xlimport" import "$source/examples/orders.xls" --table orders \
   --database "$scratch/orders.db" --create-table >"$scratch/import.log" 2>&1) || { cat "$scratch/import.log"; fail "import"; }
if command -v man >/dev/null; then
  man -l "$root/usr/share/man/man1/xlimport.1" 2>/dev/null | grep -q -- "create-table" || fail "the manual page"
fi
echo "$package: $version; installs and imports from a scratch root"
