#!/usr/bin/env bash
# Installs every build, test and fixture dependency from Debian packages. Idempotent; run as root.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then echo "install-deps.sh must run as root" >&2; exit 1; fi
packages=(
  build-essential cmake ninja-build pkg-config ccache clang libfuzzer-14-dev dpkg-dev desktop-file-utils
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
  libmariadb-dev libpq-dev libsqlite3-dev unixodbc-dev unixodbc zlib1g-dev libisal-dev nettle-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client postgresql postgresql-client odbc-mariadb odbc-postgresql libsqliteodbc tdsodbc sqlite3
  xvfb x11-utils fonts-wqy-zenhei imagemagick
  python3 python3-xlrd python3-openpyxl python3-xlsxwriter python3-xlwt python3-msoffcrypto-tool
)
stamp=/var/tmp/xlimport-deps.stamp
want=$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
source "$(dirname "$0")/apt-get-waiting.sh"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
echo "$want" >"$stamp"
