#pragma once

#include "cards/BlockCard.h"
#include "cards/CardText.h"

// A Markdown table drawn as a grid, and a fenced code block drawn as wrapped monospaced
// text in a framed card.

class TableAttachment : public BlockCard
{
public:
    static constexpr qreal kRowHeight = 38;

    explicit TableAttachment(TableModel model, std::optional<QString> source = std::nullopt);

    const TableModel &table() const { return std::get<TableModel>(model()); }

protected:
    // max(rows, 1) × 38 + 1.
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;
};

class CodeAttachment : public BlockCard
{
public:
    static constexpr qreal kLineHeight = 21;
    static constexpr qreal kVerticalPadding = 12;
    static constexpr qreal kHorizontalPadding = 14;

    explicit CodeAttachment(CodeModel model, std::optional<QString> source = std::nullopt);

    const CodeModel &code() const { return std::get<CodeModel>(model()); }

    // Set while an inline editor covers the card: the frame is drawn without the text.
    bool hidesTextWhileEditing() const { return hidesTextUnderEditor(); }
    void setHidesTextWhileEditing(bool hides) { setHidesTextUnderEditor(hides); }
    // What an inline editor over the card holds while it is open: the card sizes itself by
    // it, so it grows as the user types, while the note keeps the card's own model until
    // the edit is committed. None when no editor is open.
    void setEditingModel(std::optional<CodeModel> editing)
    {
        m_editing = editing ? std::make_unique<CodeModel>(std::move(*editing)) : nullptr;
        dropDrawing();
    }
    const CodeModel &shownCode() const { return m_editing ? *m_editing : code(); }

protected:
    // max(wrapped text height, 21) + 24 for a text width of the card width less 28.
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;

private:
    // Behind a pointer, as a toggle's (ToggleAttachment).
    std::unique_ptr<CodeModel> m_editing;
};

namespace TableRenderer {
// The grid with its cells into `rect`: row 0 semibold, each cell cut at its tail.
void draw(QPainter &painter, const QRectF &rect, const TableModel &model, qreal rowHeight,
          const CardRenderContext &context);
QImage render(const TableModel &model, QSizeF size, qreal scale, qreal rowHeight, const CardRenderContext &context);
} // namespace TableRenderer

namespace CodeRenderer {
// The code's look: the fixed-pitch font at 14.5 points in the label colour, wrapped at any
// character.
CardText::Styled textAttributes(const QString &text, ColorScheme appearance);
// The height of `text` wrapped at `width`, rounded up; 0 for an empty text or a width of
// 1 or less.
qreal wrappedTextHeight(const QString &text, qreal width);
void draw(QPainter &painter, const QRectF &rect, const CodeModel &model, bool drawsText,
          const CardRenderContext &context);
} // namespace CodeRenderer
