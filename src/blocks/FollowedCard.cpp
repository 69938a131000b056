/*
 * Follows one card character in the editor's document by its position. Local edits arrive through
 * contentsChange: edits before the card shift the position, and a same-length replacement exactly
 * at the card may hand over to a new card of the same kind. Outside content is bracketed by
 * outsideContentWillApply and outsideContentApplied; in between, local tracking is held, and
 * afterwards the card is found again through the text shared at the start or end of the old and
 * new content, and it must have the same kind and an equal model. Once lost, the card is null,
 * position() answers none and commit answers gone.
 */
#include "blocks/FollowedCard.h"

#include "blocks/BlockEditor.h"
#include "cards/CardFormat.h"
#include "editor/EditorCoordinator.h"
#include "foundation/Text.h"

#include <QTextBlock>
#include <QTextDocument>

FollowedCard::FollowedCard(EditorCoordinator &coordinator, BlockCardPtr card, int position, QObject *parent)
    : QObject(parent), m_coordinator(&coordinator), m_card(std::move(card)), m_position(position)
{
    // While outside content is applied, its contents changes are ignored; the position is worked
    // out once from the text before and after.
    connect(&coordinator, &EditorCoordinator::outsideContentWillApply, this, [this] { m_held = true; });
    connect(&coordinator, &EditorCoordinator::outsideContentApplied, this, &FollowedCard::outsideContentApplied);
    watch(coordinator.document());
    // A card that is not at the given position to begin with is lost right away.
    if (m_card && cardAt(m_position, false) != m_card)
        lose();
}

std::optional<int> FollowedCard::position() const
{
    if (!m_card)
        return std::nullopt;
    return m_position;
}

FollowedCard::Commit FollowedCard::commit(BlockEditor &blocks, const MdCard &replacement, const QString &actionName)
{
    // The card is checked again at commit time, since it must still stand at the followed
    // position.
    if (!m_card || !m_document || cardAt(m_position, false) != m_card)
        return Commit::gone;
    const BlockCardPtr card = m_card;
    // commitCard is told whether the replacement equals the card's model; its true answer is
    // reported as written, its false answer as unchanged.
    return blocks.commitCard(replacement == card->model(), card.get(), replacement, actionName) ? Commit::written
                                                                                                : Commit::unchanged;
}

FollowedCard::Commit FollowedCard::commitOrSayGone(BlockEditor &blocks, const MdCard &replacement,
                                                  const QString &actionName)
{
    const Commit done = commit(blocks, replacement, actionName);
    if (done == Commit::gone) {
        // Both hooks are optional and are called only when set.
        if (blocks.beep)
            blocks.beep();
        if (blocks.notice)
            blocks.notice(goneNote());
    }
    return done;
}

QString FollowedCard::goneNote()
{
    return QStringLiteral("このカードは他の変更で無くなったため、保存できません。");
}

std::optional<int> FollowedCard::sharedPosition(const QString &before, const QString &after, int position)
{
    if (position < 0 || position >= before.size())
        return std::nullopt;
    const qsizetype prefix = Text::commonPrefixLength(before, after);
    // Characters inside the common prefix keep their position.
    if (position < prefix)
        return position;
    const qsizetype suffix =
        Text::commonSuffixLength(before, after, std::min(before.size(), after.size()) - prefix);
    const qsizetype fromEnd = before.size() - position;
    if (fromEnd <= suffix)
        return int(after.size() - fromEnd);
    return std::nullopt;
}

void FollowedCard::watch(QTextDocument *document)
{
    if (m_document == document)
        return;
    disconnect(m_changes);
    m_document = document;
    if (document)
        m_changes = connect(document, &QTextDocument::contentsChange, this, &FollowedCard::contentsChange);
}

void FollowedCard::contentsChange(int position, int removed, int added)
{
    // Changes after the card cannot move it.
    if (!m_card || m_held || position > m_position)
        return;
    // A change ending at or before the card shifts it: a card at 10 with 3 removed and 5 added at
    // 2 moves to 12. An insertion right at the card counts as before it.
    if (position + removed <= m_position) {
        m_position += added - removed;
        return;
    }
    // The change covers the card's character: a new look of the same character, the card
    // replaced in place by its own edit (a new card of its kind), or the card gone.
    if (cardAt(m_position, false) == m_card)
        return;
    // Only a same-length replacement starting at the card may hand over to the new card of its
    // kind found there; any other change over it loses the card.
    if (removed == added && position == m_position) {
        if (BlockCardPtr replaced = cardAt(m_position, false)) {
            m_card = std::move(replaced);
            return;
        }
    }
    lose();
}

void FollowedCard::outsideContentApplied(const QString &before, const QString &after)
{
    m_held = false;
    if (!m_card || !m_coordinator)
        return;
    // The outside content may come with another document, so the contents signal is connected to
    // the current one.
    watch(m_coordinator->document());
    const std::optional<int> moved = sharedPosition(before, after, m_position);
    // After outside content, the card found there must also hold an equal model.
    BlockCardPtr found = moved ? cardAt(*moved, true) : nullptr;
    if (!found) {
        lose();
        return;
    }
    m_card = std::move(found);
    m_position = *moved;
}

BlockCardPtr FollowedCard::cardAt(int position, bool equalModel) const
{
    // characterCount() includes the document's final paragraph separator, which can never hold a
    // card.
    if (!m_document || !m_card || position < 0 || position >= m_document->characterCount() - 1)
        return nullptr;
    const QTextBlock block = m_document->findBlock(position);
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.contains(position))
            continue;
        // Any other character at the position means there is no card there.
        if (fragment.text().at(position - fragment.position()) != QChar(kCardCharacter))
            return nullptr;
        BlockCardPtr card = CardFormat::cardOf(fragment.charFormat());
        // The followed card itself, or null when the character carries no card, is answered
        // without the kind check.
        if (!card || card == m_card)
            return card;
        if (card->kind() != m_card->kind() || (equalModel && !(card->model() == m_card->model())))
            return nullptr;
        return card;
    }
    return nullptr;
}

void FollowedCard::lose()
{
    m_card.reset();
    // The position is left as it was, but position() answers none once the card is reset.
    disconnect(m_changes);
}
