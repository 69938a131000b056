/*
 * Tests that JournalStorage::load turns note-break marker lines into a date and an id on each
 * paragraph, that save writes the fewest markers that give the same reading, that groupBlockLines
 * and stamp place dates and ids as the cases show, and that both round trips are stable. The
 * describe and stamps helpers flatten a document into one comparable string. readLineByLine
 * rebuilds a reference document from JournalLines::parse, groupBlockLines and toAttributed, and
 * the load must match it exactly. Randomised rounds use fixed seeds, so every run sees the same
 * texts.
 */
#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "foundation/IsoDate.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "model/CodeModel.h"
#include "model/ToggleModel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const QDateTime kT1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC); // 2025-03-01T08:00:00Z
// kM1 and kM1Other share a time but differ in id, so they start two runs; kM2 is an hour after
// kM1, and kBare carries no date and ends the current run.
const QString kM1 = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
const QString kM1Other = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Zz9yX8wV -->");
const QString kM2 = QStringLiteral("<!-- note-break:2025-03-01T09:00:00Z id:Qq1wE2rT -->");
const QString kBare = QStringLiteral("<!-- note-break -->");

// Each paragraph as "<writer line>@<time>#<id>", the time as "HH:mm:ss" UTC.
QString describe(const MdDoc &doc)
{
    // describe reads lines[k] for paragraph k, so it relies on the writer giving one line per
    // paragraph; the expected strings show a block's inner line feeds as ⏎.
    const QStringList lines = MarkdownAppKit::markdownLines(doc);
    QStringList out;
    for (qsizetype k = 0; k < doc.paragraphs.size(); ++k) {
        const MdParagraph &p = doc.paragraphs[k];
        QString item = CodecTestSupport::flat(lines[k]);
        // An undated paragraph gets no "@" part, and only the UTC time of day is shown.
        if (p.date)
            item += u'@' + p.date->toUTC().time().toString(u"HH:mm:ss");
        if (p.sectionId)
            item += u'#' + *p.sectionId;
        out.append(item);
    }
    return out.join(QStringLiteral(" | "));
}

