/*
 * Builds, sizes and paints the toggle and task cards, and each constructor passes its model
 * through sanitized so the stored title never holds a line feed. The toggle card works from
 * shownToggle, which is the editor's model while one is set. Its Markdown body becomes styled text
 * line by line through bodyAttributed and bodyLine, and bodyHeight measures that same text. The
 * task card has a fixed height, and its renderer draws the check circle, an optional due label,
 * and then the title in the width the label leaves.
 */
#include "cards/ToggleTaskCards.h"

#include "cards/AttachmentRenderer.h"
#include "markdown/MarkdownReader.h"
#include "theme/SystemColors.h"

#include <QLocale>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// Only line feeds are replaced, one space each, so "a\nb" becomes "a b" and the title keeps its
// length.
QString singleLineTitle(QString title)
{
    title.replace(u'\n', u' ');
    return title;
}

namespace {

ToggleModel sanitized(ToggleModel model)
{
    model.title = singleLineTitle(std::move(model.title));
    return model;
}

TaskModel sanitized(TaskModel model)
{
    model.title = singleLineTitle(std::move(model.title));
    return model;
}

QColor systemColor(SemanticColor role, const CardRenderContext &context)
{
    return SystemColors::color(role, context.appearance);
}

constexpr qreal kBodyFontSize = 14;
constexpr qreal kBodyCodeSize = 12.5;
constexpr qreal kBodyLineSpacing = 2;

QTextCharFormat charFormat(const QFont &font, const QColor &color, bool strike = false)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(color);
    format.setFontStrikeOut(strike);
    return format;
}

} // namespace

// ---- toggle ----

ToggleAttachment::ToggleAttachment(ToggleModel model, std::optional<QString> source)
    : BlockCard(MdCard(sanitized(std::move(model))), std::move(source))
{
}

qreal ToggleAttachment::height(qreal cardWidth) const
{
    // A closed card is only its header. An open card with an empty body at width 300 is 34 + 20 +
    // 18 = 72, and its body is laid out at 272, the same inset the renderer's body rect uses.
    if (!shownToggle().isOpen)
        return kClosedHeight;
    return kHeaderHeight + kBodyPadding + ToggleRenderer::bodyHeight(shownToggle().body, std::max<qreal>(cardWidth - 28, 1));
}

void ToggleAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    // Drawing uses the same model that height measured, so an editor's body both sizes the card
    // and fills it.
    ToggleRenderer::draw(painter, rect, shownToggle(), !hidesTextUnderEditor(), context);
}

namespace ToggleRenderer {

void bodyLine(CardText::Styled &out, const QString &line, bool &inCode, ColorScheme appearance)
{
    const QColor label = SystemColors::color(SemanticColor::label, appearance);
    const QColor secondary = SystemColors::color(SemanticColor::secondaryLabel, appearance);
    // The fence test comes first, so a fence line flips the state and is itself shown dim in the
    // code font. Lines between fences skip heading and list handling and keep their marks.
    if (line.startsWith(QLatin1String("```"))) {
        inCode = !inCode;
        out.append(line, charFormat(CardText::monoFont(kBodyCodeSize),
                                    SystemColors::color(SemanticColor::tertiaryLabel, appearance)));
        return;
    }
    if (inCode) {
        out.append(line, charFormat(CardText::monoFont(kBodyCodeSize), label));
        return;
    }
    if (const std::optional<int> level = MarkdownAppKit::headingMarkerLevel(line)) {
        // The first level + 1 characters are dropped: if the level is 2 for "## Plan", the text
        // kept is "Plan". Level 1 gets 17 points and any deeper level gets 15.
        out.append(line.mid(*level + 1), charFormat(CardText::font(*level == 1 ? 17 : 15, QFont::Bold), label));
        return;
    }

    QString prefix;
    QString rest = line;
    QColor ink = label;
    bool strike = false;
    // This test comes before the plain bullet, because "- [x] " also starts with "- ". Only a
    // lowercase x counts as done, and a done item is dimmed and struck through in every run.
    if (line.startsWith(QLatin1String("- [x] "))) {
        prefix = QStringLiteral("☑ ");
        rest = line.mid(6);
        ink = secondary;
        strike = true;
    } else if (line.startsWith(QLatin1String("- [ ] "))) {
        prefix = QStringLiteral("☐ ");
        rest = line.mid(6);
    } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
        prefix = QStringLiteral("• ");
        rest = line.mid(2);
    } else if (const auto numbered = MarkdownAppKit::numberedPrefixLength(line)) {
        prefix = QString::number(numbered->number) + QStringLiteral(". ");
        rest = line.mid(numbered->markerLength);
    }

