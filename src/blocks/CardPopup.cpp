/*
 * A framed, self-deleting popup that holds one content widget and places itself under an anchor
 * rectangle given in global coordinates. showAt() records the anchor and calls fitContent(), which
 * sizes the popup and asks placement() for a top-left corner inside the screen that holds the
 * anchor's centre.
 */
#include "blocks/CardPopup.h"

#include "theme/SystemColors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kGap = 4;
} // namespace

CardPopup::CardPopup(QWidget *parent, int margin) : QFrame(parent, Qt::Popup)
{
    // The Popup window flag makes a click elsewhere close it; delete-on-close then frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
}

void CardPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(SystemColors::color(SemanticColor::separator, SystemColors::schemeOf(palette())));
    // Adjusted by one so that the right and bottom lines fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CardPopup::setContent(QWidget *content, QWidget *focus)
{
    layout()->addWidget(content);
    m_focus = focus;
}

void CardPopup::showAt(const QRect &anchor)
{
    m_anchor = anchor;
    fitContent();
    show();
    if (m_focus)
        m_focus->setFocus(Qt::PopupFocusReason);
}

void CardPopup::fitContent()
{
    adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the rectangle is invalid and placement() skips the clamping.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    move(placement(size(), m_anchor, available));
}

QPoint CardPopup::placement(QSize size, const QRect &anchor, const QRect &available)
{
    // Anchor left 100 and width 100, popup 60 by 40: x = 100 + 20 = 120; y is the row just below
    // the anchor plus the 4-pixel gap.
    int x = anchor.left() + (anchor.width() - size.width()) / 2;
    int y = anchor.bottom() + 1 + kGap;
    if (available.isValid()) {
        if (y + size.height() > available.bottom() + 1 && anchor.top() - kGap - size.height() >= available.top())
            y = anchor.top() - kGap - size.height();
        // Clamped with min and then max, so a popup larger than the area sits at the area's left
        // or top edge.
        x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
        y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    }
    return {x, y};
}
