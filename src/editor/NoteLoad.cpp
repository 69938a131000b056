#include "editor/NoteLoad.h"

#include "cards/BlockMarkdownCache.h"
#include "editor/NoteDocumentLayout.h"
#include "foundation/BackgroundRunner.h"
#include "foundation/FreedMemory.h"
#include "markdown/JournalStorage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTextDocument>
#include <QTimerEvent>

#include <ctime>

#include <unistd.h>

namespace {

bool g_slicesHeld = false;
bool g_readingHeld = false;
bool g_piecesHeld = false;

// The load's steps with the time since the process started, for a timeline of the start
// (which thread does what when, and where the window's thread waits):
// QT_LOGGING_RULES="narvelo.load.debug=true".
Q_LOGGING_CATEGORY(lcLoad, "narvelo.load", QtInfoMsg)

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
    if (!lcLoad().isDebugEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 monotonicMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    QDebug line = QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, lcLoad().categoryName())
                      .debug()
                      .noquote();
    line << "[load]" << msSinceProcessStart() << "ms (monotonic" << monotonicMs << "ms)" << what;
    if (extra >= 0)
        line << extra;
}

// The note's layout, told whether the document grows (see NoteDocumentLayout::setGrowing).
void setGrowing(QTextDocument *document, bool growing)
{
    if (auto *layout = document ? qobject_cast<NoteDocumentLayout *>(document->documentLayout()) : nullptr)
        layout->setGrowing(growing);
}