    const QFont base = CardText::font(kBodyFontSize);
    out.append(prefix, charFormat(base, secondary));
    for (const MdRun &run : MarkdownAppKit::inlineParsed(rest)) {
        // Inline code switches to the mono font at 12.5, and bold and italic are then applied to
        // whichever font was chosen. Strike comes from either the run or the done item.
        QFont font = run.code ? CardText::monoFont(kBodyCodeSize) : base;
        if (run.bold)
            font.setWeight(QFont::Bold);
        if (run.italic)
            font.setItalic(true);
        out.append(run.text, charFormat(font, ink, strike || run.strike));
    }
}

CardText::Styled bodyAttributed(const QString &body, ColorScheme appearance)
{
    CardText::Styled out;
    out.baseFont = CardText::font(kBodyFontSize);
    out.lineSpacing = kBodyLineSpacing;
    bool inCode = false;
    const QStringList lines = body.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Line feeds go between lines only, never after the last one. inCode carries across lines,
        // so an unclosed fence turns every later line into code.
        if (i > 0)
            out.append(QStringLiteral("\n"), charFormat(out.baseFont, SystemColors::color(SemanticColor::label, appearance)));
        bodyLine(out, lines.at(i), inCode, appearance);
    }
    return out;
}

qreal bodyHeight(const QString &body, qreal width)
{
    // The light scheme is passed because the appearance only sets colours in bodyLine.
    if (width <= 1 || body.isEmpty())
        return ToggleAttachment::kEmptyBodyHeight;
    return std::ceil(CardText::layoutHeight(bodyAttributed(body, ColorScheme::light), width));
}

void draw(QPainter &painter, const QRectF &rect, const ToggleModel &model, bool drawsText,
          const CardRenderContext &context)
{
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance);
    // The arrow is drawn before the drawsText check, so the frame and the arrow stay visible under
    // an editor.
    CardText::drawAt(painter, QPointF(14, 10), model.isOpen ? QStringLiteral("▼") : QStringLiteral("▶"),
                     CardText::font(11), systemColor(SemanticColor::secondaryLabel, context));
    if (!drawsText)
        return;
    const bool untitled = model.title.isEmpty();
    // The title box starts at 34, just past the arrow, and gives up 48 of the width. An empty
    // title shows a placeholder in the tertiary colour.
    CardText::drawElided(painter, QRectF(34, 7.5, std::max<qreal>(rect.width() - 28 - 20, 0), 19),
                         untitled ? QStringLiteral("無題") : model.title, CardText::font(15, QFont::DemiBold),
                         systemColor(untitled ? SemanticColor::tertiaryLabel : SemanticColor::label, context));
    if (!model.isOpen)
        return;
    painter.fillRect(QRectF(0, ToggleAttachment::kHeaderHeight, rect.width(), 1),
                     systemColor(SemanticColor::separator, context));
    // The body starts at 44, which is 10 below the header line, and 54 is taken from the height.
    // The 20 of padding that height adds is split as 10 above the body and 10 below it.
    const QRectF bodyRect(14, 44, std::max<qreal>(rect.width() - 28, 0),
                          std::max<qreal>(rect.height() - ToggleAttachment::kHeaderHeight - ToggleAttachment::kBodyPadding, 0));
    CardText::drawStyled(painter, bodyRect, bodyAttributed(model.body, context.appearance));
}

