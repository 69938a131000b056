/*
 * Builds the sheet that edits a code card as a whole, with a language field in a row above a
 * monospaced code editor that takes the rest of the height, and reads both back when the sheet is
 * done. The code comes back as the editor holds it, while the language is put on one line and
 * trimmed of spaces and tabs only.
 */
#include "blocks/CodeEditSheet.h"

#include "blocks/InlineOverlay.h"
#include "blocks/SheetStyle.h"
#include "cards/CardText.h"
#include "model/LineText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Spaces and tabs only: other white space may belong to the language name.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // For "\t py " the start stops at 2 and the end at 4, giving "py"; text made only of spaces
    // and tabs ends with start equal to end and yields an empty string.
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace

CodeEditSheet::CodeEditSheet(const QString &text, const QString &language, ColorScheme scheme, QWidget *parent)
    : CardSheetDialog(QStringLiteral("コードを編集"), parent)
{
    SheetStyle::openLargeSheet(*this, scheme);
    contentLayout()->addSpacing(10);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("言語"), this));
    m_language = SheetStyle::lineField(language, QStringLiteral("（任意）例: swift"), scheme, this);
    m_language->setFixedWidth(220);
    row->addWidget(m_language);
    row->addStretch(1);
    contentLayout()->addLayout(row);
    contentLayout()->addSpacing(SheetStyle::kMargin);

    m_code = SheetStyle::textEditor(CardText::monoFont(14), scheme, this);
    m_code->setPlainText(text);
    // As in the inline code editor, typing goes on at the end of the code.
    m_code->moveCursor(QTextCursor::End);
    // Stretch factor 1 gives the editor all the height the label row and the spacing leave over.
    contentLayout()->addWidget(m_code, 1);
}

QString CodeEditSheet::text() const
{
    return InlineOverlay::rawText(*m_code);
}

QString CodeEditSheet::language() const
{
    // The trim runs on the one-line form, so spaces and tabs at the ends of that result are the
    // ones removed.
    return trimSpacesAndTabs(LineText::singleLine(m_language->text()));
}

void CodeEditSheet::showEvent(QShowEvent *event)
{
    CardSheetDialog::showEvent(event);
    // The focus is set after the base class has shown the sheet, so the code editor holds it
    // rather than the language field.
    m_code->setFocus(Qt::OtherFocusReason);
}