// Each case checks the paragraphs load gives, the text save gives, and that loading and saving the
// saved text gives it back unchanged.
TEST(JournalStorage, LoadAndSave)
{
    // name labels the trace, text is the note read, paragraphs is describe's output for it, and
    // saved is what save writes.
    const struct
    {
        const char *name;
        QString text;
        QString paragraphs;
        QString saved;
    } cases[] = {
        {"no note-break lines: nothing dated, saved unchanged", "# h\n- a\n\nplain", "# h | - a |  | plain",
         "# h\n- a\n\nplain"},
        // Without the bare marker, "c" would take the run's date and id on the next load.
        {"a bare marker ends the run and is written back", kM1 + "\na\nb\n" + kBare + "\nc",
         "a@08:00:00#Ab3dE5gH | b@08:00:00#Ab3dE5gH | c", kM1 + "\na\nb\n" + kBare + "\nc"},
        {"two runs each ended by a bare marker", kM1 + "\na\n" + kBare + "\nb\n" + kM2 + "\nc\n" + kBare + "\nd",
         "a@08:00:00#Ab3dE5gH | b | c@09:00:00#Qq1wE2rT | d", kM1 + "\na\n" + kBare + "\nb\n" + kM2 + "\nc\n" + kBare + "\nd"},
        {"a blank line before the bare marker stays in the run", kM1 + "\na\n" + kBare + "\n\nb",
         "a@08:00:00#Ab3dE5gH |  | b", kM1 + "\na\n\n" + kBare + "\nb"},
        {"same date, other id: two markers", kM1 + "\na\n" + kM1Other + "\nb", "a@08:00:00#Ab3dE5gH | b@08:00:00#Zz9yX8wV",
         kM1 + "\na\n" + kM1Other + "\nb"},
        {"a repeated marker of the same run is written once", kM1 + "\na\n" + kM1 + "\nb",
         "a@08:00:00#Ab3dE5gH | b@08:00:00#Ab3dE5gH", kM1 + "\na\nb"},
        {"a blank line inside a run carries the run", kM1 + "\na\n\nb", "a@08:00:00#Ab3dE5gH | @08:00:00#Ab3dE5gH | b@08:00:00#Ab3dE5gH",
         kM1 + "\na\n\nb"},
        {"the empty last paragraph carries nothing", kM1 + "\na\n", "a@08:00:00#Ab3dE5gH | ", kM1 + "\na\n"},
        {"only a bare marker: one empty undated line", kBare, "", ""},
        {"a block is one paragraph with its first line's date",
         "x\n" + kM1 + "\n| a | b |\n| --- | --- |\n| 1 | 2 |\n" + kM2 + "\n```js\ncode\n```\n<details>\n<summary>t</summary>\nbody\n</details>\n"
             "<!-- schedule:2025-03-01 -->\n09:00|朝会\n<!-- /schedule -->\nend",
         "x | | a | b |⏎| --- | --- |⏎| 1 | 2 |@08:00:00#Ab3dE5gH | ```js⏎code⏎```@09:00:00#Qq1wE2rT | "
         "<details>⏎<summary>t</summary>⏎body⏎</details>@09:00:00#Qq1wE2rT | "
         "<!-- schedule:2025-03-01 -->⏎09:00|朝会⏎<!-- /schedule -->@09:00:00#Qq1wE2rT | end@09:00:00#Qq1wE2rT",
         "x\n" + kM1 + "\n| a | b |\n| --- | --- |\n| 1 | 2 |\n" + kM2 + "\n```js\ncode\n```\n<details>\n<summary>t</summary>\nbody\n</details>\n"
             "<!-- schedule:2025-03-01 -->\n09:00|朝会\n<!-- /schedule -->\nend"},
        // The codec reads a fence with no closing fence as a plain line, so every later
        // line keeps a paragraph, a date and an id of its own.
        {"an unclosed fence is read line by line", kM1 + "\n```\na\n" + kM2 + "\nb",
         "```@08:00:00#Ab3dE5gH | a@08:00:00#Ab3dE5gH | b@09:00:00#Qq1wE2rT", kM1 + "\n```\na\n" + kM2 + "\nb"},
        {"<details> without </details> is read line by line", kM1 + "\n<details>\n" + kM2 + "\n<summary>s</summary>",
         "<details>@08:00:00#Ab3dE5gH | <summary>s</summary>@09:00:00#Qq1wE2rT",
         kM1 + "\n<details>\n" + kM2 + "\n<summary>s</summary>"},
        {"a note-break standing in an old code body is dropped on load", kM1 + "\n```\na\n" + kM2 + "\nb\n```\nafter",
         "```⏎a⏎b⏎```@08:00:00#Ab3dE5gH | after@09:00:00#Qq1wE2rT", kM1 + "\n```\na\nb\n```\n" + kM2 + "\nafter"},
        // Read as one table, the second note's rows would take the first note's date and id,
        // and the save would move them into the first note.
        {"tables of two notes stay two tables",
         kM1 + "\n| a |\n| --- |\n| 1 |\n" + kM2 + "\n| b |\n| --- |\n| 2 |\nend",
         "| a |⏎| --- |⏎| 1 |@08:00:00#Ab3dE5gH | | b |⏎| --- |⏎| 2 |@09:00:00#Qq1wE2rT | end@09:00:00#Qq1wE2rT",
         kM1 + "\n| a |\n| --- |\n| 1 |\n" + kM2 + "\n| b |\n| --- |\n| 2 |\nend"},
        {"a table after a bare marker is a table of its own",
         kM1 + "\n| a |\n| --- |\n" + kBare + "\n| b |\n| --- |\nend",
         "| a |⏎| --- |@08:00:00#Ab3dE5gH | | b |⏎| --- | | end", kM1 + "\n| a |\n| --- |\n" + kBare + "\n| b |\n| --- |\nend"},
        {"a repeated marker of the same run does not part a table",
         kM1 + "\n| a |\n| --- |\n" + kM1 + "\n| 1 |\nend", "| a |⏎| --- |⏎| 1 |@08:00:00#Ab3dE5gH | end@08:00:00#Ab3dE5gH",
         kM1 + "\n| a |\n| --- |\n| 1 |\nend"},
        {"a lenient marker date is written in the canonical form", "<!-- note-break:2025-03-01T17:00:00+09:00 -->\na",
         "a@08:00:00", "<!-- note-break:2025-03-01T08:00:00Z -->\na"},
        {"CR LF note: a CR-ended marker is plain text", kM1 + "\r\na\r\n", kM1 + "\r | a\r | ", kM1 + "\r\na\r\n"},
    };
    // Where saved differs from text, for example a repeated marker dropped or a blank line moved
    // before the bare marker, the third check shows the new form is a fixed point.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MdDoc doc = JournalStorage::load(c.text);
        EXPECT_EQ(describe(doc), c.paragraphs);
        EXPECT_EQ(JournalStorage::save(doc), c.saved);
        EXPECT_EQ(JournalStorage::save(JournalStorage::load(c.saved)), c.saved);
    }
}

