#pragma once

#include <QString>

// The rules for text pasted or dropped into the note: whether it is this application's own
// Markdown (a copied selection with cards, a note from a backup or the mirror), which then
// comes in as styled text with its cards, or other text, which the view pastes as it is.
namespace PastedMarkdown {

// True when the first non-blank line starts with "|", "```" or "![" (untrimmed: an
// indented "|" is prose), or when any line is a tear-line, a note-break (bare or dated), a
// task line, "<details>" / "<details open>", a wish line or a schedule's opening line.
bool shouldInsertAsMarkdown(const QString &text);

// The pasted lines with their identities taken off, so a pasted copy never claims the
// note or the run it came from: a dated note-break keeps its date and loses its id; a
// tear-line with an id becomes the same marker (date and tags) without it.
QString withoutIds(const QString &text);

} // namespace PastedMarkdown
