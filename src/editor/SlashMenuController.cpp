/*
 * Owns the floating panel that lists the slash menu's kinds. present creates the panel on its
 * first call and, on every call, refreshes the model's items, colours and callback. It also places
 * the panel beside the caret within the available area of the caret's screen. hide schedules the
 * panel's deletion and drops the filter on its window; that window's moves, resizes, deactivation,
 * hiding or closing hide the panel and run onClosedByWindow.
 */
#include "editor/SlashMenuController.h"

#include "editor/SlashMenuView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The caret's screen: the one holding the caret's centre, else the window's, else the
// primary screen.
QScreen *screenFor(const QRect &caret, const QWidget *parent)
{
    if (QScreen *screen = QGuiApplication::screenAt(caret.center()))
        return screen;
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

SlashMenuController::SlashMenuController(QObject *parent)
    : QObject(parent)
{
}

SlashMenuController::~SlashMenuController()
{
    hide();
}

int SlashMenuController::panelHeight(const QList<InsertBlock> &items)
{
    // The height grows by one row per item, and the separator is added once, only when the items
    // hold a divider.
    return int(items.size()) * rowHeight + verticalPadding + (SlashMenuModel::hasDivider(items) ? separatorHeight : 0);
}

QPoint SlashMenuController::placePanel(const QRect &caret, int height, const std::optional<QRect> &visible)
{
    // Edges as coordinates: QRect's right() and bottom() are one short of them.
    const int caretTop = caret.y();
    const int caretBottom = caret.y() + caret.height();
    int y = caretBottom + caretGap;
    int x = caret.x();
    if (!visible)
        return QPoint(x, y);
    const int left = visible->x();
    const int top = visible->y();
    const int right = visible->x() + visible->width();
    const int bottom = visible->y() + visible->height();
    // A panel that would overflow the area's bottom flips above the caret, ending caretGap above
    // the caret's top.
    if (y + height > bottom)
        y = caretTop - caretGap - height;
    if (x + menuWidth > right)
        x = right - menuWidth;
    // The left clamp runs after the right one, so a panel wider than the area is aligned to the
    // area's left edge.
    if (x < left)
        x = left;
    y = std::max(y, top);
    // The bottom clamp wins over the top one: a panel taller than the area keeps its bottom at the
    // area's bottom.
    y = std::min(y, bottom - height);
    return QPoint(x, y);
}

void SlashMenuController::present(const QList<InsertBlock> &items, const QRect &caretScreenRect, QWidget *parent,
                                  const NarveloTheme &theme, std::function<void(InsertBlock)> onSelect)
{
    if (items.isEmpty()) {
        hide();
        return;
    }
    // Whether a panel exists decides opening; a later call with the panel up only refreshes and
    // moves it.
    const bool opening = !m_panel;
    m_model.setColors(theme.accent(), theme.colorScheme());
    m_model.onSelect = std::move(onSelect);
    m_model.setItems(items, opening);

    QWidget *window = parent ? parent->window() : nullptr;
    if (opening) {
        m_panel = new SlashMenuView(m_model, window);
        m_window = window;
        if (window)
            window->installEventFilter(this);
    }
    const int height = panelHeight(items);
    m_panel->resize(menuWidth, height);
    const QScreen *screen = screenFor(caretScreenRect, window);
    const std::optional<QRect> visible = screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    m_panel->move(placePanel(caretScreenRect, height, visible));
    if (opening)
        m_panel->show();
}

void SlashMenuController::hide()
{
    // Every call removes the filter and clears the window, even when no panel is shown.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
    if (!m_panel)
        return;
    SlashMenuView *panel = m_panel;
    m_panel = nullptr;
    panel->hide();
    // Later: a click on a row closes the menu from inside the panel's own handler.
    panel->deleteLater();
}

bool SlashMenuController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && m_panel) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
        case QEvent::Close:
            hide();
            // onClosedByWindow runs only for these window events, not when hide is called
            // directly.
            if (onClosedByWindow)
                onClosedByWindow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
