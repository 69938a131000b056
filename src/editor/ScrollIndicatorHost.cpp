/*
 * Keeps a single ScrollIndicator over a column widget. An event filter on the column resizes the
 * indicator to the column and raises it when children are added. setScrollArea swaps the indicator
 * when the scroll area changes, and setTheme stores the theme for later indicators and recolours
 * the current one.
 */
#include "editor/ScrollIndicatorHost.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

ScrollIndicatorHost::ScrollIndicatorHost(QWidget *column, TimerFactory makeTimer)
    : QObject(column), m_column(column), m_makeTimer(std::move(makeTimer)), m_theme(NarveloTheme::current())
{
    if (m_column)
        m_column->installEventFilter(this);
}

ScrollIndicatorHost::~ScrollIndicatorHost()
{
    if (m_column)
        m_column->removeEventFilter(this);
}

void ScrollIndicatorHost::setScrollArea(QAbstractScrollArea *scrollArea)
{
    // The same live area only has the theme applied again.
    if (m_indicator && m_indicator->scrollArea() == scrollArea && scrollArea) {
        setTheme(m_theme);
        return;
    }
    // Deleting nulls the QPointer, so a null area or column leaves no indicator.
    delete m_indicator;
    if (!scrollArea || !m_column)
        return;
    // With no factory a null timer is passed, and the indicator creates its own.
    m_indicator = new ScrollIndicator(scrollArea, m_column, m_makeTimer ? m_makeTimer() : nullptr);
    m_indicator->setGeometry(m_column->rect());
    setTheme(m_theme);
    m_indicator->show();
    m_indicator->raise();
}

void ScrollIndicatorHost::setTheme(const NarveloTheme &theme)
{
    m_theme = theme;
    if (!m_indicator)
        return;
    m_indicator->setAccentColor(theme.accent());
    m_indicator->setDarkAppearance(theme.isDark());
}

bool ScrollIndicatorHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_column && m_indicator) {
        if (event->type() == QEvent::Resize) {
            m_indicator->setGeometry(m_column->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A child added later would cover the knob.
            m_indicator->raise();
        }
    }
    // The filter never consumes events, so the column still handles them as usual.
    return QObject::eventFilter(watched, event);
}
