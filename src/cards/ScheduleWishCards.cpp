/*
 * Draws the schedule and wish cards. Each card's draw passes its model and editing flags to a free
 * draw function in its renderer namespace, and each renderer's render rasterizes an image with
 * that same draw, so the card and its image match. A schedule card's height follows its row count;
 * its two editing setters make it draw again only when their value changes. A wish card has a
 * fixed height and leaves out its title while the editor covers it.
 */
#include "cards/ScheduleWishCards.h"

#include "cards/AttachmentRenderer.h"
#include "cards/CardText.h"
#include "theme/SystemColors.h"

#include <QLocale>

#include <algorithm>

namespace {

// Resolves a semantic role against the appearance the card is drawn for.
QColor systemColor(SemanticColor role, const CardRenderContext &context)
{
    return SystemColors::color(role, context.appearance);
}

} // namespace

// ---- schedule ----

ScheduleAttachment::ScheduleAttachment(ScheduleModel model, std::optional<QString> source)
    : BlockCard(MdCard(std::move(model)), std::move(source))
{
}

void ScheduleAttachment::setHiddenRowWhileEditing(std::optional<qsizetype> row)
{
    // An unchanged value returns before dropDrawing, so setting the same row again costs no
    // redraw.
    if (row == m_hiddenRow)
        return;
    m_hiddenRow = row;
    dropDrawing();
}

void ScheduleAttachment::setShowsExtraRowWhileEditing(bool shows)
{
    if (shows == m_extraRow)
        return;
    m_extraRow = shows;
    dropDrawing();
}

qreal ScheduleAttachment::height(qreal) const
{
    // With three rows and the extra row, the height is 4 × 26 + 34 + 8 = 146. With no rows and no
    // extra row, max gives one band, 68, which leaves room for the empty-day text.
    const qsizetype shown = schedule().rows.size() + (m_extraRow ? 1 : 0);
    return qreal(std::max<qsizetype>(shown, 1)) * kRowHeight + kHeaderHeight + kBottomPadding;
}

void ScheduleAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    ScheduleRenderer::draw(painter, rect, schedule(), m_hiddenRow, m_extraRow, context);
}

namespace ScheduleRenderer {

QString dayLabel(const QString &day)
{
    // A day that parses is shown in the Japanese locale, where "ddd" is the short weekday name.
    // Anything else is shown as written.
    if (const std::optional<QDate> date = TaskModel::parseDay(day))
        return QLocale(QLocale::Japanese, QLocale::Japan).toString(*date, QStringLiteral("M/d (ddd)"));
    return day;
}

void draw(QPainter &painter, const QRectF &rect, const ScheduleModel &model, std::optional<qsizetype> hiddenRow,
          bool showsExtraRow, const CardRenderContext &context)
{
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance);
    CardText::drawAt(painter, QPointF(14, 7.5), dayLabel(model.day), CardText::font(15, QFont::DemiBold),
                     systemColor(SemanticColor::label, context));
    painter.fillRect(QRectF(0, ScheduleAttachment::kHeaderHeight, rect.width(), 1),
                     systemColor(SemanticColor::separator, context));

    if (model.rows.isEmpty()) {
        // The typed new row takes the first band, so the empty-day text is left out then; either
        // way there are no rows to draw.
        if (!showsExtraRow)
            CardText::drawAt(painter, QPointF(14, 40.5), QStringLiteral("予定なし"), CardText::font(14),
                             systemColor(SemanticColor::tertiaryLabel, context));
        return;
    }
    // Times in the fixed-pitch font, so their digits line up from row to row.
    const QFont timeFont = CardText::monoFont(13, QFont::Medium);
    const QFont textFont = CardText::font(14);
    for (qsizetype i = 0; i < model.rows.size(); ++i) {
        // A hidden row keeps its band, so the rows below it do not move up under the inline field.
        if (hiddenRow && *hiddenRow == i)
            continue;
        // rowTop(i) is 34 + 26 × i, so the text sits 6.5 below its band's top: row 0 at 40.5, row
        // 1 at 66.5.
        const qreal y = ScheduleAttachment::kRowHeight * qreal(i) + 40.5;
        const ScheduleModel::Row &row = model.rows.at(i);
        CardText::drawAt(painter, QPointF(14, y), row.time, timeFont, systemColor(SemanticColor::secondaryLabel, context));
        // The text fills from x = 70 to 14 short of the right edge. Its width is clamped at 0 on a
        // narrow card, and long text is elided.
        CardText::drawElided(painter, QRectF(70, y - 1, std::max<qreal>(rect.right() - 14 - 70, 0), 18), row.text,
                             textFont, systemColor(SemanticColor::label, context));
    }
}

QImage render(const ScheduleModel &model, QSizeF size, qreal scale, std::optional<qsizetype> hiddenRow,
              bool showsExtraRow, const CardRenderContext &context)
{
    return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        draw(painter, rect, model, hiddenRow, showsExtraRow, context);
    });
}

} // namespace ScheduleRenderer

// ---- wish ----

WishAttachment::WishAttachment(WishModel model, std::optional<QString> source)
    : BlockCard(MdCard(std::move(model)), std::move(source))
{
}

qreal WishAttachment::height(qreal) const
{
    return kHeight;
}

void WishAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    WishRenderer::draw(painter, rect, wish(), !hidesTextUnderEditor(), context);
}

namespace WishRenderer {

void draw(QPainter &painter, const QRectF &rect, const WishModel &model, bool drawsTitle,
          const CardRenderContext &context)
{
    const QColor accent = context.theme.accent();
    QColor tint = accent;
    // The accent at 10% alpha fills the frame only for an achieved wish; otherwise the frame gets
    // an empty QColor.
    tint.setAlphaF(0.1f);
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance, model.achieved ? tint : QColor());

    const QFont starFont = CardText::font(17);
    const QFontMetricsF starMetrics(starFont);
    // Centres the star vertically by its font's height.
    CardText::drawAt(painter, QPointF(14, rect.center().y() - starMetrics.height() / 2),
                     model.achieved ? QStringLiteral("★") : QStringLiteral("☆"), starFont,
                     model.achieved ? accent : systemColor(SemanticColor::tertiaryLabel, context));
    if (!drawsTitle)
        return;
    // An empty title draws the placeholder in the tertiary colour instead.
    const bool placeholder = model.title.isEmpty();
    // The title starts past the star's 44-wide click zone.
    const qreal left = rect.left() + WishAttachment::kStarZoneWidth;
    CardText::drawElided(painter, QRectF(left, rect.center().y() - 10, std::max<qreal>(rect.right() - 14 - left, 0), 20),
                         placeholder ? QStringLiteral("したいこと・欲しいもの") : model.title, CardText::font(15),
                         systemColor(placeholder ? SemanticColor::tertiaryLabel : SemanticColor::label, context));
}

QImage render(const WishModel &model, QSizeF size, qreal scale, bool drawsTitle, const CardRenderContext &context)
{
    return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        draw(painter, rect, model, drawsTitle, context);
    });
}

} // namespace WishRenderer
