/*
 * Builds the bare Qt editors that the inline sessions lay over cards, and reads typed text back
 * out of the multi-line one. Each editor is created without a parent, so the caller owns it until
 * it puts it into a widget tree.
 */
#include "blocks/InlineOverlay.h"

#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextOption>

namespace InlineOverlay {

QPlainTextEdit *textEditor(const QFont &font, const QColor &text)
{
    auto *editor = new QPlainTextEdit;
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setTabChangesFocus(false);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaking inside words keeps a long word within the editor's width, since the horizontal
    // scroll bar is off.
    editor->setWordWrapMode(QTextOption::WrapAnywhere);
    editor->setFont(font);
    editor->document()->setDocumentMargin(0);
    editor->setAutoFillBackground(false);
    editor->viewport()->setAutoFillBackground(false);
    QPalette palette = editor->palette();
    // Transparent Base and Window, with auto-fill off on both the editor and its viewport, let the
    // card drawn underneath show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    editor->setPalette(palette);
    return editor;
}

QString rawText(const QPlainTextEdit &editor)
{
    QString text = editor.document()->toRawText();
    // toRawText keeps block breaks as paragraph separators and soft breaks as line separators;
    // both become '\n' so callers get plain lines.
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

QLineEdit *field(const QString &value, const QFont &font, const QColor &text, const QColor &background)
{
    auto *field = new QLineEdit(value);
    field->setFrame(false);
    field->setFont(font);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, text);
    field->setPalette(palette);
    // Unlike the text editor, the field paints its own background.
    field->setAutoFillBackground(true);
    // With all text selected, the first keystroke replaces the value.
    field->selectAll();
    return field;
}

} // namespace InlineOverlay
