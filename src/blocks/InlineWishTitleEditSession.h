#pragma once

#include "blocks/InlineEditSession.h"

#include <QString>

#include <memory>

class QLineEdit;
class WishAttachment;

// A wish's title edited in place: a one-line field right of the star. A changed title is
// committed as "したい・欲しいを編集", keeping whether the wish is achieved.
class InlineWishTitleEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    // None when the card is not a wish in the text, or the note takes no edits.
    static std::unique_ptr<InlineWishTitleEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card);

    // The field's frame over a wish card: from the star's zone to 14 before the right edge,
    // at least 40 wide, 22 high on the card's middle.
    static QRectF fieldFrame(const QRectF &card);

    // Restores the card; with `commit`, writes the entered title when it differs. Once.
    void finish(bool commit);
    QLineEdit *field() const { return m_field; }

    InlineWishTitleEditSession(BlockEditor &blocks, const BlockCardPtr &card);

protected:
    QRectF frameOver(const QRectF &card) const override { return fieldFrame(card); }
    bool isField() const override { return true; }

private:
    WishAttachment &wish() const;

    QString m_originalValue;
    QLineEdit *m_field = nullptr;
};
