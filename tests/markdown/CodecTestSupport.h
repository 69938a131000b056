#pragma once

// Readable one-line descriptions of an MdDoc for the codec's case tables:
//   paragraphs joined by " ¶ ";
//   a paragraph as "<keys>: <runs>", keys being its non-card kind, "h1".."h3" and
//   "raw=<line>"; runs as "a{b:x}" with flags c (code), b (bold), i (italic), s (strike),
//   g (glyph);
//   a card paragraph as its card: "code[lang|text]", "toggle[open|title|body]", ...
//   with "⏎" for a line feed inside.

#include "markdown/MdDoc.h"

#include <QStringList>

#include <ostream>

static inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace CodecTestSupport {

inline QString flat(QString text)
{
    return text.replace(u'\n', QStringLiteral("⏎"));
}

inline QString renderRuns(const QList<MdRun> &runs)
{
    QString out;
    for (const MdRun &r : runs) {
        QString flags;
        if (r.code) flags += u'c';
        if (r.bold) flags += u'b';
        if (r.italic) flags += u'i';
        if (r.strike) flags += u's';
        if (r.glyph) flags += u'g';
        if (r.card) flags += u'#';
        out += flags.isEmpty() ? r.text : u'{' + flags + u':' + r.text + u'}';
    }
    return out;
}

inline QString describeCard(const MdCard &card)
{
    auto num = [](double v) { return QString::number(v); };
    if (std::get_if<TearLineCard>(&card))
        return QStringLiteral("tearLine");
    if (const auto *c = std::get_if<ImageCard>(&card))
        return QStringLiteral("image[%1|%2|%3|%4]").arg(c->title, c->sourceText, num(c->widthRatio), rawValue(c->alignment));
    if (const auto *c = std::get_if<FileCard>(&card))
        return QStringLiteral("file[%1|%2]").arg(c->title, c->sourceText);
    if (const auto *c = std::get_if<TableModel>(&card)) {
        QStringList rows;
        for (const QStringList &row : c->rows)
            rows.append(row.join(u','));
        return QStringLiteral("table[%1]").arg(rows.join(u'/'));
    }
    if (const auto *c = std::get_if<CodeModel>(&card))
        return QStringLiteral("code[%1|%2]").arg(c->language, flat(c->text));
    if (const auto *c = std::get_if<ToggleModel>(&card))
        return QStringLiteral("toggle[%1|%2|%3]").arg(c->isOpen ? "open" : "closed", c->title, flat(c->body));
    if (const auto *c = std::get_if<TaskModel>(&card))
        return QStringLiteral("task[%1|%2|%3]").arg(c->done ? "x" : " ", c->title, c->due.value_or(QString()));
    if (const auto *c = std::get_if<WishModel>(&card))
        return QStringLiteral("wish[%1|%2]").arg(c->achieved ? "x" : " ", c->title);
    if (const auto *c = std::get_if<ScheduleModel>(&card)) {
        QStringList rows;
        for (const ScheduleModel::Row &row : c->rows)
            rows.append(row.time + u'=' + row.text);
        return QStringLiteral("schedule[%1|%2]").arg(c->day, rows.join(u','));
    }
    return QStringLiteral("?");
}

inline QString describe(const MdParagraph &p)
{
    if (p.card)
        return describeCard(*p.card);
    QStringList keys;
    if (p.kind)
        keys.append(caseName(*p.kind));
    if (p.headingLevel)
        keys.append(QStringLiteral("h%1").arg(p.headingLevel));
    if (p.rawBlock)
        keys.append(QStringLiteral("raw=") + *p.rawBlock);
    const QString runs = renderRuns(p.runs);
    return keys.isEmpty() ? runs : keys.join(u' ') + QStringLiteral(": ") + runs;
}

inline QString describe(const MdDoc &doc)
{
    QStringList out;
    for (const MdParagraph &p : doc.paragraphs)
        out.append(describe(p));
    return out.join(QStringLiteral(" ¶ "));
}

} // namespace CodecTestSupport
