#pragma once

#include "cards/BlockMarkdownCache.h"
#include "markdown/MdDoc.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Reads a long note below its first part a piece at a time, so that each piece can go into
// the document while the next is read. A piece starts at a tear-line line and is read alone,
// after the note-break line above it (which dates the lines below it, across tear-lines) and
// the line just above it (a line of the note above makes the tear-line's note a new one).
// Read so, a piece reads as it does within the whole note unless a block opened above the
// cut closes below it: a line that opens a block only where lines below close it (a fence,
// "<details>", a schedule opening). A piece whose reading so far holds such a line is not
// handed over: the note is read whole instead, and whoever takes that reading compares it
// with what went in (the first part may hold such a line).
class NotePieces
{
public:
    struct Read
    {
        // The note's paragraphs from its start to `end` (the "\n" before a tear-line line, or
        // the note's end), with the Markdown cache's parts of them.
        MdDoc doc;
        std::unique_ptr<BlockMarkdownCache::PreparedParts> parts;
        QString text; // the note up to `end`
        qsizetype end = 0;
        // Up to the note's end; `inOnePiece`: read whole, after pieces could not go on.
        bool whole = false;
        bool inOnePiece = false;
    };

    // The first piece is at least this long; each next one twice as long as the one before.
    static constexpr qsizetype kFirstChars = 256 * 1024;

    // Reads `content` below `head` (its paragraphs up to `headEnd`) on the calling thread,
    // handing each reading to `take` (the note so far; the last one whole). Stops early when
    // `dropped` becomes true.
    static void read(const QString &content, const MdDoc &head, qsizetype headEnd,
                     const std::function<void(Read &&)> &take, const std::atomic<bool> &dropped);

    // The whole note as read: the paragraphs of the last reading `read` hands over.
    static MdDoc readAll(const QString &content, qsizetype headEnd);

private:
    // Paragraphs of content [from, to) read alone as described above, or none when the line
    // above does not read as `lastKnown`.
    static bool readPiece(const QString &content, qsizetype from, qsizetype to, const MdParagraph &lastKnown,
                          QList<MdParagraph> &into);
};
