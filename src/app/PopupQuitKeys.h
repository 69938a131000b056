#pragma once

#include <QObject>
#include <QPointer>

class QAction;

// The quit keys while a popover or a window-modal card sheet is open. Either is a window
// of its own that takes the keys (and the sheet blocks the main window), so the quit
// item's window shortcut on the main window never hears them there; this filter on the
// application hands them to the quit item, which commits what the popover or the sheet
// holds before anything is written.
class PopupQuitKeys : public QObject
{
    Q_OBJECT
public:
    // Follows `quit`'s shortcuts; a child of `parent`.
    PopupQuitKeys(QAction *quit, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAction> m_quit;
};
