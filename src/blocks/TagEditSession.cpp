/*
 * Holds the tag list of one tear-line card while it is edited, together with suggestions drawn
 * from the other tear-line cards. The constructor reads the card's tags and collects the other
 * cards' tags once, through documentTags. refreshSuggestions filters those collected tags against
 * the card's own. apply passes the full new list to BlockEditor::commitTearLineTags, then picks up
 * the card now standing where the old one stood, rereads the tags from whichever card it holds,
 * filters again and emits changed. remove only builds a list and goes through apply.
 */
#include "blocks/TagEditSession.h"

#include "blocks/BlockEditor.h"
#include "cards/MediaCards.h"
#include "cards/CardFormat.h"
#include "editor/TextHitTest.h"
#include "markdown/AttributeKeys.h"

#include <QSet>
#include <QTextBlock>
#include <QTextDocument>

namespace {

const TearLineAttachment *tearLine(const BlockCardPtr &card)
{
    // Null for an empty pointer or for any card of another kind.
    return dynamic_cast<const TearLineAttachment *>(card.get());
}

} // namespace

TagEditSession::TagEditSession(BlockEditor &blocks, BlockCardPtr card, QObject *parent)
    : QObject(parent), m_blocks(&blocks), m_attachment(std::move(card))
{
    // A card that is not a tear-line leaves the tag list empty.
    if (const TearLineAttachment *current = tearLine(m_attachment))
        m_tags = current->tags();
    m_otherTags = documentTags(document(), m_attachment.get());
    refreshSuggestions();
}

QTextDocument *TagEditSession::document() const
{
    // Null once the block editor is destroyed or has no coordinator, which makes apply a no-op.
    return m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->document() : nullptr;
}

QStringList TagEditSession::documentTags(const QTextDocument *document, const BlockCard *except)
{
    if (!document)
        return {};
    QStringList tags;
    QSet<QString> seen;
    const int tearLineKind = int(BlockKind::tearLine);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QVariant kind = block.blockFormat().property(NoteKeys::blockKind.property);
        // Skips blocks without the kind property, blocks of another kind, and empty blocks that
        // hold no fragment to read.
        if (!kind.isValid() || kind.toInt() != tearLineKind || block.begin().atEnd())
            continue;
        // A card is alone in its paragraph: the block's first fragment holds it.
        const auto *card = dynamic_cast<const TearLineAttachment *>(
            CardFormat::cardOf(block.begin().fragment().charFormat()).get());
        // `except` is compared by address; a null `except` excludes nothing.
        if (!card || card == except)
            continue;
        for (const QString &tag : card->tags()) {
            // The set remembers what has been taken and the list keeps the order. Example: cards
            // [a, b] and [b, c] give a, b, c.
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags.append(tag);
            }
        }
    }
    return tags;
}

void TagEditSession::refreshSuggestions()
{
    // The document's tags less the card's own: those of the other cards that the card does
    // not carry (its own tags are never suggestions, whatever they are).
    const QSet<QString> current(m_tags.cbegin(), m_tags.cend());
    m_suggestions.clear();
    // Example: other tags a, b, c with the card holding b give the suggestions a, c.
    for (const QString &tag : std::as_const(m_otherTags)) {
        if (!current.contains(tag))
            m_suggestions.append(tag);
    }
}

void TagEditSession::apply(const QStringList &tags)
{
    QTextDocument *text = document();
    const TearLineAttachment *card = tearLine(m_attachment);
    if (!m_blocks || !text || !card)
        return;
    // The position is taken before the write, so that afterwards the card now at that spot can be
    // looked up.
    const std::optional<int> position = m_blocks->positionOfCard(card);
    m_blocks->commitTearLineTags(*card, tags);
    if (position) {
        BlockCardPtr now = TextHitTest::cardAt(*text, *position);
        // Only a tear-line is taken over; otherwise the old card stays, and its tags are read back
        // below.
        if (tearLine(now))
            m_attachment = std::move(now);
    }
    // The tags are read back from the card rather than copied from `tags`, so the lists show what
    // the write actually stored.
    m_tags = tearLine(m_attachment)->tags();
    refreshSuggestions();
    // Emitted after every apply that reaches the write, even if the write changed nothing.
    emit changed();
}

void TagEditSession::remove(const QString &tag)
{
    QStringList kept = m_tags;
    // removeAll drops every equal entry, duplicates included.
    kept.removeAll(tag);
    apply(kept);
}
