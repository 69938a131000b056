/*
 * Paints a search hit row from the model's hit and active roles: an optional accent wash, the
 * elided date in a fixed column, then a one-line QTextLayout of the snippet. The layout gives the
 * clamped match range the match font and the accent colour. The three font helpers derive every
 * row font from the view font. sizeHint measures with the same fonts, so row height and painting
 * agree, and warmUp runs the same layout path once on sample text.
 */
#include "app/SearchHitDelegate.h"

#include "app/SearchHitModel.h"
#include "app/SearchHitText.h"
#include "theme/SystemColors.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A snippet is drawn on one line: its line breaks show as blanks.
QString oneLine(QString text)
{
    // Characters are replaced in place, so the length is unchanged and match offsets computed
    // against hit.context still point at the same characters.
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u' ';
    }
    return text;
}

} // namespace

SearchHitDelegate::SearchHitDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QFont SearchHitDelegate::dateFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(kDatePixelSize);
    return font;
}

QFont SearchHitDelegate::snippetFont(const QFont &base)
{
    QFont font = base;
    // Font sizes are whole pixels: 12.5 rounds up, so the match's semibold stays legible.
    font.setPixelSize(int(std::lround(kSnippetPixelSize)));
    return font;
}

QFont SearchHitDelegate::matchFont(const QFont &base)
{
    QFont font = snippetFont(base);
    font.setWeight(QFont::DemiBold);
    return font;
}

void SearchHitDelegate::warmUp(const QFont &base)
{
    SearchHitText::date(QDateTime::currentDateTimeUtc());
    // Latin, kana and kanji, in the plain and the match font, as a row lays them out.
    QTextLayout layout(QStringLiteral("Aa 09 あア漢字 …"));
    layout.setFont(snippetFont(base));
    QTextCharFormat matched;
    matched.setFont(matchFont(base));
    // The first five characters take the match font, so both fonts are loaded by this one layout.
    layout.setFormats({QTextLayout::FormatRange{0, 5, matched}});
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QFontMetrics(dateFont(base)).horizontalAdvance(QStringLiteral("2025/03/07 —"));
}

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Row height is the taller line height, rounded up, plus kInsetY top and bottom: a 16.2 px
    // line gives 17 + 12 = 29.
    const qreal line = std::max(QFontMetricsF(matchFont(option.font)).height(), QFontMetricsF(dateFont(option.font)).height());
    return QSize(option.rect.width(), int(std::ceil(line)) + 2 * kInsetY);
}

void SearchHitDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto hit = index.data(SearchHitModel::kHitRole).value<EditorSearchHit>();
    const bool active = index.data(SearchHitModel::kActiveRole).toBool();
    const ColorScheme scheme = m_theme.colorScheme();

    painter->save();
    if (active) {
        QColor wash = m_theme.accent();
        wash.setAlphaF(0.12f);
        painter->fillRect(option.rect, wash);
    }

    const QRect content = option.rect.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);

    // The date and the snippet share their first baseline.
    const QFont snippet = snippetFont(option.font);
    const QFont match = matchFont(option.font);
    // The semibold match run may rise higher, so the taller ascent sets the baseline; the smaller
    // date is drawn on the same baseline.
    const qreal ascent = std::max(QFontMetricsF(snippet).ascent(), QFontMetricsF(match).ascent());
    const qreal baseline = content.top() + ascent;

    const QFont date = dateFont(option.font);
    painter->setFont(date);
    painter->setPen(SystemColors::color(SemanticColor::secondaryLabel, scheme));
    const QString dateText = QFontMetrics(date).elidedText(SearchHitText::date(hit.date), Qt::ElideRight, kDateWidth);
    painter->drawText(QPointF(content.left(), baseline), dateText);

    const qreal left = content.left() + kDateWidth + kSpacing;
    // content.right() is inclusive, so +1 gives the exclusive edge; the width is clamped at 0 for
    // rows narrower than the date column.
    const qreal width = std::max<qreal>(0, content.right() + 1 - left);
    QString text = oneLine(hit.context);
    SearchHitText::MatchRange range = SearchHitText::matchRange(hit);

    auto layOut = [&](QTextLayout &layout) {
        layout.setFont(snippet);
        QTextCharFormat matched;
        matched.setFont(match);
        matched.setForeground(m_theme.accent());
        if (range.end > range.start)
            layout.setFormats({QTextLayout::FormatRange{range.start, range.end - range.start, matched}});
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A huge width keeps the whole snippet on one line, so naturalTextWidth is its full width
        // to compare against.
        line.setLineWidth(1e6);
        layout.endLayout();
        return line;
    };

    QTextLayout layout(text);
    QTextLine line = layOut(layout);
    if (line.naturalTextWidth() > width) {
        // Cut at the last character that leaves room for the ellipsis.
        const QString ellipsis = QStringLiteral("…");
        const qreal room = width - QFontMetricsF(snippet).horizontalAdvance(ellipsis);
        // room is clamped at 0, so a column narrower than the ellipsis cuts at 0 and shows the
        // ellipsis alone.
        const int cut = std::max(0, line.xToCursor(std::max<qreal>(0, room), QTextLine::CursorOnCharacter));
        text = text.left(cut) + ellipsis;
        // Both ends are clamped to the cut, so the format never reaches the ellipsis. A match
        // wholly past the cut becomes the empty range cut..cut and draws plain.
        range.start = std::min(range.start, cut);
        range.end = std::min(range.end, cut);
        layout.setText(text);
        line = layOut(layout);
    }
    painter->setPen(SystemColors::color(SemanticColor::label, scheme));
    // The clip confines anything still wider than the column to the snippet area.
    painter->setClipRect(QRectF(left, option.rect.top(), width, option.rect.height()));
    // The layout is positioned by the line's top, so its ascent is subtracted to put its baseline
    // on the date's.
    layout.draw(painter, QPointF(left, baseline - line.ascent()));
    painter->restore();
}
