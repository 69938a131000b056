#include "theme/SymbolIcon.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

const QHash<QString, QString> &themeIconNames()
{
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
    static const bool done = [] {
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
        if (fallback.isEmpty() || fallback == u"hicolor")
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
}

// The symbols no theme icon fits (and stand-ins where the theme lacks one), drawn in a
// 16-unit square.
void drawSymbol(QPainter &p, const QString &name, const QColor &color)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("chevron.left.forwardslash.chevron.right")) {
        p.setPen(pen);
        p.drawPolyline(QPolygonF{{5.0, 4.5}, {1.5, 8.0}, {5.0, 11.5}});
        p.drawPolyline(QPolygonF{{11.0, 4.5}, {14.5, 8.0}, {11.0, 11.5}});
        p.drawLine(QPointF(9.3, 3.5), QPointF(6.7, 12.5));
    } else if (name == QLatin1String("bold") || name == QLatin1String("italic")) {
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
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setWidthF(1.9);
        p.setPen(pen);
        p.drawLine(QPointF(8, 4.2), QPointF(8, 8.8));
        p.drawPoint(QPointF(8, 11.6));
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    } else if (name == QLatin1String("chevron.up") || name == QLatin1String("chevron.down")) {
        const bool up = name == QLatin1String("chevron.up");
        p.setPen(pen);
        p.drawPolyline(QPolygonF{{3.0, up ? 10.5 : 5.5}, {8.0, up ? 5.5 : 10.5}, {13.0, up ? 10.5 : 5.5}});
    } else if (name == QLatin1String("magnifyingglass")) {
        p.setPen(pen);
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(5, 5, 6, 6));
    }
}

} // namespace

namespace SymbolIcon {

QString themeIconName(const QString &symbol)
{
    return themeIconNames().value(symbol);
}

QIcon themeIcon(const QString &freedesktopName)
{
    if (freedesktopName.isEmpty())
        return QIcon();
    ensureIconTheme();
    return QIcon::fromTheme(freedesktopName);
}

QPixmap tinted(const QIcon &icon, int pixels, const QColor &color)
{
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(0, 0, pixels, pixels), icon.pixmap(QSize(pixels, pixels)));
    // Symbolic icons are one colour with soft edges: keep their alpha, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

QPixmap pixmap(const QString &symbol, int pixels, const QColor &color, qreal devicePixelRatio)
{
    const int device = std::max(1, qRound(pixels * devicePixelRatio));
    const QIcon themed = themeIcon(themeIconName(symbol));
    QPixmap result;
    if (!themed.isNull()) {
        result = tinted(themed, device, color);
    } else {
        result = QPixmap(device, device);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.scale(device / 16.0, device / 16.0);
        drawSymbol(painter, symbol, color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(const QString &symbol, int pixels, const QColor &color, qreal devicePixelRatio)
{
    return QIcon(pixmap(symbol, pixels, color, devicePixelRatio));
}

QIcon icon(const QString &symbol, int pixels, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio)
{
    QIcon result;
    result.addPixmap(pixmap(symbol, pixels, color, devicePixelRatio), QIcon::Normal);
    result.addPixmap(pixmap(symbol, pixels, disabledColor, devicePixelRatio), QIcon::Disabled);
    return result;
}

} // namespace SymbolIcon
