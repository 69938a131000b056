#!/usr/bin/env bash
# Installs what is missing, builds every library and test, and runs them all with ctest;
# then installs the built programs into a temporary folder and checks the installation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NARVELO_TEST_BUILD_DIR:-$root/build/test}

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNARVELO_WERROR=ON -DNARVELO_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
bash "$root/scripts/check-install.sh" "$build"