TEST(JournalStorage, GroupBlockLines)
{
    const std::optional<QDateTime> none;
    const std::optional<QString> noId;
    // Lines, dates and ids are parallel lists indexed alike; the fence's three lines take the
    // first line's date and id, and the second line's date is lost.
    const JournalLines::Parsed in{{"a", "```", "x", "```", "| t |", "|u", "b"},
                                  {none, kT1, kT1.addSecs(1), none, kT1, none, none},
                                  {noId, "Ab3dE5gH", noId, noId, noId, "Zz9yX8wV", noId}};
    // The code block spans two dates as it did when written; the table rows of two notes
    // stay apart.
    const JournalLines::Parsed expected{{"a", "```\nx\n```", "| t |", "|u", "b"},
                                        {none, kT1, kT1, none, none},
                                        {noId, "Ab3dE5gH", noId, "Zz9yX8wV", noId}};
    EXPECT_EQ(JournalStorage::groupBlockLines(in), expected);
}

// Every paragraph gets the same time; only ids of the valid form survive, so paragraphs 2 and 3
// read back with a date but no id.
TEST(JournalStorage, ParagraphDatesAndIds)
{
    MdDoc doc;
    for (const char *text : {"a", "", "b", "c", ""})
        doc.paragraphs.append(MdParagraph::fromText(QString::fromUtf8(text)));
    for (MdParagraph &p : doc.paragraphs)
        p.date = kT1;
    doc.paragraphs[0].sectionId = "Ab3dE5gH";
    doc.paragraphs[1].sectionId = "Ab3dE5gH";
    doc.paragraphs[2].sectionId = "not a token"; // would write a marker nobody reads
    doc.paragraphs[3].sectionId = "Ab3dE5g";
    doc.paragraphs[4].sectionId = "Ab3dE5gH";

    // The last paragraph is empty, so it reports no date even though one was set, as in the load
    // case where the empty last paragraph carries nothing.
    const QList<std::optional<QDateTime>> dates{kT1, kT1, kT1, kT1, std::nullopt};
    const QList<std::optional<QString>> ids{"Ab3dE5gH", "Ab3dE5gH", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(JournalStorage::paragraphDates(doc), dates);
    EXPECT_EQ(JournalStorage::paragraphIds(doc), ids);
    // Paragraphs 0 and 1 share one kM1 marker; paragraph 2 lost its id, so it opens a marker with
    // only the time; paragraph 3 has the same date and no id, so it needs none; the empty last
    // paragraph leaves only the closing line feed.
    EXPECT_EQ(JournalStorage::save(doc), kM1 + "\na\n\n<!-- note-break:2025-03-01T08:00:00Z -->\nb\nc\n");
}

// Each call of the returned function makes the next id, Gen00001 then Gen00002, zero-padded to
// five digits; calls is captured by reference, so it must outlive every stamp that uses the
// function.
std::function<QString()> counting(int &calls)
{
    return [&calls] { return QStringLiteral("Gen%1").arg(++calls, 5, 10, QLatin1Char('0')); };
}

// Paragraphs built here have no date and no id, so only setUp and stamp put any there.
MdDoc plainDoc(const QStringList &texts)
{
    MdDoc doc;
    for (const QString &text : texts)
        doc.paragraphs.append(MdParagraph::fromText(text));
    return doc;
}

// One "time#id" entry per paragraph, with "-" for a missing time or id.
QString stamps(const MdDoc &doc)
{
    QStringList out;
    for (const MdParagraph &p : doc.paragraphs)
        out.append((p.date ? p.date->toUTC().time().toString(u"HH:mm:ss") : QString("-")) + u'#'
                   + p.sectionId.value_or(QStringLiteral("-")));
    return out.join(u' ');
}

TEST(JournalStorage, Stamp)
{
    // Paragraphs "above" (0..4), "new" (6..8), "\u3000 \t" (10..13), "" (14), "end" (15..17).
    const QStringList texts{"above", "new", "\u3000 \t", "", "end"};
    // The 700 ms are dropped by stamp, so this time equals kT1 and can join a run stamped at kT1.
    const QDateTime now = kT1.addMSecs(700); // floored to 08:00:00
    struct Case
    {
        const char *name;
        std::function<void(MdDoc &)> setUp;
        TextRange range;
        QDateTime now;
        QString expected;
        int calls;
    };
    // Paragraph 0 gets kT1 and an id, so a stamp of paragraph 1 either joins that run when it
    // falls in the same second or starts a new one.
    auto aboveStamped = [](MdDoc &d) {
        d.paragraphs[0].date = kT1;
        d.paragraphs[0].sectionId = "Ab3dE5gH";
    };
    // With {3, 14} the range covers offsets 3 to 16, so every paragraph is in it; the blank
    // paragraphs 2 and 3 are skipped and part the stamped ones, so 0 and 1 share Gen00001 and 4
    // needs Gen00002, two calls in all; {100, 5} is clamped onto "end".
    const Case cases[] = {
        {"same second as the paragraph above: joins its run", aboveStamped, {7, 1}, now,
         "08:00:00#Ab3dE5gH 08:00:00#Ab3dE5gH -#- -#- -#-", 0},
        {"a second later: a new run", aboveStamped, {7, 1}, kT1.addSecs(1),
         "08:00:00#Ab3dE5gH 08:00:01#Gen00001 -#- -#- -#-", 1},
        {"nothing above: a new run", [](MdDoc &) {}, {0, 0}, now, "08:00:00#Gen00001 -#- -#- -#- -#-", 1},
        {"blank paragraphs are left alone", [](MdDoc &) {}, {10, 5}, now, "-#- -#- -#- -#- -#-", 0},
        {"an old paragraph keeps its date and id",
         [](MdDoc &d) {
             // The range covers this paragraph, but an existing date and id are kept and no id is
             // generated.
             d.paragraphs[1].date = kT1.addSecs(-60);
             d.paragraphs[1].sectionId = "Zz9yX8wV";
         },
         {6, 2}, now, "-#- 07:59:00#Zz9yX8wV -#- -#- -#-", 0},
        {"a dated paragraph without id gets none", [](MdDoc &d) { d.paragraphs[1].date = kT1.addSecs(-60); }, {6, 0},
         now, "-#- 07:59:00#- -#- -#- -#-", 0},
        {"a dated paragraph without id takes the id of a same-dated run above",
         [](MdDoc &d) {
             // Paragraph 1 has paragraph 0's date and no id, so stamp gives it the run's id
             // instead of a new one.
             d.paragraphs[0].date = kT1.addSecs(-60);
             d.paragraphs[0].sectionId = "Ab3dE5gH";
             d.paragraphs[1].date = kT1.addSecs(-60);
         },
         {6, 0}, now, "07:59:00#Ab3dE5gH 07:59:00#Ab3dE5gH -#- -#- -#-", 0},
        {"a range over several paragraphs stamps each", [](MdDoc &) {}, {3, 14}, now,
         "08:00:00#Gen00001 08:00:00#Gen00001 -#- -#- 08:00:00#Gen00002", 2},
        {"the closing newline belongs to its paragraph", [](MdDoc &) {}, {5, 1}, now, "08:00:00#Gen00001 -#- -#- -#- -#-",
         1},
        {"an empty range stamps the paragraph it stands in", [](MdDoc &) {}, {6, 0}, now,
         "-#- 08:00:00#Gen00001 -#- -#- -#-", 1},
        {"the range is clamped into the text", [](MdDoc &) {}, {100, 5}, now, "-#- -#- -#- -#- 08:00:00#Gen00001", 1},
        {"a negative start is clamped to 0", [](MdDoc &) {}, {-5, 1}, now, "08:00:00#Gen00001 -#- -#- -#- -#-", 1},
    };
    // Each case starts from a fresh plain document, so no case sees another's stamps.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MdDoc doc = plainDoc(texts);
        c.setUp(doc);
        int calls = 0;
        // calls counts the ids the generator handed out, which is how each case shows whether a
        // new run began.
        JournalStorage::stamp(doc, c.range, c.now, counting(calls));
        EXPECT_EQ(stamps(doc).toStdString(), c.expected.toStdString());
        EXPECT_EQ(calls, c.calls);
    }

    // An empty text is left alone.
    MdDoc empty = plainDoc({""});
    // A single empty paragraph is blank, so even an empty range at 0 stamps nothing and makes no
    // id.
    int calls = 0;
    JournalStorage::stamp(empty, {0, 0}, now, counting(calls));
    EXPECT_EQ(stamps(empty), "-#-");
    EXPECT_EQ(calls, 0);
}

