/*
 * Turns a symbol name into a one-colour pixmap or icon. `pixmap` first checks the name against the
 * table in `themeIconNames`, then looks in a cache keyed by name, size, colour and device pixel
 * ratio. On a miss it either recolours the matching freedesktop theme icon through `tinted` or
 * paints the symbol itself through `drawn`. Theme lookups go through `themeIcon`, which sets up
 * the icon theme and its fallback once per process in `ensureIconTheme`. Drawn symbols come from
 * `drawStandIn`, which tries the unit-square paths of `drawnPath` before the 16-unit shapes of
 * `drawOnGrid`.
 */
#include "theme/SymbolIcon.h"

#include <QFont>
#include <QImage>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// Every symbol `pixmap` accepts must be a key here, even one that is only ever drawn: a name
// missing from this table gets a null pixmap before any drawing is tried. The table is a
// function-local static, built on the first call and shared after that.
const QHash<QString, QString> &themeIconNames()
{
    // An empty name: the symbol is always drawn (no theme icon fits it).
    static const QHash<QString, QString> names{
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("paintpalette"), QStringLiteral("applications-graphics-symbolic")},
        {QStringLiteral("externaldrive.badge.timemachine"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("bookmark"), QStringLiteral("user-bookmarks-symbolic")},
        {QStringLiteral("calendar"), QStringLiteral("x-office-calendar-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("sun.max"), QStringLiteral("weather-clear-symbolic")},
        {QStringLiteral("moon"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
        // The theme's check icons are a bare tick or a filled disc: these are drawn.
        {QStringLiteral("checkmark.circle"), QString()},
        {QStringLiteral("checkmark.circle.fill"), QString()},
        {QStringLiteral("exclamationmark.circle.fill"), QString()},
        {QStringLiteral("minus.circle.fill"), QString()},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QString()},
        {QStringLiteral("bold"), QString()},
        {QStringLiteral("italic"), QString()},
        {QStringLiteral("slider.horizontal.3"), QString()},
        // A table with a row or a column added or removed at its end: the four table
        // buttons would otherwise be two pluses and two minuses.
        {QStringLiteral("table.row.plus"), QString()},
        {QStringLiteral("table.column.plus"), QString()},
        {QStringLiteral("table.row.minus"), QString()},
        {QStringLiteral("table.column.minus"), QString()},
    };
    return names;
}

// The symbolic icons are looked up in the user's theme first. A desktop that names no
// theme (a bare X session) leaves Qt with "hicolor", which has no symbolic icons; Adwaita,
// which the installation brings, then stands in for it. Without any platform theme (the
// offscreen platform) Qt knows neither a theme nor the system's icon folders: the base
// theme over those folders is what a desktop would have given.
void ensureIconTheme()
{
    // The lambda runs only once, on the first theme lookup, because a function-local static is
    // initialised a single time; every later call finds `done` already set and does nothing.
    static const bool done = [] {
        // Only when Qt has no theme name: each system "icons" data folder not already searched is
        // appended, and naming hicolor then makes lookups walk those folders.
        if (QIcon::themeName().isEmpty()) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString &folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                   QStringLiteral("icons"),
                                                                   QStandardPaths::LocateDirectory)) {
                if (!paths.contains(folder))
                    paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(QStringLiteral("hicolor"));
        }
        const QString fallback = QIcon::fallbackThemeName();
        // An unset or hicolor fallback is replaced by Adwaita; any other fallback the platform
        // already chose is kept as it is.
        if (fallback.isEmpty() || fallback == u"hicolor")
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    // The value only exists to trigger the one-time lambda; Q_UNUSED keeps the compiler from
    // warning about an unused variable.
    Q_UNUSED(done);
}

// A filled disc in the pen's colour with `mark` cut out of it, so the mark shows whatever
// lies beneath.
void cutOutOfDisc(QPainter &p, QPen pen, qreal markWidth, const std::function<void(QPainter &)> &mark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(pen.color());
    // The disc spans the whole 16-unit grid with half a unit of margin on each side.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    // In Clear mode every pixel the mark touches becomes fully transparent. The mode stays set on
    // `p` after this returns, so nothing drawn later with this painter would show.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // `pen` is a copy, so changing its width leaves the caller's pen unchanged.
    pen.setWidthF(markWidth);
    p.setPen(pen);
    mark(p);
}

// Symbols drawn on a 16-unit grid (and stand-ins where the theme lacks one); false for a
// symbol not drawn here.
bool drawOnGrid(QPainter &p, QStringView name, const QColor &color)
{
    // Coordinates below are on a 16-unit grid; `drawStandIn` has already scaled the painter so
    // that 16 units span the whole image.
    p.setRenderHint(QPainter::Antialiasing);
    // Most shapes share this 1.6-unit round-ended stroke. The table outline thins it to 1.3, and
    // each cut-out mark sets its own width.
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("chevron.left.forwardslash.chevron.right")) {
        p.setPen(pen);
        p.drawPolyline(QPolygonF{{5.0, 4.5}, {1.5, 8.0}, {5.0, 11.5}});
        p.drawPolyline(QPolygonF{{11.0, 4.5}, {14.5, 8.0}, {11.0, 11.5}});
        p.drawLine(QPointF(9.3, 3.5), QPointF(6.7, 12.5));
    } else if (name == QLatin1String("bold") || name == QLatin1String("italic")) {
        QFont font;
        // The 14 px size is in grid units, so the letter grows with the painter's scale just as
        // the strokes do.
        font.setPixelSize(14);
        font.setBold(name == QLatin1String("bold"));
        font.setItalic(name == QLatin1String("italic"));
        if (name == QLatin1String("italic"))
            font.setFamily(QStringLiteral("Serif"));
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, name == QLatin1String("bold") ? QStringLiteral("B")
                                                                                          : QStringLiteral("I"));
    } else if (name == QLatin1String("slider.horizontal.3")) {
        p.setPen(pen);
        // Each pair is a track's y and its knob's x. For example, the top track at y 3.5 has its
        // knob at x 10.5.
        for (const auto &[y, knob] : {std::pair{3.5, 10.5}, std::pair{8.0, 5.0}, std::pair{12.5, 9.0}}) {
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
            // The brush fills only the knob; lines ignore it, so setting it inside the loop is
            // harmless.
            p.setBrush(color);
            p.drawEllipse(QPointF(knob, y), 1.9, 1.9);
        }
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        // The tick, the bar and the exclamation mark are cut out of the disc rather than painted,
        // so whatever lies beneath shows through them.
        cutOutOfDisc(p, pen, 1.8, [](QPainter &cut) {
            cut.drawPolyline(QPolygonF{{4.6, 8.3}, {7.0, 10.6}, {11.4, 5.6}});
        });
    } else if (name == QLatin1String("minus.circle.fill")) {
        cutOutOfDisc(p, pen, 1.9, [](QPainter &cut) { cut.drawLine(QPointF(4.6, 8), QPointF(11.4, 8)); });
    } else if (name == QLatin1String("exclamationmark.circle.fill")) {
        cutOutOfDisc(p, pen, 1.9, [](QPainter &cut) {
            cut.drawLine(QPointF(8, 4.2), QPointF(8, 8.8));
            cut.drawPoint(QPointF(8, 11.6));
        });
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    } else if (name == QLatin1String("chevron.up") || name == QLatin1String("chevron.down")) {
        const bool up = name == QLatin1String("chevron.up");
        p.setPen(pen);
        // The up chevron has its ends at y 10.5 and its apex at 5.5; the down chevron swaps the
        // two.
        p.drawPolyline(QPolygonF{{3.0, up ? 10.5 : 5.5}, {8.0, up ? 5.5 : 10.5}, {13.0, up ? 10.5 : 5.5}});
    } else if (name.startsWith(QLatin1String("table."))) {
        // A two-cell table, and beside its end (below it for a row, right of it for a
        // column) the sign of what the button does.
        const bool row = name.startsWith(QLatin1String("table.row."));
        // Any name after "table." that does not end in ".plus" gets only the horizontal bar, i.e.
        // it is drawn as a minus.
        const bool plus = name.endsWith(QLatin1String(".plus"));
        QPen thin = pen;
        thin.setWidthF(1.3);
        p.setPen(thin);
        // A row table is a wide 13×7 rectangle in the top half, leaving the bottom for the sign. A
        // column table is a tall 7×13 rectangle on the left, leaving the right side free.
        const QRectF table = row ? QRectF(1.5, 1.5, 13, 7) : QRectF(1.5, 1.5, 7, 13);
        p.drawRoundedRect(table, 1.5, 1.5);
        if (row)
            p.drawLine(QPointF(8, table.top()), QPointF(8, table.bottom()));
        else
            p.drawLine(QPointF(table.left(), 8), QPointF(table.right(), 8));
        p.setPen(pen);
        // The sign is centred at (8, 12.5) below a row table or at (12.5, 8) right of a column
        // table. Each of its bars is 6 units long.
        const QPointF sign = row ? QPointF(8, 12.5) : QPointF(12.5, 8);
        p.drawLine(sign - QPointF(3, 0), sign + QPointF(3, 0));
        if (plus)
            p.drawLine(sign - QPointF(0, 3), sign + QPointF(0, 3));
    } else if (name == QLatin1String("magnifyingglass")) {
        p.setPen(pen);
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
    } else {
        return false;
    }
    return true;
}

