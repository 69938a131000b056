/*
 * Writes a collapsible block as lines and reads one back from an exact list of lines. parse turns
 * the strings into views for parseViews, which checks the opening, summary and closing lines and
 * copies out only the title and the body.
 */
#include "model/ToggleModel.h"

#include <QStringBuilder>

#include "foundation/Text.h"

QString ToggleModel::markdown() const
{
    const QLatin1String open = isOpen ? kOpenLine : kClosedLine;
    // An empty body writes no line, so the block is three lines.
    if (body.isEmpty())
        return open % u'\n' % kSummaryStart % title % kSummaryEnd % u'\n' % kEndLine;
    return open % u'\n' % kSummaryStart % title % kSummaryEnd % u'\n' % body % u'\n' % kEndLine;
}

std::optional<ToggleModel> ToggleModel::parse(const QStringList &lines)
{
    return parseViews(Text::views(lines));
}

std::optional<ToggleModel> ToggleModel::parseViews(const QList<QStringView> &lines)
{
    // The opening, summary and closing lines must all be there.
    if (lines.size() < 3)
        return std::nullopt;
    const QStringView first = lines.first();
    if ((first != kOpenLine && first != kClosedLine) || lines.last() != kEndLine)
        return std::nullopt;
    const QStringView summary = lines.at(1);
    const qsizetype minimum = kSummaryStart.size() + kSummaryEnd.size();
    if (!summary.startsWith(kSummaryStart) || !summary.endsWith(kSummaryEnd) || summary.size() < minimum)
        return std::nullopt;
    // The body is every line between the summary and the closing line; with none, the body stays
    // empty.
    const qsizetype bodyCount = lines.size() - 3;
    if (bodyCount == 1 && lines.at(2).isEmpty())
        return std::nullopt;
    QString body;
    // Joined with "\n", the way markdown writes the body back.
    for (qsizetype i = 2; i < 2 + bodyCount; ++i) {
        if (i > 2)
            body += u'\n';
        body += lines.at(i);
    }
    // The title is what lies between the tags. "<summary>Hi</summary>" has 21 characters, minimum
    // is 9 + 10 = 19, so the title is the 2 characters "Hi".
    return ToggleModel{summary.mid(kSummaryStart.size(), summary.size() - minimum).toString(), body,
                       first == kOpenLine};
}
