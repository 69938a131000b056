/*
 * Produces single-colour symbol pixmaps. pixmap looks the symbol up in kEntries; with a theme name
 * it loads that freedesktop icon, centres it on a square of the asked size and recolours it with
 * tinted. A symbol without a theme name, or whose theme icon yields nothing, is painted from
 * drawnPath's unit-square outline. Theme-named results are kept in one process-wide table.
 */
#include "app/SymbolIcon.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Pairs a symbol with its theme icon name; a null themeName means the symbol is only ever drawn.
struct Entry
{
    const char16_t *symbol;
    const char *themeName;
};

constexpr Entry kEntries[] = {
    {u"bookmark", "user-bookmarks-symbolic"},
    {u"calendar", "x-office-calendar-symbolic"},
    {u"gearshape", "emblem-system-symbolic"},
    {u"sun.max", "weather-clear-symbolic"},
    {u"moon", "weather-clear-night-symbolic"},
    {u"keyboard", "input-keyboard-symbolic"},
    // The theme's check icons are a bare tick or a filled disc; the outlined circle is
    // drawn.
    {u"checkmark.circle", nullptr},
    {u"plus", "list-add-symbolic"},
};

// Where the desktop names no icon theme (a bare X server, a minimal session) the icons
// still come from Adwaita.
void ensureFallbackTheme()
{
    // The lambda runs only on the first call, so the fallback theme is chosen at most once per
    // process.
    static const bool done = [] {
        // Adwaita replaces only an empty or hicolor fallback; any other fallback set elsewhere
        // stays.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
}

QPixmap tinted(QImage image, const QColor &color)
{
    QPainter painter(&image);
    // Only the icon's own pixels take the colour; its soft edges keep their alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The fill is opaque; a translucent colour's alpha is applied afterwards to the whole image as
    // an opacity.
    painter.fillRect(image.rect(), QColor(color.red(), color.green(), color.blue()));
    painter.end();
    if (color.alphaF() < 1.0) {
        // For a colour at alpha 0.5, the tinted image is redrawn at half opacity onto a fresh
        // transparent image of the same size and ratio.
        QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
        faded.setDevicePixelRatio(image.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter fade(&faded);
        fade.setOpacity(color.alphaF());
        fade.drawImage(QPointF(0, 0), image);
        fade.end();
        image = faded;
    }
    return QPixmap::fromImage(image);
}

// The stand-ins, on a square of side 1, stroked at a tenth of the side.
bool drawnPath(QStringView symbol, QPainterPath &path, bool &filled)
{
    // Every symbol is stroked except moon, which is filled; an unknown symbol returns false with
    // the path left as given.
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
        for (int i = 0; i < 8; ++i) {
            // Eight spokes, one every 45 degrees, from radius 0.3 to 0.42. For i = 2 the spoke
            // runs from (0.5, 0.8) to (0.5, 0.92), straight down, since y grows downward.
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
        // The crescent is the disc minus an offset circle toward the top right.
        path = disc.subtracted(bite);
        filled = true;
    } else if (symbol == u"keyboard") {
        path.addRoundedRect(QRectF(0.06, 0.24, 0.88, 0.52), 0.08, 0.08);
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

QImage blank(int px, qreal dpr)
{
    // The physical size is rounded up: 16 px at ratio 1.5 gives 24 by 24. The ratio set on the
    // image keeps its logical size at px.
    QImage image(int(std::ceil(px * dpr)), int(std::ceil(px * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QString SymbolIcon::themeIconName(QStringView symbol)
{
    for (const Entry &entry : kEntries) {
        if (symbol == QStringView(entry.symbol))
            return entry.themeName ? QString::fromLatin1(entry.themeName) : QString();
    }
    return QString();
}

QPixmap SymbolIcon::drawn(QStringView symbol, int px, const QColor &color, qreal devicePixelRatio)
{
    QPainterPath path;
    bool filled = false;
    // A non-positive size or an unknown symbol gives a null pixmap before any image is made.
    if (px <= 0 || !drawnPath(symbol, path, filled))
        return QPixmap();
    QImage image = blank(px, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling by px maps the unit square onto the whole logical square, so the 0.1 pen becomes a
    // tenth of px, for example 1.6 logical pixels at px 16.
    painter.scale(px, px);
    if (filled) {
        painter.fillPath(path, Qt::black);
    } else {
        QPen pen(Qt::black, 0.1);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(path, pen);
    }
    painter.end();
    return tinted(image, color);
}

QPixmap SymbolIcon::pixmap(QStringView symbol, int px, const QColor &color, qreal devicePixelRatio)
{
    if (px <= 0)
        return QPixmap();
    const QString name = themeIconName(symbol);
    // Symbols with no theme name are drawn afresh on every call and never cached.
    if (name.isEmpty())
        return drawn(symbol, px, color, devicePixelRatio);

    static QHash<QString, QPixmap> cache;
    // The key holds the colour's full RGBA, so one symbol in two alphas gets two entries. The plus
    // at 16 px, opaque black, ratio 1, gives "list-add-symbolic|16|ff000000|1".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(px).arg(color.rgba(), 0, 16).arg(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    ensureFallbackTheme();
    QPixmap result;
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) {
        const QPixmap raw = icon.pixmap(QSize(px, px), devicePixelRatio);
        if (!raw.isNull()) {
            // Centred on a square of the asked size, whatever size the theme had.
            QImage image = blank(px, devicePixelRatio);
            QPainter painter(&image);
            const QSizeF logical = raw.deviceIndependentSize();
            // A theme pixmap of another logical size is offset by half the difference: a 12-px
            // icon in a 16-px square lands at (2, 2).
            painter.drawPixmap(QPointF((px - logical.width()) / 2, (px - logical.height()) / 2), raw);
            painter.end();
            result = tinted(image, color);
        }
    }
    if (result.isNull())
        result = drawn(symbol, px, color, devicePixelRatio);
    // Past 256 entries the whole table is emptied rather than trimmed, then the new entry goes in.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, result);
    return result;
}
