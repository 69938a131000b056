/*
 * Tests JournalLines. parse reads note-break marker lines out of a note's text and gives each
 * remaining line the date and id of the marker above it. combine writes lines back, putting a
 * marker only where the date or id changes. Table cases pin each rule of the two functions. A
 * random round trip checks two things: combine's output parses back to the same lines, dates and
 * ids, and text with a stray marker reaches combine's form after one parse-and-combine pass.
 */
#include "model/JournalLines.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const QDateTime kT1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC); // 2025-03-01T08:00:00Z
// Sixty-five seconds after kT1, so its marker is kM2: the same id, with a date that differs only
// in minutes and seconds.
const QDateTime kT2 = kT1.addSecs(65);
const QString kM1 = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
const QString kM1NoId = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z -->");
const QString kM1OtherId = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Zz9yX8wV -->");
const QString kM2 = QStringLiteral("<!-- note-break:2025-03-01T08:01:05Z id:Ab3dE5gH -->");
const QString kBare = QStringLiteral("<!-- note-break -->");

using Dates = QList<std::optional<QDateTime>>;
using Ids = QList<std::optional<QString>>;
// Absent date and absent id, used to fill the expected per-line lists.
const std::optional<QDateTime> none;
const std::optional<QString> noId;

TEST(JournalLines, Parse)
{
    const struct
    {
        const char *name;
        QString text;
        // Parsed holds three parallel lists: the visible lines, then each line's date, then each
        // line's id.
        JournalLines::Parsed expected;
    } cases[] = {
        {"no markers", "a\nb", {{"a", "b"}, {none, none}, {noId, noId}}},
        {"empty text", "", {{""}, {none}, {noId}}},
        {"only a bare marker is one empty undated line", kBare, {{""}, {none}, {noId}}},
        {"dated run ended by a bare marker", kM1 + "\na\nb\n" + kBare + "\nc",
         {{"a", "b", "c"}, {kT1, kT1, none}, {"Ab3dE5gH", "Ab3dE5gH", noId}}},
        {"marker without id", kM1NoId + "\na", {{"a"}, {kT1}, {noId}}},
        {"a new marker replaces date and id", kM1 + "\na\n" + kM1NoId + "\nb",
         {{"a", "b"}, {kT1, kT1}, {"Ab3dE5gH", noId}}},
        {"lenient zone offset", "<!-- note-break:2025-03-01T17:00:00+09:00 -->\na", {{"a"}, {kT1}, {noId}}},
        {"CR stays in the line; a CR-ended marker is text", kM1 + "\r\na\r", {{kM1 + "\r", "a\r"}, {none, none}, {noId, noId}}},
        {"a guarded marker is text", "\u200B" + kM1 + "\nx", {{"\u200B" + kM1, "x"}, {none, none}, {noId, noId}}},
        {"trailing newline gives an empty dated line", kM1 + "\na\n",
         {{"a", ""}, {kT1, kT1}, {"Ab3dE5gH", "Ab3dE5gH"}}},
    };
    // Each marker line is removed from the lines and sets the date and id of the lines below it; a
    // bare marker clears both. A marker with a zone offset gives the same instant as its UTC form.
    // A marker whose line ends in CR, or that is led by a zero-width space, is plain text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalLines::parse(c.text), c.expected);
    }
}

