/*
 * A single mt19937 seeded in the constructor drives every random choice through pick(), so the
 * output depends only on the seed and the exact order of draws. generate() calls addNote() once
 * per note and steps the timestamp backwards each time. addNote() writes the tear-line marker,
 * then a random number of blocks from addBlock() with occasional note-break markers, then the
 * closing lines. m_counter is shared state that numbers ordered-list items. It is reset at note
 * starts, at note breaks and by any non-empty line written through plain().
 */
#pragma once

// A generated, realistic journal note for the codec's round-trip test and benchmark:
// newest note first, each under a tear-line with an id and tags, with note-break lines,
// Japanese and ASCII text with inline marks, and every block kind. Every construct is in
// the form the writer gives back unchanged, so reading and writing it must reproduce it
// byte for byte. Deterministic for a seed.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <random>

namespace SampleJournal {

class Generator
{
public:
    explicit Generator(quint32 seed) : m_random(seed) {}

    // Notes are added until the text holds at least `utf8Bytes` bytes or `maxNotes`
    // notes. The text ends with a plain line.
    QString generate(qsizetype utf8Bytes, int maxNotes = 1 << 30)
    {
        QStringList lines;
        // Counts UTF-8 bytes plus one per line for the joining newline. The check runs before each
        // note, so the result can overshoot utf8Bytes by up to one note, and the final plain line
        // is not counted.
        qsizetype bytes = 0;
        QDateTime day = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        for (int note = 0; note < maxNotes && bytes < utf8Bytes; ++note) {
            const qsizetype before = lines.size();
            addNote(lines, day);
            // Each note is one day plus 0 to 3599 seconds earlier than the one before, so notes
            // run newest first.
            day = day.addSecs(-86400 - pick(3600));
            // Only the lines this note added are measured.
            for (qsizetype i = before; i < lines.size(); ++i)
                bytes += lines.at(i).toUtf8().size() + 1;
        }
        lines.append(QStringLiteral("最初のメモ。"));
        return lines.join(u'\n');
    }

private:
    // Returns a uniform value in [0, n - 1], so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // N comes from the array's type, or from an explicit argument when a braced list is passed, as
    // addBlock does.
    template <std::size_t N>
    QString choose(const char16_t *const (&items)[N])
    {
        return QString::fromUtf16(items[pick(int(N))]);
    }

    QString id()
    {
        // 62 letters and digits, so pick(62) never reaches the terminating null.
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QString out;
        for (int i = 0; i < 8; ++i)
            out += QLatin1Char(alphabet[pick(62)]);
        return out;
    }

    QString hex32()
    {
        QString out;
        // 32 lowercase hex digits, used as attachment file names.
        for (int i = 0; i < 32; ++i)
            out += QLatin1Char("0123456789abcdef"[pick(16)]);
        return out;
    }

    // Qt::ISODate on these UTC times gives a seconds-precision timestamp with a Z suffix.
    static QString iso(const QDateTime &time) { return time.toString(Qt::ISODate); }

    QString sentence()
    {
        static const char16_t *const parts[] = {
            u"今日は朝から雨だった。",
            u"駅前のカフェで**新しい企画**について考えた。",
            u"Meeting notes: review the *draft* before Friday.",
            u"`git rebase` で履歴を整理した。",
            u"散歩の途中で桜が咲いているのを見つけた。",
            u"The build took 12 minutes; need to look at **caching**.",
            u"夕方に*少しだけ*走った。",
            u"読書: 三章まで。メモは後で。",
            u"Bought coffee beans (Ethiopia) and 2 notebooks.",
            u"明日の予定を確認。`deploy` は午後に回す。",
        };
        QString out = choose(parts);
        // One time in three a second sentence follows after a space, and it can repeat the first.
        if (pick(3) == 0)
            out += u' ' + choose(parts);
        return out;
    }

    void addNote(QStringList &lines, const QDateTime &time)
    {
        static const char16_t *const tags[] = {u"仕事", u"日記", u"idea", u"読書", u"health"};
        QString marker = QStringLiteral("<!-- tear-line:") + iso(time) + QStringLiteral(" id:") + id();
        if (pick(2) == 0) {
            // One draw per statement, so every compiler makes the same journal (the order of
            // operands is the compiler's to choose; these keep the order the pinned digests saw).
            const QString second = choose(tags);
            const QString first = choose(tags);
            // The two draws are independent, so a marker can name the same tag twice.
            marker += QStringLiteral(" tags=") + first + u',' + second;
        }
        lines.append(marker + QStringLiteral(" -->"));
        // Ordered-list numbering restarts in each note.
        m_counter = 0;
        // Each note has 4 to 13 blocks.
        const int blocks = 4 + pick(10);
        QDateTime stamp = time;
        for (int b = 0; b < blocks; ++b) {
            // A quarter of blocks are preceded by a note-break. Its time moves 60 to 3659 seconds
            // past the previous break, accumulating from the note's time.
            if (pick(4) == 0) {
                stamp = stamp.addSecs(60 + pick(3600));
                lines.append(QStringLiteral("<!-- note-break:") + iso(stamp) + QStringLiteral(" id:") + id()
                             + QStringLiteral(" -->"));
                m_counter = 0;
            }
            // Blocks get the note's time, not the break stamp, so task due dates and schedule
            // headers use the note's day.
            addBlock(lines, time);
        }
        lines.append(QString());
        lines.append(QStringLiteral("---"));
        m_counter = 0;
    }

