#pragma once

#include <QObject>
#include <QPointer>

class QScrollArea;
class QStackedWidget;
class QWidget;

// Keeps a window of fixed width tall enough for the page its stack shows, so that an error
// line appearing in a tab never pushes the tab's last controls (or the error itself) out
// of sight behind a scroll bar. The window is never made shorter than `minimumHeight`,
// nor taller than the screen it is on: past that the page scrolls. A page that does not
// scroll its content keeps the minimum height.
class PageHeightFit : public QObject
{
    Q_OBJECT
public:
    PageHeightFit(QWidget &window, QStackedWidget &pages, int minimumHeight);

    // Sets the window's height for the current page now.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(int index);
    int contentHeight(const QScrollArea &scroll) const;

    QWidget &m_window;
    QStackedWidget &m_pages;
    const int m_minimumHeight;
    QPointer<QScrollArea> m_scroll; // the current page's, when it scrolls
};
