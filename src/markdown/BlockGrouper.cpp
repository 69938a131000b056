#include "markdown/BlockGrouper.h"

#include "markdown/LinePrefix.h"
#include "model/CodeModel.h"
#include "model/ScheduleModel.h"
#include "model/ToggleModel.h"

namespace {

// A schedule row: "HH:MM|text". The first "|" must follow the five characters of a valid
// time, which is exactly what the schedule reader asks of every row.
bool isScheduleRow(const QString &line)
{
    return line.size() > 5 && line.at(5) == u'|' && ScheduleModel::isValidTime(QStringView(line).left(5));
}

// "<summary>", the title, "</summary>", as the toggle reader asks of its second line.
bool isSummaryLine(const QString &line)
{
    return line.size() >= ToggleModel::kSummaryStart.size() + ToggleModel::kSummaryEnd.size()
        && line.startsWith(ToggleModel::kSummaryStart) && line.endsWith(ToggleModel::kSummaryEnd);
}

} // namespace

BlockGrouper::BlockGrouper(const QStringList &lines)
    : m_lines(lines)
{
    const qsizetype n = lines.size();
    const size_t size = size_t(n) + 1;
    m_nextDetailsEnd.assign(size, n);
    m_nextScheduleEnd.assign(size, n);
    m_nextFence.assign(size, n);
    m_rowRunEnd.assign(size, n);
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QString &line = lines.at(i);
        const size_t k = size_t(i);
        const bool tag = !line.isEmpty() && line.front() == u'<';
        m_nextDetailsEnd[k] = tag && line == ToggleModel::kEndLine ? i : m_nextDetailsEnd[k + 1];
        m_nextScheduleEnd[k] = tag && line == ScheduleModel::kClosing ? i : m_nextScheduleEnd[k + 1];
        m_nextFence[k] = isFenceLine(line) ? i : m_nextFence[k + 1];
        m_rowRunEnd[k] = isScheduleRow(line) ? m_rowRunEnd[k + 1] : i;
    }
}

bool BlockGrouper::isFenceLine(const QString &line)
{
    return LinePrefix::startsWith(line, CodeModel::kFence);
}

BlockGrouper::Match BlockGrouper::match(qsizetype i) const
{
    const qsizetype n = m_lines.size();
    const QString &line = m_lines.at(i);
    const size_t next = size_t(i) + 1;

    const bool tag = !line.isEmpty() && line.front() == u'<';
    if (tag && (line == ToggleModel::kOpenLine || line == ToggleModel::kClosedLine)) {
        const qsizetype close = m_nextDetailsEnd[next];
        // The summary line is tested first: without that, every "<details>" line above
        // one distant "</details>" would hand the reader the whole stretch between them.
        // Once it passes, the reader only refuses a body of one empty line, so a block is
        // copied only when it is taken.
        if (close < n && close > i + 1 && isSummaryLine(m_lines.at(i + 1))
            && ToggleModel::parse(m_lines.mid(i, close - i + 1)))
            return {BlockKind::toggle, close + 1};
    }
    if (tag && ScheduleModel::openingDay(line)) {
        const qsizetype close = m_nextScheduleEnd[next];
        if (close < n && m_rowRunEnd[next] == close && ScheduleModel::parse(m_lines.mid(i, close - i + 1)))
            return {BlockKind::schedule, close + 1};
    }
    if (LinePrefix::startsWith(line, QLatin1String("|"))) {
        qsizetype end = i + 1;
        while (end < n && LinePrefix::startsWith(m_lines.at(end), QLatin1String("|")))
            ++end;
        return {BlockKind::table, end};
    }
    if (isFenceLine(line)) {
        const qsizetype close = m_nextFence[next];
        if (close < n)
            return {BlockKind::code, close + 1};
    }
    return {std::nullopt, i + 1};
}
