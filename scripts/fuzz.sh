#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a while:
#   scripts/fuzz.sh TARGET SECONDS
# TARGET is one of the names in fuzz/CMakeLists.txt (markdown_codec, journal_storage,
# filter_merge, markers, wire_messages, pairing_string, attachment_refs, relay_decoder).
# Builds build/fuzz with clang and the address and undefined-behaviour sanitizers, starts
# from the committed corpus fuzz/corpus/TARGET, keeps the inputs it finds in
# build/fuzz/corpus/TARGET and writes a failing input to build/fuzz/artifacts/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
seconds=${2:-60}
if [ -z "$target" ] || [ ! -d "$root/fuzz/corpus/$target" ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS" >&2
  echo "targets: $(ls "$root/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi
build=${NARVELO_FUZZ_BUILD_DIR:-$root/build/fuzz}

bash "$root/scripts/install-deps.sh" --fuzz

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNARVELO_FUZZ=ON \
  -DNARVELO_BUILD_TESTS=OFF -DNARVELO_WERROR=ON >/dev/null
cmake --build "$build" --parallel "${NARVELO_FUZZ_JOBS:-4}" --target "${target}_fuzzer"

mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
exec "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
  "$build/corpus/$target" "$root/fuzz/corpus/$target"
