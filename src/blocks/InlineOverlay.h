#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPlainTextEdit;
class QLineEdit;
class QWidget;

// The editors the inline sessions lay over cards.
namespace InlineOverlay {

// A frameless multi-line editor without scroll bars or background that wraps at any
// character; Tab and Return are text in it.
QPlainTextEdit *textEditor(const QFont &font, const QColor &text);
// Its text as typed: line and paragraph separators as line feeds, every other character
// (a no-break space too) kept.
QString rawText(const QPlainTextEdit &editor);
// A frameless one-line field on the text background, its text selected.
QLineEdit *field(const QString &value, const QFont &font, const QColor &text, const QColor &background);

} // namespace InlineOverlay