QImage render(const ToggleModel &model, QSizeF size, qreal scale, bool drawsText, const CardRenderContext &context)
{
    return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        draw(painter, rect, model, drawsText, context);
    });
}

} // namespace ToggleRenderer

// ---- task ----

TaskAttachment::TaskAttachment(TaskModel model, std::optional<QString> source)
    : BlockCard(MdCard(sanitized(std::move(model))), std::move(source))
{
}

qreal TaskAttachment::height(qreal) const
{
    return kHeight;
}

void TaskAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    TaskRenderer::draw(painter, rect, task(), !hidesTextUnderEditor(), context);
}

namespace TaskRenderer {

std::optional<QString> dueLabel(const TaskModel &model)
{
    if (!model.due)
        return std::nullopt;
    const std::optional<QDate> day = TaskModel::parseDay(*model.due);
    if (!day)
        return std::nullopt;
    // The C locale fixes the format whatever the user's locale is. "M/d" has no leading zeros, so
    // month 3, day 5 reads 3/5.
    return QLocale::c().toString(*day, QStringLiteral("M/d"));
}

void draw(QPainter &painter, const QRectF &rect, const TaskModel &model, bool drawsTitle,
          const CardRenderContext &context)
{
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance);
    const QColor accent = context.theme.accent();

    // An 18-point circle, centred vertically, spans x 14 to 32, inside the 44-wide check zone.
    const QRectF box(14, rect.center().y() - 9, 18, 18);
    painter.save();
    if (model.done) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(box);
        QPainterPath check;
        check.moveTo(box.left() + 4.5, box.center().y() + 0.5);
        check.lineTo(box.left() + 7.5, box.center().y() + 3.5);
        check.lineTo(box.right() - 4.5, box.top() + 5);
        QPen pen(NarveloTheme::onAccent(accent), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(check, pen);
    } else {
        painter.setPen(QPen(systemColor(SemanticColor::tertiaryLabel, context), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box);
    }
    painter.restore();

    // With a due label, the title stops at the 96-wide due zone rather than at the label's own
    // width, so a short label leaves the same gap.
    qreal rightLimit = rect.right() - 14;
    if (const std::optional<QString> label = dueLabel(model)) {
        const QDate today = context.localDay.isValid() ? context.localDay : QDate::currentDate();
        const QFont font = CardText::font(12, QFont::Medium);
        const QFontMetricsF metrics(font);
        const qreal width = metrics.horizontalAdvance(*label);
        // The label is right-aligned 14 from the edge and centred by the font's height. It turns
        // red when isOverdue reports it past for today.
        CardText::drawAt(painter, QPointF(rect.right() - width - 14, rect.center().y() - metrics.height() / 2), *label,
                         font,
                         systemColor(model.isOverdue(today) ? SemanticColor::red : SemanticColor::secondaryLabel,
                                     context));
        rightLimit = rect.right() - TaskAttachment::kDueZoneWidth;
    }

    // The check circle and the due label are already drawn at this point, so only the title hides
    // under an editor.
    if (!drawsTitle)
        return;
    const bool untitled = model.title.isEmpty();
    QFont font = CardText::font(15);
    font.setStrikeOut(model.done);
    // An empty title takes the tertiary colour even when the task is done.
    const SemanticColor ink = untitled     ? SemanticColor::tertiaryLabel
                              : model.done ? SemanticColor::secondaryLabel
                                           : SemanticColor::label;
    const qreal left = rect.left() + TaskAttachment::kCheckZoneWidth;
    // The title runs from the end of the check zone to rightLimit, and its width is clamped to
    // zero when the two cross.
    CardText::drawElided(painter, QRectF(left, rect.center().y() - 10, std::max<qreal>(rightLimit - left, 0), 20),
                         untitled ? QStringLiteral("無題") : model.title, font, systemColor(ink, context));
}

QImage render(const TaskModel &model, QSizeF size, qreal scale, bool drawsTitle, const CardRenderContext &context)
{
    return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        draw(painter, rect, model, drawsTitle, context);
    });
}

} // namespace TaskRenderer
