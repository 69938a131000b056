#pragma once

#include "blocks/BlockFormats.h"

class QTextBlock;

// A list item's glyph prefix ("•\t", "3.\t", "☐\t", "☑\t") is the editor's drawing of the
// item's kind, never its text. A deletion that takes only part of it (BackSpace after the
// box takes the tab) or all of it leaves the paragraph a list item whose prefix is broken:
// the item becomes a plain line then, keeping its text and its journal keys, and whatever is
// left of the glyph goes, so what is drawn is what the note stores.
namespace ListGlyphRepair {

// Whether `block` is a list item whose glyph prefix is not whole (or gone).
bool isBroken(const QTextBlock &block);

// Turns a broken list item into a plain line of look `plain`, as one edit block (the caller
// makes it one undo step with the keystroke that broke the item).
// False (nothing changed) when the item is whole.
bool repair(QTextBlock block, const BlockLook &plain);

} // namespace ListGlyphRepair
