#pragma once

#include "cards/BlockCardAttachment.h"
#include "cards/CardRenderCache.h"
#include "markdown/MdCard.h"

#include <QPainter>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A card in the editor document: one block's model behind one U+FFFC, shared by the
// character's format (so undo and redo keep the very same card), with its render cache.
// A card is never changed in place; an edit makes a new card and replaces the character.
//
// This class is the common part of every card: the model, the source text the reader
// found (written back while it still reads as the card), the sizing rule and the cached
// drawing. A card kind with a drawing of its own derives from it and overrides `height`
// and `draw`; the drawing here is the shared card frame with the block's plain-text form.
class BlockCard : public BlockCardAttachment
{
public:
    BlockCard(MdCard model, std::optional<QString> source = std::nullopt);
    ~BlockCard() override;

    BlockCard(const BlockCard &) = delete;
    BlockCard &operator=(const BlockCard &) = delete;

    static std::shared_ptr<BlockCard> create(MdCard model, std::optional<QString> source = std::nullopt);

    const MdCard &model() const { return m_model; }
    const std::optional<QString> &source() const;
    BlockKind kind() const { return cardKind(m_model); }

    // A number that tells this card from the others alive, for the document to tell card
    // formats apart quickly (Qt hashes a format by its values and cannot hash the card's
    // pointer): the card's address, as no two cards alive share one and a card's format
    // keeps it alive. Not kept in the card: a long note has tens of thousands of them.
    quint32 serial() const { return quint32(reinterpret_cast<quintptr>(this) >> 4); }

    // Made when first asked: most cards of a long note are never drawn.
    CardRenderCache &cache();
    // Drops the cached bitmap after a change to what the card shows (none is made for it).
    void dropDrawing()
    {
        if (m_cache)
            m_cache->clear();
    }

    // The common sizing rule with this card's height for the card width.
    QRectF bounds(qreal lineWidth, qreal fallbackWidth) const override;
    // Through the cache: renders only when the key changed.
    QImage renderedCard(QSizeF size, qreal scale, const CardRenderContext &context) override;

    // True for cards whose drawing changes with the local day: a task with a due day.
    virtual bool dependsOnDay() const;

    // The block's plain-text lines as the note keeps them (made once per card).
    const QStringList &markdownLines() const;

    // What the editor's search reads in this card: the text the card shows (titles, bodies,
    // cells, a schedule's rows without its day); none for a card with nothing to search (a
    // tear-line). Made when asked, not kept: the document's format table keeps it for the
    // search once read (FormatTable), and the builder records it as the card goes in.
    std::optional<QString> searchText() const { return searchTextOf(m_model); }
    // The searchable text of a card model, as `searchText` holds it.
    static std::optional<QString> searchTextOf(const MdCard &model);

protected:
    // The card's height for a card width. The layout asks for it on every relayout of the
    // card's line, so it must be cheap: no decoding, no rendering.
    virtual qreal height(qreal cardWidth) const;
    // Draws the card into `rect` (points, origin top left).
    virtual void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const;

    // For the kinds an inline editor can cover: while it does, the card draws its frame
    // without its text (title or body). A change drops the cached bitmap.
    bool hidesTextUnderEditor() const { return m_rare && m_rare->hidesText; }
    void setHidesTextUnderEditor(bool hides);

private:
    // What only some cards have: the source (code and toggle blocks), the plain-text lines
    // (cards drawn by this class), the flag an inline editor over the card sets. Kept apart
    // behind a pointer, so that the many cards of a long note are small: a card is made for
    // every card block when the note loads.
    struct Rare
    {
        std::optional<QString> source;
        std::optional<QStringList> markdownLines;
        bool hidesText = false;
    };
    Rare &rare() const;

    MdCard m_model;
    mutable std::unique_ptr<Rare> m_rare;
    // Each cache holds a render key, an image and its place among the cached bitmaps: a
    // pointer until the card is drawn, and again once the bitmap budget took its bitmap,
    // keeps a note's many cards off screen small.
    std::unique_ptr<CardRenderCache> m_cache;
};

using BlockCardPtr = std::shared_ptr<BlockCard>;

// A shared pointer is two plain pointers, moved by moving its bytes: so declared, a
// QVariant holds it in place rather than in an allocation of its own, which every card's
// character format would otherwise carry. Declared beside the type so that every use of
// it in a QVariant sees the same storage.
Q_DECLARE_TYPEINFO(BlockCardPtr, Q_RELOCATABLE_TYPE);
