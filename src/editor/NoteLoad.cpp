#include "editor/NoteLoad.h"

#include "cards/BlockMarkdownCache.h"
#include "editor/NoteDocumentLayout.h"
#include "foundation/BackgroundRunner.h"
#include "foundation/FreedMemory.h"
#include "markdown/JournalStorage.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimerEvent>

namespace {

bool g_slicesHeld = false;
bool g_readingHeld = false;

// The note's layout, told whether the document grows (see NoteDocumentLayout::setGrowing).
void setGrowing(QTextDocument *document, bool growing)
{
    if (auto *layout = document ? qobject_cast<NoteDocumentLayout *>(document->documentLayout()) : nullptr)
        layout->setGrowing(growing);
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
            reading->whole = JournalStorage::load(content);
            reading->parts =
                BlockMarkdownCache::prepareParts(reading->whole, BlockMarkdownCache::Form::journal, content);
        },
        [this] {
            if (g_readingHeld)
                m_readingHeld.start(5, this);
            else
                wholeRead();
        });

    const QString head = content.left(headEnd);
    m_head = JournalStorage::load(head);
    m_document = m_build.start(m_head);
    m_target = m_document.get();
    m_cache = new BlockMarkdownCache(*m_document, m_head, BlockMarkdownCache::Form::journal, head, m_document.get());
    connect(m_document.get(), &QTextDocument::contentsChange, this, [this] {
        if (!m_appending)
            m_touched = true;
    });
}

NoteLoad::~NoteLoad() = default;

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

void NoteLoad::wholeRead()
{
    if (m_wholeTaken || m_complete)
        return;
    m_wholeTaken = true;
    m_readingHeld.stop();
    m_whole = std::move(m_reading->whole);
    std::unique_ptr<BlockMarkdownCache::PreparedParts> parts = std::move(m_reading->parts);
    m_reading.reset();
    const qsizetype count = m_head.paragraphs.size();
    const bool agrees = m_target && m_cache && m_whole.paragraphs.size() > count
        && std::equal(m_head.paragraphs.cbegin(), m_head.paragraphs.cend(), m_whole.paragraphs.cbegin());
    m_head = MdDoc();
    if (!agrees) {
        // The first part as it stands now, followed by the rest of the note as stored.
        const QString markdown = m_cache ? m_cache->markdown() + m_content.mid(m_headEnd) : m_content;
        m_whole = MdDoc();
        m_complete = true;
        setGrowing(m_target, false);
        if (m_hooks.rebuild)
            m_hooks.rebuild(markdown);
        return;
    }
    m_cache->expectTail(m_whole, count, m_content, std::move(parts));
    m_content = QString();
    m_next = count;
    m_slices.start(0, this);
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
        // From the first slice on; the first part alone was laid out as any short note.
        setGrowing(m_target, true);
        if (m_hooks.asBuilderChange)
            m_hooks.asBuilderChange(change);
        else
            change();
        m_cache->tailAppended(int(reached - m_next));
        m_next = reached;
    }
    if (m_next >= end)
        complete();
}

void NoteLoad::complete()
{
    if (m_complete)
        return;
    m_complete = true;
    m_slices.stop();
    m_whole = MdDoc();
    // The whole note was read on a thread of its own, into memory the allocator keeps for
    // that thread once freed (some 60 MB at 10 MB): it goes back to the system now, off the
    // window's thread, as handing back that much takes 90-170 ms.
    FreedMemory::giveBack();
    m_build.finish(!m_touched);
    setGrowing(m_target, false);
    if (m_hooks.completed)
        m_hooks.completed(!m_touched);
}
