#!/usr/bin/env bash
# Runs a command with the test database servers up; filled in with the data-access layer.
set -euo pipefail
exec "$@"
