#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// A day schedule block: timed rows for one day.
//
//   <!-- schedule:2025-03-01 -->
//   09:00|会議
//   <!-- /schedule -->
//
// Times are "HH:MM" in ASCII; a row's text is everything after the first "|", untrimmed,
// and may itself contain "|". The writer does not validate; readers give nothing for any
// malformed line.
struct ScheduleModel
{
    struct Row
    {
        QString time;
        QString text;

        bool operator==(const Row &) const = default;
    };

    QString day;
    QList<Row> rows;

    bool operator==(const ScheduleModel &) const = default;

    static constexpr QLatin1String kOpening{"<!-- schedule:"};
    static constexpr QLatin1String kOpeningEnd{" -->"};
    static constexpr QLatin1String kClosing{"<!-- /schedule -->"};

    // Reads a whole block given as its lines, opening and closing line included.
    static std::optional<ScheduleModel> parse(const QStringList &lines);
    // The same over views of the lines.
    static std::optional<ScheduleModel> parseViews(const QList<QStringView> &lines);

    // The day of an opening line, only for a zero-padded, existing calendar day. This is
    // the one test of whether a line opens a schedule block (grouping, reader, paste).
    static std::optional<QString> openingDay(const QString &line);
    // The same as a view into `line`.
    static std::optional<QStringView> openingDayIn(QStringView line);

    // The block's lines: opening line, "time|text" per row in order, closing line.
    QStringList markdownLines() const;

    // The rows sorted by time; rows with equal times keep their order.
    ScheduleModel normalized() const;

    // Exactly "HH:MM" in ASCII digits, hour below 24, minute below 60.
    static bool isValidTime(QStringView time);

    // One hour after the last row's time (array order, not the latest time), wrapping at
    // midnight; "09:00" without rows or when the last time is not valid.
    static QString defaultNewRowTime(const QList<Row> &rows);

    // A row from what the user typed in the inline row editor: a leading time when there
    // is one, else `fallbackTime` with the whole input. Nothing when the input is blank
    // (the caller removes the row). Line breaks in the input become spaces, so a row can
    // never spill onto a second line of the block.
    static std::optional<Row> rowFromInlineInput(const QString &input, const QString &fallbackTime);

    // A leading time of free input ("9:30", "09:30", full-width digits and colon) and the
    // text after one separating space, ideographic space or "|". No leading white space
    // is skipped. The time is returned as "HH:MM" in ASCII.
    static std::optional<Row> splitTimePrefix(QStringView input);

    // An ASCII digit, or the ASCII digit of a full-width digit (U+FF10...U+FF19), for one
    // character (grapheme cluster); anything else gives nothing.
    static std::optional<QChar> asciiDigit(QStringView character);
};
