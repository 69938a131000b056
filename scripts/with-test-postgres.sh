#!/usr/bin/env bash
# Runs a command with a private, throw-away PostgreSQL cluster (initdb + pg_ctl from the
# Debian packages, Unix socket only, in a temporary folder) and NARVELO_TEST_RELAY_POSTGRES
# set to its socket folder; relays started by the tests then keep their data in it.
# Exits 0 with a message, running nothing, when the server binaries are not installed.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "with-test-postgres: PostgreSQL server binaries not found, skipped" >&2
  exit 0
fi

root=$(mktemp -d /tmp/narvelo-pg-XXXXXX)
as_server() {
  # The server refuses to run as root.
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; else "$@"; fi
}
cleanup() {
  as_server "$bin/pg_ctl" -D "$root/data" -m immediate -w stop > /dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$root"; fi
as_server "$bin/initdb" -D "$root/data" -U narvelo --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync > "$root/initdb.log" 2>&1
as_server "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w \
  -o "-k $root -c listen_addresses= -c fsync=off -c full_page_writes=off" start > /dev/null

NARVELO_TEST_RELAY_POSTGRES="$root" "$@"
