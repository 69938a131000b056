/*
 * Drives and measures the running application for the start-up bench. The constructor installs an
 * application-wide event filter that catches the editor's first paint with text, and a StdinLines
 * reader whose commands call walk, edit, search or memoryCensus. Every result is a single line on
 * standard output. After the first paint the filter moves from the whole application to the
 * editor's window, where it waits for the hide at the quit. The editor is reached only through the
 * m_editor callback, asked afresh each time, so a walk, edit or search before there is one answers
 * -1.
 */
#include "app/StartReport.h"

#include "app/StdinLines.h"
#include "cards/BlockMarkdownCache.h"
#include "cards/CardRenderCache.h"
#include "editor/EditorCoordinator.h"
#include "editor/NoteDocumentLayout.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <ctime>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Longer than the editor's wait after the last key before it saves.
constexpr int kSaveWaitMs = EditorCoordinator::kSaveDelayMs + 500;

// Flushed after each line, as standard output to the bench is a pipe and would otherwise hold
// lines back.
void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A clock unaffected by wall-clock changes, in nanoseconds, which the bench can set against
    // its own readings of it.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool holdsText(const QAbstractScrollArea *area)
{
    // An empty document does not count, so the first report waits for the note's text rather than
    // a blank frame.
    if (const auto *edit = qobject_cast<const QTextEdit *>(area))
        return !edit->document()->isEmpty();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(area))
        return !plain->document()->isEmpty();
    return false;
}

} // namespace

bool StartReport::isRequested()
{
    return qEnvironmentVariable("NARVELO_BENCH_START") == QLatin1String("1");
}

qint64 StartReport::residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   12345 kB" gives 12345: the text after the label is trimmed and its
    // first space-separated field read; -1 when the file or the line is missing.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

StartReport::StartReport(std::function<QAbstractScrollArea *()> editor, QObject *parent)
    : QObject(parent)
    , m_editor(std::move(editor))
{
    qApp->installEventFilter(this);
    // Commands are matched on the trimmed line, except "search ", whose prefix is matched on the
    // raw line before the query is trimmed.
    connect(new StdinLines(this), &StdinLines::lineRead, this, [this](const QByteArray &line) {
        if (line.trimmed() == "walk")
            walk();
        else if (line.trimmed() == "edit")
            say(QByteArray("edited ") + (edit() ? QByteArray::number(residentKilobytes()) : QByteArray("-1")));
        else if (line.trimmed() == "memory")
            say(memoryCensus());
        else if (line.startsWith("search "))
            search(QString::fromUtf8(line.mid(7).trimmed()));
    });
}

QByteArray StartReport::memoryCensus() const
{
    QByteArray out = "memory rss=" + QByteArray::number(residentKilobytes());
#if defined(__GLIBC__)
    // In kB: the heap the allocator holds (arenas and large mapped blocks), the part of it
    // in use, and the part free but kept.
    const struct mallinfo2 info = mallinfo2();
    // The allocator's fields are bytes, hence the division; hblkhd, the directly mapped blocks,
    // counts in both the heap and the used part.
    out += " heap=" + QByteArray::number(qint64((info.arena + info.hblkhd) / 1024))
        + " used=" + QByteArray::number(qint64((info.uordblks + info.hblkhd) / 1024))
        + " free=" + QByteArray::number(qint64(info.fordblks / 1024));
#endif
    out += " cards=" + QByteArray::number(CardRenderCache::bytesInUse() / 1024);
    QAbstractScrollArea *area = m_editor ? m_editor() : nullptr;
    auto *edit = qobject_cast<QTextEdit *>(area);
    // The drawn and lined counts appear only when the editor is a QTextEdit laid out by
    // NoteDocumentLayout.
    if (auto *layout = edit ? qobject_cast<NoteDocumentLayout *>(edit->document()->documentLayout()) : nullptr)
        out += " drawn=" + QByteArray::number(layout->drawnBlocksKept())
            + " lined=" + QByteArray::number(layout->linedBlocksKept());
    if (const BlockMarkdownCache *cache = edit ? BlockMarkdownCache::of(*edit->document()) : nullptr) {
        // In kB: the cache's text, its spare buffer and its per-block arrays.
        const BlockMarkdownCache::Footprint kept = cache->footprint();
        out += " cacheText=" + QByteArray::number(kept.text / 1024) + (kept.textShared ? "(shared)" : "")
            + " cacheSpare=" + QByteArray::number(kept.spare / 1024)
            + " cacheEntries=" + QByteArray::number(kept.entries / 1024);
    }
    return out;
}

