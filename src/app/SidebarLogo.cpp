/*
 * Paints the round sidebar logo: three fading shadow rings, a disc of the window colour, a faint
 * outline, then the artwork centred on top. setScheme only stores the scheme and schedules a
 * repaint; colours are looked up again on each paint.
 */
#include "app/SidebarLogo.h"

#include "theme/SystemColors.h"

#include <QIcon>
#include <QPainter>

SidebarLogo::SidebarLogo(QWidget *parent) : QWidget(parent), m_artwork(kArtworkPath)
{
    setObjectName(QStringLiteral("sidebar.logo"));
    setFixedSize(kSide, kSide);
    setAccessibleName(QStringLiteral("Narvelo"));
}

void SidebarLogo::setScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

void SidebarLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    const qreal radius = kSide / 2.0 - 3; // room for the shadow inside the frame

    // A soft shadow one pixel down: a few fading rings of black.
    painter.setPen(Qt::NoPen);
    // Drawn from the widest ring in: i = 3 adds 2.4 px at about 0.033 alpha, i = 1 adds 0.8 px at
    // 0.10, so the overlaps darken toward the disc.
    for (int i = 3; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.10f / 3 * float(4 - i));
        painter.setBrush(shade);
        painter.drawEllipse(centre + QPointF(0, 1), radius + i * 0.8, radius + i * 0.8);
    }
    painter.setBrush(SystemColors::color(SemanticColor::windowBackground, m_scheme));
    painter.drawEllipse(centre, radius, radius);
    QColor outline = SystemColors::color(SemanticColor::label, m_scheme);
    outline.setAlphaF(0.12f);
    painter.setPen(QPen(outline, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);

    // Rendered at the device pixel ratio so the artwork stays sharp on high-density screens; (40 −
    // 26) / 2 puts it 7 px from each edge.
    const QPixmap image = m_artwork.pixmap(QSize(kArtwork, kArtwork), devicePixelRatioF());
    painter.drawPixmap(QPointF(centre.x() - kArtwork / 2.0, centre.y() - kArtwork / 2.0), image);
}
