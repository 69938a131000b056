/*
 * Builds the shared widgets of the card editor sheets. Each helper creates a widget, sets its
 * font, palette or style sheet from the semantic colours of the given scheme and hands it back to
 * the caller, who places it. Colours are resolved once at creation, so a change of scheme needs
 * new widgets.
 */
#include "blocks/SheetStyle.h"

#include "blocks/CardSheetDialog.h"

#include "theme/SymbolIcon.h"
#include "theme/SystemColors.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace SheetStyle {

QFont font(int pixels, QFont::Weight weight)
{
    // Starts from the application font so the face follows the interface. setPixelSize replaces
    // any point size.
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QFrame *divider(ColorScheme scheme, QWidget *parent)
{
    // A plain frame used only for its background. NoFrame keeps it from drawing a border of its
    // own.
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // Without auto-fill the Window colour set below would not be painted.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, SystemColors::color(SemanticColor::separator, scheme));
    line->setPalette(palette);
    return line;
}

void openLargeSheet(CardSheetDialog &sheet, ColorScheme scheme)
{
    sheet.setMinimumSize(480, 360);
    sheet.resize(560, 460);
    // The divider is appended to the content layout, so this has to run before the sheet adds its
    // other content.
    sheet.contentLayout()->addWidget(divider(scheme, &sheet));
}

QPlainTextEdit *textEditor(const QFont &font, ColorScheme scheme, QWidget *parent)
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setFont(font);
    editor->setTabChangesFocus(false);
    editor->document()->setDocumentMargin(8);
    // QColor::name() writes #rrggbb, so any alpha in these colours is left out of the style sheet.
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 8px; }")
                              .arg(SystemColors::color(SemanticColor::textBackground, scheme).name(),
                                   SystemColors::color(SemanticColor::label, scheme).name(),
                                   SystemColors::color(SemanticColor::separator, scheme).name()));
    return editor;
}

QLineEdit *lineField(const QString &text, const QString &placeholder, ColorScheme scheme, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setPlaceholderText(placeholder);
    // Same colours as textEditor, with a smaller radius and padding for a single line.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 5px; padding: 2px 4px; }")
                             .arg(SystemColors::color(SemanticColor::textBackground, scheme).name(),
                                  SystemColors::color(SemanticColor::label, scheme).name(),
                                  SystemColors::color(SemanticColor::separator, scheme).name()));
    return field;
}

QCheckBox *checkBox(const QString &accessibleName, ColorScheme scheme, QWidget *parent)
{
    auto *box = new QCheckBox(parent);
    box->setAccessibleName(accessibleName);
    // The style outlines the box in the window colour made 40 % darker, which on a dark
    // sheet is near-black on near-black. The check box paints no background of its own, so
    // its window colour only decides that outline: the secondary label colour, as the
    // outline comes out.
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, SystemColors::color(SemanticColor::secondaryLabel, scheme).lighter(140));
    box->setPalette(palette);
    return box;
}

QToolButton *iconButton(const QString &symbol, const QString &label, ColorScheme scheme, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    // Both colours come from the scheme. Without a parent the icon is rendered at ratio 1.0.
    button->setIcon(SymbolIcon::icon(symbol, 16, SystemColors::color(SemanticColor::label, scheme),
                                     SystemColors::color(SemanticColor::tertiaryLabel, scheme),
                                     parent ? parent->devicePixelRatioF() : 1.0));
    button->setIconSize(QSize(16, 16));
    // Icon only: `label` shows as a tooltip and as the accessible name instead of as text.
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}

} // namespace SheetStyle