// Typing into a loaded note and saving: the typed run gets a marker of its own, the old
// runs keep theirs.
TEST(JournalStorage, TypingThenSaving)
{
    // Load gives "old", the blank line and "last" all kT1 and id Ab3dE5gH; replacing the blank
    // paragraph removes its date and id.
    MdDoc doc = JournalStorage::load(kM1 + "\nold\n\nlast");
    doc.paragraphs[1] = MdParagraph::fromText("typed");
    int calls = 0;
    // The text is now "old\ntyped\nlast", so offsets 4 to 8 are "typed", which gets 09:00:00 and
    // Gen00001.
    JournalStorage::stamp(doc, {4, 5}, kT1.addSecs(3600), counting(calls));
    // "last" still holds kM1's date and id but follows another run, so save writes kM1 again above
    // it.
    EXPECT_EQ(JournalStorage::save(doc), kM1 + "\nold\n<!-- note-break:2025-03-01T09:00:00Z id:Gen00001 -->\ntyped\n" + kM1 + "\nlast");
}

// A note-break line typed into a code or toggle body is written with a guard, so the next
// load keeps it in the body and every later paragraph keeps its own date.
TEST(JournalStorage, NoteBreakLineInsideACardBodySurvives)
{
    // Both bodies hold kM2 as a line, and the code body also holds a bare marker; unguarded,
    // either would part the card on load.
    for (const MdCard &card : {MdCard(CodeModel{"a\n" + kM2 + "\n" + kBare + "\nb", "js"}),
                               MdCard(ToggleModel{"t", "x\n" + kM2 + "\ny", true})}) {
        MdDoc doc;
        doc.paragraphs.append(MdParagraph::fromCard(card));
        doc.paragraphs.append(MdParagraph::fromText("after"));
        doc.paragraphs[0].date = kT1;
        doc.paragraphs[0].sectionId = "Ab3dE5gH";
        doc.paragraphs[1].date = kT1.addSecs(60);
        doc.paragraphs[1].sectionId = "Zz9yX8wV";

        // The guard the save adds must read back as body text: two paragraphs, the marker still in
        // the body, and paragraph 1's own date and id.
        const QString saved = JournalStorage::save(doc);
        const MdDoc loaded = JournalStorage::load(saved);
        ASSERT_EQ(loaded.paragraphs.size(), 2) << saved.toStdString();
        ASSERT_TRUE(loaded.paragraphs[0].card);
        const MdCard &back = *loaded.paragraphs[0].card;
        const QString body = std::holds_alternative<CodeModel>(back) ? std::get<CodeModel>(back).text
                                                                     : std::get<ToggleModel>(back).body;
        EXPECT_TRUE(body.contains(kM2)) << body.toStdString();
        EXPECT_EQ(loaded.paragraphs[0].date, kT1);
        EXPECT_EQ(loaded.paragraphs[1].date, kT1.addSecs(60));
        EXPECT_EQ(loaded.paragraphs[1].sectionId, "Zz9yX8wV");
        // Saving the loaded document must give the first save again, so the guard is not doubled.
        EXPECT_EQ(JournalStorage::save(loaded), saved);
    }
}

