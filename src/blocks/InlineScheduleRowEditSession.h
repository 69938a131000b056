#pragma once

#include "blocks/InlineEditSession.h"
#include "model/ScheduleModel.h"

#include <QString>

#include <memory>
#include <optional>

class QLineEdit;
class ScheduleAttachment;

// One row of a schedule card edited in place, or a new row typed under the last one: a
// one-line field holding "time text". The owner writes the result as "スケジュール表を編集"
// (`outcome`); Return after a row was added opens the next new row on the committed card.
class InlineScheduleRowEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    struct Result
    {
        BlockCardPtr card;
        ScheduleModel originalModel;
        // The edited row; none for a new row.
        std::optional<int> row;
        QString defaultTime;
        QString prefill;
        QString newValue;
        // Where the card stood when the session finished; none when it had left the text.
        std::optional<int> locationBeforeCommit;
    };

    // What the end of a session makes of the schedule. An existing row takes the parsed
    // input (a time when it starts with one, else its own time) or, for a blank input, is
    // removed; a new row is added unless the input is still the prefill or blank, taking
    // `defaultTime` when it names no time. The rows end sorted by time (equal times keep
    // their order). Return after an added row chains a new row.
    struct Outcome
    {
        ScheduleModel model;
        bool added = false;
        bool chain = false;
        bool operator==(const Outcome &) const = default;
    };
    static Outcome outcome(const ScheduleModel &original, std::optional<int> row, const QString &prefill,
                           const QString &defaultTime, const QString &newValue, FieldMovement movement);

    // The field's first text: "time text" of an existing row (the time alone when the text
    // is empty), `defaultTime` and a space for a new row.
    static QString prefillFor(const ScheduleModel &model, std::optional<int> row, const QString &defaultTime);
    // The field's frame over the card for the row band `displayRow` (the row count for a
    // new row): 14 in from both edges, at least 40 wide, 22 high, 2 below the band's top.
    static QRectF fieldFrame(const QRectF &card, int displayRow);

    // None when `row` is not a row of the card, the card is not in the text or the note
    // takes no edits.
    static std::unique_ptr<InlineScheduleRowEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card,
                                                               std::optional<int> row);

    // Takes the field away and the card's editing state off; the result once, none after.
    std::optional<Result> finish();
    QLineEdit *field() const { return m_field; }
    std::optional<int> row() const { return m_row; }

    InlineScheduleRowEditSession(BlockEditor &blocks, const BlockCardPtr &card, std::optional<int> row);

protected:
    QRectF frameOver(const QRectF &card) const override;
    bool isField() const override { return true; }

private:
    ScheduleAttachment &schedule() const;
    void resetCard();

    ScheduleModel m_originalModel;
    std::optional<int> m_row;
    QString m_defaultTime;
    QString m_prefill;
    QLineEdit *m_field = nullptr;
};