void StartReport::search(const QString &query)
{
    // The panel opened as the 検索 menu item opens it, then each letter as a key.
    QWidget *window = m_editor && m_editor() ? m_editor()->window() : nullptr;
    // Without an opener the panel is not opened here, and the lookup below finds it only if it is
    // already open.
    if (m_openSearch)
        m_openSearch();
    // Lets the panel be built and shown before its field and list are looked up by object name.
    QCoreApplication::processEvents();
    auto *field = window ? window->findChild<QLineEdit *>(QStringLiteral("search.field")) : nullptr;
    auto *list = window ? window->findChild<QAbstractScrollArea *>(QStringLiteral("search.list")) : nullptr;
    if (!field || !list) {
        say("searched -1");
        return;
    }
    field->setFocus();
    // Starts the query from an empty field; the events from the clear run before the timer starts.
    field->clear();
    QCoreApplication::processEvents();
    // From the key to the hit list painted on screen with the results of the whole query.
    struct PaintSeen : QObject
    {
        bool seen = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                seen = true;
            return false;
        }
    } painted;
    list->viewport()->installEventFilter(&painted);
    QElapsedTimer timer;
    timer.start();
    for (const QChar ch : query) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &press);
    }
    // Only paints after the last key count, so the time runs until the list shows the whole query;
    // after 10 s the elapsed time is reported anyway.
    painted.seen = false;
    while (!painted.seen && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    say("searched " + QByteArray::number(double(timer.nsecsElapsed()) / 1e6, 'f', 2));
}

bool StartReport::eventFilter(QObject *watched, QEvent *event)
{
    // The hide is reported at most once and only after the first paint; the event is passed on
    // unchanged.
    if (m_painted && event->type() == QEvent::Hide && watched == m_window && !m_closed) {
        m_closed = true;
        say("closed " + QByteArray::number(monotonicNanoseconds()));
        return QObject::eventFilter(watched, event);
    }
    if (!m_painted && event->type() == QEvent::Paint) {
        QAbstractScrollArea *area = m_editor ? m_editor() : nullptr;
        // A scroll area paints in its viewport, so that is where the note's first frame shows.
        if (area && watched == area->viewport() && holdsText(area)) {
            m_painted = true;
            // Reported once the paint is done, as close to the frame as the event allows.
            qApp->removeEventFilter(this);
            // From now on only the window is watched, for the moment it goes at the quit.
            m_window = area->window();
            m_window->installEventFilter(this);
            // The paint is delivered now with the filter gone, so the timestamp follows the
            // finished frame; returning true keeps the original delivery from painting a second
            // time.
            QCoreApplication::sendEvent(watched, event);
            say("painted " + QByteArray::number(monotonicNanoseconds()) + ' '
                + QByteArray::number(residentKilobytes()));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool StartReport::edit()
{
    QAbstractScrollArea *area = m_editor ? m_editor() : nullptr;
    if (!area)
        return false;
    QTextDocument *document = nullptr;
    if (auto *edit = qobject_cast<QTextEdit *>(area))
        document = edit->document();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(area))
        document = plain->document();
    if (!document)
        return false;
    area->setFocus();
    // At the top, then in the middle of the note, as a user types: keys, then a composition
    // committed, then one cancelled.
    typeAt(area, 0);
    // Taken after the first typing, so "the middle" counts the letters just added at the top.
    typeAt(area, document->characterCount() / 2);
    // The save falls due a moment after the last key; it is written before this answers.
    QElapsedTimer settling;
    settling.start();
    // Runs events for kSaveWaitMs, the editor's save delay plus 500 ms, so the save timer fires
    // and writes inside the wait.
    while (settling.elapsed() < kSaveWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return true;
}

void StartReport::typeAt(QAbstractScrollArea *area, int position)
{
    if (auto *edit = qobject_cast<QTextEdit *>(area)) {
        QTextCursor cursor(edit->document());
        cursor.setPosition(position);
        edit->setTextCursor(cursor);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(area)) {
        QTextCursor cursor(plain->document());
        cursor.setPosition(position);
        plain->setTextCursor(cursor);
    }
    // Key presses only, each carrying its letter as the event's text.
    for (const QChar ch : QStringLiteral("abc")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(area, &press);
    }
    // A preedit then its commit string, then a second preedit ended by an empty event, which
    // cancels it.
    QInputMethodEvent composing(QStringLiteral("にほん"), {});
    QApplication::sendEvent(area, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(area, &commit);
    QInputMethodEvent again(QStringLiteral("ご"), {});
    QApplication::sendEvent(area, &again);
    QInputMethodEvent cancel;
    QApplication::sendEvent(area, &cancel);
    // repaint paints at once, so the typed text's layout and drawing fall inside the measured
    // time.
    area->viewport()->repaint();
    QCoreApplication::processEvents();
}

void StartReport::walk()
{
    QElapsedTimer timer;
    timer.start();
    QAbstractScrollArea *area = m_editor ? m_editor() : nullptr;
    if (!area) {
        say("walked -1 0");
        return;
    }
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(0);
    // The scroll range grows while the layout learns the true heights: follow it.
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        area->viewport()->repaint();
        // User input is held back so real keys or clicks do not move the scroll while it is
        // measured.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    bar->setValue(0);
    // The elapsed time reported includes the typing and its save wait.
    edit();
    say("walked " + QByteArray::number(residentKilobytes()) + ' ' + QByteArray::number(timer.elapsed()));
}