// Drops `doc` on a short thread of its own: the paragraphs of a long note as read, with their
// cards, are hundreds of thousands of small blocks, and freeing them took some 90 M
// instructions of the window's thread at 10 MB. With `thenGiveBack` the allocator's free
// pages go back to the system after them (FreedMemory::giveBack).
void dropElsewhere(MdDoc &doc, bool thenGiveBack = false)
{
    if (doc.paragraphs.isEmpty() && !thenGiveBack)
        return;
    FreedMemory::releaseElsewhere([spent = std::exchange(doc, MdDoc())]() mutable { spent = MdDoc(); }, thenGiveBack);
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

void NoteLoad::setPiecesHeld(bool held)
{
    g_piecesHeld = held;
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
    const QString head = content.left(headEnd);
    m_head = JournalStorage::load(head);
    m_knownEnd = headEnd;

    // The rest is read away from the window's thread, a piece at a time, while the first
    // part is built and shown.
    m_reading = std::make_shared<Reading>();
    m_reader = BackgroundRunner::create(QStringLiteral("note-load"));
    m_reader->start(
        [this, reading = m_reading, content, first = m_head, headEnd] {
            step("reading: starts");
            NotePieces::read(
                content, first, headEnd,
                [this, &reading](NotePieces::Read &&read) {
                    step(read.whole ? "reading: whole, paragraphs" : "reading: piece, paragraphs",
                         read.doc.paragraphs.size());
                    {
                        const std::lock_guard lock(reading->mutex);
                        reading->latest = std::move(read);
                    }
                    // The runner waits for this work before the object goes, and the call
                    // goes with the object.
                    if (!reading->dropped)
                        QMetaObject::invokeMethod(this, &NoteLoad::readingArrived, Qt::QueuedConnection);
                },
                reading->dropped);
        },
        [this] {
            readingArrived();
        });

    // The pieces' slices wait for the first part on screen (the note read in one piece does
    // not: a window never drawn still gets the whole note).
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
    m_reading->dropped = true;
    // Waits for the reading thread while this object still takes its calls.
    m_reader.reset();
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
    std::optional<NotePieces::Read> read;
    {
        const std::lock_guard lock(m_reading->mutex);
        read = std::exchange(m_reading->latest, std::nullopt);
    }
    if (read)
        take(std::move(*read));
}

void NoteLoad::finish()
{
    if (m_complete)
        return;
    awaitWhole();
    if (!m_complete)
        appendSlice(-1);
}

void NoteLoad::readingArrived()
{
    if (m_wholeTaken || m_complete)
        return;
    std::optional<NotePieces::Read> read;
    {
        const std::lock_guard lock(m_reading->mutex);
        if (!m_reading->latest)
            return;
        const bool whole = m_reading->latest->whole;
        // Held for a test: asked again in a few ms, or taken by whatever waits for it.
        if ((whole && g_readingHeld) || (!whole && g_piecesHeld)) {
            if (whole)
                m_readingHeld.start(5, this);
            else
                m_piecesHeld.start(5, this);
            return;
        }
        read = std::exchange(m_reading->latest, std::nullopt);
    }
    take(std::move(*read));
}

void NoteLoad::take(NotePieces::Read read)
{
    if (m_wholeTaken || m_complete)
        return;
    if (read.whole) {
        m_wholeTaken = true;
        m_readingHeld.stop();
        m_piecesHeld.stop();
    }
    step(read.whole ? "window: whole taken" : "window: piece taken");
    // What the document is built from so far: the first part, or the pieces taken.
    const qsizetype count = m_head.paragraphs.size();
    const bool agrees = m_target && m_cache && read.doc.paragraphs.size() > count
        && (!read.inOnePiece
            || std::equal(m_head.paragraphs.cbegin(), m_head.paragraphs.cend(), read.doc.paragraphs.cbegin()));
    if (!agrees) {
        // The note read in one piece reads otherwise.
        rebuild();
        return;
    }
    const qsizetype pending = m_cache->tailPending() + read.doc.paragraphs.size() - count;
    m_cache->expectTail(read.doc, count, read.whole ? m_content : read.text, std::move(read.parts));
    if (m_cache->tailPending() != pending) {
        // The cache did not take the reading (it holds what went in and the pieces still to
        // go in, as before): the document is built again rather than grown past the cache.
        Q_ASSERT(false);
        rebuild();
        return;
    }
    if (m_piecesTaken == 0)
        m_next = count;
    m_knownEnd = read.end;
    // The reading taken before (m_head and m_whole hold the same paragraphs) is the
    // reading thread's copy: it goes elsewhere.
    m_head = MdDoc();
    dropElsewhere(m_whole);
    if (read.whole) {
        m_whole = std::move(read.doc);
        m_content = QString();
    } else {
        ++m_piecesTaken;
        m_head = std::move(read.doc);
        m_whole = m_head;
    }
    if (m_shown || read.inOnePiece)
        startSlices();
}

void NoteLoad::rebuild()
{
    // What is in (and the pieces still to go in) as it stands now, followed by the rest of
    // the note as stored.
    const QString markdown = m_cache ? m_cache->markdown() + m_content.mid(m_knownEnd) : m_content;
    m_head = MdDoc();
    m_whole = MdDoc();
    m_complete = true;
    setGrowing(m_target, false);
    if (m_hooks.rebuild)
        m_hooks.rebuild(markdown);
}

void NoteLoad::startSlices()
{
    if (!m_slices.isActive())
        m_slices.start(0, this);
}

void NoteLoad::mayAppendAgain()
{
    if (std::exchange(m_waitsToAppend, false) && !m_complete)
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

void NoteLoad::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_readingHeld.timerId() || event->timerId() == m_piecesHeld.timerId()) {
        const bool heldStill = event->timerId() == m_readingHeld.timerId() ? g_readingHeld : g_piecesHeld;
        if (!heldStill || m_wholeTaken || m_complete) {
            m_readingHeld.stop();
            m_piecesHeld.stop();
            readingArrived();
        }
        return;
    }
    if (event->timerId() != m_slices.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    if (g_slicesHeld)
        return;
    // An input method's composition lives in the layout of the block it is in: nothing
    // goes in until it ends, and the timer stops meanwhile rather than firing for nothing
    // (a processor kept busy for as long as the composition lasts).
    if (m_hooks.mayAppend && !m_hooks.mayAppend()) {
        m_slices.stop();
        m_waitsToAppend = true;
        return;
    }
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
        // From the first slice on; the first part alone was laid out as any short note.
        setGrowing(m_target, true);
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
        // The pieces taken are in: the rest waits for the next.
        step("window: pieces in, waiting for the next");
        m_slices.stop();
    }
}

void NoteLoad::complete()
{
    if (m_complete)
        return;
    m_complete = true;
    m_slices.stop();
    step("window: last slice in, slices", m_sliceCount);
    // The whole note was read on a thread of its own, into memory the allocator keeps for
    // that thread once freed (some 60 MB at 10 MB): its paragraphs are freed and the memory
    // goes back to the system now, off the window's thread, as handing back that much takes
    // 90-170 ms.
    dropElsewhere(m_whole, true);
    m_build.finish(!m_touched);
    setGrowing(m_target, false);
    if (m_hooks.completed)
        m_hooks.completed(!m_touched);
    step("window: load completed");
}