// The stand-ins, on a square of side 1, stroked at a tenth of the side.
bool drawnPath(QStringView symbol, QPainterPath &path, bool &filled)
{
    // `filled` is reset here so that a stroked symbol and an unknown name both report false.
    filled = false;
    if (symbol == u"bookmark") {
        path.moveTo(0.25, 0.1);
        path.lineTo(0.75, 0.1);
        path.lineTo(0.75, 0.9);
        path.lineTo(0.5, 0.68);
        path.lineTo(0.25, 0.9);
        path.closeSubpath();
    } else if (symbol == u"calendar") {
        path.addRoundedRect(QRectF(0.12, 0.18, 0.76, 0.7), 0.1, 0.1);
        path.moveTo(0.12, 0.38);
        path.lineTo(0.88, 0.38);
        path.moveTo(0.32, 0.08);
        path.lineTo(0.32, 0.24);
        path.moveTo(0.68, 0.08);
        path.lineTo(0.68, 0.24);
    } else if (symbol == u"gearshape") {
        path.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
        path.addEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
        // Eight teeth, 45° apart, run from radius 0.3 to radius 0.42. For i = 2 the tooth goes
        // from (0.5, 0.8) to (0.5, 0.92).
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            path.moveTo(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a));
            path.lineTo(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a));
        }
    } else if (symbol == u"sun.max") {
        path.addEllipse(QPointF(0.5, 0.5), 0.18, 0.18);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            path.moveTo(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a));
            path.lineTo(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a));
        }
    } else if (symbol == u"moon") {
        QPainterPath disc;
        disc.addEllipse(QPointF(0.48, 0.52), 0.36, 0.36);
        QPainterPath bite;
        bite.addEllipse(QPointF(0.7, 0.34), 0.3, 0.3);
        // The moon is a disc minus an offset disc. It is filled, because stroking would trace only
        // the crescent's outline.
        path = disc.subtracted(bite);
        filled = true;
    } else if (symbol == u"keyboard") {
        path.addRoundedRect(QRectF(0.06, 0.24, 0.88, 0.52), 0.08, 0.08);
        // Four key marks, each 0.02 long, sit at x 0.24, 0.41, 0.58 and 0.75; the round caps of
        // the stroke turn them into dots.
        for (int i = 0; i < 4; ++i) {
            path.moveTo(0.24 + i * 0.17, 0.4);
            path.lineTo(0.26 + i * 0.17, 0.4);
        }
        path.moveTo(0.3, 0.6);
        path.lineTo(0.7, 0.6);
    } else if (symbol == u"checkmark.circle") {
        path.addEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
        path.moveTo(0.3, 0.52);
        path.lineTo(0.45, 0.66);
        path.lineTo(0.71, 0.36);
    } else if (symbol == u"minus") {
        path.moveTo(0.14, 0.5);
        path.lineTo(0.86, 0.5);
    } else if (symbol == u"plus") {
        path.moveTo(0.14, 0.5);
        path.lineTo(0.86, 0.5);
        path.moveTo(0.5, 0.14);
        path.lineTo(0.5, 0.86);
    } else {
        return false;
    }
    return true;
}

