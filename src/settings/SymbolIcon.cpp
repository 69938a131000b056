/*
 * Turns a symbol name into a tinted square pixmap. A name listed in themeNames is looked up in the
 * freedesktop icon theme, and that icon is scaled to the device size and recoloured. Otherwise, or
 * when the theme has no such icon, drawSymbol paints the symbol with QPainter in a 16-unit square
 * scaled to the pixmap. The icon search paths and fallback theme are set up once, on the first
 * theme lookup.
 */
#include "settings/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace {

// Names missing here (bold, italic, the code chevrons, slider.horizontal.3 and the two filled
// circles) are always drawn by drawSymbol.
const QHash<QString, QString> &themeNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("paintpalette"), QStringLiteral("applications-graphics-symbolic")},
        {QStringLiteral("externaldrive.badge.timemachine"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
    };
    return names;
}

QIcon themeIcon(const QString &freedesktopName)
{
    // Look in the system's data folders too, and in Adwaita when the desktop's theme (or the
    // lack of one) has no such icon.
    static const bool ready = [] {
        QStringList paths = QIcon::themeSearchPaths();
        // Example: XDG_DATA_DIRS "/opt/a::/usr/share" splits to /opt/a and /usr/share. With the
        // two defaults appended, this adds /opt/a/icons, /usr/share/icons and
        // /usr/local/share/icons unless they are already listed; contains skips the repeated
        // /usr/share/icons.
        QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts);
        dataDirs << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
        for (const QString &dir : dataDirs) {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        // hicolor, the usual fallback, holds no symbolic icons; every theme inherits it anyway.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // A theme set by the desktop is left alone; Adwaita becomes the theme only when none is
        // named.
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    // Q_UNUSED only silences the unused-variable warning; the static exists for its one-time side
    // effects.
    Q_UNUSED(ready);
    return QIcon::fromTheme(freedesktopName);
}

// The symbols no theme icon fits, drawn in a 16-unit square.
void drawSymbol(QPainter &p, const QString &name, const QColor &color)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // All coordinates below are in the 16 × 16 space that pixmap scales to the device size.
    if (name == QLatin1String("chevron.left.forwardslash.chevron.right")) {
        p.setPen(pen);
        p.drawPolyline(QPolygonF{{5.0, 4.5}, {1.5, 8.0}, {5.0, 11.5}});
        p.drawPolyline(QPolygonF{{11.0, 4.5}, {14.5, 8.0}, {11.0, 11.5}});
        p.drawLine(QPointF(9.3, 3.5), QPointF(6.7, 12.5));
    } else if (name == QLatin1String("bold") || name == QLatin1String("italic")) {
        // The letter is drawn as text at 14 pixels, so its look depends on the fonts installed.
        QFont font;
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
        // Each pair is a track's y and its knob's x: three horizontal lines with knobs at x 10.5,
        // 5 and 9. Only the knobs use the brush.
        for (const auto &[y, knob] : {std::pair{3.5, 10.5}, std::pair{8.0, 5.0}, std::pair{12.5, 9.0}}) {
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
            p.setBrush(color);
            p.drawEllipse(QPointF(knob, y), 1.9, 1.9);
        }
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        // The tick is cut out of the disc, so it shows whatever lies beneath.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.drawPolyline(QPolygonF{{4.6, 8.3}, {7.0, 10.6}, {11.4, 5.6}});
    } else if (name == QLatin1String("exclamationmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        // As with the check mark, the bar and the dot are erased from the disc rather than painted
        // over it.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setWidthF(1.9);
        p.setPen(pen);
        p.drawLine(QPointF(8, 4.2), QPointF(8, 8.8));
        p.drawPoint(QPointF(8, 11.6));
    } else {
        // Any name not matched above ends here, as a 6 × 6 dot centred at 8, 8, so the result is
        // never blank.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(5, 5, 6, 6));
    }
}

} // namespace

QString SymbolIcon::themeName(const QString &name)
{
    // QHash::value gives an empty string for a name it does not hold.
    return themeNames().value(name);
}

QPixmap SymbolIcon::pixmap(const QString &name, int pixels, const QColor &color, qreal devicePixelRatio)
{
    // Sizes are in device pixels, at least one: 12 logical pixels at ratio 1.5 give an 18 × 18
    // pixmap.
    const int device = qMax(1, qRound(pixels * devicePixelRatio));
    QPixmap out(device, device);
    out.fill(Qt::transparent);
    const QString freedesktop = themeName(name);
    // An empty freedesktop name skips the theme lookup. A null icon from the theme falls back to
    // drawing, the same as an unmapped name.
    const QIcon fromTheme = freedesktop.isEmpty() ? QIcon() : themeIcon(freedesktop);
    QPainter p(&out);
    if (!fromTheme.isNull()) {
        // Symbolic icons are one grey shape: keep the shape, take the colour.
        p.drawPixmap(0, 0, fromTheme.pixmap(QSize(device, device)).scaled(device, device, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
        // SourceIn keeps the alpha already drawn and replaces only the colour, so transparent
        // areas stay transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), color);
    } else {
        // Example: 18 device pixels give a scale of 1.125 per unit.
        p.scale(device / 16.0, device / 16.0);
        drawSymbol(p, name, color);
    }
    p.end();
    // The ratio is set after painting, so the pixmap reports its logical size of `pixels` square
    // to whoever draws it.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

QIcon SymbolIcon::icon(const QString &name, int pixels, const QColor &color, qreal devicePixelRatio)
{
    // The icon holds this single pixmap only.
    return QIcon(pixmap(name, pixels, color, devicePixelRatio));
}
