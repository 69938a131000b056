#!/usr/bin/env bash
# Installs a built tree into a temporary DESTDIR and checks what a user's system would get:
# the desktop entry, the AppStream file, the icon theme's pictures and the relay's systemd
# unit are valid, and both installed programs start. Usage: check-install.sh [BUILD_DIR]
# (default build/test); the tree must have narvelo and narvelo-relay built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
id=org.narvelo.Narvelo

work=$(mktemp -d "${TMPDIR:-/tmp}/narvelo-install.XXXXXX")
child_pid=
cleanup() {
  if [ -n "$child_pid" ]; then kill "$child_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-install: FAILED: $*" >&2
  exit 1
}
say() { echo "check-install: $*"; }

dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}
usr=$dest/usr

for file in bin/narvelo bin/narvelo-relay share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg lib/systemd/system/narvelo-relay.service; do
  [ -e "$usr/$file" ] || fail "not installed: /usr/$file"
done
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "not installed: ${png#"$dest"}"
  # The PNG header's width and height (bytes 17-24, big-endian) are the folder's size.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "${png#"$dest"} is $dims"
done
say "files installed under /usr: programs, desktop entry, metainfo, icons, relay unit"

desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
say "desktop-file-validate: ok"
appstreamcli validate --no-net --strict "$usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log" >&2
  fail "appstreamcli validate"
}
# The tree as a whole: the metainfo's launchable names an installed desktop entry.
appstreamcli validate-tree --no-net --strict "$dest" >"$work/appstream-tree.log" 2>&1 || {
  cat "$work/appstream-tree.log" >&2
  fail "appstreamcli validate-tree"
}
say "appstreamcli validate and validate-tree: ok"

# systemd-analyze verify reads the unit as the installed system would, in a root holding the
# installed relay and the standard targets; it needs no running systemd. It reports a wrong
# setting as a message without failing, so any message fails the check.
if ! command -v systemd-analyze >/dev/null; then
  say "skipped systemd-analyze verify: systemd-analyze is not installed"
else
  sdroot=$work/systemd-root
  mkdir -p "$sdroot/usr/lib/systemd/system" "$sdroot/usr/bin"
  cp /usr/lib/systemd/system/*.target "$sdroot/usr/lib/systemd/system/" 2>/dev/null || true
  # A unit that cannot fail tells whether verify works here at all.
  printf '[Service]\nExecStart=/usr/bin/true-probe\n' >"$sdroot/usr/lib/systemd/system/narvelo-probe.service"
  printf '#!/bin/sh\n' >"$sdroot/usr/bin/true-probe"
  chmod +x "$sdroot/usr/bin/true-probe"
  if ! probe=$(systemd-analyze verify --root="$sdroot" narvelo-probe.service 2>&1) || [ -n "$probe" ]; then
    say "skipped systemd-analyze verify: it does not work here ($(echo "$probe" | head -n1))"
  else
    ln "$usr/bin/narvelo-relay" "$sdroot/usr/bin/narvelo-relay" 2>/dev/null || cp "$usr/bin/narvelo-relay" "$sdroot/usr/bin/"
    cp "$usr/lib/systemd/system/narvelo-relay.service" "$sdroot/usr/lib/systemd/system/"
    if ! verdict=$(systemd-analyze verify --root="$sdroot" narvelo-relay.service 2>&1) || [ -n "$verdict" ]; then
      echo "$verdict" >&2
      fail "systemd-analyze verify narvelo-relay.service"
    fi
    say "systemd-analyze verify narvelo-relay.service: ok"
  fi
fi

# Waits up to $3 seconds for the line $2 in the file $1.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    if grep -q "$pattern" "$file" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts the program `$4...` in the background, its output in $work/$1.out and $work/$1.err,
# waits up to $3 seconds for a line matching $2, then ends it by SIGTERM and fails unless it
# exits with 0.
run_until_line_then_term() {
  local name=$1 pattern=$2 seconds=$3 status=0
  shift 3
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  child_pid=$!
  wait_for_line "$work/$name.out" "$pattern" "$seconds" || {
    cat "$work/$name.out" "$work/$name.err" >&2
    fail "$name printed no line matching $pattern"
  }
  kill -TERM "$child_pid"
  wait "$child_pid" || status=$?
  child_pid=
  [ "$status" -eq 0 ] || { cat "$work/$name.err" >&2; fail "$name exited with $status after SIGTERM"; }
}

# The installed relay: binds a free port, says so, and ends cleanly on SIGTERM.
run_until_line_then_term narvelo-relay '^LISTENING 127\.0\.0\.1:[0-9]' 30 \
  "$usr/bin/narvelo-relay" --port 0 --db "$work/relay.sqlite" --blob-dir "$work/blobs"
say "narvelo-relay: $(head -n1 "$work/narvelo-relay.out"), ended by SIGTERM with 0"

# The installed app over folders of its own, offscreen: "ready" is printed once its window
# is up (the typing driver the app tests use); SIGTERM then ends it the way 終了 does.
home=$work/home
mkdir -p "$home"/{data,config,cache,runtime}
chmod 700 "$home/runtime"
run_until_line_then_term narvelo '^ready$' 60 \
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
  QT_QPA_PLATFORM=offscreen NARVELO_TYPE_FROM_STDIN=1 \
  "$usr/bin/narvelo"
[ -f "$home/data/Narvelo/notes.sqlite" ] || fail "narvelo made no store in its data folder"
say "narvelo: window shown offscreen, ended by SIGTERM with 0"
say "all install checks passed"
