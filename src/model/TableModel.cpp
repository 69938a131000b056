#include "model/TableModel.h"

#include <QStringBuilder>

#include "foundation/Text.h"
#include "model/LineText.h"

#include <algorithm>

namespace {

QString rowLine(QStringList cells, qsizetype columns)
{
    while (cells.size() < columns)
        cells.append(QString());
    for (QString &cell : cells) {
        // The reader trims each cell, so a break at a cell's edge, once a space, is
        // trimmed here too: the line then reads back as the cells it was written from.
        if (std::any_of(cell.cbegin(), cell.cend(), [](QChar c) { return Text::isLineBreak(c); }))
            cell = Text::trimSpacesTabs(LineText::singleLine(cell));
    }
    return QLatin1String("| ") % cells.join(QLatin1String(" | ")) % QLatin1String(" |");
}

bool isSeparator(const QStringList &cells)
{
    if (cells.isEmpty())
        return false;
    for (const QString &cell : cells) {
        const QStringView trimmed = Text::trimmedSpacesTabs(cell);
        if (trimmed.isEmpty())
            return false;
        for (const QChar c : trimmed) {
            if (c != u'-' && c != u':')
                return false;
        }
    }
    return true;
}

} // namespace

QString TableModel::markdown() const
{
    if (rows.isEmpty())
        return QString();
    const qsizetype columns = std::max<qsizetype>(rows.first().size(), 1);
    QStringList lines;
    lines.reserve(rows.size() + 1);
    lines.append(rowLine(rows.first(), columns));
    lines.append(rowLine(QStringList(columns, QStringLiteral("---")), columns));
    for (qsizetype i = 1; i < rows.size(); ++i)
        lines.append(rowLine(rows.at(i), columns));
    return lines.join(u'\n');
}

TableModel TableModel::parse(const QStringList &lines)
{
    TableModel model;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList cells = splitRow(lines.at(i));
        if (i == 1 && isSeparator(cells))
            continue;
        model.rows.append(std::move(cells));
    }
    if (model.rows.isEmpty())
        return TableModel{{{QString(), QString()}, {QString(), QString()}}};
    qsizetype columns = 1;
    for (const QStringList &row : std::as_const(model.rows))
        columns = std::max(columns, row.size());
    for (QStringList &row : model.rows) {
        while (row.size() < columns)
            row.append(QString());
    }
    return model;
}

QStringList TableModel::splitRow(const QString &line)
{
    // Every table is cut up on every load, so the line is cut as views and only the
    // cells themselves are copied.
    QStringView s = Text::trimmedSpacesTabs(line);
    if (s.startsWith(u'|'))
        s = s.mid(1);
    if (s.endsWith(u'|'))
        s.chop(1);
    QStringList cells;
    cells.reserve(s.count(u'|') + 1);
    for (const QStringView cell : s.split(u'|'))
        cells.append(Text::trimSpacesTabs(cell));
    return cells;
}
