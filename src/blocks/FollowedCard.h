#pragma once

#include "cards/BlockCard.h"
#include "markdown/MdDoc.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class BlockEditor;
class EditorCoordinator;
class QTextDocument;

// The card an editor was opened on (a sheet, a date popover), followed while the editor is
// up: through typing and card edits above or below it, and through outside content (a
// remote change) replacing part or all of the text, which gives the card a new object.
// Every other card, an equal twin included, is never taken for it: after outside content
// the card is the one that stands where the text around it says it stood, with the same
// kind and an equal model; with none there (removed, or changed on the other side too) it
// is gone, and an edit of it is written nowhere.
class FollowedCard : public QObject
{
    Q_OBJECT
public:
    FollowedCard(EditorCoordinator &coordinator, BlockCardPtr card, int position, QObject *parent = nullptr);

    // The card now in the text for the one followed; null once it is gone.
    const BlockCardPtr &card() const { return m_card; }
    std::optional<int> position() const;

    enum class Commit { written, unchanged, gone };
    // Writes `replacement` over the followed card through the card write path as one undo
    // step `actionName`; `gone` (nothing written) when the card is no longer in the text.
    Commit commit(BlockEditor &blocks, const MdCard &replacement, const QString &actionName);
    // As commit; when the card is gone, the editor beeps and shows the note that the change
    // was not written.
    Commit commitOrSayGone(BlockEditor &blocks, const MdCard &replacement, const QString &actionName);
    static QString goneNote();

    // Where the character at `position` of `before` stands in `after`, when it lies in the
    // text the two share at their start or at their end; none when it lies in what changed.
    static std::optional<int> sharedPosition(const QString &before, const QString &after, int position);

private:
    void watch(QTextDocument *document);
    void contentsChange(int position, int removed, int added);
    void outsideContentApplied(const QString &before, const QString &after);
    // The card at `position` when it is of the followed card's kind (and, with `equalModel`,
    // holds an equal model); null otherwise.
    BlockCardPtr cardAt(int position, bool equalModel) const;
    void lose();

    QPointer<EditorCoordinator> m_coordinator;
    QPointer<QTextDocument> m_document;
    QMetaObject::Connection m_changes;
    BlockCardPtr m_card;
    int m_position = -1;
    bool m_held = false;
};
