#pragma once

#include "cards/BlockMarkdownCache.h"
#include "cards/DocumentAdapter.h"
#include "editor/NotePieces.h"
#include "markdown/MdDoc.h"

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class BackgroundRunner;
class QTextDocument;

// The first load of a long note, top-down. A journal is newest first, so the first screen
// needs only the beginning of the text: that part is read and built at once, and the window
// shows it. Meanwhile the rest is read on a thread of its own, which also writes the
// Markdown cache's parts of the note read so far (the window's thread then only puts the first
// part's in front of them, or nothing when that is unchanged); what the first part did not
// hold then goes in
// at the document's end, a slice at a time between the window's other events, so typing and
// scrolling what is there go on as usual. An edit never moves what is
// still to come: it all goes in after the last block.
//
// Nothing waits for the rest but what needs the whole document (a search, a jump to a note,
// an outside change): finish() puts it all in first. A save needs only the whole note read
// (awaitWhole()): from then on the document's Markdown cache holds the parts still to go in,
// so a save writes the typed change into the whole note.
//
// The reading thread reads the note below the first part a piece at a time (NotePieces), and
// each piece goes in while the next is read, from the moment the first part is on screen:
// the window does not wait for the whole note to be read. Where pieces cannot be read alone
// (a block that may close below a cut), the rest is read whole instead.
//
// The first part ends before a tear-line line, where reading starts afresh; should the whole
// reading still disagree with what went in (a block the cut split), the document is built
// again from the whole note with what was typed (rebuild).
class NoteLoad : public QObject
{
    Q_OBJECT
public:
    // Notes shorter than this are read and built in one piece.
    static constexpr qsizetype kTopDownChars = 256 * 1024;
    // The first part is at least this long: more than a tall window shows.
    static constexpr qsizetype kHeadChars = 16 * 1024;
    // The longest a slice of the rest runs before the window's events come again. A profiler
    // that slows the program down many times over may set NARVELO_LOAD_SLICE_MS to as many
    // times this, so that a slice holds as many paragraphs as it does at full speed.
    static constexpr int kSliceMs = 4;

    // Where the first part of `content` ends (the "\n" before a tear-line line), or -1 when
    // the note is read in one piece.
    static qsizetype headEnd(const QString &content);

    struct Hooks
    {
        // Runs `change` as a change of the builder's, which is no edit of the user's.
        std::function<void(const std::function<void()> &change)> asBuilderChange;
        // Whether a slice may go in now (not while an input method composes). Once it said
        // no, the slices wait, without running, for mayAppendAgain().
        std::function<bool()> mayAppend;
        // The first part read alone disagrees with the whole reading: the document is to be
        // built again from `markdown`, the whole note with what was typed meanwhile.
        std::function<void(const QString &markdown)> rebuild;
        // Calls `shown` once the first part is on screen; until then the pieces wait (not the
        // whole note read in one piece). Without it they go in as they come.
        std::function<void(std::function<void()> shown)> whenShown;
        // Everything is in; `untouched`: nothing but the load changed the document.
        std::function<void(bool untouched)> completed;
    };

    // Builds the document of the first part of `content` (which ends at `headEnd`) and starts
    // reading the whole note.
    NoteLoad(const QString &content, qsizetype headEnd, const DocumentAdapter::BuildOptions &options, Hooks hooks,
             QObject *parent = nullptr);
    ~NoteLoad() override;

    // The document, once; the Markdown cache is made with it (see BlockMarkdownCache).
    std::unique_ptr<QTextDocument> takeDocument();

    // Waits for the whole reading and hands it to the cache, so that the document's Markdown
    // is the whole note.
    void awaitWhole();
    // Everything in, now.
    void finish();
    bool isComplete() const { return m_complete; }
    // What kept mayAppend from saying yes is over (the input method's composition ended):
    // the slices that waited for it go on.
    void mayAppendAgain();
    // While held, no slice of the rest goes in (finish() still puts it all in): a test acts
    // while a load is under way, however fast the machine.
    static void setSlicesHeld(bool held);
    // While held, the reading's last piece (or the note read in one piece) is not taken when
    // it arrives, only when something waits for it (awaitWhole, finish) or the hold ends: a
    // test types before it arrives.
    static void setReadingHeld(bool held);
    // While held, no piece but the last is taken when it arrives; a test acts before any
    // piece went in.
    static void setPiecesHeld(bool held);

    // Paragraphs still to go in (for the tests and the benchmark).
    qsizetype pendingParagraphs() const { return m_whole.paragraphs.size() - m_next; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void readingArrived();
    void take(NotePieces::Read read);
    void rebuild();
    void startSlices();
    void shown();
    void appendSlice(qint64 budgetMs);
    void complete();

    QString m_content;
    qsizetype m_headEnd = 0;
    Hooks m_hooks;
    DocumentAdapter::GrowingBuild m_build;
    std::unique_ptr<QTextDocument> m_document;
    QPointer<QTextDocument> m_target;
    QPointer<BlockMarkdownCache> m_cache;
    // The paragraphs the document is built from so far: the first part's, then those of the
    // last piece taken (the note from its start).
    MdDoc m_head;
    MdDoc m_whole;
    // What the reading thread hands over: the note read so far, the latest reading only
    // (each holds the ones before), with the Markdown cache's parts of it written there.
    struct Reading
    {
        std::mutex mutex;
        std::optional<NotePieces::Read> latest;
        std::atomic<bool> dropped = false;
    };
    std::shared_ptr<Reading> m_reading;
    std::unique_ptr<BackgroundRunner> m_reader;
    // Where the text the document is built from so far ends (the "\n" before a tear-line).
    qsizetype m_knownEnd = 0;
    int m_piecesTaken = 0;
    bool m_shown = true;
    qsizetype m_next = 0;
    qsizetype m_sliceCount = 0;
    bool m_wholeTaken = false;
    bool m_complete = false;
    bool m_appending = false;
    bool m_touched = false;
    // The slices stopped because mayAppend said no, and wait for mayAppendAgain().
    bool m_waitsToAppend = false;
    QBasicTimer m_slices;
    // Asks again every few ms whether a held reading may be taken.
    QBasicTimer m_readingHeld;
    QBasicTimer m_piecesHeld;
};
