// A long note below its first part is read a piece at a time, each piece alone from a
// tear-line line on; every reading handed over is the start of the note as the whole note
// reads, or the rest is read whole.

#include "SampleJournal.h"

#include "cards/BlockMarkdownCache.h"
#include "editor/NoteLoad.h"
#include "editor/NotePieces.h"
#include "markdown/JournalStorage.h"

#include <gtest/gtest.h>

namespace {

struct Readings
{
    QList<MdDoc> docs;
    bool inOnePiece = false;
    bool whole = false;
};

Readings readInPieces(const QString &content)
{
    Readings out;
    const qsizetype headEnd = NoteLoad::headEnd(content);
    EXPECT_GT(headEnd, 0);
    const std::atomic<bool> never = false;
    NotePieces::read(
        content, JournalStorage::load(content.left(headEnd)), headEnd,
        [&out, &content](NotePieces::Read &&read) {
            // The cache's parts as written in one go from the note read so far.
            EXPECT_TRUE(read.parts->sameAs(
                *BlockMarkdownCache::prepareParts(read.doc, BlockMarkdownCache::Form::journal, read.text)));
            EXPECT_TRUE(read.text == content.left(read.end));
            out.docs.append(read.doc);
            out.inOnePiece = read.inOnePiece;
            out.whole = read.whole;
        },
        never);
    return out;
}

// `content` with `lines` put in on a line of their own before the first tear-line past `at`.
QString withLinesBeforeATearLine(QString content, qsizetype at, const QString &lines)
{
    const qsizetype tearLine = content.indexOf(QStringLiteral("\n<!-- tear-line:"), at);
    EXPECT_GT(tearLine, 0);
    content.insert(tearLine, u'\n' + lines);
    return content;
}

} // namespace

TEST(NotePieces, eachReadingIsTheStartOfTheWholeReadingOrTheRestIsReadWhole)
{
    const QString generated = SampleJournal::Generator(51).generate(900 * 1024);
    const QString saved = JournalStorage::save(JournalStorage::load(generated));
    const QString other = SampleJournal::Generator(7).generate(700 * 1024);
    struct Case
    {
        const char *name;
        QString content;
        // Whether pieces reach the note's end (no block crosses a cut).
        bool inPieces;
    };
    const QList<Case> cases = {
        {"generated journal", generated, true},
        {"the same in saved form", saved, true},
        {"another journal", other, true},
        // A fence and a toggle opened in the first piece and closed below its end.
        {"fence across a cut", withLinesBeforeATearLine(saved, 100 * 1024, QStringLiteral("```")), false},
        {"toggle across a cut", withLinesBeforeATearLine(saved, 100 * 1024, QStringLiteral("<details>")), false},
        // A note-break line right above a tear-line: no line of a note above it.
        {"note-break right above a tear-line",
         withLinesBeforeATearLine(saved, 280 * 1024, QStringLiteral("<!-- note-break -->")), true},
        {"dated note-break right above a tear-line",
         withLinesBeforeATearLine(saved, 280 * 1024,
                                  QStringLiteral("<!-- note-break:2025-01-05T10:00:00Z id:Zz9Yy8Xx -->")),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MdDoc whole = JournalStorage::load(c.content);
        const Readings readings = readInPieces(c.content);
        ASSERT_FALSE(readings.docs.isEmpty());
        EXPECT_TRUE(readings.whole);
        EXPECT_TRUE(readings.docs.last() == whole);
        if (c.inPieces) {
            EXPECT_FALSE(readings.inOnePiece);
            EXPECT_GE(readings.docs.size(), 2);
        } else {
            EXPECT_TRUE(readings.inOnePiece);
        }
        // Every piece handed over is the start of the note as read whole: the window puts it
        // in before the rest is read.
        for (qsizetype i = 0; i < readings.docs.size(); ++i) {
            SCOPED_TRACE(i);
            const QList<MdParagraph> &piece = readings.docs.at(i).paragraphs;
            ASSERT_LE(piece.size(), whole.paragraphs.size());
            qsizetype k = 0;
            while (k < piece.size() && piece.at(k) == whole.paragraphs.at(k))
                ++k;
            EXPECT_EQ(k, piece.size()) << piece.at(std::min(k, piece.size() - 1)).text().toStdString();
        }
    }
}

// The last piece hands over the cache's parts of the whole note as the reading wrote them:
// the window takes their text as its save's buffer and writes into it in place, which a
// second holder of it would turn into a copy of the whole note on the window's thread.
TEST(NotePieces, theLastPieceHandsOverItsPartsAsTheOnlyHolderOfTheirText)
{
    const QString content =
        JournalStorage::save(JournalStorage::load(SampleJournal::Generator(51).generate(900 * 1024)));
    const qsizetype headEnd = NoteLoad::headEnd(content);
    ASSERT_GT(headEnd, 0);
    const std::atomic<bool> never = false;
    int pieces = 0;
    bool lastSeen = false;
    NotePieces::read(
        content, JournalStorage::load(content.left(headEnd)), headEnd,
        [&](NotePieces::Read &&read) {
            ++pieces;
            if (!read.whole)
                return;
            lastSeen = true;
            EXPECT_FALSE(read.inOnePiece);
            ASSERT_TRUE(read.parts);
            EXPECT_TRUE(read.parts->textIsOwn());
        },
        never);
    EXPECT_TRUE(lastSeen);
    EXPECT_GE(pieces, 2);
}
