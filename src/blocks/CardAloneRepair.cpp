#include "blocks/CardAloneRepair.h"

#include "blocks/JournalKeys.h"
#include "cards/CardFormat.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace CardAloneRepair {

namespace {

// The first card of `block` and its position; none when it holds none.
std::pair<BlockCardPtr, int> firstCard(const QTextBlock &block)
{
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (BlockCardPtr card = CardFormat::cardOf(fragment.charFormat()))
            return {card, fragment.position()};
    }
    return {nullptr, -1};
}

} // namespace

bool repair(QTextDocument &document, int position, const Looks &looks)
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid() || block.length() <= 2)
        return false;
    const auto [card, at] = firstCard(block);
    if (!card)
        return false;
    const int end = block.position() + block.length() - 1;
    const QTextBlockFormat joined = block.blockFormat();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // Text after the card: a line of its own below, in the text look.
    if (at + 1 < end) {
        cursor.setPosition(at + 1);
        cursor.insertBlock(JournalKeys::carriedOver(looks.textBlock, joined), looks.text);
    }
    // Text before the card keeps its line; the card goes on the next one in its own look.
    if (at > block.position()) {
        cursor.setPosition(at);
        cursor.insertBlock(JournalKeys::carriedOver(looks.cardBlock ? looks.cardBlock(card) : joined, joined), looks.text);
    }
    cursor.endEditBlock();
    return true;
}

} // namespace CardAloneRepair
