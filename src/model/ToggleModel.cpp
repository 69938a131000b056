#include "model/ToggleModel.h"

#include <QStringBuilder>

QString ToggleModel::markdown() const
{
    const QLatin1String open = isOpen ? kOpenLine : kClosedLine;
    if (body.isEmpty())
        return open % u'\n' % kSummaryStart % title % kSummaryEnd % u'\n' % kEndLine;
    return open % u'\n' % kSummaryStart % title % kSummaryEnd % u'\n' % body % u'\n' % kEndLine;
}

std::optional<ToggleModel> ToggleModel::parse(const QStringList &lines)
{
    if (lines.size() < 3)
        return std::nullopt;
    const QString &first = lines.first();
    if ((first != kOpenLine && first != kClosedLine) || lines.last() != kEndLine)
        return std::nullopt;
    const QString &summary = lines.at(1);
    const qsizetype minimum = kSummaryStart.size() + kSummaryEnd.size();
    if (!summary.startsWith(kSummaryStart) || !summary.endsWith(kSummaryEnd) || summary.size() < minimum)
        return std::nullopt;
    const QStringList bodyLines = lines.mid(2, lines.size() - 3);
    if (bodyLines.size() == 1 && bodyLines.first().isEmpty())
        return std::nullopt;
    return ToggleModel{summary.mid(kSummaryStart.size(), summary.size() - minimum),
                       bodyLines.join(u'\n'), first == kOpenLine};
}