    void plain(QStringList &lines, const QString &line)
    {
        lines.append(line);
        // Blank lines leave the counter alone, so an ordered list can continue its numbering after
        // one.
        if (!line.isEmpty())
            m_counter = 0;
    }

    void addBlock(QStringList &lines, const QDateTime &time)
    {
        const QString day = time.date().toString(Qt::ISODate);
        // Cases 0 to 15 each make one construct, and 16 to 19 fall to default, which makes a plain
        // sentence the likeliest block at 4 in 20.
        switch (pick(20)) {
        case 0: plain(lines, QStringLiteral("## ") + choose<3>({u"振り返り", u"TODO", u"Notes for `today`"})); break;
        case 1: plain(lines, QStringLiteral("# ") + QStringLiteral("週のまとめ")); break;
        case 2:
            for (int i = 0, n = 1 + pick(4); i < n; ++i)
                plain(lines, QStringLiteral("- ") + sentence());
            break;
        case 3:
            for (int i = 0, n = 2 + pick(3); i < n; ++i)
                lines.append(QString::number(++m_counter) + QStringLiteral(". ") + sentence());
            break;
        case 4:
            plain(lines, QStringLiteral("- [ ] ") + sentence());
            plain(lines, QStringLiteral("- [x] ") + QStringLiteral("メールを返信"));
            break;
        case 5: plain(lines, QStringLiteral("> ") + sentence()); break;
        case 6: plain(lines, QStringLiteral("---")); break;
        case 7: {
            // Image suffixes: none, a width, a width with an alignment, or an alignment alone.
            const QString size = choose<4>({u"", u"{width=50%}", u"{width=35%}{align=center}", u"{align=right}"});
            const QString name = hex32();
            plain(lines, QStringLiteral("![写真](narvelo://att/") + name + QStringLiteral(".png)") + size);
            break;
        }
        case 8: {
            const QString name = hex32();
            const QString title = choose<2>({u"資料.pdf", u"report.xlsx"});
            plain(lines, QStringLiteral("[") + title + QStringLiteral("](narvelo://att/") + name + QStringLiteral(".pdf)"));
            break;
        }
        case 9:
            plain(lines, QStringLiteral("| 項目 | 値 | memo |"));
            plain(lines, QStringLiteral("| --- | --- | --- |"));
            // The empty cell keeps two spaces between its pipes.
            plain(lines, QStringLiteral("| 体重 | 62.5 |  |"));
            plain(lines, QStringLiteral("| 睡眠 | 7h | good |"));
            break;
        case 10:
            // The opening fence goes through plain() and resets numbering, while the body lines,
            // including an inner blank line, are appended as they are.
            plain(lines, QStringLiteral("```") + choose<3>({u"", u"cpp", u"python"}));
            lines.append(QStringLiteral("for (int i = 0; i < n; ++i) {"));
            lines.append(QStringLiteral("    total += values[i]; // 合計"));
            lines.append(QString());
            lines.append(QStringLiteral("}"));
            lines.append(QStringLiteral("```"));
            break;
        case 11:
            if (pick(2) == 0) {
                plain(lines, QStringLiteral("<details open>"));
                plain(lines, QStringLiteral("<summary>詳細</summary>"));
                // The open toggle's body lines are appended directly, and the closed toggle has no
                // body.
                lines.append(QStringLiteral("- 中の項目"));
                lines.append(sentence());
            } else {
                plain(lines, QStringLiteral("<details>"));
                plain(lines, QStringLiteral("<summary>Closed toggle</summary>"));
            }
            lines.append(QStringLiteral("</details>"));
            break;
        case 12:
            plain(lines, QStringLiteral("- [ ] ") + QStringLiteral("請求書を送る <!-- task:due=") + day
                             + QStringLiteral(" -->"));
            plain(lines, QStringLiteral("- [x] Pay rent <!-- task -->"));
            break;
        case 13: plain(lines, QStringLiteral("- [ ] 京都に行く <!-- wish -->")); break;
        case 14:
            plain(lines, QStringLiteral("<!-- schedule:") + day + QStringLiteral(" -->"));
            lines.append(QStringLiteral("09:00|朝会"));
            // The text of this schedule entry itself contains a pipe.
            lines.append(QStringLiteral("12:30|Lunch | with team"));
            lines.append(QStringLiteral("<!-- /schedule -->"));
            break;
        // A blank line between blocks, which does not reset numbering.
        case 15: lines.append(QString()); break;
        default: plain(lines, sentence()); break;
        }
    }

    std::mt19937 m_random;
    // Last ordered-list number handed out; 0 means the next item is numbered 1.
    qint64 m_counter = 0;
};

} // namespace SampleJournal
