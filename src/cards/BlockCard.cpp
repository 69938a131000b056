#include "cards/BlockCard.h"

#include "cards/AttachmentRenderer.h"
#include "cards/CardGeometry.h"
#include "markdown/MarkdownWriter.h"
#include "theme/SystemColors.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <atomic>

namespace {

constexpr qreal kPadding = 10;
constexpr qreal kLineHeight = 20;
constexpr qreal kTextInset = 12;
constexpr qreal kFontPixels = 13;
constexpr int kMaxLines = 6;

quint32 nextSerial()
{
    static std::atomic<quint32> counter{0};
    return ++counter;
}

} // namespace

BlockCard::BlockCard(MdCard model, std::optional<QString> source)
    : m_model(std::move(model))
    , m_source(std::move(source))
    , m_serial(nextSerial())
{
}

BlockCard::~BlockCard() = default;

std::shared_ptr<BlockCard> BlockCard::create(MdCard model, std::optional<QString> source)
{
    return std::make_shared<BlockCard>(std::move(model), std::move(source));
}

QRectF BlockCard::bounds(qreal lineWidth, qreal fallbackWidth) const
{
    const qreal width = CardGeometry::cardWidth(lineWidth, fallbackWidth);
    return QRectF(0, CardGeometry::kBaselineOffset, width, height(width));
}

QImage BlockCard::renderedCard(QSizeF size, qreal scale, const CardRenderContext &context)
{
    return m_cache.card(size, scale, context, dependsOnDay(), [&] {
        return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
            draw(painter, rect, context);
        });
    });
}

bool BlockCard::dependsOnDay() const
{
    const TaskModel *task = std::get_if<TaskModel>(&m_model);
    return task && task->due.has_value();
}

const QStringList &BlockCard::markdownLines() const
{
    if (!m_markdownLines)
        m_markdownLines = MarkdownAppKit::cardMarkdown(m_model, m_source).split(u'\n');
    return *m_markdownLines;
}

qreal BlockCard::height(qreal) const
{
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
    const qreal textWidth = std::max<qreal>(0, rect.width() - 2 * kTextInset);
    const QStringList &lines = markdownLines();
    const qsizetype shown = std::min<qsizetype>(lines.size(), kMaxLines);
    for (qsizetype i = 0; i < shown; ++i) {
        QString line = lines.at(i);
        if (i == shown - 1 && shown < lines.size())
            line = QStringLiteral("…");
        const QRectF band(rect.left() + kTextInset, rect.top() + kPadding + kLineHeight * qreal(i), textWidth,
                          kLineHeight);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(line, Qt::ElideRight, textWidth));
    }
}
