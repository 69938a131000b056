/*
 * Lays out a small symbol beside a wrapping plain-text message and tints both with one semantic
 * colour, which is recomputed on each palette change. The whole widget stays hidden while the
 * message is empty.
 */
#include "settings/NoticeLabel.h"

#include "settings/SettingsStyle.h"
#include "theme/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

NoticeLabel::NoticeLabel(const QString &symbol, SemanticColor color, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_color(color)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(13, 15);
    m_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The fixed 13 × 15 box and the 2 pixel top margin keep the symbol level with the first text
    // line when the message wraps.
    m_icon->setContentsMargins(0, 2, 0, 0);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(SettingsStyle::font(11));
    m_text->setObjectName(QStringLiteral("notice.text"));
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    recolor();
    hide();
}

void NoticeLabel::setMessage(const QString &text)
{
    m_text->setText(text);
    setVisible(!text.isEmpty());
}

QString NoticeLabel::message() const
{
    // A hidden notice reports no message, even if its label still holds text.
    return isHidden() ? QString() : m_text->text();
}

void NoticeLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void NoticeLabel::recolor()
{
    const QColor color = SettingsStyle::color(this, m_color);
    SettingsStyle::setTextColor(m_text, color);
    // The pixmap is rendered at the device pixel ratio so the symbol stays sharp on dense screens;
    // a palette change renders it again in the new colour.
    m_icon->setPixmap(SymbolIcon::pixmap(m_symbol, 11, color, devicePixelRatioF()));
}
