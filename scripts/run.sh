#!/usr/bin/env bash
# Installs what is missing, builds Narvelo in Release and starts it. Without a display the
# window opens on a virtual one (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NARVELO_RUN_BUILD_DIR:-$root/build/release}

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNARVELO_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target narvelo

app="$build/src/app/narvelo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$app" "$@"
fi
exec "$app" "$@"
