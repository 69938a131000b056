#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QTextEdit;

// The caret in the theme's accent. Qt draws its own caret by inverting the pixels under
// it, which no colour can change, so the view's caret is kept at width 0 (for every
// document the view is given) and this small child of the viewport, placed on the caret
// and filled with the accent, stands in for it, blinking at the platform's rate while the
// view has the focus and accepts typing. The view scrolls by moving its viewport's pixels
// and child widgets together: the bar goes with its text, and no scroll repaints the
// whole viewport for it.
class AccentCaret : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 2;

    explicit AccentCaret(QTextEdit *view);

    void setColor(const QColor &color);
    QColor color() const { return m_color; }

    // Where the caret is drawn, in viewport coordinates; empty while it is hidden (no
    // focus, read-only, or the off phase of a blink).
    QRect caretRect() const;
    bool isOn() const { return m_on; }
    // One blink: the caret turns off or on.
    void blink();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool shows() const;
    void keepToolkitCaretOff();
    void restartBlink();
    void refresh();

    QPointer<QTextEdit> m_view;
    QColor m_color;
    QTimer m_blink;
    bool m_on = true;
    bool m_refreshQueued = false;
};
