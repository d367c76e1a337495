#!/usr/bin/env bash
# What the benchmarks and fixture scripts compare against or write with, beyond the build and test
# dependencies. Idempotent; run as root.
set -euo pipefail
bash "$(dirname "$0")/install-deps.sh"
export DEBIAN_FRONTEND=noninteractive
packages=(python3-pandas python3-sqlalchemy python3-pymysql python3-psycopg2 csvkit
  libreoffice-calc-nogui gnumeric hyperfine r-cran-readxl libisal-dev)
# A Node.js installed from elsewhere brings its own npm, which Debian's npm package conflicts with.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
source "$(dirname "$0")/apt-get-waiting.sh"
apt_get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
