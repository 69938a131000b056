#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// A Markdown table: rows of cell strings, row 0 the header.
//
//   | a | b |
//   | --- | --- |
//   | 1 |  |
//
// There is no escape for "|" inside a cell: a cell holding "|" reads back as two cells.
// Column alignment colons in the separator row are not kept.
struct TableModel
{
    QList<QStringList> rows;

    bool operator==(const TableModel &) const = default;

    // The table's lines joined by "\n"; empty without rows. The column count is row 0's
    // (at least 1): shorter rows are padded with empty cells, longer rows keep all their
    // cells. Line breaks inside a cell are written as spaces so the row stays one line
    // (at a cell's edge, as nothing).
    QString markdown() const;

    // Reads a run of "|" lines. The second line is dropped as the separator when every
    // cell, trimmed, is non-empty and made of "-" and ":" only. Rows are padded to the
    // widest row. Never fails: with no row left, two rows of two empty cells.
    static TableModel parse(const QStringList &lines);
    // The same over views of the lines, which are copied only as cells.
    static TableModel parseViews(const QList<QStringView> &lines);

    // One line's cells: trimmed of spaces and tabs, one leading and one trailing "|"
    // dropped, split at every "|", each cell trimmed of spaces and tabs.
    static QStringList splitRow(const QString &line);
    static QStringList splitRow(QStringView line);
};
