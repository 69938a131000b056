#include "blocks/TagEditSession.h"

#include "blocks/BlockEditor.h"
#include "cards/MediaCards.h"
#include "editor/EditorText.h"
#include "editor/TextHitTest.h"
#include "model/JournalLogic.h"

#include <QSet>
#include <QTextDocument>

namespace {

const TearLineAttachment *tearLine(const BlockCardPtr &card)
{
    return dynamic_cast<const TearLineAttachment *>(card.get());
}

} // namespace

TagEditSession::TagEditSession(BlockEditor &blocks, BlockCardPtr card, QObject *parent)
    : QObject(parent), m_blocks(&blocks), m_attachment(std::move(card))
{
    if (const TearLineAttachment *current = tearLine(m_attachment))
        m_tags = current->tags();
    refreshSuggestions();
}

QTextDocument *TagEditSession::document() const
{
    return m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->document() : nullptr;
}

QStringList TagEditSession::documentTags(const QTextDocument *document)
{
    if (!document)
        return {};
    // The markers read by the rule the sidebar reads the saved note by.
    QStringList markers;
    for (const TextRange &range : EditorText::tearLineParagraphRanges(*document)) {
        if (const auto *card = dynamic_cast<const TearLineAttachment *>(
                TextHitTest::cardAt(*document, int(range.start)).get()))
            markers.append(card->marker());
    }
    return JournalLogic::allTags(markers.join(u'\n'));
}

void TagEditSession::refreshSuggestions()
{
    const QSet<QString> current(m_tags.cbegin(), m_tags.cend());
    m_suggestions.clear();
    for (const QString &tag : documentTags(document())) {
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
    const std::optional<int> position = m_blocks->positionOfCard(card);
    m_blocks->commitTearLineTags(*card, tags);
    if (position) {
        BlockCardPtr now = TextHitTest::cardAt(*text, *position);
        if (tearLine(now))
            m_attachment = std::move(now);
    }
    m_tags = tearLine(m_attachment)->tags();
    refreshSuggestions();
    emit changed();
}

void TagEditSession::remove(const QString &tag)
{
    QStringList kept = m_tags;
    kept.removeAll(tag);
    apply(kept);
}
