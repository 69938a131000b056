#include "editor/NoteLoad.h"

#include "cards/BlockMarkdownCache.h"
#include "foundation/BackgroundRunner.h"
#include "foundation/FreedMemory.h"
#include "foundation/Log.h"
#include "markdown/JournalStorage.h"
#include "model/NoteBreak.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>
#include <QTimerEvent>

#include <ctime>

#include <unistd.h>

namespace {

bool g_slicesHeld = false;
bool g_readingHeld = false;
bool g_aheadHeld = false;

// The load's steps with the time since the process started (narvelo.app.debug), for a
// timeline of the start: which thread does what when, and where the window's thread waits.
qint64 msSinceProcessStart()
{
    static const qint64 startMs = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return qint64(0);
        const QByteArray line = stat.readAll();
        // Field 22 (start time in clock ticks since boot) counts from after the command's ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(19).toLongLong() * 1000 / sysconf(_SC_CLK_TCK);
    }();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - startMs;
}

void step(const char *what, qint64 extra = -1)
{
    if (!lcApp().isDebugEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 monotonicMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    QDebug line = QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, lcApp().categoryName())
                      .debug()
                      .noquote();
    line << "[load]" << msSinceProcessStart() << "ms (monotonic" << monotonicMs << "ms)" << what;
    if (extra >= 0)
        line << extra;
}

} // namespace

void NoteLoad::setSlicesHeld(bool held)
{
    g_slicesHeld = held;
}

void NoteLoad::setReadingHeld(bool held)
{
    g_readingHeld = held;
}

void NoteLoad::setAheadHeld(bool held)
{
    g_aheadHeld = held;
}

qsizetype NoteLoad::headEnd(const QString &content)
{
    if (content.size() < kTopDownChars)
        return -1;
    static const QString marker = QStringLiteral("\n<!-- tear-line:");
    const qsizetype at = content.indexOf(marker, kHeadChars);
    // Past the middle the top-down load gains little over reading in one piece.
    if (at < 0 || at > content.size() / 2)
        return -1;
    return at;
}

