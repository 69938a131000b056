#include "editor/AccentCaret.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextEdit>

AccentCaret::AccentCaret(QTextEdit *view)
    : QWidget(view->viewport())
    , m_view(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It fills all of itself: nothing under it is painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    view->setCursorWidth(0);
    hide();
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    connect(view, &QTextEdit::cursorPositionChanged, this, &AccentCaret::restartBlink);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &AccentCaret::refresh);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &AccentCaret::refresh);
    connect(view, &QTextEdit::textChanged, this, &AccentCaret::refresh);
    connect(&m_blink, &QTimer::timeout, this, &AccentCaret::blink);
    refresh();
}

void AccentCaret::keepToolkitCaretOff()
{
    if (m_view && m_view->cursorWidth() != 0)
        m_view->setCursorWidth(0);
}

void AccentCaret::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    refresh();
}

bool AccentCaret::shows() const
{
    return m_view && m_view->hasFocus() && !m_view->isReadOnly() && m_color.isValid();
}

QRect AccentCaret::caretRect() const
{
    if (!m_on || !shows())
        return {};
    const QRect cursor = m_view->cursorRect();
    return QRect(cursor.x(), cursor.y(), kWidth, cursor.height());
}

void AccentCaret::blink()
{
    m_on = !m_on;
    refresh();
}

void AccentCaret::restartBlink()
{
    m_on = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && shows())
        m_blink.start(flash / 2);
    else
        m_blink.stop();
    refresh();
}

void AccentCaret::refresh()
{
    m_refreshQueued = false;
    keepToolkitCaretOff();
    const QRect now = caretRect();
    if (now.isEmpty()) {
        hide();
        return;
    }
    // Moving it repaints where it was and where it goes, nothing else.
    if (geometry() != now)
        setGeometry(now);
    show();
}

void AccentCaret::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
}

bool AccentCaret::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->viewport() && event->type() == QEvent::Resize)
        refresh();
    // The toolkit's caret width belongs to the document's layout: a document set later
    // (every load, reload and theme change) comes with the default thin black caret,
    // which would show beside this one. Checked before the text is painted.
    if (m_view && watched == m_view->viewport() && event->type() == QEvent::Paint) {
        keepToolkitCaretOff();
        // A change of the layout alone (a card's picture arriving, a width change, heights
        // measured) moves the caret's line without a text change or a caret move; the
        // text it moved is repainted, and the bar follows once that paint is done.
        if (!m_refreshQueued && caretRect() != (isVisible() ? geometry() : QRect())) {
            m_refreshQueued = true;
            QMetaObject::invokeMethod(this, &AccentCaret::refresh, Qt::QueuedConnection);
        }
    }
    if (m_view && watched == m_view) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::ReadOnlyChange:
            restartBlink();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
