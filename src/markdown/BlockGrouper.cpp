#include "markdown/BlockGrouper.h"

#include "foundation/Text.h"
#include "markdown/LinePrefix.h"
#include "model/CodeModel.h"
#include "model/ScheduleModel.h"
#include "model/ToggleModel.h"

#include <algorithm>

namespace {

// A schedule row: "HH:MM|text". The first "|" must follow the five characters of a valid
// time, which is exactly what the schedule reader asks of every row.
bool isScheduleRow(QStringView line)
{
    return line.size() > 5 && line.at(5) == u'|' && ScheduleModel::isValidTime(line.left(5));
}

// "<summary>", the title, "</summary>", as the toggle reader asks of its second line.
bool isSummaryLine(QStringView line)
{
    return line.size() >= ToggleModel::kSummaryStart.size() + ToggleModel::kSummaryEnd.size()
        && line.startsWith(ToggleModel::kSummaryStart) && line.endsWith(ToggleModel::kSummaryEnd);
}

bool isTag(QStringView line)
{
    return !line.isEmpty() && line.front() == u'<';
}

} // namespace

BlockGrouper::BlockGrouper(const QStringList &lines, std::vector<qsizetype> noteStarts)
    : m_owned(lines)
    , m_noteStarts(std::move(noteStarts))
{
    m_lines.reserve(m_owned.size());
    for (const QString &line : std::as_const(m_owned))
        m_lines.append(line);
    index();
}

BlockGrouper::BlockGrouper(QList<QStringView> lines, std::vector<qsizetype> noteStarts)
    : m_lines(std::move(lines))
    , m_noteStarts(std::move(noteStarts))
{
    index();
}

void BlockGrouper::index()
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QStringView line = m_lines.at(i);
        if (isTag(line)) {
            if (line == ToggleModel::kEndLine)
                m_detailsEnds.push_back(i);
            else if (line == ScheduleModel::kClosing)
                m_scheduleEnds.push_back(i);
        } else if (!line.isEmpty() && line.front() == u'`' && isFenceLine(line)) {
            m_fences.push_back(i);
        }
    }
}

qsizetype BlockGrouper::nextAfter(const std::vector<qsizetype> &closers, qsizetype i) const
{
    const auto it = std::upper_bound(closers.cbegin(), closers.cend(), i);
    return it == closers.cend() ? m_lines.size() : *it;
}

bool BlockGrouper::isFenceLine(QStringView line)
{
    return LinePrefix::startsWith(line, CodeModel::kFence);
}

BlockGrouper::Match BlockGrouper::match(qsizetype i) const
{
    const qsizetype n = m_lines.size();
    const QStringView line = m_lines.at(i);
    // Every block opens with "<", "|" or a backtick; most lines open none.
    if (line.isEmpty() || (line.front() != u'<' && line.front() != u'|' && line.front() != u'`'))
        return {std::nullopt, i + 1};

    const bool tag = isTag(line);
    if (tag && (line == ToggleModel::kOpenLine || line == ToggleModel::kClosedLine)) {
        const qsizetype close = nextAfter(m_detailsEnds, i);
        // The summary line is tested first: without that, every "<details>" line above
        // one distant "</details>" would hand the reader the whole stretch between them.
        // Once it passes, the reader only refuses a body of one empty line, so a block is
        // copied only when it is taken.
        if (close < n && close > i + 1 && isSummaryLine(m_lines.at(i + 1))) {
            if (std::optional<ToggleModel> toggle = ToggleModel::parseViews(m_lines.mid(i, close + 1 - i)))
                return {BlockKind::toggle, close + 1, MdCard(std::move(*toggle))};
        }
    }
    if (tag && Text::startsWithAscii(line, ScheduleModel::kOpening) && ScheduleModel::openingDayIn(line)) {
        const qsizetype close = nextAfter(m_scheduleEnds, i);
        // Every line between must be a row. Each stretch of rows is walked for the one
        // opening line right above it only, so the walks add up to the note's length.
        qsizetype rows = i + 1;
        while (close < n && rows < close && isScheduleRow(m_lines.at(rows)))
            ++rows;
        if (close < n && rows == close) {
            if (std::optional<ScheduleModel> schedule = ScheduleModel::parseViews(m_lines.mid(i, close + 1 - i)))
                return {BlockKind::schedule, close + 1, MdCard(std::move(*schedule))};
        }
    }
    if (LinePrefix::startsWith(line, QLatin1String("|"))) {
        const qsizetype noteEnd = nextAfter(m_noteStarts, i);
        qsizetype end = i + 1;
        while (end < noteEnd && LinePrefix::startsWith(m_lines.at(end), QLatin1String("|")))
            ++end;
        return {BlockKind::table, end};
    }
    if (isFenceLine(line)) {
        const qsizetype close = nextAfter(m_fences, i);
        if (close < n)
            return {BlockKind::code, close + 1};
    }
    return {std::nullopt, i + 1};
}