// A generated journal (every block kind, note-break lines above runs) is read and written
// back byte for byte, its paragraphs lining up with the writer's lines. The editor shows no
// note-break line, so a numbered list cut in two by a marker alone is numbered on.
TEST(JournalStorage, GeneratedJournalRoundTrips)
{
    // The fixed seed gives the same journal on every run.
    const QString journal = SampleJournal::Generator(11).generate(1 << 30, 200);
    const MdDoc doc = JournalStorage::load(journal);
    // This is the line-per-paragraph alignment that describe relies on.
    EXPECT_EQ(MarkdownAppKit::markdownLines(doc).size(), doc.paragraphs.size());
    const QString saved = JournalStorage::save(doc);
    // The texts are compared line by line, and the only change allowed is a numbered item's
    // marker.
    const QStringList a = journal.split(u'\n');
    const QStringList b = saved.split(u'\n');
    ASSERT_EQ(a.size(), b.size());
    int renumbered = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        // Both lines must be numbered items whose text after the marker is equal; anything else
        // fails with the line number.
        const auto na = MarkdownAppKit::numberedPrefixLength(a[i]);
        const auto nb = MarkdownAppKit::numberedPrefixLength(b[i]);
        ASSERT_TRUE(na && nb) << "line " << i + 1 << ": " << b[i].toStdString();
        ASSERT_EQ(a[i].mid(na->markerLength), b[i].mid(nb->markerLength)) << "line " << i + 1;
        ++renumbered;
    }
    // Only a few items are renumbered in this journal.
    EXPECT_LT(renumbered, 20);
    EXPECT_EQ(JournalStorage::save(JournalStorage::load(saved)), saved);
}

