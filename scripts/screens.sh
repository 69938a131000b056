#!/usr/bin/env bash
# Builds the screenshot tool and writes pictures of the main window over a fixture journal
# into the given folder (default: build/screens), on a virtual display: the timeline in
# light and dark and with the theme switched while open, a tag filter, the wide mode, an
# empty note, a word being composed through an input method (in an empty note and in the
# middle of a line), the open slash menu, an inline edit session open over a code, toggle, task,
# table, schedule and wish card, each card editor sheet (table, code, toggle, task,
# schedule; the code sheet also with the note of a card gone meanwhile), a task card's context menu and its due-day popover, a picture pasted into the
# note, a line pasted on a tear-line's row, the caret placed after a scroll, the tag popover of a note, and the settings window (with the cloud sync tab unpaired and paired, the
# pairing sheet, and the tab telling a dead relay, a failed TLS handshake, a wrong key, an unwritable sync state,
# a failed discard, a discard whose keychain item stayed, and the unpaired cards' errors with the usual font and
# with a Japanese desktop's font: the window grows to show them), and the window's icon at the
# sizes a desktop shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NARVELO_TEST_BUILD_DIR:-$root/build/test}
out=${1:-$root/build/screens}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNARVELO_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)" --target narvelo_screens
xvfb-run -a -s "-screen 0 1800x1000x24" "$build/tests/app/narvelo_screens" "$out"
