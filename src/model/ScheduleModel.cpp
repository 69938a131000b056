/*
 * Reads and writes schedule blocks. parseViews checks the day on the opening line and the exact
 * closing line, then cuts each inner line at its first bar into a validated time and raw text.
 * markdownLines writes the same shape back without checking anything. The inline-input helpers
 * turn typed text, with ASCII or full-width digits and colon, into a row whose time is always
 * canonical "HH:MM".
 */
#include "model/ScheduleModel.h"

#include <QStringBuilder>

#include "foundation/Text.h"
#include "model/DayText.h"
#include "model/LineText.h"

#include <algorithm>

std::optional<QString> ScheduleModel::openingDay(const QString &line)
{
    if (const std::optional<QStringView> day = openingDayIn(line))
        return day->toString();
    return std::nullopt;
}

std::optional<QStringView> ScheduleModel::openingDayIn(QStringView line)
{
    if (!line.startsWith(kOpening) || !line.endsWith(kOpeningEnd))
        return std::nullopt;
    // The day lies between the two markers; the guard keeps mid() from getting a negative length.
    const qsizetype length = line.size() - kOpening.size() - kOpeningEnd.size();
    if (length < 0)
        return std::nullopt;
    const QStringView day = line.mid(kOpening.size(), length);
    if (!DayText::parse(day))
        return std::nullopt;
    return day;
}

std::optional<ScheduleModel> ScheduleModel::parse(const QStringList &lines)
{
    return parseViews(Text::views(lines));
}

std::optional<ScheduleModel> ScheduleModel::parseViews(const QList<QStringView> &lines)
{
    // The opening and closing lines are required, so a block of exactly two lines is valid and has
    // no rows.
    if (lines.size() < 2)
        return std::nullopt;
    const std::optional<QStringView> day = openingDayIn(lines.first());
    if (!day || lines.last() != kClosing)
        return std::nullopt;
    ScheduleModel model{day->toString(), {}};
    model.rows.reserve(lines.size() - 2);
    // Only the inner lines are rows; one malformed line rejects the whole block.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        // The first bar splits the line, so the text may contain further bars.
        const qsizetype bar = line.indexOf(QChar(u'|'));
        if (bar < 0)
            return std::nullopt;
        const QStringView time = line.left(bar);
        if (!isValidTime(time))
            return std::nullopt;
        model.rows.append(Row{time.toString(), line.mid(bar + 1).toString()});
    }
    return model;
}

QStringList ScheduleModel::markdownLines() const
{
    QStringList lines;
    lines.reserve(rows.size() + 2);
    lines.append(kOpening % day % kOpeningEnd);
    for (const Row &row : rows)
        lines.append(row.time % u'|' % row.text);
    lines.append(kClosing);
    return lines;
}

ScheduleModel ScheduleModel::normalized() const
{
    ScheduleModel out = *this;
    // Plain string order equals time order because valid times are zero-padded, e.g. "09:30" sorts
    // before "10:00".
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const Row &a, const Row &b) { return a.time < b.time; });
    return out;
}

bool ScheduleModel::isValidTime(QStringView time)
{
    // Checks the shape first so the digit reads below stay inside five units.
    if (time.size() != 5 || time.at(2) != u':')
        return false;
    int value[4];
    const qsizetype at[4] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k) {
        const char16_t c = time.at(at[k]).unicode();
        if (c < u'0' || c > u'9')
            return false;
        value[k] = c - u'0';
    }
    // "24:00" fails on the hour; "23:59" passes.
    return value[0] * 10 + value[1] < 24 && value[2] * 10 + value[3] < 60;
}

QString ScheduleModel::defaultNewRowTime(const QList<Row> &rows)
{
    if (rows.isEmpty() || !isValidTime(rows.last().time))
        return QStringLiteral("09:00");
    const QString &time = rows.last().time;
    const int hour = time.left(2).toInt();
    const int minute = time.mid(3, 2).toInt();
    // Wraps at a day of 1440 minutes: "23:30" gives 1410 + 60 = 1470, then 30, so "00:30".
    const int next = (hour * 60 + minute + 60) % 1440;
    return QString::asprintf("%02d:%02d", next / 60, next % 60);
}

std::optional<ScheduleModel::Row> ScheduleModel::rowFromInlineInput(const QString &input,
                                                                    const QString &fallbackTime)
{
    const QString line = LineText::singleLine(input);
    // Line breaks are flattened first, so input made only of breaks and spaces counts as blank.
    if (Text::trimSpacesTabs(line).isEmpty())
        return std::nullopt;
    if (std::optional<Row> row = splitTimePrefix(line))
        return row;
    // Input with no recognised leading time, even a malformed one like "9:5", is kept whole as
    // text.
    return Row{fallbackTime, line};
}

std::optional<QChar> ScheduleModel::asciiDigit(QStringView character)
{
    if (character.size() != 1)
        return std::nullopt;
    const char16_t c = character.at(0).unicode();
    if (c >= u'0' && c <= u'9')
        return QChar(c);
    // Maps by offset from full-width zero, so U+FF15 gives '5'.
    if (c >= u'\uFF10' && c <= u'\uFF19')
        return QChar(char16_t(u'0' + (c - u'\uFF10')));
    return std::nullopt;
}

std::optional<ScheduleModel::Row> ScheduleModel::splitTimePrefix(QStringView input)
{
    // Steps through grapheme clusters, so a digit carrying a combining mark is one multi-unit
    // character and is not taken as a digit.
    const QList<qsizetype> starts = Text::graphemeStarts(input);
    const qsizetype count = starts.size();
    auto character = [&](qsizetype i) {
        const qsizetype end = i + 1 < count ? starts.at(i + 1) : input.size();
        return input.mid(starts.at(i), end - starts.at(i));
    };

    qsizetype i = 0;
    int hour = 0;
    int hourDigits = 0;
    // Reads at most two hour digits: "9:30" gives hour 9, while "930" stops after "93" and then
    // fails on the missing colon.
    while (i < count && hourDigits < 2) {
        const std::optional<QChar> digit = asciiDigit(character(i));
        if (!digit)
            break;
        hour = hour * 10 + (digit->unicode() - u'0');
        ++hourDigits;
        ++i;
    }
    // Fails when there is no hour digit or the input ends before a colon.
    if (hourDigits == 0 || i >= count)
        return std::nullopt;
    const QStringView colon = character(i);
    if (colon != u":" && colon != u"\uFF1A")
        return std::nullopt;
    ++i;

    int minute = 0;
    int minuteDigits = 0;
    while (i < count && minuteDigits < 2) {
        const std::optional<QChar> digit = asciiDigit(character(i));
        if (!digit)
            break;
        minute = minute * 10 + (digit->unicode() - u'0');
        ++minuteDigits;
        ++i;
    }
    // Minutes need exactly two digits, and the range check rejects hours like 25 that the
    // two-digit read allows.
    if (minuteDigits < 2 || hour >= 24 || minute >= 60)
        return std::nullopt;

    const QString time = QString::asprintf("%02d:%02d", hour, minute);
    // A bare time such as "9:30" gives "09:30" with empty text.
    if (i >= count)
        return Row{time, QString()};
    const QStringView separator = character(i);
    if (separator != u" " && separator != u"\u3000" && separator != u"|")
        return std::nullopt;
    // Only one separator is consumed, so "9:30  x" keeps text " x".
    const qsizetype textStart = i + 1 < count ? starts.at(i + 1) : input.size();
    return Row{time, input.mid(textStart).toString()};
}
