#include "editor/NotePieces.h"

#include "markdown/JournalStorage.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

namespace {

// A tear-line line's start, its line feed before it.
const QString &tearLineMarker()
{
    static const QString marker = u'\n' + QString(TearLine::kOpening);
    return marker;
}

} // namespace

bool NotePieces::readPiece(const QString &content, qsizetype from, qsizetype to, const MdParagraph &lastKnown,
                           QList<MdParagraph> &into)
{
    const qsizetype lineAbove = content.lastIndexOf(u'\n', from - 1) + 1;
    const QStringView below = QStringView(content).sliced(lineAbove, to - lineAbove);
    const qsizetype breakAt = content.lastIndexOf(QStringLiteral("\n<!-- note-break"), from - 1);
    MdDoc piece;
    if (breakAt < 0 && !content.startsWith(QStringLiteral("<!-- note-break"))) {
        piece = JournalStorage::load(below.toString());
    } else {
        const qsizetype lineStart = breakAt < 0 ? 0 : breakAt + 1;
        const qsizetype breakEnd = content.indexOf(u'\n', lineStart);
        const QStringView breakLine = QStringView(content).sliced(lineStart, breakEnd - lineStart);
        // A marker line right above the tear-line: the line above is no line of a note.
        if (!NoteBreak::isMarker(breakLine) || breakEnd >= lineAbove)
            return false;
        piece = JournalStorage::load(breakLine.toString() + u'\n' + below.toString());
    }
    if (piece.paragraphs.size() < 2 || piece.paragraphs.first().text() != lastKnown.text())
        return false;
    into.append(piece.paragraphs.sliced(1));
    return true;
}

void NotePieces::read(const QString &content, const MdDoc &head, qsizetype headEnd,
                      const std::function<void(Read &&)> &take, const std::atomic<bool> &dropped)
{
    const auto partsOf = [](const MdDoc &doc, const QString &text) {
        return BlockMarkdownCache::prepareParts(doc, BlockMarkdownCache::Form::journal, text);
    };
    MdDoc doc = head;
    qsizetype known = headEnd;
    qsizetype chars = kFirstChars;
    // The parts of the note read so far: each piece's are written after them.
    std::unique_ptr<BlockMarkdownCache::PreparedParts> parts = partsOf(head, content.left(headEnd));
    const bool piecesGoOn = !head.paragraphs.isEmpty() && !parts->holdsOpeners();
    while (piecesGoOn && known < content.size() && !dropped) {
        qsizetype to = content.indexOf(tearLineMarker(), known + chars);
        if (to < 0)
            to = content.size();
        chars *= 2;
        if (!readPiece(content, known, to, doc.paragraphs.constLast(), doc.paragraphs))
            break;
        known = to;
        Read read;
        read.whole = to == content.size();
        read.text = read.whole ? content : content.left(to);
        parts = BlockMarkdownCache::prepareParts(*parts, doc, BlockMarkdownCache::Form::journal, read.text);
        // The window's own copy: the next piece's are written after these.
        read.parts = read.whole ? std::move(parts) : std::make_unique<BlockMarkdownCache::PreparedParts>(*parts);
        read.doc = doc;
        read.end = to;
        // A line whose block may close further down reads otherwise with the note below it:
        // such a piece is not handed over, and the rest is read whole.
        if (!read.whole && read.parts->holdsOpeners())
            break;
        const bool whole = read.whole;
        if (dropped)
            return;
        take(std::move(read));
        if (whole)
            return;
    }
    if (dropped)
        return;
    Read read;
    read.doc = JournalStorage::load(content);
    if (dropped)
        return;
    read.parts = partsOf(read.doc, content);
    read.text = content;
    read.end = content.size();
    read.whole = true;
    read.inOnePiece = true;
    take(std::move(read));
}

MdDoc NotePieces::readAll(const QString &content, qsizetype headEnd)
{
    MdDoc last;
    const std::atomic<bool> never = false;
    read(content, JournalStorage::load(content.left(headEnd)), headEnd, [&last](Read &&read) { last = std::move(read.doc); },
         never);
    return last;
}
