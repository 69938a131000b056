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
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    view->setCursorWidth(0);
    setGeometry(view->viewport()->rect());
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    connect(view, &QTextEdit::cursorPositionChanged, this, &AccentCaret::restartBlink);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &AccentCaret::refresh);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &AccentCaret::refresh);
    connect(view, &QTextEdit::textChanged, this, &AccentCaret::refresh);
    connect(&m_blink, &QTimer::timeout, this, &AccentCaret::blink);
    show();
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
    keepToolkitCaretOff();
    const QRect now = caretRect();
    if (now == m_drawn)
        return;
    update(m_drawn.adjusted(-1, -1, 1, 1));
    update(now.adjusted(-1, -1, 1, 1));
    m_drawn = now;
}

void AccentCaret::paintEvent(QPaintEvent *)
{
    const QRect caret = caretRect();
    m_drawn = caret;
    if (caret.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(caret, m_color);
}

bool AccentCaret::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->viewport() && event->type() == QEvent::Resize)
        setGeometry(m_view->viewport()->rect());
    // The toolkit's caret width belongs to the document's layout: a document set later
    // (every load, reload and theme change) comes with the default thin black caret,
    // which would show beside this one. Checked before the text is painted.
    if (m_view && watched == m_view->viewport() && event->type() == QEvent::Paint)
        keepToolkitCaretOff();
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
