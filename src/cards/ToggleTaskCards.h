#pragma once

#include "cards/BlockCard.h"
#include "cards/CardText.h"

// A collapsible block (title always shown, Markdown body while open) and a one-line task
// with a round check box and a due day that turns red once it is past.
//
// A title reaches a card either from the reader (one line of the note) or from an edit; a
// line break in it would split the block when the note is read again, so both cards
// write an edited title's line breaks as spaces.

class ToggleAttachment : public BlockCard
{
public:
    static constexpr qreal kClosedHeight = 34;
    static constexpr qreal kHeaderHeight = 34;
    static constexpr qreal kBodyPadding = 20;
    static constexpr qreal kEmptyBodyHeight = 18;

    explicit ToggleAttachment(ToggleModel model, std::optional<QString> source = std::nullopt);

    const ToggleModel &toggle() const { return std::get<ToggleModel>(model()); }

    bool hidesTextWhileEditing() const { return hidesTextUnderEditor(); }
    void setHidesTextWhileEditing(bool hides) { setHidesTextUnderEditor(hides); }
    // What an inline editor over the card holds while it is open (shown open): the card sizes
    // itself by it while the note keeps the card's own model until the edit is committed.
    void setEditingModel(std::optional<ToggleModel> editing)
    {
        m_editing = editing ? std::make_unique<ToggleModel>(std::move(*editing)) : nullptr;
        dropDrawing();
    }
    const ToggleModel &shownToggle() const { return m_editing ? *m_editing : toggle(); }

protected:
    // 34 closed; open 34 + 20 + the body's height at the card width less 28.
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;

private:
    // Behind a pointer: a note has thousands of toggles and an editor covers one at a time,
    // so the model it holds is not room in every card.
    std::unique_ptr<ToggleModel> m_editing;
};

class TaskAttachment : public BlockCard
{
public:
    static constexpr qreal kHeight = 40;
    // The click zones: the check box on the left, the due label on the right.
    static constexpr qreal kCheckZoneWidth = 44;
    static constexpr qreal kDueZoneWidth = 96;

    explicit TaskAttachment(TaskModel model, std::optional<QString> source = std::nullopt);

    const TaskModel &task() const { return std::get<TaskModel>(model()); }

    bool hidesTitleWhileEditing() const { return hidesTextUnderEditor(); }
    void setHidesTitleWhileEditing(bool hides) { setHidesTextUnderEditor(hides); }

protected:
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;
};

// A title as a card keeps it: every line feed written as a space.
QString singleLineTitle(QString title);

namespace ToggleRenderer {
// The body's lines styled for the card: fences and code in the fixed font, headings bold
// without their marks, list items with their glyphs and inline marks.
CardText::Styled bodyAttributed(const QString &body, ColorScheme appearance);
// One body line; `inCode` is flipped by a fence line and tells code lines apart.
void bodyLine(CardText::Styled &out, const QString &line, bool &inCode, ColorScheme appearance);
// 18 for an empty body or a width of 1 or less, else the laid-out body height rounded up.
qreal bodyHeight(const QString &body, qreal width);
void draw(QPainter &painter, const QRectF &rect, const ToggleModel &model, bool drawsText,
          const CardRenderContext &context);
QImage render(const ToggleModel &model, QSizeF size, qreal scale, bool drawsText, const CardRenderContext &context);
} // namespace ToggleRenderer

namespace TaskRenderer {
// The due day as "M/d"; absent when the task has none or it does not read.
std::optional<QString> dueLabel(const TaskModel &model);
// The context's local day decides the overdue colour; without one, the local day now.
void draw(QPainter &painter, const QRectF &rect, const TaskModel &model, bool drawsTitle,
          const CardRenderContext &context);
QImage render(const TaskModel &model, QSizeF size, qreal scale, bool drawsTitle, const CardRenderContext &context);
} // namespace TaskRenderer