// What the load read when it cut the note into a string per line: the lines left by
// JournalLines::parse joined for the reader, each paragraph taking the date and id of its
// grouped line.
MdDoc readLineByLine(const QString &text)
{
    // parse gives parallel lists of lines, dates and ids; grouping joins block lines so that each
    // grouped line lines up with a paragraph of the reader.
    const JournalLines::Parsed parsed = JournalLines::parse(text);
    const JournalLines::Parsed grouped = JournalStorage::groupBlockLines(parsed);
    std::vector<qsizetype> starts;
    // A paragraph must start wherever the date or id changes between lines, so two notes' tables
    // read as two tables.
    for (qsizetype i = 1; i < parsed.lines.size(); ++i) {
        if (parsed.dates[i] != parsed.dates[i - 1] || parsed.ids[i] != parsed.ids[i - 1])
            starts.push_back(i);
    }
    // The reader gets the whole text and the starts, so paragraph k lines up with grouped line k.
    MdDoc doc = MarkdownAppKit::toAttributed(parsed.lines.join(u'\n'), starts);
    const qsizetype n = std::min(doc.paragraphs.size(), grouped.lines.size());
    for (qsizetype k = 0; k < n; ++k) {
        MdParagraph &paragraph = doc.paragraphs[k];
        // The empty last paragraph stays undated, as load leaves it.
        if (k == doc.paragraphs.size() - 1 && paragraph.isEmpty())
            continue;
        if (grouped.dates[k]) {
            // Dates are floored to whole seconds, rounding negatives down: 1500 ms gives 1 s, and
            // -1500 ms gives -((1500 + 999) / 1000) = -2 s; the lenient marker's .750 drops this
            // way.
            const qint64 ms = grouped.dates[k]->toMSecsSinceEpoch();
            paragraph.date = QDateTime::fromSecsSinceEpoch(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000), Qt::UTC);
        }
        if (grouped.ids[k])
            paragraph.sectionId = grouped.ids[k];
    }
    return doc;
}

