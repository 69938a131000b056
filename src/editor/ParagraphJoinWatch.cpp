#include "editor/ParagraphJoinWatch.h"

#include "cards/ParagraphKeys.h"

#include "markdown/AttributeKeys.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

void ParagraphJoinWatch::watch(const QTextDocument &document, int selectionEnd)
{
    m_candidates.clear();
    m_blockCount = document.blockCount();
    const int end = std::clamp(selectionEnd, 0, std::max(document.characterCount() - 1, 0));
    QTextBlock block = document.findBlock(end);
    // The block holding the end (Backspace at its start, a selection ending in it) and the
    // next one (Delete at the end of the line above it).
    for (int i = 0; i < 2 && block.isValid(); ++i, block = block.next()) {
        if (block.blockNumber() == 0)
            continue;
        const ParagraphKeys::Keys keys = ParagraphKeys::of(block);
        m_candidates.append({block.position(), keys.date, keys.id});
    }
}

void ParagraphJoinWatch::contentsChange(int position, int removed)
{
    if (removed <= 0)
        return;
    // The last candidate whose line end went is the one whose text now ends the joined
    // paragraph; a selection can only end in one of them.
    for (auto it = m_candidates.crbegin(); it != m_candidates.crend(); ++it) {
        if (position < it->start && it->start <= position + removed) {
            m_join = Join{position, *it, m_blockCount};
            break;
        }
    }
    m_candidates.clear();
}

int ParagraphJoinWatch::apply(QTextDocument &document)
{
    const std::optional<Join> join = std::exchange(m_join, std::nullopt);
    // No paragraph went: the line end was reported, not removed.
    if (!join || document.blockCount() >= join->blocksBefore)
        return 0;
    const QTextBlock block = document.findBlock(std::clamp(join->position, 0, document.characterCount() - 1));
    if (!block.isValid())
        return 0;
    // Nothing left of the upper paragraph's text: the paragraph is the absorbed one's text.
    const bool absorbedOnly = block.position() == join->position;
    // Keys written out in full: the joined paragraph's own may be those of the one above.
    const QTextBlockFormat current = ParagraphKeys::expanded(block);
    QTextBlockFormat format = current;
    const std::pair<int, QVariant> keys[] = {{NoteKeys::noteDate.property, join->absorbed.date},
                                             {NoteKeys::noteSectionId.property, join->absorbed.id}};
    for (const auto &[property, value] : keys) {
        if (absorbedOnly && !value.isValid())
            format.clearProperty(property);
        else if (value.isValid() && (absorbedOnly || !current.hasProperty(property)))
            format.setProperty(property, value);
    }
    int writes = 0;
    for (const auto &[property, value] : keys) {
        if (format.property(property) != current.property(property))
            ++writes;
    }
    if (writes == 0)
        return 0;
    QTextCursor cursor(&document);
    cursor.joinPreviousEditBlock();
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
    cursor.endEditBlock();
    return writes;
}

void ParagraphJoinWatch::reset()
{
    m_candidates.clear();
    m_join.reset();
}
