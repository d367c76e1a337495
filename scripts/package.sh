#!/usr/bin/env bash
# Builds the Release programs and their Debian package (build/release/xlimport_VERSION_ARCH.deb).
#   bash scripts/package.sh             build the package
#   bash scripts/package.sh --check     then install it with apt (which brings its dependencies), run
#                                       "xlimport --version" from PATH and remove it again (as root; CI)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=ON >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$PWD/$build"/xlimport_*.deb)
echo "$package"
[ "${1:-}" = --check ] || exit 0
source scripts/apt-get-waiting.sh
DEBIAN_FRONTEND=noninteractive apt_get install -y -qq "$package" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive apt_get remove -y -qq xlimport >/dev/null' EXIT
version=$(cd / && env PATH=/usr/bin:/bin xlimport --version)
echo "installed: /usr/bin/xlimport: $version"
