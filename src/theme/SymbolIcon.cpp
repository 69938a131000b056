#include "theme/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace {

// Without a desktop session Qt looks for icon themes nowhere but in its resources, and
// the desktop's own theme may lack the symbolic icons: the data folders' icon themes are
// searched, with Adwaita behind whatever theme the desktop names.
void ensureIconThemes()
{
    static const bool ready = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString &dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                            QStandardPaths::LocateDirectory)) {
            if (!paths.contains(dir))
                paths << dir;
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(ready);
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

QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color, qreal devicePixelRatio)
{
    ensureIconThemes();
    const int device = std::max(1, qRound(pixelSize * devicePixelRatio));
    QPixmap result(device, device);
    result.fill(Qt::transparent);

    const QString name = themeIconName(symbol);
    const QIcon themed = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    QPainter painter(&result);
    if (!themed.isNull()) {
        // Symbolic icons come in one grey: their shape is kept and the colour replaced.
        painter.drawPixmap(0, 0, themed.pixmap(QSize(device, device)).scaled(device, device, Qt::KeepAspectRatio,
                                                                             Qt::SmoothTransformation));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    } else {
        drawFallback(painter, symbol, QRectF(result.rect()), color);
    }
    painter.end();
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
