/*
 * Edits one schedule row, or a new row under the last, through a one-line field over the schedule
 * card, and turns the typed line into a new model. begin checks the row, then flags the card to
 * hide that row or draw an extra band, redraws it and only then lays the field on it. finish reads
 * the text, removes the field, clears both flags and returns a Result; the owner passes that
 * Result to the static outcome. Because outcome and prefillFor are static, the commit depends only
 * on values captured when the session opened plus the typed text.
 */
#include "blocks/InlineScheduleRowEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/ScheduleWishCards.h"
#include "editor/NoteTextView.h"
#include "theme/SystemColors.h"

#include <QLineEdit>

#include <algorithm>

// Works on a copy of the rows; `original` is never touched. For example, with a new row whose
// prefill is "13:00 ", an untouched field changes no rows and gives added and chain false; "08:00
// C" followed by Return appends a row, then runs normalized(), and gives added and chain true.
InlineScheduleRowEditSession::Outcome InlineScheduleRowEditSession::outcome(const ScheduleModel &original,
                                                                            std::optional<int> row,
                                                                            const QString &prefill,
                                                                            const QString &defaultTime,
                                                                            const QString &newValue,
                                                                            FieldMovement movement)
{
    QList<ScheduleModel::Row> rows = original.rows;
    bool added = false;
    if (row) {
        // An out-of-range row leaves the rows as they were instead of failing.
        if (*row >= 0 && *row < rows.size()) {
            // The row's own time is the fallback for input that names none; input that does not
            // parse removes the row.
            if (const std::optional<ScheduleModel::Row> parsed =
                    ScheduleModel::rowFromInlineInput(newValue, rows.at(*row).time))
                rows[*row] = *parsed;
            else
                rows.removeAt(*row);
        }
    } else if (newValue != prefill) {
        if (const std::optional<ScheduleModel::Row> parsed = ScheduleModel::rowFromInlineInput(newValue, defaultTime)) {
            rows.append(*parsed);
            added = true;
        }
    }
    // Chaining needs both a row that was actually added and Return; Tab, Shift+Tab or losing the
    // focus commit without opening another row.
    return {ScheduleModel{original.day, rows}.normalized(), added, added && movement == FieldMovement::returnKey};
}

QString InlineScheduleRowEditSession::prefillFor(const ScheduleModel &model, std::optional<int> row,
                                                 const QString &defaultTime)
{
    // For a new row, begin puts the cursor after this trailing space.
    if (!row)
        return defaultTime + u' ';
    // `row` must index model.rows; begin checks the range before the constructor calls this.
    const ScheduleModel::Row &existing = model.rows.at(*row);
    return existing.text.isEmpty() ? existing.time : existing.time + u' ' + existing.text;
}

QRectF InlineScheduleRowEditSession::fieldFrame(const QRectF &card, int displayRow)
{
    // The width is the card width minus 28, floored at 40. For example, a card at left 0 and 300
    // wide gives x 14 and width 272; a card 50 wide gives 22, raised to 40.
    const qreal x = card.left() + 14;
    const qreal y = card.top() + ScheduleAttachment::rowTop(displayRow) + 2;
    return QRectF(x, y, std::max<qreal>(card.right() - 14 - x, 40), 22);
}

std::unique_ptr<InlineScheduleRowEditSession> InlineScheduleRowEditSession::begin(BlockEditor &blocks,
                                                                                  const BlockCardPtr &card,
                                                                                  std::optional<int> row)
{
    // Rejecting other card kinds here is what the static_casts in the constructor and in
    // schedule() rely on.
    auto *schedule = dynamic_cast<ScheduleAttachment *>(card.get());
    if (!schedule || !canOpen(blocks))
        return nullptr;
    // This range check must come before construction, because prefillFor reads the row with at().
    if (row && (*row < 0 || *row >= schedule->schedule().rows.size()))
        return nullptr;
    auto session = std::make_unique<InlineScheduleRowEditSession>(blocks, card, row);
    // The card makes room first (an extra band for a new row, the edited row left out), so
    // the field is placed on the card as it is drawn.
    if (row)
        schedule->setHiddenRowWhileEditing(*row);
    else
        schedule->setShowsExtraRowWhileEditing(true);
    // Redrawing after the flags are set lays the card out with the row hidden or the extra band
    // shown, so cardViewRect and the placement match what is drawn.
    session->refreshCard();
    // If the card is out of the text, the flags are cleared again so the card is not left in its
    // editing state; the session is then destroyed as its unique_ptr goes out of scope.
    if (!session->cardViewRect()) {
        session->resetCard();
        return nullptr;
    }
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    session->m_field = InlineOverlay::field(session->m_prefill, CardText::font(14),
                                            SystemColors::color(SemanticColor::label, scheme),
                                            SystemColors::color(SemanticColor::textBackground, scheme));
    session->start(session->m_field);
    // An existing row gets all its text selected so typing replaces it; a new row gets the cursor
    // at the end with nothing selected, so typing follows the prefilled time.
    if (row)
        session->m_field->selectAll();
    else
        session->m_field->end(false); // after the space: the text goes right in
    return session;
}

// Snapshots the card's model when the session opens. m_defaultTime is built from m_originalModel,
// and m_prefill from both, so these initializers depend on the members' declaration order. The
// static_cast assumes a schedule card; begin checks for one.
InlineScheduleRowEditSession::InlineScheduleRowEditSession(BlockEditor &blocks, const BlockCardPtr &card,
                                                           std::optional<int> row)
    : InlineEditSession(blocks, card)
    , m_originalModel(static_cast<ScheduleAttachment &>(*card).schedule())
    , m_row(row)
    , m_defaultTime(ScheduleModel::defaultNewRowTime(m_originalModel.rows))
    , m_prefill(prefillFor(m_originalModel, row, m_defaultTime))
{
}

ScheduleAttachment &InlineScheduleRowEditSession::schedule() const
{
    return static_cast<ScheduleAttachment &>(*card());
}

// Clears both flags whichever one was set, then redraws.
void InlineScheduleRowEditSession::resetCard()
{
    schedule().setHiddenRowWhileEditing(std::nullopt);
    schedule().setShowsExtraRowWhileEditing(false);
    refreshCard();
}

QRectF InlineScheduleRowEditSession::frameOver(const QRectF &card) const
{
    // A new row sits on the band numbered by the original row count, the one just below the last
    // row.
    return fieldFrame(card, m_row ? *m_row : int(m_originalModel.rows.size()));
}

std::optional<InlineScheduleRowEditSession::Result> InlineScheduleRowEditSession::finish()
{
    // A second call, once m_finished is set, yields none, so a result is produced at most once.
    if (m_finished)
        return std::nullopt;
    // The text is read before closeEditor takes the field away.
    const QString entered = m_field ? m_field->text() : QString();
    closeEditor();
    resetCard();
    Result result{card(), m_originalModel, m_row, m_defaultTime, m_prefill, entered, std::nullopt};
    // The position is taken after the redraw and before the owner commits, so the owner can find
    // the card that replaces this one at the same place.
    if (blocks())
        result.locationBeforeCommit = blocks()->positionOfCard(card().get());
    return result;
}
