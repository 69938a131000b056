/*
 * Edits a toggle card's optional title and its body in a large sheet. The title sits on one row
 * with its label. The body editor takes the rest of the height and has the focus when the sheet
 * shows. The getters read the widgets when they are called.
 */
#include "blocks/ToggleEditSheet.h"

#include "blocks/InlineOverlay.h"
#include "blocks/SheetStyle.h"
#include "cards/CardText.h"
#include "model/LineText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ToggleEditSheet::ToggleEditSheet(const QString &title, const QString &body, ColorScheme scheme, QWidget *parent)
    : CardSheetDialog(QStringLiteral("トグルを編集"), parent)
{
    // Sizes and styles the dialog as a large sheet before the rows are added.
    SheetStyle::openLargeSheet(*this, scheme);
    contentLayout()->addSpacing(10);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("タイトル"), this));
    m_title = SheetStyle::lineField(title, QStringLiteral("（任意）"), scheme, this);
    // Stretch 1 lets the field take all of the row's width beside the label.
    row->addWidget(m_title, 1);
    contentLayout()->addLayout(row);
    contentLayout()->addSpacing(SheetStyle::kMargin);

    m_body = SheetStyle::textEditor(CardText::font(14), scheme, this);
    m_body->setPlainText(body);
    // Stretch 1 gives the body every bit of height the title row leaves.
    contentLayout()->addWidget(m_body, 1);
}

QString ToggleEditSheet::titleText() const
{
    return LineText::singleLine(m_title->text());
}

QString ToggleEditSheet::bodyText() const
{
    // Read through InlineOverlay, which returns the text as typed.
    return InlineOverlay::rawText(*m_body);
}

void ToggleEditSheet::showEvent(QShowEvent *event)
{
    CardSheetDialog::showEvent(event);
    m_body->setFocus(Qt::OtherFocusReason);
}
