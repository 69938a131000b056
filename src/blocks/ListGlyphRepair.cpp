/*
 * Finds list items whose drawn glyph prefix was partly or wholly deleted and turns them into plain
 * lines. A block is a list item by its block-kind property. Its glyph is the text of every
 * fragment carrying the glyph property, joined in order. When that text is not exactly one whole
 * prefix, repair deletes every glyph fragment and gives the line the plain look, keeping the
 * journal keys of its block format.
 */
#include "blocks/ListGlyphRepair.h"

#include "blocks/JournalKeys.h"
#include "markdown/AttributeKeys.h"
#include "markdown/BlockKind.h"
#include "markdown/MdDoc.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace ListGlyphRepair {

namespace {

bool isListKind(const QTextBlock &block)
{
    const QVariant kind = block.blockFormat().property(NoteKeys::blockKind.property);
    if (!kind.isValid())
        return false;
    // The check relies on the list kinds lying between bullet and checkboxChecked in BlockKind.
    const int value = kind.toInt();
    return value >= int(BlockKind::bullet) && value <= int(BlockKind::checkboxChecked);
}

// The glyph-marked stretches of the block, as (position, length) pairs.
QList<TextRange> glyphStretches(const QTextBlock &block)
{
    QList<TextRange> out;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.charFormat().boolProperty(NoteKeys::glyph.property))
            out.append({fragment.position(), fragment.length()});
    }
    return out;
}

// Whether the glyph-marked text is one whole prefix: a bullet or box mark and a tab, or
// digits, "." and a tab.
bool isWholeGlyph(QStringView text)
{
    // Example: "☐\t" is whole; a lone "☐" falls through to the digit check, finds no digits and is
    // broken.
    if (text.size() == 2 && text.at(1) == u'\t')
        return text.at(0) == u'\u2022' || text.at(0) == u'\u2610' || text.at(0) == u'\u2611';
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits).isDigit())
        ++digits;
    // Example: "12.\t" has 2 digits and size 4, so it is whole; "12." is not. Empty text is never
    // whole, so an item with no glyph left is broken.
    return digits > 0 && text.size() == digits + 2 && text.at(digits) == u'.' && text.at(digits + 1) == u'\t';
}

} // namespace

bool isBroken(const QTextBlock &block)
{
    if (!block.isValid() || !isListKind(block))
        return false;
    const QString text = block.text();
    QString glyph;
    for (const TextRange &stretch : glyphStretches(block))
        glyph += QStringView(text).mid(stretch.start - block.position(), stretch.length);
    return !isWholeGlyph(glyph);
}

bool repair(QTextBlock block, const BlockLook &plain)
{
    if (!isBroken(block))
        return false;
    QTextCursor cursor(block);
    // Joining the previous edit block makes the repair undo together with the edit before it.
    cursor.joinPreviousEditBlock();
    // Back to front, so the earlier positions stay.
    const QList<TextRange> stretches = glyphStretches(block);
    for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) {
        cursor.setPosition(int(it->start));
        cursor.setPosition(int(it->end()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.setPosition(block.position());
    // The plain block format takes the date, section and keys-above properties of the old format.
    cursor.setBlockFormat(JournalKeys::carriedOver(plain.block, block.blockFormat()));
    cursor.setBlockCharFormat(plain.text);
    cursor.endEditBlock();
    return true;
}

} // namespace ListGlyphRepair
