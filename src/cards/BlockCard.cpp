/*
 * Shared base of every card: it keeps the block's model and, in a lazily made Rare block, the
 * rarely needed source text, plain-text lines and hide flag. height and draw both read
 * markdownLines, so a card's size and default drawing come from the same lines, capped at six.
 * renderedCard goes through the render cache and only rasterizes with draw when the cache decides
 * to. searchTextOf flattens a model variant into the text search reads.
 */
#include "cards/BlockCard.h"

#include "cards/AttachmentRenderer.h"
#include "cards/CardGeometry.h"
#include "markdown/MarkdownWriter.h"
#include "theme/SystemColors.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <type_traits>

namespace {

// Height is 2 * kPadding + kLineHeight * lines, so three lines give 20 + 60 = 80.
constexpr qreal kPadding = 10;
constexpr qreal kLineHeight = 20;
constexpr qreal kTextInset = 12;
constexpr qreal kFontPixels = 13;
// Caps both the height and the drawn rows, so a long block stops at 2 * 10 + 20 * 6 = 140.
constexpr int kMaxLines = 6;

} // namespace

BlockCard::BlockCard(MdCard model, std::optional<QString> source)
    : m_model(std::move(model))
{
    // Rare is made only when a source exists, so most cards load without the extra allocation.
    if (source)
        m_rare = std::make_unique<Rare>(Rare{std::move(source), std::nullopt, false});
}

const std::optional<QString> &BlockCard::source() const
{
    // An empty value returned by reference when there is no Rare, so asking for the source never
    // allocates.
    static const std::optional<QString> none;
    return m_rare ? m_rare->source : none;
}

BlockCard::~BlockCard() = default;

BlockCard::Rare &BlockCard::rare() const
{
    // rare() is const yet creates the block through the mutable pointer, so any caller makes one.
    if (!m_rare)
        m_rare = std::make_unique<Rare>();
    return *m_rare;
}

void BlockCard::setHidesTextUnderEditor(bool hides)
{
    // Returning early keeps an unchanged flag from creating Rare or dropping the bitmap.
    if (hides == hidesTextUnderEditor())
        return;
    rare().hidesText = hides;
    dropDrawing();
}

CardRenderCache &BlockCard::cache()
{
    if (!m_cache) {
        m_cache = std::make_unique<CardRenderCache>();
        m_cache->setHolder(&m_cache);
    }
    return *m_cache;
}

std::shared_ptr<BlockCard> BlockCard::create(MdCard model, std::optional<QString> source)
{
    return std::make_shared<BlockCard>(std::move(model), std::move(source));
}

std::optional<QString> BlockCard::searchTextOf(const MdCard &model)
{
    return std::visit(
        [](const auto &card) -> std::optional<QString> {
            using T = std::decay_t<decltype(card)>;
            if constexpr (std::is_same_v<T, ToggleModel>) {
                return card.title + u'\n' + card.body;
            } else if constexpr (std::is_same_v<T, TaskModel> || std::is_same_v<T, WishModel>
                                 || std::is_same_v<T, FileCard> || std::is_same_v<T, ImageCard>) {
                return card.title;
            } else if constexpr (std::is_same_v<T, CodeModel>) {
                return card.text;
            } else if constexpr (std::is_same_v<T, TableModel>) {
                // Cells joined by tabs, rows by line breaks; sized once, as every card of a
                // note is read for the search record when the note loads.
                qsizetype size = 0;
                for (const QStringList &row : card.rows) {
                    // Counts one separator per cell, and one for an empty row's break. Rows
                    // ["a","bc"] and [] reserve 2+3+1 = 6 for the 5 characters "a\tbc\n".
                    size += std::max<qsizetype>(row.size(), 1);
                    for (const QString &cell : row)
                        size += cell.size();
                }
                QString text;
                text.reserve(size);
                for (qsizetype r = 0; r < card.rows.size(); ++r) {
                    if (r > 0)
                        text.append(u'\n');
                    const QStringList &row = card.rows[r];
                    for (qsizetype c = 0; c < row.size(); ++c) {
                        if (c > 0)
                            text.append(u'\t');
                        text.append(row[c]);
                    }
                }
                return text;
            } else if constexpr (std::is_same_v<T, ScheduleModel>) {
                // The day is shown in the card's header, not searched.
                qsizetype size = 0;
                for (const ScheduleModel::Row &row : card.rows)
                    size += row.time.size() + row.text.size() + 2;
                QString text;
                text.reserve(size);
                for (qsizetype r = 0; r < card.rows.size(); ++r) {
                    if (r > 0)
                        text.append(u'\n');
                    text.append(card.rows[r].time);
                    text.append(u' ');
                    text.append(card.rows[r].text);
                }
                return text;
            } else {
                // Every other kind has nothing to search.
                return std::nullopt;
            }
        },
        model);
}

QRectF BlockCard::bounds(qreal lineWidth, qreal fallbackWidth) const
{
    const qreal width = CardGeometry::cardWidth(lineWidth, fallbackWidth);
    return QRectF(0, CardGeometry::kBaselineOffset, width, height(width));
}

QImage BlockCard::renderedCard(QSizeF size, qreal scale, const CardRenderContext &context)
{
    // The day dependence goes to the cache with the key, and the lambda rasterizes only when the
    // cache calls it.
    return cache().card(size, scale, context, dependsOnDay(), [&] {
        return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
            draw(painter, rect, context);
        });
    });
}

bool BlockCard::dependsOnDay() const
{
    const TaskModel *task = std::get_if<TaskModel>(&m_model);
    // Only a task with a due day depends on the day.
    return task && task->due.has_value();
}

const QStringList &BlockCard::markdownLines() const
{
    Rare &kept = rare();
    // Built once and kept, which is sound because a card is never edited in place. An empty result
    // still splits into one empty line.
    if (!kept.markdownLines)
        kept.markdownLines = MarkdownAppKit::cardMarkdown(m_model, kept.source).split(u'\n');
    return *kept.markdownLines;
}

qreal BlockCard::height(qreal) const
{
    // Clamped to 1..6, so an empty block is still 40 high.
    const qsizetype lines = std::clamp<qsizetype>(markdownLines().size(), 1, kMaxLines);
    return 2 * kPadding + kLineHeight * qreal(lines);
}

void BlockCard::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance);

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(kFontPixels));
    painter.setFont(font);
    painter.setPen(SystemColors::color(SemanticColor::secondaryLabel, context.appearance));
    const QFontMetricsF metrics(font);
    // Kept at zero or more for rects narrower than both insets.
    const qreal textWidth = std::max<qreal>(0, rect.width() - 2 * kTextInset);
    const QStringList &lines = markdownLines();
    const qsizetype shown = std::min<qsizetype>(lines.size(), kMaxLines);
    for (qsizetype i = 0; i < shown; ++i) {
        QString line = lines.at(i);
        // With more lines than fit, the last row shows an ellipsis. For eight lines, rows 0 to 4
        // show text and row 5 shows "…".
        if (i == shown - 1 && shown < lines.size())
            line = QStringLiteral("…");
        const QRectF band(rect.left() + kTextInset, rect.top() + kPadding + kLineHeight * qreal(i), textWidth,
                          kLineHeight);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(line, Qt::ElideRight, textWidth));
    }
}