// The load reads the note in place rather than as a string per line: it reads what the
// line-by-line reading reads, with note-break lines anywhere (first, last, in a row, the
// same run twice, lenient, CR-ended, inside blocks, alone), and on a generated journal.
TEST(JournalStorage, LoadReadsWhatTheLineByLineReadingReads)
{
    // Fractional seconds and an offset test that load reads the lenient form and floors it.
    const QString lenient = QStringLiteral("<!-- note-break:2025-03-01T17:00:00.750+09:00 -->");
    // Pieces include block openers without closers, a CR-ended line, and comments that look like
    // markers but are not.
    const char16_t *const pieces[] = {
        u"plain", u"", u"# 見出し", u"- item", u"1. one", u"2. two", u"- [ ] task", u"| a |", u"| --- |", u"| 1 |",
        u"```js", u"```", u"<details>", u"<summary>s</summary>", u"</details>", u"<!-- schedule:2025-03-01 -->",
        u"09:00|x", u"<!-- /schedule -->", u"<!-- tear-line:2025-03-01T08:00:00Z id:Tt1234aB tags=x -->",
        u"<b>not a marker</b>", u"<!-- note-break:nonsense -->", u"line\r", u"**bold** `code`",
    };
    // Fixed texts: empty, a lone marker, a marker first or last, markers in a row, CR LF lines,
    // tables parted by markers, the same run repeated, and a generated journal.
    QStringList texts{QString(), kBare, kM1, kM1 + "\n", "\n" + kM1, kBare + "\n" + kBare, kM1 + "\n" + kM2,
                      kM1 + "\r\na\r\n", kM1 + "\n| a |\n| --- |\n" + kM1 + "\n| 1 |\n" + kM2 + "\n| 2 |", "a\n" + kM1 + "\n\n" + kM1 + "\nb\n" + kM1Other + "\n\n",
                      SampleJournal::Generator(11).generate(1 << 30, 120)};
    const QString markers[] = {kM1, kM1Other, kM2, kBare, lenient};
    // 600 more texts of up to 13 lines each, about a third of them marker lines.
    std::mt19937 random(7);
    for (int round = 0; round < 600; ++round) {
        QStringList lines;
        const int count = int(random() % 14);
        for (int i = 0; i < count; ++i) {
            lines.append(random() % 3 == 0 ? markers[random() % std::size(markers)]
                                           : QString::fromUtf16(pieces[random() % std::size(pieces)]));
        }
        texts.append(lines.join(u'\n'));
    }
    for (const QString &text : std::as_const(texts)) {
        SCOPED_TRACE(text.left(400).toStdString());
        const MdDoc expected = readLineByLine(text);
        const MdDoc loaded = JournalStorage::load(text);
        // The count and then each paragraph are checked first, so a failure names the paragraph;
        // the last check compares the whole documents.
        ASSERT_EQ(loaded.paragraphs.size(), expected.paragraphs.size());
        for (qsizetype k = 0; k < expected.paragraphs.size(); ++k)
            ASSERT_EQ(loaded.paragraphs[k], expected.paragraphs[k]) << "paragraph " << k;
        ASSERT_EQ(loaded, expected);
    }
}

