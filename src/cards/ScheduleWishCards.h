#pragma once

#include "cards/BlockCard.h"

// A day's schedule (a header with the day, a rule, one line per timed row) and a wish (a
// star and its title; an achieved wish is tinted with the accent).

class ScheduleAttachment : public BlockCard
{
public:
    static constexpr qreal kHeaderHeight = 34;
    static constexpr qreal kRowHeight = 26;
    static constexpr qreal kBottomPadding = 8;

    explicit ScheduleAttachment(ScheduleModel model, std::optional<QString> source = std::nullopt);

    const ScheduleModel &schedule() const { return std::get<ScheduleModel>(model()); }

    // The row the inline row field covers (not drawn); absent when none.
    std::optional<qsizetype> hiddenRowWhileEditing() const { return m_hiddenRow; }
    void setHiddenRowWhileEditing(std::optional<qsizetype> row);
    // While a new row is typed the card is one row taller and shows no empty-day text.
    bool showsExtraRowWhileEditing() const { return m_extraRow; }
    void setShowsExtraRowWhileEditing(bool shows);

    // The top of row `index`'s band.
    static qreal rowTop(qsizetype index) { return kHeaderHeight + kRowHeight * qreal(index); }

protected:
    // max(shown rows, 1) × 26 + 34 + 8.
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;

private:
    std::optional<qsizetype> m_hiddenRow;
    bool m_extraRow = false;
};

class WishAttachment : public BlockCard
{
public:
    static constexpr qreal kHeight = 40;
    // The star's click area; the rest is the title's.
    static constexpr qreal kStarZoneWidth = 44;

    explicit WishAttachment(WishModel model, std::optional<QString> source = std::nullopt);

    const WishModel &wish() const { return std::get<WishModel>(model()); }

    bool hidesTitleWhileEditing() const { return hidesTextUnderEditor(); }
    void setHidesTitleWhileEditing(bool hides) { setHidesTextUnderEditor(hides); }

protected:
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;
};

namespace ScheduleRenderer {
// The header's text: the day as "M/d (E)" in Japanese when it reads as "yyyy-MM-dd", else
// the day as it is written.
QString dayLabel(const QString &day);
void draw(QPainter &painter, const QRectF &rect, const ScheduleModel &model, std::optional<qsizetype> hiddenRow,
          bool showsExtraRow, const CardRenderContext &context);
QImage render(const ScheduleModel &model, QSizeF size, qreal scale, std::optional<qsizetype> hiddenRow,
              bool showsExtraRow, const CardRenderContext &context);
} // namespace ScheduleRenderer

namespace WishRenderer {
void draw(QPainter &painter, const QRectF &rect, const WishModel &model, bool drawsTitle,
          const CardRenderContext &context);
QImage render(const WishModel &model, QSizeF size, qreal scale, bool drawsTitle, const CardRenderContext &context);
} // namespace WishRenderer
