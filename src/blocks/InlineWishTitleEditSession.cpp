/*
 * Edits a wish card's title in place through a one-line field right of the star. begin checks the
 * card, builds the field from the stored title with a placeholder, hides the card's own title and
 * starts the session. finish reads the field, closes it and shows the title again. When committing
 * a changed title, finish hands the block editor an edited copy of the wish. Only the title of the
 * copy is replaced.
 */
#include "blocks/InlineWishTitleEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/ScheduleWishCards.h"
#include "editor/NoteTextView.h"
#include "model/LineText.h"
#include "theme/SystemColors.h"

#include <QLineEdit>

#include <algorithm>

std::unique_ptr<InlineWishTitleEditSession> InlineWishTitleEditSession::begin(BlockEditor &blocks, const BlockCardPtr &card)
{
    // None when the card is not a wish or canOpen refuses the editor.
    if (!dynamic_cast<WishAttachment *>(card.get()) || !canOpen(blocks))
        return nullptr;
    auto session = std::make_unique<InlineWishTitleEditSession>(blocks, card);
    // Dropped before the card is touched when the card has no rectangle in the view.
    if (!session->cardViewRect())
        return nullptr;
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    session->m_field = InlineOverlay::field(session->m_originalValue, CardText::font(15),
                                            SystemColors::color(SemanticColor::label, scheme),
                                            SystemColors::color(SemanticColor::textBackground, scheme));
    // A new wish has no title yet: the field says what goes there, as the card does.
    session->m_field->setPlaceholderText(QStringLiteral("したいこと・欲しいもの"));
    // Paired with setHidesTitleWhileEditing(false) in finish.
    session->wish().setHidesTitleWhileEditing(true);
    session->refreshCard();
    session->start(session->m_field);
    // All selected, so typing replaces the old title.
    session->m_field->selectAll();
    return session;
}

InlineWishTitleEditSession::InlineWishTitleEditSession(BlockEditor &blocks, const BlockCardPtr &card)
    : InlineEditSession(blocks, card)
    , m_originalValue(static_cast<WishAttachment &>(*card).wish().title)
{
}

WishAttachment &InlineWishTitleEditSession::wish() const
{
    return static_cast<WishAttachment &>(*card());
}

QRectF InlineWishTitleEditSession::fieldFrame(const QRectF &card)
{
    // The field starts where the star's zone ends and stops 14 before the right edge; on a card
    // too narrow for that, the width is held at 40.
    const qreal x = card.left() + WishAttachment::kStarZoneWidth;
    return QRectF(x, card.center().y() - 11, std::max<qreal>(card.right() - 14 - x, 40), 22);
}

void InlineWishTitleEditSession::finish(bool commit)
{
    // Returns at once when the session has already finished.
    if (m_finished)
        return;
    // A pasted line break would split the wish's line.
    const QString entered = LineText::singleLine(m_field ? m_field->text() : QString());
    closeEditor();
    wish().setHidesTitleWhileEditing(false);
    refreshCard();
    // Nothing is written on a cancel, when the block editor is gone, or when the text equals the
    // title read at begin.
    if (!commit || !blocks() || entered == m_originalValue)
        return;
    WishModel edited = wish().wish();
    edited.title = entered;
    // The first argument is whether the card's current title already equals the entered text,
    // which may differ from the title read at begin.
    blocks()->commitCard(wish().wish().title == entered, card().get(), edited, QStringLiteral("したい・欲しいを編集"));
}
