/*
 * Produces each slash menu kind's icon as a pixmap in one tint. pixmap() first tries the
 * icon-theme name that themeIconName() gives the kind and tints it through SymbolIcon. When no
 * such icon is found, it scales the painter to a 16-unit grid and draws a line mark or a short
 * text. Results are kept in a function-local cache keyed by kind, tint and device-pixel edge, so
 * repeated repaints reuse one pixmap. fromTheme() runs the same lookup to report which of the two
 * paths a kind takes on this system.
 */
#include "editor/SlashMenuIcons.h"

#include "theme/SymbolIcon.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Icons are drawn on a 16-unit grid, the size the symbolic theme icons are designed at.
constexpr qreal kGrid = 16;

// A null result is what sends pixmap() and fromTheme() to the drawn mark.
QIcon themeIcon(InsertBlock block)
{
    return SymbolIcon::themeIcon(SlashMenuIcons::themeIconName(block));
}

// The width is in grid units, so it scales with the pixmap: at 32 device pixels the 1.6-unit
// stroke is 3.2 px wide. Round caps and joins soften line ends and polyline corners.
QPen markPen(const QColor &tint)
{
    QPen pen(tint, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The text is centred in the whole 16-unit square. Bold labels use 11 units and the fallback
// letter uses 12, both scaled with the grid like the strokes.
void drawText(QPainter &painter, const QString &text, const QColor &tint, bool bold)
{
    QFont font = painter.font();
    font.setPixelSize(bold ? 11 : 12);
    font.setWeight(bold ? QFont::Bold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(tint);
    painter.drawText(QRectF(0, 0, kGrid, kGrid), Qt::AlignCenter, text);
}

// The drawn marks, on the 16-unit grid.
void drawMark(QPainter &painter, InsertBlock block, const QColor &tint)
{
    // No brush, so the ellipses and the rounded rectangle below are drawn as outlines only.
    painter.setBrush(Qt::NoBrush);
    switch (block.kind()) {
    case InsertBlock::heading1:
        drawText(painter, QStringLiteral("H1"), tint, true);
        return;
    case InsertBlock::heading2:
        drawText(painter, QStringLiteral("H2"), tint, true);
        return;
    case InsertBlock::quote:
        painter.setPen(markPen(tint));
        painter.drawLine(QPointF(3, 3), QPointF(3, 13));
        painter.drawLine(QPointF(6.5, 5.5), QPointF(13, 5.5));
        painter.drawLine(QPointF(6.5, 10.5), QPointF(11, 10.5));
        return;
    case InsertBlock::code: {
        painter.setPen(markPen(tint));
        painter.drawPolyline(QPolygonF{QPointF(5, 4.5), QPointF(1.5, 8), QPointF(5, 11.5)});
        painter.drawPolyline(QPolygonF{QPointF(11, 4.5), QPointF(14.5, 8), QPointF(11, 11.5)});
        painter.drawLine(QPointF(9.3, 3), QPointF(6.7, 13));
        return;
    }
    case InsertBlock::toggle:
        painter.setPen(markPen(tint));
        // A radius of 6.3 around the centre (8, 8) spans 1.7 to 14.3, keeping the stroke inside
        // the grid.
        painter.drawEllipse(QPointF(8, 8), 6.3, 6.3);
        painter.drawPolyline(QPolygonF{QPointF(7, 5), QPointF(10, 8), QPointF(7, 11)});
        return;
    case InsertBlock::task:
        painter.setPen(markPen(tint));
        painter.drawEllipse(QPointF(8, 8), 6.3, 6.3);
        painter.drawPolyline(QPolygonF{QPointF(5, 8.2), QPointF(7.2, 10.4), QPointF(11, 6)});
        return;
    case InsertBlock::table: {
        QPen pen = markPen(tint);
        pen.setWidthF(1.4);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(1.7, 2.7, 12.6, 10.6), 2, 2);
        painter.drawLine(QPointF(1.7, 6.3), QPointF(14.3, 6.3));
        painter.drawLine(QPointF(1.7, 9.8), QPointF(14.3, 9.8));
        painter.drawLine(QPointF(6.1, 2.7), QPointF(6.1, 13.3));
        painter.drawLine(QPointF(10.2, 2.7), QPointF(10.2, 13.3));
        return;
    }
    default:
        // A theme icon that could not be found: the title's first letter keeps the row
        // recognisable.
        drawText(painter, block.title().left(1), tint, false);
        return;
    }
}

} // namespace

// The drawn kinds break out of the switch and share the empty return below.
QString SlashMenuIcons::themeIconName(InsertBlock block)
{
    switch (block.kind()) {
    case InsertBlock::tearLine:
        return QStringLiteral("edit-cut-symbolic");
    case InsertBlock::text:
        return QStringLiteral("format-justify-left-symbolic");
    case InsertBlock::bullet:
        return QStringLiteral("view-list-bullet-symbolic");
    case InsertBlock::numbered:
        return QStringLiteral("view-list-ordered-symbolic");
    case InsertBlock::todo:
        return QStringLiteral("checkbox-checked-symbolic");
    case InsertBlock::wish:
        return QStringLiteral("starred-symbolic");
    case InsertBlock::divider:
        return QStringLiteral("list-remove-symbolic");
    case InsertBlock::image:
        return QStringLiteral("image-x-generic-symbolic");
    case InsertBlock::file:
        return QStringLiteral("text-x-generic-symbolic");
    case InsertBlock::schedule:
        return QStringLiteral("x-office-calendar-symbolic");
    case InsertBlock::heading1:
    case InsertBlock::heading2:
    case InsertBlock::task:
    case InsertBlock::quote:
    case InsertBlock::toggle:
    case InsertBlock::table:
    case InsertBlock::code:
        break;
    }
    return QString();
}

// Runs the same lookup as pixmap(), so both agree on which path a kind takes.
bool SlashMenuIcons::fromTheme(InsertBlock block)
{
    return !themeIcon(block).isNull();
}

QPixmap SlashMenuIcons::pixmap(InsertBlock block, const QColor &tint, int size, qreal devicePixelRatio)
{
    // A non-positive ratio counts as 1. The edge is in device pixels: size 14 at ratio 1.5 gives
    // qRound(21) = 21. The floor of 1 keeps a zero size from making an empty pixmap.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int pixels = std::max(1, qRound(size * ratio));
    // The menu paints every row on each move of the selection; a theme icon is an SVG
    // rendered anew each time without this. Few tints are ever asked for (the accent and
    // the secondary text colour of the themes), so the cache stays small.
    static QHash<QString, QPixmap> cache;
    // The key joins the kind's number, the tint's ARGB value and the device-pixel edge with
    // slashes, so every tint and size has its own entry.
    const QString key = QStringLiteral("%1/%2/%3").arg(int(block.kind())).arg(tint.rgba()).arg(pixels);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // Past 512 entries the whole cache is dropped at once rather than trimmed, and the next insert
    // starts it afresh.
    if (cache.size() > 512)
        cache.clear();
    // The pixmap is painted at device size with ratio 1 and tagged with the real ratio only after
    // painting, so all drawing coordinates here are device pixels.
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QIcon icon = themeIcon(block);
    if (!icon.isNull()) {
        painter.drawPixmap(0, 0, SymbolIcon::tinted(icon, pixels, tint));
    } else {
        // Maps the 16-unit grid onto the device pixels: at 28 px, each unit is 1.75 px.
        painter.scale(pixels / kGrid, pixels / kGrid);
        drawMark(painter, block, tint);
    }
    // Painting has to end before the pixmap is tagged and copied into the cache.
    painter.end();
    result.setDevicePixelRatio(ratio);
    cache.insert(key, result);
    return result;
}
