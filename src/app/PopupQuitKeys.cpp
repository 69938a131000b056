/*
 * Watches every key press in the application. While a popup or modal widget is active and the quit
 * action is enabled, a press matching any of its shortcuts triggers the action and is consumed.
 * Any other event passes on to the base filter.
 */
#include "app/PopupQuitKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>

PopupQuitKeys::PopupQuitKeys(QAction *quit, QObject *parent)
    : QObject(parent)
    , m_quit(quit)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool PopupQuitKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_quit && m_quit->isEnabled()
        && (QApplication::activePopupWidget() || QApplication::activeModalWidget())) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        if (m_quit->shortcuts().contains(pressed)) {
            m_quit->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
