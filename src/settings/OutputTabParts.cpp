/*
 * Builds the scaffolding the output tabs share: a frameless, vertically scrolling column, cards
 * appended to it, card headings and two status strings. makeColumn must run first, because addCard
 * parents each card to the content widget that owns the column's layout.
 */
#include "settings/OutputTabParts.h"

#include "settings/SettingsCardBackground.h"
#include "settings/SettingsStyle.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

QVBoxLayout *OutputTabParts::makeColumn(QWidget *tab)
{
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(tab);
    // A resizable content widget with the horizontal bar turned off follows the viewport's width,
    // so wrapped text reflows instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    scroll->setWidget(content);
    // Without its own fill, the viewport lets the tab's background show behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    return column;
}

QVBoxLayout *OutputTabParts::addCard(QVBoxLayout *column, int spacing, const QString &objectName)
{
    auto *card = new SettingsCardBackground(column->parentWidget());
    card->setObjectName(objectName);
    auto *content = new QVBoxLayout(card);
    content->setContentsMargins(10, 10, 10, 10);
    content->setSpacing(spacing);
    column->addWidget(card);
    return content;
}

QLabel *OutputTabParts::heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(SettingsStyle::font(12, QFont::Medium));
    return label;
}

QString OutputTabParts::lastRunText(const QDateTime &date, const QString &none)
{
    // An invalid date, such as a default-constructed QDateTime, gives the caller's `none` text
    // unchanged.
    if (!date.isValid())
        return none;
    return QStringLiteral("最終: ") + date.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString OutputTabParts::revealNotice(bool started, const QString &folder)
{
    // Success gives an empty string, which is the value that keeps a NoticeLabel hidden.
    return started ? QString() : QStringLiteral("ファイルマネージャを起動できませんでした。フォルダ: ") + folder;
}
