#!/usr/bin/env bash
# Sourced by the install scripts: apt_get ARGS... runs apt-get, and while another apt or dpkg holds the package
# manager's locks (an unattended upgrade, a second install script) waits for them instead of failing; gives up
# after XLIMPORT_APT_WAIT seconds (default 1200).
apt_get() {
  local deadline=$((SECONDS + ${XLIMPORT_APT_WAIT:-1200})) log status
  log=$(mktemp)
  while true; do
    status=0
    # The lock timeout covers dpkg's lock; the lists lock of "update" is only retried here.
    apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$log" || status=$?
    if [ "$status" = 0 ] || ! grep -qE 'Could not get lock|Unable to lock|is held by process' "$log" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      rm -f "$log"
      return "$status"
    fi
    echo "apt-get: another package manager holds the lock; waiting" >&2
    sleep 5
  done
}
