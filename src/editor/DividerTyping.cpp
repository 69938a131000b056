/*
 * Walks the blocks an edit touched and rewrites each divider or note-break line whose text is not
 * its glyphs alone. Text before the first dash moves to a plain line above, and the rest, stripped
 * of dashes, moves to a plain line below. The glyphs are then written back. Each rewrite joins the
 * user's edit block, and the caret and moved range carry from block to block into one Result.
 */
#include "editor/DividerTyping.h"

#include "markdown/AttributeKeys.h"
#include "markdown/BlockKind.h"
#include "theme/NoteStyle.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace DividerTyping {

namespace {

constexpr QChar kDash(0x2014);

bool isDashLine(const QTextBlock &block)
{
    // Judged by the block's stored kind, not its text, so a line whose dashes were all removed
    // still counts here.
    const std::optional<BlockKind> kind =
        blockKindFromVariant(block.blockFormat().property(NoteKeys::blockKind.property));
    return kind == BlockKind::divider || kind == BlockKind::noteBreak;
}

bool isBlank(const QString &text)
{
    // all_of over an empty string is true, so empty counts as blank.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

// A plain line's block format, dated as the divider it comes from.
QTextBlockFormat plainBlock(const NoteStyle &style, const QTextBlockFormat &from)
{
    QTextBlockFormat format = style.baseBlock();
    // Only the date, section id and keys-above properties are carried over, so the plain line
    // keeps the divider's dating without its kind.
    for (const int property :
         {NoteKeys::noteDate.property, NoteKeys::noteSectionId.property, NoteKeys::keysAbove.property}) {
        if (from.hasProperty(property))
            format.setProperty(property, from.property(property));
    }
    return format;
}

} // namespace

std::optional<Result> putRight(QTextDocument &document, TextRange edited, int caret, const NoteStyle &style)
{
    const QString glyphs = NoteStyle::dividerGlyphs();
    std::optional<Result> result;
    QTextBlock block = document.findBlock(int(std::max<qsizetype>(edited.start, 0)));
    // For a position past the end findBlock answers an invalid block numbered -1, and the walk
    // then runs to the last block.
    int lastNumber = document.findBlock(int(std::max<qsizetype>(edited.end(), 0))).blockNumber();
    if (lastNumber < 0)
        lastNumber = document.blockCount() - 1;
    for (; block.isValid() && block.blockNumber() <= lastNumber; block = block.next()) {
        const QString text = block.text();
        if (!isDashLine(block) || text == glyphs)
            continue;
        const qsizetype firstDash = text.indexOf(kDash);
        const bool noDashes = firstDash < 0;
        QString before = noDashes ? QString() : text.left(firstDash);
        // Example: "ab——x—" with firstDash 2 gives before "ab" and after "——x—", which loses its
        // dashes to become "x".
        QString after = noDashes ? QString() : text.mid(firstDash);
        after.remove(kDash);
        if (isBlank(before))
            before.clear();
        if (isBlank(after))
            after.clear();
        // Some dashes taken away and nothing typed: the divider is being deleted.
        const bool cleared = !noDashes && before.isEmpty() && after.isEmpty() && text.count(kDash) < glyphs.size();

        const int start = block.position();
        const int oldEnd = start + int(text.size());
        const bool caretInside = caret >= start && caret <= oldEnd;
        const QTextBlockFormat dividerFormat = block.blockFormat();
        const QTextCharFormat dividerChar = block.charFormat();
        QTextCharFormat dashFormat = style.dividerText();
        if (!noDashes) {
            QTextCursor at(&document);
            // A cursor's charFormat is that of the character before it, so one past the first dash
            // reads that dash's look for the rewritten glyphs.
            at.setPosition(start + int(firstDash) + 1);
            dashFormat = at.charFormat();
        }
        const QTextBlockFormat plain = plainBlock(style, dividerFormat);
        const QTextCharFormat plainText = style.baseText();

        QTextCursor cursor(&document);
        // Joining the previous edit block makes the rewrite part of the user's step, so one undo
        // takes back both.
        cursor.joinPreviousEditBlock();
        cursor.setPosition(start);
        cursor.setPosition(oldEnd, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        TextRange moved{start, 0};
        int caretAfter = caret;
        int added = 0; // blocks added
        if (noDashes || cleared) {
            // No divider any more: the text left is a plain line (an empty one when cleared).
            const QString kept = noDashes ? text : QString();
            cursor.setBlockFormat(plain);
            cursor.setBlockCharFormat(plainText);
            cursor.insertText(kept, plainText);
            moved = {start, kept.size()};
            if (caretInside)
                caretAfter = start + std::min<int>(caret - start, int(kept.size()));
        } else {
            if (!before.isEmpty()) {
                cursor.setBlockFormat(plain);
                cursor.setBlockCharFormat(plainText);
                cursor.insertText(before, plainText);
                cursor.insertBlock(dividerFormat, dividerChar);
                ++added;
                moved = {start, before.size()};
                caretAfter = int(start + before.size());
            } else {
                cursor.setBlockFormat(dividerFormat);
                cursor.setBlockCharFormat(dividerChar);
            }
            cursor.insertText(glyphs, dashFormat);
            if (!after.isEmpty()) {
                cursor.insertBlock(plain, plainText);
                ++added;
                const int afterStart = cursor.position();
                cursor.insertText(after, plainText);
                moved = before.isEmpty() ? TextRange{afterStart, after.size()}
                                         : TextRange{start, cursor.position() - start};
                caretAfter = cursor.position();
            }
            if (!caretInside)
                caretAfter = caret;
        }
        cursor.endEditBlock();
        const int shift = cursor.position() - oldEnd;
        // A caret past the old line moves by the change in length, and shift counts the new
        // blocks' separators too.
        if (!caretInside && caret > oldEnd)
            caretAfter = caret + shift;
        if (result) {
            const qsizetype from = std::min(result->moved.start, moved.start);
            moved = {from, std::max(result->moved.end(), moved.end()) - from};
        }
        result = Result{caretAfter, moved};
        caret = caretAfter;
        lastNumber += added;
        // The walk resumes at the block holding the cursor, the last one written, and the loop's
        // next() moves past it.
        block = document.findBlock(cursor.position());
    }
    return result;
}

} // namespace DividerTyping
