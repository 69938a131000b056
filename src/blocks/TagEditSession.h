#pragma once

#include "cards/BlockCard.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class BlockEditor;
class QTextDocument;

// The tags of one tear-line card while its tag popover is open, and the tags of the other
// tear-lines offered as suggestions. Every change is written into the marker at once, as one
// undo step "タグを編集"; the session then follows the card that replaced the old one, so
// the next change addresses the card now in the text. A card without a date, or one no
// longer in the text, takes no change and the lists show its tags again.
//
// The other cards' tags are read once, when the session starts: while the popover is open
// only its own card changes (a remote change or a reload closes it first), and reading a
// large note's cards again after every click would cost as much as the change itself.
class TagEditSession : public QObject
{
    Q_OBJECT
public:
    TagEditSession(BlockEditor &blocks, BlockCardPtr card, QObject *parent = nullptr);

    // The card's tags in marker order.
    const QStringList &tags() const { return m_tags; }
    // The document's tags that are not among `tags`, in document order.
    const QStringList &suggestions() const { return m_suggestions; }
    const BlockCardPtr &attachment() const { return m_attachment; }

    void refreshSuggestions();
    // Writes `tags` (the complete new list, normalised by the write) into the card.
    void apply(const QStringList &tags);
    // Writes the list without every entry equal to `tag`.
    void remove(const QString &tag);

    // Every tag of every tear-line card in the text but `except`, in text order, each once
    // (the first occurrence kept); empty without a document.
    static QStringList documentTags(const QTextDocument *document, const BlockCard *except = nullptr);

signals:
    void changed();

private:
    QTextDocument *document() const;

    QPointer<BlockEditor> m_blocks;
    BlockCardPtr m_attachment;
    QStringList m_tags;
    QStringList m_suggestions;
    // The tags of the other tear-line cards, in text order.
    QStringList m_otherTags;
};
