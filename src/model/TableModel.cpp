#include "model/TableModel.h"

#include <QStringBuilder>

#include "foundation/Text.h"
#include "model/LineText.h"

#include <algorithm>

namespace {

// Appends "| a | b |" for `cells`, missing cells empty.
void appendRow(QString &out, const QStringList &cells, qsizetype columns)
{
    out += QLatin1String("| ");
    for (qsizetype i = 0; i < columns; ++i) {
        if (i > 0)
            out += QLatin1String(" | ");
        if (i >= cells.size())
            continue;
        const QString &cell = cells.at(i);
        // The reader trims each cell, so a break at a cell's edge, once a space, is
        // trimmed here too: the line then reads back as the cells it was written from.
        if (std::any_of(cell.cbegin(), cell.cend(), [](QChar c) { return Text::isLineBreak(c); }))
            out += Text::trimSpacesTabs(LineText::singleLine(cell));
        else
            out += cell;
    }
    out += QLatin1String(" |");
}

// A line trimmed of spaces and tabs, one leading and one trailing "|" dropped.
QStringView rowBody(QStringView line)
{
    QStringView s = Text::trimmedSpacesTabs(line);
    if (s.startsWith(u'|'))
        s = s.mid(1);
    if (s.endsWith(u'|'))
        s.chop(1);
    return s;
}

// The cells of a row's body (see rowBody) as views into it, each trimmed of spaces and
// tabs; `visit` is called with each.
template <typename Visit>
void forEachCell(QStringView s, Visit &&visit)
{
    qsizetype start = 0;
    for (qsizetype at = 0; at < s.size(); ++at) {
        if (s.at(at) == u'|') {
            visit(Text::trimmedSpacesTabs(s.mid(start, at - start)));
            start = at + 1;
        }
    }
    visit(Text::trimmedSpacesTabs(s.mid(start)));
}

// Every cell non-empty and made of "-" and ":" only. Read from the line itself, so the
// separator of every table is never copied into cells that are dropped.
bool isSeparator(QStringView line)
{
    bool separator = true;
    forEachCell(rowBody(line), [&separator](QStringView cell) {
        separator = separator && !cell.isEmpty()
            && std::all_of(cell.cbegin(), cell.cend(), [](QChar c) { return c == u'-' || c == u':'; });
    });
    return separator;
}

} // namespace

QString TableModel::markdown() const
{
    if (rows.isEmpty())
        return QString();
    // A row wider than the first keeps its extra cells, as the reader gave them.
    const qsizetype columns = std::max<qsizetype>(rows.first().size(), 1);
    auto width = [&](qsizetype row) { return row == 0 ? columns : std::max(columns, rows.at(row).size()); };
    // The usual table has no line break in any cell: its size is known before it is
    // written, and it is written straight into place (every note's tables go through here
    // on each save).
    qsizetype size = 4 + 6 * columns - 3;
    bool breaks = false;
    for (qsizetype r = 0; r < rows.size() && !breaks; ++r) {
        size += 1 + 4 + 3 * (width(r) - 1);
        for (const QString &cell : rows.at(r)) {
            size += cell.size();
            for (const QChar c : cell) {
                // Every line break is one of these units; most cells hold none of them.
                const char16_t u = c.unicode();
                if ((u <= 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029) && Text::isLineBreak(c))
                    breaks = true;
            }
        }
    }
    if (!breaks) {
        QString out(size, Qt::Uninitialized);
        QChar *at = out.data();
        auto put = [&](QStringView text) {
            std::copy(text.begin(), text.end(), at);
            at += text.size();
        };
        auto putRow = [&](qsizetype r, bool separator) {
            const qsizetype cells = separator ? columns : width(r);
            put(u"| ");
            for (qsizetype i = 0; i < cells; ++i) {
                if (i > 0)
                    put(u" | ");
                if (separator)
                    put(u"---");
                else if (i < rows.at(r).size())
                    put(rows.at(r).at(i));
            }
            put(u" |");
        };
        putRow(0, false);
        put(u"\n");
        putRow(0, true);
        for (qsizetype r = 1; r < rows.size(); ++r) {
            put(u"\n");
            putRow(r, false);
        }
        Q_ASSERT(at == out.constData() + out.size());
        return out;
    }
    qsizetype reserved = 0;
    for (const QStringList &row : rows) {
        reserved += 4 + 3 * std::max(columns, row.size());
        for (const QString &cell : row)
            reserved += cell.size();
    }
    QString out;
    out.reserve(reserved + 6 * columns);
    appendRow(out, rows.first(), columns);
    out += u'\n';
    appendRow(out, QStringList(columns, QStringLiteral("---")), columns);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        out += u'\n';
        appendRow(out, rows.at(i), std::max(columns, rows.at(i).size()));
    }
    return out;
}

TableModel TableModel::parse(const QStringList &lines)
{
    return parseViews(Text::views(lines));
}

TableModel TableModel::parseViews(const QList<QStringView> &lines)
{
    TableModel model;
    model.rows.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == 1 && isSeparator(lines.at(i)))
            continue;
        model.rows.append(splitRow(lines.at(i)));
    }
    if (model.rows.isEmpty())
        return TableModel{{{QString(), QString()}, {QString(), QString()}}};
    qsizetype columns = 1;
    for (const QStringList &row : std::as_const(model.rows))
        columns = std::max(columns, row.size());
    for (QStringList &row : model.rows) {
        if (row.size() < columns)
            row.resize(columns);
    }
    return model;
}

QStringList TableModel::splitRow(const QString &line)
{
    return splitRow(QStringView(line));
}

QStringList TableModel::splitRow(QStringView line)
{
    // Every table is cut up on every load, so the line is cut as views and only the
    // cells themselves are copied.
    const QStringView body = rowBody(line);
    QStringList cells;
    cells.reserve(body.count(QChar(u'|')) + 1);
    forEachCell(body, [&cells](QStringView cell) { cells.append(cell.toString()); });
    return cells;
}
