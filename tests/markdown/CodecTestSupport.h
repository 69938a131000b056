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

// A failing note in hex, so invisible characters show.
inline std::string codePoints(const QString &text)
{
    QString out;
    for (char32_t c : text.toUcs4())
        out += QString::number(c, 16) + u' ';
    return out.toStdString();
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

// Notes as they are kept, which the reader and writer give back byte for byte; together
// they hold every block, line and card kind.
inline const char16_t *const kRoundTripNotes[] = {
    u"<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事,idea -->\n"
    u"<!-- note-break:2025-03-02T09:31:05Z id:Zz9yX8wV -->\n"
    u"## 今日のこと\n"
    u"朝は**雨**。`make` が *遅い*。\n"
    u"- 牛乳\n- パン\n\n"
    u"1. 企画書\n\n2. 見積もり\n3. 送付\n"
    u"- [ ] 電話する\n- [x] 予約\n"
    u"> 引用文\n"
    u"---\n"
    u"![写真](narvelo://att/0123456789abcdef0123456789abcdef.jpg){width=62%}{align=center}\n"
    u"![右](narvelo://att/0123456789abcdef0123456789abcdef.png){align=right}\n"
    u"[契約書.pdf](narvelo://att/fedcba9876543210fedcba9876543210.pdf)\n"
    u"| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
    u"```python\nprint('hi')\n\n```\n"
    u"<details open>\n<summary>詳細</summary>\n- 中身\n</details>\n"
    u"- [ ] 請求書 <!-- task:due=2025-03-05 -->\n"
    u"- [x] 京都 <!-- wish -->\n"
    u"<!-- schedule:2025-03-02 -->\n09:00|朝会\n18:00|夕食 | 友人\n<!-- /schedule -->\n"
    u"<!-- note-break -->\n"
    u"\n"
    u"<!-- tear-line:2025-03-01T08:00:00Z -->\n"
    u"最初のメモ",
    // Windows line ends stay in their lines.
    u"# 見出し\r\n- a\r\n1. b\r\n2. c\r\n```js\r\nx\r\n```\r\n> q\r\n",
    u"\n\n\nblank lines only above\n\n",
    u"two *marks* on **one** line, `code`, and unmatched * stars ** and ` ticks",
    // Lines already guarded stay as they are.
    u"```\n\u200B```\n\u200B<!-- note-break -->\n```\n<details>\n<summary>t</summary>\n\u200B</details>\n</details>\nend",
    u"links inline [a](b) and ![c](d) stay text; a [bare](link) line below\n[bare](link)\nz",
    u"literal \uFFFC, \u2028 and \u2029 characters stay",
};

} // namespace CodecTestSupport