// Random notes of blocks with dated runs (in the form the save writes) load with each
// block's date and id on its paragraph, and save back unchanged.
TEST(JournalStorage, RandomJournalsRoundTrip)
{
    // Single blocks, some spanning several lines, that each read as one paragraph; they include a
    // fence whose body holds a bare marker behind a zero-width space.
    const char16_t *const blocks[] = {
        u"plain", u"", u"# 見出し", u"- item", u"- [ ] task", u"- [x] done", u"> quote", u"---",
        u"line\r", u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"```js\nx\n\n```", u"```\n\u200B<!-- note-break -->\n```",
        u"<details open>\n<summary>s</summary>\nbody\n</details>", u"<!-- schedule:2025-03-01 -->\n09:00|x\n<!-- /schedule -->",
        u"<!-- tear-line:2025-03-01T08:00:00Z id:Tt1234aB tags=x -->", u"![i](narvelo://att/0123456789abcdef0123456789abcdef.png)",
        u"[f](narvelo://att/0123456789abcdef0123456789abcdef.pdf)", u"- [ ] t <!-- task:due=2025-03-05 -->",
        u"- [ ] w <!-- wish -->", u"**bold** and `code`",
    };
    // Two ids are enough to give runs with the same time but different ids.
    const QStringList ids{"Ab3dE5gH", "Zz9yX8wV"};
    std::mt19937 random(99);
    for (int round = 0; round < 1500; ++round) {
        QStringList lines;
        QList<std::optional<QDateTime>> dates;
        QList<std::optional<QString>> lineIds;
        // 1 to 12 blocks per note.
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            // The last block is a plain line: after a card the reader adds an empty paragraph.
            QString block = QString::fromUtf16(blocks[random() % std::size(blocks)]);
            // Two tables in a row are one table.
            if (i + 1 == count || (block.startsWith(u'|') && !lines.isEmpty() && lines.last().startsWith(u'|')))
                block = QStringLiteral("end");
            lines.append(block);
            // Once one block is dated, every later one is too; before that each block has a one in
            // three chance.
            const bool dated = (!dates.isEmpty() && dates.last()) || random() % 3 == 0;
            // Times fall in two adjacent seconds, so neighbouring runs may share a time or differ
            // by one.
            dates.append(dated ? std::optional(kT1.addSecs(random() % 2)) : std::nullopt);
            // Three dated blocks in four get one of the two ids; undated blocks never get one.
            lineIds.append(dated && random() % 4 ? std::optional(ids[random() % 2]) : std::nullopt);
        }
        // combine writes the lines with markers as save would, so save must reproduce the text
        // exactly.
        const QString text = JournalLines::combine(lines, dates, lineIds);
        SCOPED_TRACE(text.toStdString());
        const MdDoc doc = JournalStorage::load(text);
        // Each block must load as one paragraph carrying its block's date and id.
        ASSERT_EQ(doc.paragraphs.size(), lines.size());
        ASSERT_EQ(JournalStorage::paragraphDates(doc), dates);
        ASSERT_EQ(JournalStorage::paragraphIds(doc), lineIds);
        ASSERT_EQ(JournalStorage::save(doc), text);
    }
}

} // namespace
