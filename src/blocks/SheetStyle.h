#pragma once

#include "theme/ColorScheme.h"

#include <QFont>
#include <QString>

class QCheckBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QWidget;

// The pieces the card editor sheets share: dividers, the framed text editor, the labelled
// field row and the icon buttons, all coloured from the theme's semantic colours.
class CardSheetDialog;

namespace SheetStyle {

// The margin around the title bar, the content and the control bar.
inline constexpr int kMargin = 12;

// A font of `pixels` logical pixels in the interface face.
QFont font(int pixels, QFont::Weight weight = QFont::Normal);

// A one-pixel horizontal line in the separator colour.
QFrame *divider(ColorScheme scheme, QWidget *parent);

// The size of the larger sheets (table, code, toggle) and the divider under their title
// bar, as the first thing in their content.
void openLargeSheet(CardSheetDialog &sheet, ColorScheme scheme);

// A multi-line editor on the text background, inner margin 8, a rounded separator border,
// its own frame and scroll background off; Tab is text.
QPlainTextEdit *textEditor(const QFont &font, ColorScheme scheme, QWidget *parent);

// A line field with the separator border of the sheet's look.
QLineEdit *lineField(const QString &text, const QString &placeholder, ColorScheme scheme, QWidget *parent);

// A check box without text (its row label names it) whose box keeps a visible outline in
// every theme, the dark ones included.
QCheckBox *checkBox(const QString &accessibleName, ColorScheme scheme, QWidget *parent);

// An icon-only tool button: `label` is its tooltip and its accessible name.
QToolButton *iconButton(const QString &symbol, const QString &label, ColorScheme scheme, QWidget *parent);

} // namespace SheetStyle
