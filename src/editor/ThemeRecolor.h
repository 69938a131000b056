#pragma once

#include "theme/ColorScheme.h"

#include <QColor>
#include <QList>
#include <QTextEdit>

#include <optional>

class QTextBlock;

// The text's colours in the appearance shown now, resolved while painting.
//
// A document keeps the colours of the appearance its text was written in: in its formats,
// and in every format its undo history brings back. A switch between light and dark does
// not touch the document (a format write would be an undo step and cut the redo history),
// so its undo and redo history, caret, selection and scroll stay. Instead the view gives
// the blocks a paint shows an override over each stretch whose text or background colour
// is one of the note's text colours in the other appearance: the same role's colour in
// the shown one.
namespace ThemeRecolor {

// The colour `color` stands for in `scheme`, when it is a note text colour of the other
// appearance; nothing when it already belongs to `scheme` or is no note colour.
std::optional<QColor> inScheme(const QColor &color, ColorScheme scheme);

// The overrides for the blocks from `first` to `last` (both included) in `scheme`: one per
// stretch of equal format that needs one.
QList<QTextEdit::ExtraSelection> overrides(const QTextBlock &first, const QTextBlock &last, ColorScheme scheme);

} // namespace ThemeRecolor