NoteLoad::NoteLoad(const QString &content, qsizetype headEnd, const DocumentAdapter::BuildOptions &options,
                   Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_content(content)
    , m_headEnd(headEnd)
    , m_hooks(std::move(hooks))
    , m_build(options)
{
    // The whole note is read away from the window's thread while the first part is built.
    m_reading = std::make_shared<Reading>();
    m_reader = BackgroundRunner::create(QStringLiteral("note-load"));
    m_reader->start(
        [reading = m_reading, content] {
            step("reading: starts");
            reading->whole = JournalStorage::load(content);
            step("reading: paragraphs read", reading->whole.paragraphs.size());
            reading->parts =
                BlockMarkdownCache::prepareParts(reading->whole, BlockMarkdownCache::Form::journal, content);
            step("reading: parts written");
        },
        [this] {
            if (g_readingHeld)
                m_readingHeld.start(5, this);
            else
                wholeRead();
        });

    const QString head = content.left(headEnd);
    m_head = JournalStorage::load(head);
    m_knownEnd = headEnd;
    // The rest's first piece is read while the first part is built and shown.
    readAhead();
    // Its slices wait for the first part on screen (the whole reading's do not: a window
    // never drawn still gets the whole note).
    if (m_hooks.whenShown) {
        m_shown = false;
        m_hooks.whenShown([load = QPointer<NoteLoad>(this)] {
            if (load)
                load->shown();
        });
    }
    m_document = m_build.start(m_head);
    m_target = m_document.get();
    m_cache = new BlockMarkdownCache(*m_document, m_head, BlockMarkdownCache::Form::journal, head, m_document.get());
    connect(m_document.get(), &QTextDocument::contentsChange, this, [this] {
        if (!m_appending)
            m_touched = true;
    });
    step("window: first part built", m_head.paragraphs.size());
}

NoteLoad::~NoteLoad()
{
    if (m_ahead)
        m_ahead->dropped = true;
    if (m_aheadThread.joinable())
        m_aheadThread.join();
}

std::unique_ptr<QTextDocument> NoteLoad::takeDocument()
{
    return std::move(m_document);
}

void NoteLoad::awaitWhole()
{
    if (m_wholeTaken || m_complete)
        return;
    m_reader->wait();
    wholeRead();
}

void NoteLoad::finish()
{
    if (m_complete)
        return;
    awaitWhole();
    if (!m_complete)
        appendSlice(-1);
}

void NoteLoad::readAhead()
{
    if (m_ahead || m_aheadStopped || m_wholeTaken || m_complete || m_knownEnd >= m_content.size())
        return;
    static const QString marker = QStringLiteral("\n<!-- tear-line:");
    const qsizetype from = m_knownEnd;
    qsizetype to = m_content.indexOf(marker, from + m_aheadChars);
    if (to < 0)
        to = m_content.size();
    m_aheadChars *= 2;
    if (m_aheadThread.joinable())
        m_aheadThread.join();
    auto ahead = std::make_shared<Ahead>();
    ahead->end = to;
    try {
        m_aheadThread = std::thread([this, ahead, content = m_content, base = m_head, from, to] {
            step("ahead: piece starts", from);
            // The piece starts at its tear-line line, read after the note-break line above it
            // (which dates the lines below it, across tear-lines) and the line just above it
            // (a line of the note above makes the tear-line's note a new one). That line's
            // paragraph is the one known already.
            const qsizetype lineAbove = content.lastIndexOf(u'\n', from - 1) + 1;
            const qsizetype breakAt = content.lastIndexOf(QStringLiteral("\n<!-- note-break"), from - 1);
            const qsizetype breakEnd = breakAt < 0 ? -1 : content.indexOf(u'\n', breakAt + 1);
            const QStringView breakLine =
                breakAt < 0 ? QStringView() : QStringView(content).sliced(breakAt + 1, breakEnd - breakAt - 1);
            const QStringView below = QStringView(content).sliced(lineAbove, to - lineAbove);
            MdDoc piece;
            if (breakAt < 0)
                piece = JournalStorage::load(below.toString());
            else if (NoteBreak::isMarker(breakLine) && breakEnd < lineAbove)
                piece = JournalStorage::load(breakLine.toString() + u'\n' + below.toString());
            if (ahead->dropped || piece.paragraphs.size() < 2 || base.paragraphs.isEmpty()
                || piece.paragraphs.first().text() != base.paragraphs.last().text()) {
                QMetaObject::invokeMethod(this, &NoteLoad::aheadRead, Qt::QueuedConnection);
                return;
            }
            ahead->doc = base;
            ahead->doc.paragraphs.append(piece.paragraphs.sliced(1));
            ahead->text = content.left(to);
            ahead->parts = BlockMarkdownCache::prepareParts(ahead->doc, BlockMarkdownCache::Form::journal, ahead->text);
            step("ahead: piece read, paragraphs", ahead->doc.paragraphs.size());
            // The destructor waits for this thread before the object goes, and the call
            // goes with the object.
            QMetaObject::invokeMethod(this, &NoteLoad::aheadRead, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the rest waits for the whole reading, as it always may.
        m_aheadStopped = true;
        return;
    }
    m_ahead = std::move(ahead);
}

void NoteLoad::aheadRead()
{
    if (!m_ahead)
        return;
    if (g_aheadHeld && !m_wholeTaken && !m_complete) {
        m_aheadHeld.start(5, this);
        return;
    }
    m_aheadHeld.stop();
    const std::shared_ptr<Ahead> ahead = std::exchange(m_ahead, nullptr);
    if (m_wholeTaken || m_complete || !ahead->parts)
        return;
    // A line that opens a block only where lines below close it reads otherwise once the
    // note below it is read with it: no piece is taken on top of such a line, and the rest
    // waits for the whole reading.
    if (!m_target || !m_cache || ahead->parts->holdsOpeners()) {
        m_aheadStopped = true;
        return;
    }
    const qsizetype count = m_head.paragraphs.size();
    const qsizetype added = ahead->doc.paragraphs.size() - count;
    const qsizetype pending = m_cache->tailPending() + added;
    m_cache->expectTail(ahead->doc, count, ahead->text, std::move(ahead->parts));
    if (added <= 0 || m_cache->tailPending() != pending) {
        m_aheadStopped = true;
        return;
    }
    m_head = std::move(ahead->doc);
    m_whole = m_head;
    if (!m_aheadTaken)
        m_next = count;
    m_aheadTaken = true;
    m_knownEnd = ahead->end;
    step("window: piece taken");
    // The next piece is read while this one goes in: read several times faster than it goes
    // in, it is there before this one is all in.
    readAhead();
    if (m_shown)
        startSlices();
}

void NoteLoad::shown()
{
    if (m_shown)
        return;
    m_shown = true;
    step("window: shown");
    if (!m_complete && m_next < m_whole.paragraphs.size())
        startSlices();
}

void NoteLoad::startSlices()
{
    if (!m_slices.isActive())
        m_slices.start(0, this);
}

void NoteLoad::wholeRead()
{
    if (m_wholeTaken || m_complete)
        return;
    m_wholeTaken = true;
    step("window: reading taken");
    m_readingHeld.stop();
    m_aheadHeld.stop();
    if (m_ahead)
        m_ahead->dropped = true;
    m_ahead.reset();
    MdDoc whole = std::move(m_reading->whole);
    std::unique_ptr<BlockMarkdownCache::PreparedParts> parts = std::move(m_reading->parts);
    m_reading.reset();
    // What the document is built from so far: the first part, or the start read ahead.
    const qsizetype count = m_head.paragraphs.size();
    const bool agrees = m_target && m_cache && whole.paragraphs.size() > count
        && std::equal(m_head.paragraphs.cbegin(), m_head.paragraphs.cend(), whole.paragraphs.cbegin());
    m_head = MdDoc();
    if (!agrees) {
        // What is in (and the start read ahead still to go in) as it stands now, followed by
        // the rest of the note as stored.
        const QString markdown = m_cache ? m_cache->markdown() + m_content.mid(m_knownEnd) : m_content;
        m_whole = MdDoc();
        m_complete = true;
        if (m_hooks.rebuild)
            m_hooks.rebuild(markdown);
        return;
    }
    const qsizetype pending = m_cache->tailPending() + whole.paragraphs.size() - count;
    m_cache->expectTail(whole, count, m_content, std::move(parts));
    m_whole = std::move(whole);
    m_content = QString();
    if (!m_aheadTaken)
        m_next = count;
    Q_ASSERT(m_cache->tailPending() == pending);
    Q_UNUSED(pending);
    step("window: parts taken");
    startSlices();
}

void NoteLoad::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_readingHeld.timerId()) {
        if (!g_readingHeld || m_wholeTaken || m_complete) {
            m_readingHeld.stop();
            wholeRead();
        }
        return;
    }
    if (event->timerId() == m_aheadHeld.timerId()) {
        if (!g_aheadHeld || m_wholeTaken || m_complete) {
            m_aheadHeld.stop();
            aheadRead();
        }
        return;
    }
    if (event->timerId() != m_slices.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // An input method's composition lives in the layout of the block it is in: nothing
    // goes in until it ends.
    if (g_slicesHeld || (m_hooks.mayAppend && !m_hooks.mayAppend()))
        return;
    static const int sliceMs = [] {
        bool given = false;
        const int ms = qEnvironmentVariableIntValue("NARVELO_LOAD_SLICE_MS", &given);
        return given && ms > 0 ? ms : kSliceMs;
    }();
    appendSlice(sliceMs);
}

void NoteLoad::appendSlice(qint64 budgetMs)
{
    if (!m_target || !m_cache) {
        complete();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const qsizetype end = m_whole.paragraphs.size();
    // The whole slice is one edit block: the document says once that it grew, and the
    // layout, the view and the editor's watchers each react once a slice rather than once
    // every few dozen paragraphs.
    qsizetype reached = m_next;
    const auto change = [&] {
        m_appending = true;
        m_cache->setAppending(true);
        std::function<bool()> more;
        if (budgetMs >= 0)
            more = [&timer, budgetMs] { return timer.elapsed() < budgetMs; };
        reached = m_build.append(m_whole, m_next, end, more);
        m_cache->setAppending(false);
        m_appending = false;
    };
    if (m_next < end) {
        ++m_sliceCount;
        if (m_sliceCount == 1)
            step("window: first slice");
        if (m_hooks.asBuilderChange)
            m_hooks.asBuilderChange(change);
        else
            change();
        m_cache->tailAppended(int(reached - m_next));
        m_next = reached;
    }
    if (m_next < end)
        return;
    if (m_wholeTaken) {
        complete();
    } else {
        // The start read ahead is in: the rest waits for the whole reading.
        step("window: ahead in, waiting for the whole reading");
        m_slices.stop();
    }
}

void NoteLoad::complete()
{
    if (m_complete)
        return;
    m_complete = true;
    m_slices.stop();
    m_whole = MdDoc();
    step("window: last slice in, slices", m_sliceCount);
    // The whole note was read on a thread of its own, into memory the allocator keeps for
    // that thread once freed (some 60 MB at 10 MB): it goes back to the system now, off the
    // window's thread, as handing back that much takes 90-170 ms.
    FreedMemory::giveBack();
    m_build.finish(!m_touched);
    if (m_hooks.completed)
        m_hooks.completed(!m_touched);
    step("window: load completed");
}