TEST(JournalLines, Combine)
{
    const struct
    {
        const char *name;
        QStringList lines;
        Dates dates;
        Ids ids;
        // The date and id lists may be shorter than lines; a missing entry counts as absent, as
        // the short-lists case shows.
        QString expected;
    } cases[] = {
        {"undated lines get no marker", {"a", "b"}, {none, none}, {noId, noId}, "a\nb"},
        {"one run, one marker", {"a", "b"}, {kT1, kT1}, {"Ab3dE5gH", "Ab3dE5gH"}, kM1 + "\na\nb"},
        {"same date, other id: two markers", {"a", "b"}, {kT1, kT1}, {"Ab3dE5gH", "Zz9yX8wV"},
         kM1 + "\na\n" + kM1OtherId + "\nb"},
        {"same id, other date: two markers", {"a", "b"}, {kT1, kT2}, {"Ab3dE5gH", "Ab3dE5gH"}, kM1 + "\na\n" + kM2 + "\nb"},
        {"an undated line after a run: the bare marker, then a marker again", {"a", "b", "c"}, {kT1, none, kT1},
         {"Ab3dE5gH", noId, "Ab3dE5gH"}, kM1 + "\na\n" + kBare + "\nb\n" + kM1 + "\nc"},
        {"undated lines after a run: one bare marker", {"a", "b", "c"}, {kT1, none, none}, {"Ab3dE5gH", noId, noId},
         kM1 + "\na\n" + kBare + "\nb\nc"},
        {"a blank undated line stays in the run, the next line does not", {"a", " ", "b"}, {kT1, none, none},
         {"Ab3dE5gH", noId, noId}, kM1 + "\na\n \n" + kBare + "\nb"},
        {"the run goes on over a blank undated line", {"a", "", "b"}, {kT1, none, kT1}, {"Ab3dE5gH", noId, "Ab3dE5gH"},
         kM1 + "\na\n\nb"},
        {"undated lines above the first run need no marker", {"a", "b"}, {none, kT1}, {noId, "Ab3dE5gH"},
         "a\n" + kM1 + "\nb"},
        {"an id alone makes no marker", {"a"}, {none}, {"Ab3dE5gH"}, "a"},
        {"id turning absent counts as a change", {"a", "b"}, {kT1, kT1}, {"Ab3dE5gH", noId}, kM1 + "\na\n" + kM1NoId + "\nb"},
        {"short lists count as absent", {"a", "b", "c"}, {kT1}, {}, kM1NoId + "\na\n" + kBare + "\nb\nc"},
        {"no lines", {}, {}, {}, ""},
        {"a blank line inside a run gets no marker", {"a", "", "b"}, {kT1, kT1, kT1}, {"Ab3dE5gH", "Ab3dE5gH", "Ab3dE5gH"},
         kM1 + "\na\n\nb"},
    };
    // combine writes a marker only when a line's date or id differs from the line above. An
    // undated line after a run gets the bare marker, unless it is blank (spaces count as blank); a
    // blank line stays in the run with no marker, and the bare marker goes before the next
    // non-blank undated line.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalLines::combine(c.lines, c.dates, c.ids), c.expected);
    }
}

// Notes in the form combine writes (a marker only where the date or id changes, the bare
// marker where undated lines follow a run) come back unchanged, with every line's date and
// id; any other note reaches that form after one pass. Blank lines are generated dated
// only: an undated blank line below a run reads back with the run's date.
TEST(JournalLines, RandomNotesRoundTrip)
{
    const QStringList ids{"Ab3dE5gH", "Zz9yX8wV"};
    const QStringList texts{"a", "", "- [ ] t", "```", "x\r", "\u200B" + kBare, "日本"};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        QStringList lines;
        Dates dates;
        Ids lineIds;
        const int count = 1 + int(random() % 10);
        for (int i = 0; i < count; ++i) {
            lines.append(texts[random() % texts.size()]);
            const bool dated = lines.last().isEmpty() || random() % 3 != 0;
            // Dates are kT1 or one second later, and ids come from two values or are absent, so
            // both kinds of change occur between neighbouring lines.
            dates.append(dated ? std::optional(kT1.addSecs(random() % 2)) : none);
            lineIds.append(random() % 3 == 0 ? noId : std::optional(ids[random() % 2]));
        }
        const QString written = JournalLines::combine(lines, dates, lineIds);
        SCOPED_TRACE(written.toStdString());
        const JournalLines::Parsed parsed = JournalLines::parse(written);
        ASSERT_EQ(parsed.lines, lines);
        ASSERT_EQ(parsed.dates, dates);
        for (qsizetype i = 0; i < count; ++i)
            ASSERT_EQ(parsed.ids[i], dates[i] ? lineIds[i] : noId);
        // Writing what was parsed reproduces the text exactly, so combine's output is a fixed
        // point of a parse-and-combine pass.
        ASSERT_EQ(JournalLines::combine(parsed.lines, parsed.dates, parsed.ids), written);

        // Sprinkle stray markers in: the lines are kept, and the text is settled after one
        // pass.
        QStringList messy = written.split(u'\n');
        // The marker goes in at any slot, from before the first line to after the last. kM2 may
        // change the date and id of the lines below it, and a bare marker may end a run early.
        messy.insert(qsizetype(random() % quint32(messy.size() + 1)), random() % 2 ? kBare : kM2);
        QString text = messy.join(u'\n');
        const QStringList visible = JournalLines::parse(text).lines;
        {
            const JournalLines::Parsed p = JournalLines::parse(text);
            ASSERT_EQ(p.lines, visible);
            // One pass rewrites the messy text into combine's form; the stray marker's effect on
            // dates is kept, only its place in the text changes.
            text = JournalLines::combine(p.lines, p.dates, p.ids);
        }
        const JournalLines::Parsed settled = JournalLines::parse(text);
        // The settled text must now be a fixed point, so a second pass changes nothing.
        ASSERT_EQ(JournalLines::combine(settled.lines, settled.dates, settled.ids), text);
    }
}

} // namespace
