#include "theme/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace {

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

// A stand-in for a symbol no icon theme has: a few strokes in the given colour.
void drawFallback(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &color)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max<qreal>(1.0, box.width() / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15, -box.height() * 0.15);
    if (symbol == QLatin1String("xmark")) {
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
    } else if (symbol.startsWith(QLatin1String("chevron."))) {
        const bool up = symbol.endsWith(QLatin1String("up"));
        const qreal top = r.top() + r.height() * 0.3, bottom = r.bottom() - r.height() * 0.3;
        QPainterPath path;
        path.moveTo(r.left(), up ? bottom : top);
        path.lineTo(r.center().x(), up ? top : bottom);
        path.lineTo(r.right(), up ? bottom : top);
        painter.drawPath(path);
    } else {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(r.center(), r.width() / 6, r.height() / 6);
    }
}

} // namespace

namespace SymbolIcon {

QString themeIconName(const QString &symbol)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
    };
    return names.value(symbol);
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

QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color, qreal devicePixelRatio)
{
    const int device = std::max(1, qRound(pixelSize * devicePixelRatio));
    const QIcon themed = themeIcon(themeIconName(symbol));
    QPixmap result;
    if (!themed.isNull()) {
        result = tinted(themed, device, color);
    } else {
        result = QPixmap(device, device);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        drawFallback(painter, symbol, QRectF(result.rect()), color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(const QString &symbol, int pixelSize, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio)
{
    QIcon result;
    result.addPixmap(pixmap(symbol, pixelSize, color, devicePixelRatio), QIcon::Normal);
    result.addPixmap(pixmap(symbol, pixelSize, disabledColor, devicePixelRatio), QIcon::Disabled);
    return result;
}

} // namespace SymbolIcon
