#include "settings/PageHeightFit.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QWidget>

PageHeightFit::PageHeightFit(QWidget &window, QStackedWidget &pages, int minimumHeight)
    : QObject(&window), m_window(window), m_pages(pages), m_minimumHeight(minimumHeight)
{
    m_window.setFixedHeight(m_minimumHeight);
    connect(&m_pages, &QStackedWidget::currentChanged, this, &PageHeightFit::follow);
    m_window.installEventFilter(this);
    follow(m_pages.currentIndex());
}

void PageHeightFit::follow(int index)
{
    if (m_scroll && m_scroll->widget())
        m_scroll->widget()->removeEventFilter(this);
    QWidget *page = m_pages.widget(index);
    m_scroll = page ? page->findChild<QScrollArea *>() : nullptr;
    if (m_scroll && m_scroll->widget())
        m_scroll->widget()->installEventFilter(this);
    fit();
}

bool PageHeightFit::eventFilter(QObject *watched, QEvent *event)
{
    // The content posts a layout request whenever something in it shows, hides or changes
    // size; the window's own show places it on a screen whose height is the limit.
    const bool content = m_scroll && watched == m_scroll->widget() && event->type() == QEvent::LayoutRequest;
    const bool shown = watched == &m_window && event->type() == QEvent::Show;
    if (content || shown)
        fit();
    return QObject::eventFilter(watched, event);
}

int PageHeightFit::contentHeight(const QScrollArea &scroll) const
{
    QWidget *content = scroll.widget();
    // The width the content has without a vertical scroll bar.
    const int width = scroll.maximumViewportSize().width();
    if (content->hasHeightForWidth())
        return content->heightForWidth(width);
    return content->sizeHint().height();
}

void PageHeightFit::fit()
{
    int height = m_minimumHeight;
    if (m_scroll && m_scroll->widget() && m_pages.currentWidget()) {
        // What stands above the stack (the tab bar) keeps its height; the page's scrolling
        // view fills the rest, so the window is that plus the content. Measured from the
        // layout, not from the current sizes, which lag behind a resize still under way.
        if (m_window.layout())
            m_window.layout()->activate();
        const QMargins margins = m_pages.currentWidget()->layout() ? m_pages.currentWidget()->layout()->contentsMargins()
                                                                   : QMargins();
        const int around = m_pages.mapTo(&m_window, QPoint()).y() + margins.top() + margins.bottom()
                           + 2 * m_scroll->frameWidth();
        height = std::max(height, around + contentHeight(*m_scroll));
    }
    if (const QScreen *screen = m_window.screen()) {
        const QRect available = screen->availableGeometry();
        const int frame = m_window.frameGeometry().height() - m_window.height();
        height = std::min(height, std::max(m_minimumHeight, available.height() - frame));
    }
    if (height == m_window.height() && m_window.minimumHeight() == height && m_window.maximumHeight() == height)
        return;
    m_window.setFixedHeight(height);
    // Grown past the screen's bottom edge: move up as far as it needs, never above the top.
    if (const QScreen *screen = m_window.screen(); screen && m_window.isVisible()) {
        const QRect available = screen->availableGeometry();
        const QRect frame = m_window.frameGeometry();
        if (frame.bottom() > available.bottom())
            m_window.move(m_window.x(), std::max(available.top(), m_window.y() - (frame.bottom() - available.bottom())));
    }
}