// Paints the stand-in of `symbol` on a `pixels` square; false when there is none.
bool drawStandIn(QPainter &painter, QStringView symbol, int pixels, const QColor &color)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    bool filled = false;
    // `drawnPath` is tried first. When it returns false the painter is still unscaled, so the grid
    // scale below starts from the identity transform.
    if (drawnPath(symbol, path, filled)) {
        // Scaling by `pixels` makes 1 unit span the whole side, so the 0.1 pen is a tenth of it:
        // 3.2 device pixels on a 32-pixel image.
        painter.scale(pixels, pixels);
        if (filled) {
            painter.fillPath(path, color);
        } else {
            QPen pen(color, 0.1);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.strokePath(path, pen);
        }
        return true;
    }
    // A 32-pixel image gives a scale of 2, so the 1.6-unit grid pen becomes 3.2 pixels wide.
    painter.scale(pixels / 16.0, pixels / 16.0);
    return drawOnGrid(painter, symbol, color);
}

} // namespace

namespace SymbolIcon {

QString themeIconName(QStringView symbol)
{
    // `value` returns an empty string both for an unknown name and for a drawn-only one.
    return themeIconNames().value(symbol.toString());
}

QIcon themeIcon(const QString &freedesktopName)
{
    // An empty name returns a null icon before any theme setup, which sends `pixmap` on to
    // drawing.
    if (freedesktopName.isEmpty())
        return QIcon();
    ensureIconTheme();
    return QIcon::fromTheme(freedesktopName);
}

QPixmap tinted(const QIcon &icon, int pixels, const QColor &color)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Starting from a transparent image means the SourceIn fill below colours only where the icon
    // actually painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pixmap the icon returns is drawn into the full square, so any size mismatch is scaled,
    // with smoothing.
    painter.drawPixmap(QRect(0, 0, pixels, pixels), icon.pixmap(QSize(pixels, pixels)));
    // Symbolic icons are one colour with soft edges: keep their alpha, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // For example, an icon edge pixel at alpha 128 becomes `color` at alpha 128.
    painter.fillRect(image.rect(), color);
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap drawn(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio)
{
    // The device side is the logical size times the ratio, rounded and at least 1: 16 at a ratio
    // of 1.5 gives 24.
    const int device = std::max(1, qRound(pixels * devicePixelRatio));
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (pixels <= 0 || !drawStandIn(painter, symbol, device, color))
        return QPixmap();
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    // The ratio makes the pixmap lay out at `pixels` logical pixels even though it holds `device`
    // pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap pixmap(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio)
{
    // Unknown names are rejected before the cache is touched, so they are never stored in it.
    if (pixels <= 0 || !themeIconNames().contains(symbol.toString()))
        return QPixmap();
    // Views repaint their symbols often; an icon theme's SVG would be rendered anew each time.
    static QHash<QString, QPixmap> cache;
    // The key joins name, size, ARGB in hex and ratio, e.g. "xmark|16|ff1d1d1f|2".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(pixels).arg(color.rgba(), 0, 16).arg(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    QPixmap result;
    // A drawn-only symbol has an empty theme name, gets a null icon, and so takes the drawing
    // branch.
    const QIcon themed = themeIcon(themeIconName(symbol));
    if (!themed.isNull()) {
        result = tinted(themed, std::max(1, qRound(pixels * devicePixelRatio)), color);
        result.setDevicePixelRatio(devicePixelRatio);
    } else {
        result = drawn(symbol, pixels, color, devicePixelRatio);
    }
    // Past 256 entries the whole cache is dropped rather than one entry evicted; the new entry
    // then starts a fresh cache.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, result);
    return result;
}

QIcon icon(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio)
{
    return QIcon(pixmap(symbol, pixels, color, devicePixelRatio));
}

QIcon icon(QStringView symbol, int pixels, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio)
{
    QIcon result;
    // The two states are two separate `pixmap` calls, each cached under its own colour.
    result.addPixmap(pixmap(symbol, pixels, color, devicePixelRatio), QIcon::Normal);
    result.addPixmap(pixmap(symbol, pixels, disabledColor, devicePixelRatio), QIcon::Disabled);
    return result;
}

} // namespace SymbolIcon
