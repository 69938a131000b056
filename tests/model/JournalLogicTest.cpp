/*
 * Tests JournalLogic. It reads a journal note as preamble lines followed by sections. A section
 * opens at a tear-line that carries an id, and any note-break lines just above that tear-line
 * belong to it. The tests cover splitting into lines and sections, extracting the sections an id
 * list selects and merging an edited view back, id back-fill and duplicate repair, the sidebar's
 * markers, tags and task counts, and the open-task view with its own merge. The fast functions are
 * checked on thousands of random notes against plain reference versions written here over split
 * lines. The id generators are counted, so the ids drawn must match too.
 */
#include "model/JournalLogic.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

#include <ostream>
#include <random>

// gtest prints QString values in failure messages through this overload. CR and LF are escaped so
// that a difference in line ends shows in the message.
static inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << QString(text).replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n")).toStdString() << '"';
}

namespace {

std::function<QString()> counting(int &calls)
{
    // Each call yields "Gen" and a zero-padded five-digit count, so the first id is Gen00001.
    // calls counts the ids drawn; the caller's int must outlive the generator, which holds it by
    // reference.
    return [&calls] { return QStringLiteral("Gen%1").arg(++calls, 5, 10, QLatin1Char('0')); };
}

// A generator for calls that must not make ids.
std::function<QString()> noIds()
{
    // Returns a fixed text anyway, so the call under test can go on after the failure is recorded.
    return [] {
        ADD_FAILURE() << "no id expected";
        return QStringLiteral("Unwanted");
    };
}

// An id-bearing tear-line of 2025-03-01 08:00 UTC.
QString tl(const QString &id, const QString &tags = {})
{
    // With tags, " tags=" and the list follow the id; without them the line ends right after the
    // id.
    return "<!-- tear-line:2025-03-01T08:00:00Z id:" + id + (tags.isEmpty() ? QString() : " tags=" + tags) + " -->";
}

// kNoIdTear opens no section. kBreak and kBare are a dated, id-bearing note-break and a bare
// note-break.
const QString kNoIdTear = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z -->");
const QString kBreak = QStringLiteral("<!-- note-break:2025-03-01T08:00:05Z id:Nb000001 -->");
const QString kBare = QStringLiteral("<!-- note-break -->");

TEST(JournalLogic, SectionLinesKeepEveryByte)
{
    using L = JournalLogic::SectionLine;
    const struct
    {
        const char *name;
        QString text;
        QList<L> lines;
    } cases[] = {
        {"empty", "", {}},
        {"no terminator", "x", {{"x", ""}}},
        {"CR LF, lone CR, LF", "a\r\nb\rc\n", {{"a", "\r\n"}, {"b\rc", "\n"}, {"", ""}}},
        {"only a newline", "\n", {{"", "\n"}, {"", ""}}},
        {"CR at the very end is text", "a\r", {{"a\r", ""}}},
        {"blank lines", "\r\n\n", {{"", "\r\n"}, {"", "\n"}, {"", ""}}},
    };
    // Only CR LF and LF end a line; a lone CR stays in the text. A final terminator yields one
    // more empty line with no terminator, and empty text yields no lines.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<L> lines = JournalLogic::sectionLines(c.text);
        EXPECT_EQ(lines, c.lines);
        // Joining each line's text and terminator must give the input back, so the split neither
        // loses nor adds a byte.
        QString joined;
        for (const L &line : lines)
            joined += line.text + line.terminator;
        EXPECT_EQ(joined, c.text);
    }
}

TEST(JournalLogic, SplitIdentifiedSections)
{
    // The note: two preamble lines; section AAAAAAAA, headed by a dated note-break and holding a
    // body line and an id-less tear-line; a bare note-break heading section BBBBBBBB; and a dated
    // note-break at the end with no terminator.
    const QString text = "top\n" + kNoIdTear + "\n" + kBreak + "\n" + tl("AAAAAAAA", "x") + "\nbody\n" + kNoIdTear
        + "\n" + kBare + "\n" + tl("BBBBBBBB") + "\nb\n" + kBreak;
    const JournalLogic::IdentifiedDocument doc = JournalLogic::splitIdentifiedSections(text);

    // A tear-line without id is an ordinary preamble line.
    ASSERT_EQ(doc.preamble.size(), 2);
    EXPECT_EQ(doc.preamble[1].text, kNoIdTear);
    ASSERT_EQ(doc.sections.size(), 2);
    // The note-break above a tear-line opens its section.
    EXPECT_EQ(doc.sections[0].id, "AAAAAAAA");
    // header is the index of the tear-line within the section's lines. It is 1 here because the
    // note-break that opens the section sits at index 0.
    EXPECT_EQ(doc.sections[0].header, 1);
    EXPECT_EQ(doc.sections[0].lines[0].text, kBreak);
    EXPECT_EQ(doc.sections[0].lines.size(), 4); // break, tear-line, body, id-less tear-line
    EXPECT_EQ(doc.sections[1].lines[0].text, kBare);
    EXPECT_EQ(doc.sections[1].header, 1);
    // A note-break at the very end stays in the last region.
    EXPECT_EQ(doc.sections[1].lines.last().text, kBreak);
    EXPECT_EQ(doc.sections[1].lines.last().terminator, "");

    EXPECT_EQ(JournalLogic::allSectionIds(text), QStringList({"AAAAAAAA", "BBBBBBBB"}));
    // Tear-lines without ids give no sections at all, and empty text gives no ids.
    EXPECT_TRUE(JournalLogic::splitIdentifiedSections("a\n" + kNoIdTear + "\nb").sections.isEmpty());
    EXPECT_TRUE(JournalLogic::allSectionIds(QString()).isEmpty());
}

TEST(JournalLogic, SectionIdsWithTag)
{
    const QString text = tl("AAAAAAAA", "仕事,Idea") + "\n" + tl("BBBBBBBB", "idea") + "\n"
        + "<!-- tear-line:2025-03-01T08:00:00Z tags=Idea -->\n" + tl("CCCCCCCC", "x,Idea") + "\n"
        + tl("AAAAAAAA", "Idea") + "\r\n" + tl("DDDDDDDD");
    // Tags match exactly and case-sensitively, against any entry of the comma list. A tagged
    // tear-line without an id is skipped, repeats are kept in note order, and a tear-line ending
    // in CR LF still counts.
    EXPECT_EQ(JournalLogic::sectionIds(text, "Idea"), QStringList({"AAAAAAAA", "CCCCCCCC", "AAAAAAAA"}));
    EXPECT_EQ(JournalLogic::sectionIds(text, "idea"), QStringList({"BBBBBBBB"}));
    EXPECT_TRUE(JournalLogic::sectionIds(text, "none").isEmpty());
}

TEST(JournalLogic, ExtractSections)
{
    const QString a = tl("AAAAAAAA"), b = tl("BBBBBBBB"), c = tl("CCCCCCCC");
    const struct
    {
        const char *name;
        QString text;
        QStringList ids;
        QString expected;
    } cases[] = {
        {"no identified section", "a\n" + kNoIdTear + "\nb", {"AAAAAAAA"}, ""},
        {"nothing matches", "p\n" + a + "\nx\n", {"ZZZZZZZZ"}, ""},
        {"preamble dropped, last terminator cleared", "p\n" + a + "\nx\n" + b + "\ny\n", {"AAAAAAAA"}, a + "\nx"},
        {"blank last line stays, its terminator goes", a + "\nx\n\n" + b, {"AAAAAAAA"}, a + "\nx\n"},
        {"a piece without final newline is joined with LF", "p\r\n" + c + "\r\nz\r\n" + a + "\r\nx",
         {"AAAAAAAA", "CCCCCCCC"}, c + "\r\nz\r\n" + a + "\r\nx"},
        {"repeats are all included", a + "\n1\n" + b + "\n2\n" + a + "\n3", {"AAAAAAAA"},
         a + "\n1\n" + a + "\n3"},
        {"note-break above the tear-line travels with it", "p\n" + kBreak + "\n" + a + "\nx", {"AAAAAAAA"},
         kBreak + "\n" + a + "\nx"},
        {"empty note", "", {"AAAAAAAA"}, ""},
        {"no ids asked", a + "\nx", {}, ""},
        {"tear-line is the whole note", a, {"AAAAAAAA"}, a},
        {"tear-line is the very first line, CR LF cut at the end", a + "\r\nx\r\n" + b + "\r\ny",
         {"AAAAAAAA"}, a + "\r\nx"},
        {"tear-line is the very last line", "x\n" + b + "\ny\n" + a, {"AAAAAAAA"}, a},
        {"the last section ending in a newline keeps it", a + "\nx\n", {"AAAAAAAA"}, a + "\nx\n"},
        {"the last section ending in CR LF keeps it", b + "\r\n" + a + "\r\nx\r\n", {"AAAAAAAA"},
         a + "\r\nx\r\n"},
        {"a lone CR before the cut stays text", a + "\nx\r\r\n" + b, {"AAAAAAAA"}, a + "\nx\r"},
        {"a tear-line followed by a CR at the note's end is text", a + "\n" + b + "\r", {"AAAAAAAA"},
         a + "\n" + b + "\r"},
        {"a tear-line spoilt by a CR inside its line is text", a + "\n" + b + "\r\r\nx\n" + c + "\nz",
         {"AAAAAAAA"}, a + "\n" + b + "\r\r\nx"},
        {"a tear-line opening mid-line is text", a + "\nx " + b + "\ny\n" + c, {"AAAAAAAA", "CCCCCCCC"},
         a + "\nx " + b + "\ny\n" + c},
        {"sections without ids belong to the section above", a + "\n" + kNoIdTear + "\nx\n" + b,
         {"AAAAAAAA"}, a + "\n" + kNoIdTear + "\nx"},
        {"several note-breaks above, the first line of the note among them",
         kBreak + "\r\n" + kBare + "\n" + a + "\nx\n" + kBreak + "\n" + kBreak + "\n" + b,
         {"AAAAAAAA"}, kBreak + "\r\n" + kBare + "\n" + a + "\nx"},
        {"a note-break above a line that is not a tear-line stays where it is",
         a + "\n" + kBreak + "\ntext\n" + b + "\ny", {"BBBBBBBB"}, b + "\ny"},
        {"a note-break at the very end stays with the last section", a + "\nx\n" + kBreak, {"AAAAAAAA"},
         a + "\nx\n" + kBreak},
        {"the tag on several sections, one in between left out",
         tl("AAAAAAAA", "t") + "\n1\n" + tl("BBBBBBBB") + "\n2\n" + tl("CCCCCCCC", "x,t") + "\n3\n",
         {"AAAAAAAA", "CCCCCCCC"}, tl("AAAAAAAA", "t") + "\n1\n" + tl("CCCCCCCC", "x,t") + "\n3\n"},
    };
    // The view joins the wanted sections in note order, with every copy of a repeated id, and
    // drops the preamble. Only the last terminator of the joined lines is cut, so a section keeps
    // its final newline only when it ends the note, where its empty last line takes the cut. A CR
    // that spoils a tear-line, or text before it on the line, makes that line body text of the
    // section above.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalLogic::extractSections(c.text, c.ids), c.expected);
    }
}

// The view as the section split defines it: the wanted sections' lines in note order, a
// piece without a final terminator joined with LF, the last terminator cut. Slow and plain;
// the fast extraction must give exactly this.
QString referenceExtractSections(const QString &content, const QStringList &ids)
{
    // Sections are tested by membership, so an id asked for twice still yields each matching
    // section once.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<JournalLogic::SectionLine> out;
    for (const JournalLogic::IdentifiedSection &section : JournalLogic::splitIdentifiedSections(content).sections) {
        if (!wanted.contains(section.id))
            continue;
        // When the piece above ends with no terminator, it gets LF before the next piece is added,
        // so two pieces never run together on one line.
        if (!out.isEmpty() && out.last().terminator.isEmpty())
            out.last().terminator = QStringLiteral("\n");
        out += section.lines;
    }
    // Only the very last line's terminator is cut; every earlier line keeps its own.
    if (!out.isEmpty())
        out.last().terminator.clear();
    QString text;
    for (const JournalLogic::SectionLine &line : out)
        text += line.text + line.terminator;
    return text;
}

// A random note for the comparisons below, from lines chosen for where a reading that
// jumps from tear-line to tear-line could go wrong: tear-lines with repeated ids and tags,
// without ids, spoilt by a CR or by text before them, note-break lines (bare, dated,
// malformed) in runs, lone CRs, empty lines, a bare "<"; LF and CR LF, a final newline or not.
QString randomSectionedNote(std::mt19937 &random, int maxLines)
{
    static const QStringList ids{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"};
    static const QStringList pieces{
        kNoIdTear, kBreak, kBare, "<!-- note-break:bad -->", "plain", "", "\r", "<", "x" + tl("AAAAAAAA"),
        tl("BBBBBBBB") + "\r", "<!-- tear-line:", "日本 😀",
    };
    auto pick = [&random](qsizetype n) { return qsizetype(random() % quint32(n)); };
    QString note;
    // From zero to maxLines - 1 lines; zero gives the empty note.
    const int lines = int(random() % quint32(maxLines));
    for (int i = 0; i < lines; ++i) {
        // About one line in three is a well-formed tear-line with one of four ids, so ids repeat;
        // half of those carry the tag t.
        if (random() % 3 == 0)
            note += tl(ids[pick(ids.size())], random() % 2 ? QStringLiteral("t") : QString());
        else
            note += pieces[pick(pieces.size())];
        // Each line but the last ends in LF, or in CR LF one time in three. The last line gets a
        // line end half the time, so notes end with or without a newline.
        if (i + 1 < lines || random() % 2)
            note += random() % 3 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return note;
}

// Each of the four ids is wanted at even odds, always in the same order; the list may be empty.
QStringList randomIds(std::mt19937 &random)
{
    QStringList wanted;
    for (const char *id : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"}) {
        if (random() % 2)
            wanted.append(id);
    }
    return wanted;
}

TEST(JournalLogic, ExtractSectionsEqualsTheSectionSplitOnRandomNotes)
{
    std::mt19937 random(20251213);
    for (int round = 0; round < 8000; ++round) {
        const QString note = randomSectionedNote(random, 30);
        const QStringList wanted = randomIds(random);
        SCOPED_TRACE(note.toStdString());
        ASSERT_EQ(JournalLogic::extractSections(note, wanted), referenceExtractSections(note, wanted));
        // The tag lists are tried too. They hold every tagged id in note order with its repeats,
        // as a tag view would ask.
        const QStringList tagged = JournalLogic::sectionIds(note, QStringLiteral("t"));
        ASSERT_EQ(JournalLogic::extractSections(note, tagged), referenceExtractSections(note, tagged));
    }
}

TEST(JournalLogic, MergeFilteredEdit)
{
    const QString A = tl("AAAAAAAA", "x"), B = tl("BBBBBBBB"), C = tl("CCCCCCCC", "x"), D = tl("DDDDDDDD");
    // The full note: a preamble line, then sections A and C in the filter with B between them
    // outside it, and no final newline.
    const QString full = "pre\n" + A + "\na1\n" + B + "\nb1\n" + C + "\nc1";
    const QStringList filter{"AAAAAAAA", "CCCCCCCC"};
    const QString G1 = tl("Gen00001");
    const QString G1x = tl("Gen00001", "x");
    const struct
    {
        const char *name;
        QString full;
        QString edited;
        QStringList filter;
        QString expected;
        QStringList viewIds;
        // reidentified says the merge gave some edited section a fresh id; the loop checks it
        // against whether the generator was called.
        bool reidentified;
    } cases[] = {
        {"unchanged", full, A + "\na1\n" + C + "\nc1", filter, full, filter, false},
        {"body edited", full, A + "\na1 edited\nmore\n" + C + "\nc1", filter,
         "pre\n" + A + "\na1 edited\nmore\n" + B + "\nb1\n" + C + "\nc1", filter, false},
        {"tear-line edited in place", full, tl("AAAAAAAA", "x,y") + "\na1\n" + C + "\nc1", filter,
         "pre\n" + tl("AAAAAAAA", "x,y") + "\na1\n" + B + "\nb1\n" + C + "\nc1", filter, false},
        {"section deleted", full, A + "\na1", filter, "pre\n" + A + "\na1\n" + B + "\nb1\n", {"AAAAAAAA"}, false},
        {"everything deleted", full, "", filter, "pre\n" + B + "\nb1\n", {}, false},
        {"new section below a filtered one lands right after it", full,
         A + "\na1\n" + D + "\nd1\n" + C + "\nc1", filter,
         "pre\n" + A + "\na1\n" + D + "\nd1\n" + B + "\nb1\n" + C + "\nc1",
         {"AAAAAAAA", "DDDDDDDD", "CCCCCCCC"}, false},
        {"new section at the view's end lands after the last one", full, A + "\na1\n" + C + "\nc1\n" + D + "\nd1",
         filter, "pre\n" + A + "\na1\n" + B + "\nb1\n" + C + "\nc1\n" + D + "\nd1",
         {"AAAAAAAA", "CCCCCCCC", "DDDDDDDD"}, false},
        {"new section above the first filtered one", full, D + "\nd1\n" + A + "\na1\n" + C + "\nc1", filter,
         "pre\n" + D + "\nd1\n" + A + "\na1\n" + B + "\nb1\n" + C + "\nc1",
         {"DDDDDDDD", "AAAAAAAA", "CCCCCCCC"}, false},
        {"text above the view's first tear-line", full, "top\n" + A + "\na1\n" + C + "\nc1", filter,
         "pre\ntop\n" + A + "\na1\n" + B + "\nb1\n" + C + "\nc1", filter, false},
        {"text above a view headed by a later section", full, "top\n" + C + "\nc1", filter,
         "pre\n" + B + "\nb1\ntop\n" + C + "\nc1", {"CCCCCCCC"}, false},
        {"no filtered section left in the note: new material at the end", full, "top\n" + D + "\nd",
         {"ZZZZZZZZ"}, full + "\ntop\n" + D + "\nd", {"DDDDDDDD"}, false},
        {"sections outside the filter are never touched", full, B + "\nchanged", filter,
         "pre\n" + G1 + "\nchanged\n" + B + "\nb1\n", {"Gen00001"}, true},
        {"CR LF comes back byte for byte",
         "pre\r\n" + A + "\r\na1\r\n" + B + "\r\nb1\r\n", A + "\r\na1", {"AAAAAAAA"},
         "pre\r\n" + A + "\r\na1\r\n" + B + "\r\nb1\r\n", {"AAAAAAAA"}, false},
        // Faults fixed: neither of these is dropped.
        {"a pasted note of a section outside the filter gets a fresh id", full,
         A + "\na1\n" + B + "\npasted\n" + C + "\nc1", filter,
         "pre\n" + A + "\na1\n" + G1 + "\npasted\n" + B + "\nb1\n" + C + "\nc1",
         {"AAAAAAAA", "Gen00001", "CCCCCCCC"}, true},
        {"a repeated id gets a fresh id and keeps its place", full,
         A + "\na1\n" + A + "\ncopy\n" + C + "\nc1", filter,
         "pre\n" + A + "\na1\n" + G1x + "\ncopy\n" + B + "\nb1\n" + C + "\nc1",
         {"AAAAAAAA", "Gen00001", "CCCCCCCC"}, true},
        {"a new id typed twice: the second copy is re-identified", full,
         A + "\na1\n" + D + "\n1\n" + D + "\n2\n" + C + "\nc1", filter,
         "pre\n" + A + "\na1\n" + D + "\n1\n" + tl("Gen00001") + "\n2\n" + B + "\nb1\n" + C + "\nc1",
         {"AAAAAAAA", "DDDDDDDD", "Gen00001", "CCCCCCCC"}, true},
    };
    // As the cases show, sections outside the filter keep their place and text. A new section
    // lands right after the filtered section above it in the view, or before the first filtered
    // section. Text above the view goes just before the section that heads the view. A section
    // whose id the note already holds outside the filter, or that repeats, gets a fresh id. With
    // no filtered section left in the note, new material goes at the end.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // A fresh counter for each case, so the first id drawn is always Gen00001, as the expected
        // texts assume.
        const JournalLogic::FilteredMerge merged = JournalLogic::mergeFilteredEdit(c.full, c.edited, c.filter, counting(calls));
        EXPECT_EQ(merged.content, c.expected);
        EXPECT_EQ(merged.filteredIds, c.viewIds);
        EXPECT_EQ(merged.reidentified, c.reidentified);
        // Ids are drawn only when a section is reidentified, and every reidentification draws one.
        EXPECT_EQ(calls > 0, c.reidentified);
    }
}

// A note copied with its tear-line before sync repaired it: both copies carry one id.
// Preparing the filter gives the second copy an id of its own, so an edit of either copy
// lands in that copy and nowhere else.
// The merge as the line split defines it, written out plainly over lines (the way the
// merge was first built): the fast merge must give exactly this, ids drawn included.
QString referenceRenamed(const QString &tearLine, const QString &newId)
{
    const auto parsed = TearLine::parse(tearLine);
    // The id starts after the opening, the date as IsoDate::format writes it, and the four
    // characters of " id:". The tear-line must parse, have an id, and carry its date in that form.
    const qsizetype at = TearLine::kOpening.size() + IsoDate::format(parsed->date).size() + 4; // " id:"
    // Only the id's characters are replaced, so the tags and the rest of the line stay byte for
    // byte.
    return QString(tearLine).replace(at, parsed->id->size(), newId);
}

JournalLogic::FilteredMerge referenceMergeFilteredEdit(const QString &full, const QString &edited,
                                                       const QStringList &filteredIds,
                                                       const std::function<QString()> &generator)
{
    using Lines = QList<JournalLogic::SectionLine>;
    // Adds a run of lines. When the line above has no terminator it gets LF first, so a piece that
    // ended its text does not run into the next; an empty run adds nothing.
    const auto append = [](Lines &out, const Lines &piece) {
        if (piece.isEmpty())
            return;
        if (!out.isEmpty() && out.last().terminator.isEmpty())
            out.last().terminator = QStringLiteral("\n");
        out += piece;
    };
    const JournalLogic::IdentifiedDocument fullDoc = JournalLogic::splitIdentifiedSections(full);
    JournalLogic::IdentifiedDocument editDoc = JournalLogic::splitIdentifiedSections(edited);
    const QSet<QString> filtered(filteredIds.cbegin(), filteredIds.cend());

    // fullPlaces maps each id to the indexes of its sections in the full note, in order, so a
    // repeated id has several places. firstFiltered is the first section the filter selects, or
    // -1.
    QHash<QString, QList<qsizetype>> fullPlaces;
    qsizetype firstFiltered = -1;
    for (qsizetype i = 0; i < fullDoc.sections.size(); ++i) {
        fullPlaces[fullDoc.sections[i].id].append(i);
        if (firstFiltered < 0 && filtered.contains(fullDoc.sections[i].id))
            firstFiltered = i;
    }
    // before and after hold runs to write just before or just after a full-note section, keyed by
    // its index. atEnd holds runs with nowhere else to go.
    QHash<qsizetype, QList<Lines>> before, after;
    QList<Lines> atEnd;
    // A run with no placed section above it goes before the first filtered section, or at the
    // note's end when the note has none.
    const auto beforeFirstFiltered = [&](const Lines &run) {
        if (run.isEmpty())
            return;
        if (firstFiltered >= 0)
            before[firstFiltered].append(run);
        else
            atEnd.append(run);
    };
    // Each edited section with a filtered id takes that id's next unused place in the full note.
    // Copies beyond the note's count get -1, so the k-th copy in the edit replaces the k-th copy
    // in the note, and the rest are treated as new.
    QHash<QString, qsizetype> used;
    QList<qsizetype> place;
    for (const JournalLogic::IdentifiedSection &section : editDoc.sections) {
        qsizetype at = -1;
        if (filtered.contains(section.id) && fullPlaces.contains(section.id)) {
            qsizetype &count = used[section.id];
            if (count < fullPlaces[section.id].size())
                at = fullPlaces[section.id][count++];
        }
        place.append(at);
    }
    // The edit's preamble goes just before the full-note section that the first edited section
    // replaces. When that first section is new, or there is none, it goes before the first
    // filtered section.
    if (!editDoc.preamble.isEmpty()) {
        if (!place.isEmpty() && place.first() >= 0)
            before[place.first()].append(editDoc.preamble);
        else
            beforeFirstFiltered(editDoc.preamble);
    }
    JournalLogic::FilteredMerge result;
    QHash<qsizetype, qsizetype> replacement;
    QSet<QString> newIds;
    // previousPlaced is the full-note index of the last matched section met so far; each new
    // section is queued right after it.
    qsizetype previousPlaced = -1;
    for (qsizetype e = 0; e < editDoc.sections.size(); ++e) {
        JournalLogic::IdentifiedSection &section = editDoc.sections[e];
        if (place[e] >= 0) {
            replacement.insert(place[e], e);
            previousPlaced = place[e];
            result.filteredIds.append(section.id);
            continue;
        }
        // An unplaced section gets a generated id, written into its tear-line, when its id exists
        // in the full note (outside the filter, or as a surplus copy) or was already taken by an
        // earlier new section.
        if (fullPlaces.contains(section.id) || newIds.contains(section.id)) {
            section.id = generator();
            section.lines[section.header].text = referenceRenamed(section.lines[section.header].text, section.id);
            result.reidentified = true;
        }
        // Every unplaced section's final id is recorded, so a later copy of that same id is
        // renamed.
        newIds.insert(section.id);
        result.filteredIds.append(section.id);
        if (previousPlaced >= 0)
            after[previousPlaced].append(section.lines);
        else
            beforeFirstFiltered(section.lines);
    }
    Lines out;
    append(out, fullDoc.preamble);
    // Full-note sections are written in order. Those outside the filter are written unchanged.
    // Filtered ones are replaced by their edited copy, or dropped when the edit has none. Queued
    // runs are written before and after each section.
    for (qsizetype i = 0; i < fullDoc.sections.size(); ++i) {
        for (const Lines &run : before.value(i))
            append(out, run);
        const JournalLogic::IdentifiedSection &section = fullDoc.sections[i];
        if (!filtered.contains(section.id)) {
            append(out, section.lines);
        } else if (replacement.contains(i)) {
            Lines lines = editDoc.sections[replacement[i]].lines;
            // An edited section without a final terminator takes the one its full-note section
            // had, so CR LF and a final newline survive the round trip.
            if (lines.last().terminator.isEmpty())
                lines.last().terminator = section.lines.last().terminator;
            append(out, lines);
        }
        for (const Lines &run : after.value(i))
            append(out, run);
    }
    for (const Lines &run : atEnd)
        append(out, run);
    for (const JournalLogic::SectionLine &line : out)
        result.content += line.text + line.terminator;
    return result;
}

TEST(JournalLogic, MergeFilteredEditEqualsTheLineMergeOnRandomEdits)
{
    std::mt19937 random(20251214);
    for (int round = 0; round < 6000; ++round) {
        const QString note = randomSectionedNote(random, 24);
        const QStringList filter = random() % 2 ? JournalLogic::sectionIds(note, QStringLiteral("t")) : randomIds(random);
        // The view edited: untouched, a few random lines swapped in, or a view of its own
        // (new sections, sections outside the filter, repeats, a preamble, lost endings).
        QString edited = JournalLogic::extractSections(note, filter);
        // kind 0 keeps the view, kind 1 splices random lines in and may drop one, and kind 2
        // replaces the view with an unrelated note.
        const quint32 kind = random() % 3;
        if (kind == 1) {
            QList<JournalLogic::SectionLine> lines = JournalLogic::sectionLines(edited);
            const QList<JournalLogic::SectionLine> extra = JournalLogic::sectionLines(randomSectionedNote(random, 4));
            for (const JournalLogic::SectionLine &line : extra)
                lines.insert(qsizetype(random() % quint32(lines.size() + 1)), line);
            if (!lines.isEmpty() && random() % 2)
                lines.removeAt(qsizetype(random() % quint32(lines.size())));
            edited.clear();
            // Lines without a terminator get LF, then the last character may be chopped. The edit
            // may thus lose its final line end, or keep a lone CR where it ended in CR LF.
            for (const JournalLogic::SectionLine &line : lines)
                edited += line.text + (line.terminator.isEmpty() ? QStringLiteral("\n") : line.terminator);
            if (random() % 2)
                edited.chop(1);
        } else if (kind == 2) {
            edited = randomSectionedNote(random, 16);
        }
        SCOPED_TRACE(("note: " + note + "\nedited: " + edited).toStdString());
        int fastCalls = 0, referenceCalls = 0, viewCalls = 0;
        const JournalLogic::FilteredMerge expected =
            referenceMergeFilteredEdit(note, edited, filter, counting(referenceCalls));
        ASSERT_EQ(JournalLogic::mergeFilteredEdit(note, edited, filter, counting(fastCalls)), expected);
        // The fast merge must draw exactly as many ids as the reference, so that the generated ids
        // land on the same sections.
        ASSERT_EQ(fastCalls, referenceCalls);
        // Given the view the edit started from, the same.
        const QString view = JournalLogic::extractSections(note, filter);
        // The fifth argument is the view the edit started from; passing it must change neither the
        // result nor the number of ids drawn.
        ASSERT_EQ(JournalLogic::mergeFilteredEdit(note, edited, filter, counting(viewCalls), view), expected);
        ASSERT_EQ(viewCalls, referenceCalls);
    }
}

// The edits of one note a pause in typing saves in a tag view (a line typed, added or
// removed, the tear-line's tags changed, the last line's terminator lost or added), in
// every note of random views, merged given the view they started from: the same as the
// merge that places every note.
TEST(JournalLogic, TagMergeOfOneSectionEqualsTheWholeMerge)
{
    std::mt19937 random(20261214);
    int edits = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString note = randomSectionedNote(random, 24);
        const QStringList filter = random() % 2 ? JournalLogic::sectionIds(note, QStringLiteral("t")) : randomIds(random);
        const QString view = JournalLogic::extractSections(note, filter);
        QList<JournalLogic::SectionLine> lines = JournalLogic::sectionLines(view);
        // Empty views give nothing to edit and are skipped; the counter at the end checks that
        // more than 1000 rounds still made an edit.
        if (lines.isEmpty())
            continue;
        const qsizetype at = qsizetype(random() % quint32(lines.size()));
        // The default case changes tags only on a line that starts as a tear-line, replacing each
        // " -->" in it; any other line gets a leading x instead.
        switch (random() % 4) {
        case 0:
            lines[at].text += QStringLiteral(" typed");
            break;
        case 1:
            lines.insert(at + 1, JournalLogic::SectionLine{QStringLiteral("added"), QStringLiteral("\n")});
            break;
        case 2:
            lines.removeAt(at);
            break;
        default:
            if (lines[at].text.startsWith(QStringLiteral("<!-- tear-line:")))
                lines[at].text.replace(QStringLiteral(" -->"), QStringLiteral(" tags=t,new -->"));
            else
                lines[at].text.prepend(u'x');
            break;
        }
        QString edited;
        for (const JournalLogic::SectionLine &line : lines)
            edited += line.text + line.terminator;
        // One time in three the final line end is cut, both characters of a CR LF; otherwise LF
        // may be added. The edit can thus lose or gain its ending.
        if (random() % 3 == 0 && edited.endsWith(u'\n'))
            edited.chop(edited.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
        else if (random() % 3 == 0)
            edited += u'\n';
        SCOPED_TRACE(("note: " + note + "\nview: " + view + "\nedited: " + edited).toStdString());
        int viewCalls = 0, referenceCalls = 0;
        ASSERT_EQ(JournalLogic::mergeFilteredEdit(note, edited, filter, counting(viewCalls), view),
                  referenceMergeFilteredEdit(note, edited, filter, counting(referenceCalls)));
        ASSERT_EQ(viewCalls, referenceCalls);
        ++edits;
    }
    EXPECT_GT(edits, 1000);
}

TEST(JournalLogic, DuplicateIdsAreRepairedBeforeAFilter)
{
    const QString A = tl("AAAAAAAA", "x"), B = tl("BBBBBBBB");
    const QString full = A + "\nfirst\n" + B + "\nb\n" + A + "\nsecond\n";
    int calls = 0;
    // The second copy of A draws one generated id and keeps its tag x; the first copy and B are
    // untouched.
    const JournalLogic::BackfillResult prepared = JournalLogic::prepareForFilter(full, counting(calls));
    EXPECT_TRUE(prepared.changed);
    EXPECT_EQ(prepared.content, A + "\nfirst\n" + B + "\nb\n" + tl("Gen00001", "x") + "\nsecond\n");
    EXPECT_EQ(calls, 1);

    // After repair, the tag x selects two distinct ids, so the view holds both copies, each under
    // its own id.
    const QStringList ids = JournalLogic::sectionIds(prepared.content, "x");
    ASSERT_EQ(ids, QStringList({"AAAAAAAA", "Gen00001"}));
    const QString view = JournalLogic::extractSections(prepared.content, ids);
    QString edited = view;
    edited.replace("second", "second, edited");
    // noIds: merging an edit of a repaired note must draw no id.
    const auto merged = JournalLogic::mergeFilteredEdit(prepared.content, edited, ids, noIds());
    EXPECT_EQ(merged.content, A + "\nfirst\n" + B + "\nb\n" + tl("Gen00001", "x") + "\nsecond, edited\n");

    // Even unrepaired, each copy takes its own edited copy rather than the first one.
    const QString unrepairedView = JournalLogic::extractSections(full, {"AAAAAAAA"});
    // Without repair both copies carry AAAAAAAA. The merge still pairs the k-th copy in the view
    // with the k-th copy in the note, so only the second copy's body changes.
    EXPECT_EQ(JournalLogic::mergeFilteredEdit(full, QString(unrepairedView).replace("second", "2nd"), {"AAAAAAAA"}, noIds())
                  .content,
              A + "\nfirst\n" + B + "\nb\n" + A + "\n2nd\n");
}

TEST(JournalLogic, RepairDuplicateSectionIds)
{
    const QString A = tl("AAAAAAAA"), B = tl("BBBBBBBB", "t");
    const struct
    {
        const char *name;
        QString content;
        QString expected;
        int calls;
    } cases[] = {
        {"empty", "", "", 0},
        {"unique ids", A + "\n" + B + "\r\nx", A + "\n" + B + "\r\nx", 0},
        {"first copy keeps its id, tags kept", B + "\r\n" + A + "\r\n" + B + "\r\n" + B,
         B + "\r\n" + A + "\r\n" + tl("Gen00001", "t") + "\r\n" + tl("Gen00002", "t"), 2},
        {"note-break above the copy stays", A + "\n" + kBreak + "\n" + A + "\nz",
         A + "\n" + kBreak + "\n" + tl("Gen00001") + "\nz", 1},
        {"tear-lines without id are not sections", kNoIdTear + "\n" + kNoIdTear, kNoIdTear + "\n" + kNoIdTear, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // The first copy of an id keeps it, and each later copy draws a fresh id with its tags
        // kept. Lines between copies, such as a note-break just above one, are untouched.
        const auto result = JournalLogic::repairDuplicateSectionIds(c.content, counting(calls));
        EXPECT_EQ(result.content, c.expected);
        EXPECT_EQ(result.changed, c.calls > 0);
        EXPECT_EQ(calls, c.calls);
    }
    // The back-fill runs first: a back-filled id is a section like any other.
    int calls = 0;
    // The id-less tear-line is back-filled first and draws Gen00001; the second copy of A then
    // draws Gen00002.
    const auto prepared = JournalLogic::prepareForFilter(kNoIdTear + "\n" + A + "\n" + A, counting(calls));
    EXPECT_EQ(prepared.content, tl("Gen00001") + "\n" + A + "\n" + tl("Gen00002"));
    EXPECT_TRUE(prepared.changed);
    // Unique ids and no id-less tear-line leave nothing to change, and no id may be drawn.
    EXPECT_FALSE(JournalLogic::prepareForFilter(A + "\n" + B, noIds()).changed);
}

TEST(JournalLogic, BackfillSectionIds)
{
    const QString date = "2025-03-01T08:00:00Z";
    const QString open = "<!-- tear-line:";
    const struct
    {
        const char *name;
        QString content;
        QString expected;
        int calls;
    } cases[] = {
        {"empty", "", "", 0},
        {"all ids present", open + date + " id:Ab3dE5gH -->\nbody\n", open + date + " id:Ab3dE5gH -->\nbody\n", 0},
        {"no tear-line", "just text\r\nmore", "just text\r\nmore", 0},
        {"id goes after the date, before tags", open + date + " tags=仕事,旅行 -->\nx",
         open + date + " id:Gen00001 tags=仕事,旅行 -->\nx", 1},
        {"every missing id, terminators kept", "a\r\n" + open + date + " -->\r\nb\n" + open + date + " -->",
         "a\r\n" + open + date + " id:Gen00001 -->\r\nb\n" + open + date + " id:Gen00002 -->", 2},
        {"a lone CR is text, so that line is no tear-line", open + date + " -->\rx\n", open + date + " -->\rx\n", 0},
        {"not canonical: left alone", open + "2025-03-01T17:00:00+09:00 -->\n", open + "2025-03-01T17:00:00+09:00 -->\n", 0},
        {"indented: left alone", " " + open + date + " -->\n", " " + open + date + " -->\n", 0},
        {"final newline kept", open + date + " -->\n\n", open + date + " id:Gen00001 -->\n\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // A missing id is put after the date and before any tags. This happens only on a line that
        // starts with the opening, has the canonical UTC date, and ends without a lone CR in its
        // text. Everything else, terminators and a final newline included, is kept.
        const auto result = JournalLogic::backfillSectionIds(c.content, counting(calls));
        EXPECT_EQ(result.content, c.expected);
        EXPECT_EQ(result.changed, c.calls > 0);
        EXPECT_EQ(calls, c.calls);
    }
}

// ---- sidebar ------------------------------------------------------------------------------

QString tearAt(const QString &isoDate, const QString &tags = {})
{
    // A tear-line without an id, at the given date and optionally tagged; the sidebar tests count
    // each one as a note.
    return "<!-- tear-line:" + isoDate + (tags.isEmpty() ? QString() : " tags=" + tags) + " -->";
}

// Each marker as id|label|noteIndex, joined by spaces, so a whole marker list compares as one
// string.
QString describe(const QList<JournalLogic::JournalNoteMarker> &markers)
{
    QStringList out;
    for (const auto &m : markers)
        out.append(QStringLiteral("%1|%2|%3").arg(m.id, m.label).arg(m.noteIndex));
    return out.join(u' ');
}

TEST(JournalLogic, NoteMarkers)
{
    // Fixed offsets: the first zone is nine hours ahead of UTC, so a UTC evening tear-line falls
    // on the next day there.
    const QTimeZone tokyo(9 * 3600);
    const QTimeZone utc(0);
    // now is fixed, so which notes get day, month or year markers does not depend on the clock.
    const QDateTime now = QDateTime(QDate(2025, 3, 20), QTime(12, 0), Qt::UTC);
    // Newest first, as the note holds them.
    const QString notes = QStringList{
        tearAt("2025-03-15T10:00:00Z", "a"),            // 1
        "text of the note",
        tearAt("2025-03-15T01:00:00Z"),                 // 2, same day as 1
        tearAt("2025-03-02T08:00:00Z", "a"),            // 3
        tearAt("2025-02-28T20:00:00Z"),                 // 4: March 1st in Tokyo
        tearAt("2025-02-10T08:00:00Z", "a"),            // 5
        tl("AAAAAAAA", "A"),                            // 6: 2025-03-01T08:00:00Z, with an id
        tearAt("2025-01-05T08:00:00Z", "a"),            // 7
        tearAt("2024-12-31T08:00:00Z"),                 // 8
        tearAt("2024-01-01T08:00:00Z", "a"),            // 9
        tearAt("2023-05-01T08:00:00Z", "a"),            // 10
    }.join(u'\n');
    const struct
    {
        const char *name;
        QString content;
        std::optional<QString> tag;
        bool all;
        QTimeZone zone;
        QString expected;
    } cases[] = {
        {"no tear-line", "just text\n<!-- note-break -->", std::nullopt, true, tokyo, ""},
        {"a single note, not included", tearAt("2025-03-15T10:00:00Z"), std::nullopt, false, tokyo, ""},
        {"a single note, all included", tearAt("2025-03-15T10:00:00Z"), std::nullopt, true, tokyo,
         "n-1|2025/03/15|1"},
        {"all notes", notes, std::nullopt, true, tokyo,
         "n-1|2025/03/15|1 n-3|2025/03/02|3 n-4|2025/03/01|4 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 "
         "y-2024|2024|8 y-2023|2023|10"},
        {"first note skipped when nothing stands above it", notes, std::nullopt, false, tokyo,
         "n-2|2025/03/15|2 n-3|2025/03/02|3 n-4|2025/03/01|4 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 "
         "y-2024|2024|8 y-2023|2023|10"},
        {"blank and note-break lines above do not count as text",
         " \t\u3000\n<!-- note-break -->\n<!-- note-break:2025-03-01T08:00:00Z -->\n\n" + notes, std::nullopt, false,
         tokyo,
         "n-2|2025/03/15|2 n-3|2025/03/02|3 n-4|2025/03/01|4 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 "
         "y-2024|2024|8 y-2023|2023|10"},
        {"text above the first note includes it", "今\n" + notes, std::nullopt, false, tokyo,
         "n-1|2025/03/15|1 n-3|2025/03/02|3 n-4|2025/03/01|4 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 "
         "y-2024|2024|8 y-2023|2023|10"},
        {"days are taken in the given zone", notes, std::nullopt, true, utc,
         "n-1|2025/03/15|1 n-3|2025/03/02|3 m-2025-2|2025年02月|4 n-6|2025/03/01|6 m-2025-1|2025年01月|7 "
         "y-2024|2024|8 y-2023|2023|10"},
        {"tag filter before grouping, case-sensitive", notes, QString("a"), true, tokyo,
         "n-1|2025/03/15|1 n-3|2025/03/02|3 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 y-2024|2024|9 y-2023|2023|10"},
        {"tag filter with the first note skipped", notes, QString("a"), false, tokyo,
         "n-3|2025/03/02|3 m-2025-2|2025年02月|5 m-2025-1|2025年01月|7 y-2024|2024|9 y-2023|2023|10"},
        {"upper-case tag", notes, QString("A"), true, tokyo, "n-6|2025/03/01|6"},
        {"a later year counts as another year", tearAt("2026-01-01T08:00:00Z") + "\n" + tearAt("2025-11-01T08:00:00Z"),
         std::nullopt, true, tokyo, "y-2026|2026|1 m-2025-11|2025年11月|2"},
        {"a CR-ended tear-line is no note", "x\n" + tearAt("2025-03-15T10:00:00Z") + "\r", std::nullopt, true, tokyo, ""},
    };
    // As the cases show, notes are the tear-lines, numbered from 1 in note order. The first note
    // of each day in now's month gets a day marker, the first of each other month of now's year a
    // month marker, and the first of each other year a year marker, with days taken in the given
    // zone. With all false, the first note is left out unless a line other than blanks and
    // note-breaks stands above it. A tag filter picks notes before grouping.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(JournalLogic::noteMarkers(c.content, c.tag, now, c.all, c.zone)).toStdString(),
                  c.expected.toStdString());
    }
}

// The sidebar reads the whole note once for its markers, tags and open tasks: what the three
// readings read apart, with the first note before or after text, tags repeated, tasks and
// tear-lines ending in CR (in the middle and at the note's end), wishes and no notes at all.
TEST(JournalLogic, TheOverviewReadsWhatTheMarkersTagsAndTaskCountRead)
{
    const QDateTime now = QDateTime::fromString("2025-03-20T12:00:00Z", Qt::ISODate);
    const QString wish = QStringLiteral("- [ ] 京都 <!-- wish -->");
    const QString notes = QStringList{
        tearAt("2025-03-15T10:00:00Z", "a,仕事"), "- [ ] one\r", tearAt("2025-03-15T01:00:00Z"), wish,
        tearAt("2025-02-28T20:00:00Z", "仕事,b") + "\r", "- [ ] two", tl("AAAAAAAA", "A,a"), "- [x] done",
        tearAt("2024-12-31T08:00:00Z", "b"), "- [ ] last\r"}.join(u'\n');
    const QStringList contents{QString(), "no notes\n- [ ] t", notes, "今\n" + notes, notes + "\n",
                               "<!-- note-break -->\n\n" + notes, "- [ ] now\n" + tl("BBBBBBBB") + "\n- [ ] b <!-- wish -->", wish + "\r", "- [ ] c\r",
                               tearAt("2025-03-15T10:00:00Z", "x") + "\r"};
    for (const QTimeZone &zone : {QTimeZone(9 * 3600), QTimeZone(0)}) {
        for (const QString &content : contents) {
            SCOPED_TRACE(content.toStdString());
            const JournalLogic::NoteOverview overview = JournalLogic::overview(content, now, zone);
            // overview is checked field by field against the three separate readings, with the
            // markers asked for as the sidebar asks: no tag, and the first note left out unless
            // text stands above it.
            EXPECT_EQ(describe(overview.markers), describe(JournalLogic::noteMarkers(content, std::nullopt, now, false, zone)));
            EXPECT_EQ(overview.tags, JournalLogic::allTags(content));
            EXPECT_EQ(overview.openTasks, JournalLogic::incompleteTaskCount(content));
        }
    }
}

TEST(JournalLogic, AllTags)
{
    const QString content = tearAt("2025-03-02T08:00:00Z", "仕事,Idea") + "\nbody tags=x\n"
        + tl("AAAAAAAA", "idea,仕事,旅行") + "\n" + tearAt("2025-03-01T08:00:00Z") + "\n"
        + tearAt("2025-03-01T08:00:00Z", "Idea,z") + "\r\n" + tearAt("2025-02-01T08:00:00Z", "last");
    // Tags are listed once each, in first-seen order and case-sensitively, from tear-lines with or
    // without ids; tags= in body text counts for nothing.
    EXPECT_EQ(JournalLogic::allTags(content), QStringList({"仕事", "Idea", "idea", "旅行", "last"}));
    EXPECT_TRUE(JournalLogic::allTags("no notes here").isEmpty());
}

// hasTag answers what allTags(...).contains(...) answers, whatever the tag's place.
TEST(JournalLogic, HasTagAgreesWithAllTags)
{
    const QString mixed = tearAt("2025-03-02T08:00:00Z", "仕事,Idea") + "\nbody tags=x " + tearAt("2025-03-01T08:00:00Z", "inline")
        + "\n" + tl("AAAAAAAA", "idea,仕事,旅行") + "\n" + tearAt("2025-03-01T08:00:00Z") + "\n"
        + tearAt("2025-03-01T08:00:00Z", "Idea,z") + "\r\n" + tearAt("2025-02-01T08:00:00Z", "last");
    const struct
    {
        QString content;
        QString tag;
    } cases[] = {
        {mixed, "仕事"},   // the first line
        {mixed, "旅行"},   // further down
        {mixed, "last"},   // the last line, no line end after it
        {mixed, "z"},      // on a tear-line spoilt by its CR
        {mixed, "inline"}, // a tear-line's text in the middle of a line is no tear-line
        {mixed, "x"},      // "tags=" in body text
        {mixed, "Ide"},    // a prefix of a tag
        {mixed, "IDEA"},   // tags are matched exactly
        {"\n" + tearAt("2025-03-01T08:00:00Z", "a"), "a"},
        {"no notes here", "a"},
        {"", "a"},
    };
    for (const auto &c : cases) {
        // Agreement is checked for present and absent tags alike, so both a false find and a
        // missed tag fail.
        EXPECT_EQ(JournalLogic::hasTag(c.content, c.tag), JournalLogic::allTags(c.content).contains(c.tag))
            << c.tag.toStdString();
    }
    EXPECT_TRUE(JournalLogic::hasTag(mixed, "last"));
    EXPECT_FALSE(JournalLogic::hasTag(mixed, "inline"));
}

// ---- open-task filter ---------------------------------------------------------------------

TEST(JournalLogic, TaskLineTests)
{
    const struct
    {
        QString text;
        bool open;
        bool task;
    } cases[] = {
        {"- [ ] a", true, true},
        {"- [ ] ", true, true},
        {"- [x] a", false, true},
        {"- [X] a", false, false},
        {" - [ ] a", false, false},
        {"- [ ]a", false, false},
        {"- [ ] 京都 <!-- wish -->", false, false},
        {"- [ ] a<!-- wish -->", false, false},
        {"- [x] a <!-- wish -->", false, false},
        {"- [ ] a <!-- wish --> ", true, true},
        {"- [ ] 請求書 <!-- task:due=2025-03-05 -->", true, true},
    };
    // A task line starts exactly with "- [ ] " or "- [x] "; a capital X, an indent or a missing
    // space rules it out. A line ending in "<!-- wish -->" is no task, even when a space follows
    // the box; a trailing space after the marker makes it a task again. An open task is a task
    // with the empty box, and a task card's marker keeps it a task.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(JournalLogic::isOpenTaskLine(c.text), c.open);
        EXPECT_EQ(JournalLogic::isTaskLine(c.text), c.task);
    }
}

// Three id-bearing sections for the task tests.
const QString kTaskA = tl("AAAAAAAA"), kTaskB = tl("BBBBBBBB"), kTaskC = tl("CCCCCCCC");
// A preamble with an open task; section A with an open and a done task; section B with only a done
// task; section C with an open wish and an open task. Three tasks are open in all.
const QString kTaskDoc = "- [ ] now1\nplain\n" + kTaskA + "\n- [ ] a1\ntext\n- [x] a2\n" + kTaskB
    + "\n- [x] b done\n" + kTaskC + "\n- [ ] c1 <!-- wish -->\n- [ ] c2";

// The count reads lines in place; it must see exactly the texts sectionLines gives.
TEST(JournalLogic, TaskCountSeesTheLinesSectionLinesGive)
{
    const QString wish = QStringLiteral("- [ ] 京都 <!-- wish -->");
    for (const QString &content : {QString(), QStringLiteral("- [ ] a"), wish + "\r\n- [ ] b\r\n",
                                   QStringLiteral("- [ ] c\r"), wish + "\r", wish + "\rx\n" + wish,
                                   QStringLiteral("\n\n- [ ] d\n- [x] e\n - [ ] f"), QStringLiteral("- [ ] ")}) {
        int expected = 0;
        // The expected count is built from sectionLines and isOpenTaskLine, so the fast count must
        // split lines exactly as sectionLines does, lone CRs included.
        for (const JournalLogic::SectionLine &line : JournalLogic::sectionLines(content))
            expected += JournalLogic::isOpenTaskLine(line.text) ? 1 : 0;
        EXPECT_EQ(JournalLogic::incompleteTaskCount(content), expected) << content.toStdString();
    }
    EXPECT_EQ(JournalLogic::incompleteTaskCount(wish + "\r\n- [ ] b\r\n"), 1);
    // The CR stays in the last line's text, so the wish line no longer ends in its wish marker and
    // counts as an open task.
    EXPECT_EQ(JournalLogic::incompleteTaskCount(wish + "\r"), 1) << "a CR ending the note is text";
}

TEST(JournalLogic, TaskCountSnapshotAndView)
{
    using S = JournalLogic::TaskFilterSnapshot;
    const struct
    {
        const char *name;
        QString content;
        int count;
        // The snapshot says whether the preamble is in the view and lists the ids of the sections
        // holding open tasks, once for each copy.
        S snapshot;
        QString view;
    } cases[] = {
        {"empty", "", 0, {}, ""},
        {"only an open wish", "- [ ] 京都 <!-- wish -->\n" + kTaskA + "\n- [x] done", 0, {}, ""},
        {"preamble and sections", kTaskDoc, 3, {true, {"AAAAAAAA", "CCCCCCCC"}},
         "- [ ] now1\n" + kTaskA + "\n- [ ] a1\n- [x] a2\n" + kTaskC + "\n- [ ] c2"},
        {"repeated ids repeat", kTaskA + "\n- [ ] 1\n" + kTaskA + "\n- [ ] 2", 2, {false, {"AAAAAAAA", "AAAAAAAA"}},
         kTaskA + "\n- [ ] 1\n" + kTaskA + "\n- [ ] 2"},
        {"pieces joined with the note's own terminator", "x\r\n- [ ] p\r\n" + kTaskA + "\r\n- [ ] a", 2,
         {true, {"AAAAAAAA"}}, "- [ ] p\r\n" + kTaskA + "\r\n- [ ] a"},
        {"a piece ending the note gets the preferred terminator", kTaskB + "\r\n- [ ] b\r\n" + kTaskA + "\r\n- [ ] a",
         2, {false, {"BBBBBBBB", "AAAAAAAA"}}, kTaskB + "\r\n- [ ] b\r\n" + kTaskA + "\r\n- [ ] a"},
        {"note-break lines are left out of the view", kBreak + "\n" + kTaskA + "\n" + kBreak + "\n- [ ] a", 1,
         {false, {"AAAAAAAA"}}, kTaskA + "\n- [ ] a"},
        {"an id-less tear-line is a body line", kNoIdTear + "\n- [ ] p", 1, {true, {}}, "- [ ] p"},
        {"the view's last line loses its CR LF", "- [ ] a\r\n- [x] b\r\n", 1, {true, {}}, "- [ ] a\r\n- [x] b"},
        {"a CR ending the note is the task's text", "x\n- [ ] a\r", 1, {true, {}}, "- [ ] a\r"},
        {"task cards are tasks; look-alikes are not",
         kTaskA + "\n- [ ] c <!-- task -->\nx- [ ] mid\n - [ ] in\n- [X] cap\n- [\n- [x] d <!-- task:due=2025-03-04 -->\n", 1,
         {false, {"AAAAAAAA"}}, kTaskA + "\n- [ ] c <!-- task -->\n- [x] d <!-- task:due=2025-03-04 -->"},
    };
    // The view keeps the preamble's task lines, when the preamble is included, and each snapshot
    // section's tear-line and task lines; note-breaks and other text are left out. A piece whose
    // last line has no terminator is joined with the note's first terminator, and the view's last
    // terminator is cut.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalLogic::incompleteTaskCount(c.content), c.count);
        EXPECT_EQ(JournalLogic::taskFilterSnapshot(c.content), c.snapshot);
        EXPECT_EQ(JournalLogic::extractTaskLines(c.content, c.snapshot), c.view);
    }
    // A kept snapshot decides the view even once tasks are done.
    const QString done = QString(kTaskDoc).replace("- [ ] a1", "- [x] a1");
    // A kept snapshot still holds A though A has no open task left, so A stays in the view; C is
    // left out because this snapshot does not name it.
    EXPECT_EQ(JournalLogic::extractTaskLines(done, {true, {"AAAAAAAA"}}), "- [ ] now1\n" + kTaskA + "\n- [x] a1\n- [x] a2");
    // A section with no task lines still puts its tear-line in the view.
    EXPECT_EQ(JournalLogic::extractTaskLines("- [ ] p\r\n" + kTaskA, {true, {"AAAAAAAA"}}), "- [ ] p\r\n" + kTaskA)
        << "a tear-line ending the note";
}

TEST(JournalLogic, MergeTaskFilteredEdit)
{
    using S = JournalLogic::TaskFilterSnapshot;
    // The preamble and sections A and C, the regions holding kTaskDoc's open tasks.
    const S snap{true, {"AAAAAAAA", "CCCCCCCC"}};
    const QString view = JournalLogic::extractTaskLines(kTaskDoc, snap);
    const struct
    {
        const char *name;
        QString full;
        QString edited;
        S snapshot;
        QString expected;
        // moved says some lines of the edit had no region to go to and were put at the note's top.
        bool moved;
    } cases[] = {
        {"unchanged", kTaskDoc, view, snap, kTaskDoc, false},
        {"a task ticked and retitled", kTaskDoc, QString(view).replace("- [ ] a1", "- [x] a1!"), snap,
         QString(kTaskDoc).replace("- [ ] a1", "- [x] a1!"), false},
        {"swapped tasks swap slots, the line between stays", "- [ ] a\nplain\n- [ ] b\n" + kTaskA + "\nx",
         "- [ ] b\n- [ ] a", {true, {}}, "- [ ] b\nplain\n- [ ] a\n" + kTaskA + "\nx", false},
        {"a region emptied loses its task lines only", kTaskDoc, "- [ ] now1\n" + kTaskA + "\n" + kTaskC + "\n- [ ] c2",
         snap, "- [ ] now1\nplain\n" + kTaskA + "\ntext\n" + kTaskB + "\n- [x] b done\n" + kTaskC
             + "\n- [ ] c1 <!-- wish -->\n- [ ] c2",
         false},
        {"a section removed from the view keeps its other lines", kTaskDoc, "- [ ] now1\n" + kTaskA + "\n- [ ] a1\n- [x] a2",
         snap, "- [ ] now1\nplain\n" + kTaskA + "\n- [ ] a1\ntext\n- [x] a2\n" + kTaskB + "\n- [x] b done\n" + kTaskC
             + "\n- [ ] c1 <!-- wish -->\n",
         false},
        {"a task added lands after the region's last task", kTaskDoc,
         QString(view).replace("- [x] a2", "- [x] a2\n- [ ] a3"), snap,
         QString(kTaskDoc).replace("- [x] a2", "- [x] a2\n- [ ] a3"), false},
        {"tasks added to an empty section go under its tear-line, with its CR LF",
         kTaskA + "\r\nbody\r\n" + kTaskB + "\r\n- [ ] b", kTaskA + "\r\n- [ ] n1\r\n- [ ] n2\r\n" + kTaskB + "\r\n- [ ] b",
         {false, {"AAAAAAAA", "BBBBBBBB"}},
         kTaskA + "\r\n- [ ] n1\r\n- [ ] n2\r\nbody\r\n" + kTaskB + "\r\n- [ ] b", false},
        {"appended to the note's last line, which had no terminator", kTaskA + "\n- [ ] a",
         kTaskA + "\n- [ ] a\n- [ ] b", {false, {"AAAAAAAA"}}, kTaskA + "\n- [ ] a\n- [ ] b", false},
        {"added to a last section that ends in its tear-line", "x\n" + kTaskA, kTaskA + "\n- [ ] a",
         {false, {"AAAAAAAA"}}, "x\n" + kTaskA + "\n- [ ] a", false},
        {"a plain line typed in a region becomes one of its task texts", kTaskA + "\n- [ ] a\nz\n",
         kTaskA + "\n- [ ] a\nsentence", {false, {"AAAAAAAA"}}, kTaskA + "\n- [ ] a\nsentence\nz\n", false},
        {"preamble region, tasks added when none is left", "top\n" + kTaskA + "\nx", "- [ ] n", {true, {}},
         "- [ ] n\ntop\n" + kTaskA + "\nx", false},
        {"a snapshot region whose section is gone contributes nothing", kTaskA + "\n- [ ] a",
         kTaskA + "\n- [ ] a\n" + kTaskB + "\n- [ ] b", {false, {"AAAAAAAA", "BBBBBBBB"}}, kTaskA + "\n- [ ] a", false},
        {"repeated ids: each copy takes its own edited copy", kTaskA + "\n- [ ] 1\nx\n" + kTaskA + "\n- [ ] 2\ny",
         kTaskA + "\n- [ ] 1\n" + kTaskA + "\n- [x] 2", {false, {"AAAAAAAA", "AAAAAAAA"}},
         kTaskA + "\n- [ ] 1\nx\n" + kTaskA + "\n- [x] 2\ny", false},
        // Faults fixed: nothing typed in the view is dropped, and a changed tear-line is kept.
        {"a preamble typed while now is not included goes to the top", "top\n" + kTaskA + "\n- [ ] a",
         "- [ ] typed\n\n" + kTaskA + "\n- [ ] a", {false, {"AAAAAAAA"}}, "- [ ] typed\ntop\n" + kTaskA + "\n- [ ] a",
         true},
        {"a new note's lines go to the top, in the note's terminator", "top\r\n" + kTaskA + "\r\n- [ ] a",
         kTaskA + "\r\n- [ ] a\r\n" + kTaskB + "\r\n- [ ] new\r\nplain", {false, {"AAAAAAAA"}},
         "- [ ] new\r\nplain\r\ntop\r\n" + kTaskA + "\r\n- [ ] a", true},
        {"a copy of a region beyond the note's count goes to the top", kTaskA + "\n- [ ] a",
         kTaskA + "\n- [ ] a\n" + kTaskA + "\n- [ ] pasted", {false, {"AAAAAAAA"}},
         "- [ ] pasted\n" + kTaskA + "\n- [ ] a", true},
        {"lines typed into an empty note", "", "- [ ] first\nsecond", {false, {}}, "- [ ] first\nsecond", true},
        {"the note's last line removed: the line above keeps its terminator", kTaskA + "\r\n- [ ] a", kTaskA,
         {false, {"AAAAAAAA"}}, kTaskA + "\r\n", false},
        {"added after the note's last line, which had no terminator: the line above lends its own",
         "x\n" + kTaskA + "\r\n- [ ] a", kTaskA + "\r\n- [ ] a\r\n- [ ] b", {false, {"AAAAAAAA"}},
         "x\n" + kTaskA + "\r\n- [ ] a\r\n- [ ] b", false},
        {"lines typed outside when no line of the note is left", "- [ ] a", kTaskB + "\n- [ ] new", {true, {}},
         "- [ ] new", true},
        {"lines typed outside when only the note's empty last line is left", "- [ ] a\r\n", kTaskB + "\n- [ ] new",
         {true, {}}, "- [ ] new\r\n", true},
        {"a changed tear-line is written over the section's", kTaskA + "\nbody\n- [ ] a\n",
         tl("AAAAAAAA", "仕事") + "\n- [ ] a", {false, {"AAAAAAAA"}}, tl("AAAAAAAA", "仕事") + "\nbody\n- [ ] a\n",
         false},
    };
    // As the cases show, the k-th task line of a region takes the k-th task or text line of its
    // edited copy. Surplus old task lines go; surplus edited lines follow the region's last task,
    // or its tear-line when it has none. Other lines stay, and an edited tear-line is written
    // over. Lines of sections outside the snapshot, surplus copies and an excluded preamble go to
    // the note's top. Snapshot sections missing from the note are dropped.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const JournalLogic::TaskMerge merged = JournalLogic::mergeTaskFilteredEdit(c.full, c.edited, c.snapshot);
        EXPECT_EQ(merged.content, c.expected);
        EXPECT_EQ(merged.movedToPreamble, c.moved);
    }
}

// ---- round-trip properties over random notes -----------------------------------------------

// A random note built from tear-lines with and without ids (ids from a small pool, so
// they repeat), note-break lines, task, wish and plain lines, blank lines, LF and CR LF
// line ends and a final newline or not.
QString randomNote(std::mt19937 &random)
{
    const QStringList ids{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE"};
    const QStringList pieces{
        kNoIdTear, kBreak, kBare, "- [ ] open", "- [x] done", "- [ ] wish <!-- wish -->", "plain", "", " \t",
        "x\r", "<!-- tear-line:bad -->", "- [ ] 日本 😀",
    };
    auto pick = [&random](qsizetype n) { return qsizetype(random() % quint32(n)); };
    QString out;
    // Up to 24 lines. In one note in three every line ends in CR LF; otherwise one line end in
    // eight is CR LF.
    const int lines = int(random() % 25);
    const bool crlf = random() % 3 == 0;
    for (int i = 0; i < lines; ++i) {
        const bool tear = random() % 4 == 0;
        // A quarter of the lines are id tear-lines from five ids, half of them tagged x.
        out += tear ? tl(ids[pick(ids.size())], random() % 2 ? QString("x") : QString()) : pieces[pick(pieces.size())];
        if (i + 1 < lines || random() % 2)
            out += crlf || random() % 8 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return out;
}

TEST(JournalLogic, RandomNotesSurviveAFilterRoundTrip)
{
    std::mt19937 random(20250301);
    const QStringList pool{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE"};
    for (int round = 0; round < 4000; ++round) {
        const QString note = randomNote(random);
        SCOPED_TRACE(note.toStdString());

        QString joined;
        for (const auto &line : JournalLogic::sectionLines(note))
            joined += line.text + line.terminator;
        // sectionLines must split any note without losing or adding a byte.
        ASSERT_EQ(joined, note);

        QStringList filter;
        for (const QString &id : pool) {
            if (random() % 2)
                filter.append(id);
        }
        const QString view = JournalLogic::extractSections(note, filter);
        // Merging an untouched view back must give the note unchanged and draw no id, however the
        // ids repeat.
        const JournalLogic::FilteredMerge merged = JournalLogic::mergeFilteredEdit(note, view, filter, noIds());
        ASSERT_EQ(merged.content, note);
        ASSERT_FALSE(merged.reidentified);
        // The merge reports the view's section ids in view order, repeats included.
        ASSERT_EQ(merged.filteredIds, JournalLogic::allSectionIds(view));

        const JournalLogic::TaskFilterSnapshot fresh = JournalLogic::taskFilterSnapshot(note);
        // Besides the snapshot the note itself gives, a kept one with random ids and a random
        // preamble flag, as if taken before the note changed.
        const JournalLogic::TaskFilterSnapshot kept{random() % 2 == 0, filter};
        for (const auto &snapshot : {fresh, kept}) {
            const JournalLogic::TaskMerge task =
                JournalLogic::mergeTaskFilteredEdit(note, JournalLogic::extractTaskLines(note, snapshot), snapshot);
            ASSERT_EQ(task.content, note);
            ASSERT_FALSE(task.movedToPreamble);
        }

        // Ticking or deleting every task in the view rewrites task lines only. (Deleting
        // the note's last line leaves the line above with its terminator, so the note may
        // gain or lose an empty last line.)
        auto otherLines = [](const QString &text) {
            QStringList out;
            for (const auto &line : JournalLogic::sectionLines(text)) {
                if (!JournalLogic::isTaskLine(line.text))
                    out.append(line.text);
            }
            while (!out.isEmpty() && out.last().isEmpty())
                out.removeLast();
            return out;
        };
        for (const auto &snapshot : {fresh, kept}) {
            QStringList ticked;
            QStringList removed;
            for (const auto &line : JournalLogic::sectionLines(JournalLogic::extractTaskLines(note, snapshot))) {
                const bool task = JournalLogic::isTaskLine(line.text);
                // ticked swaps each task line for one ticked task, so every task keeps its slot;
                // removed keeps only the non-task lines.
                ticked.append(task ? QStringLiteral("- [x] ticked") : line.text);
                if (!task)
                    removed.append(line.text);
            }
            const QString afterTick = JournalLogic::mergeTaskFilteredEdit(note, ticked.join(u'\n'), snapshot).content;
            const QString afterRemove = JournalLogic::mergeTaskFilteredEdit(note, removed.join(u'\n'), snapshot).content;
            ASSERT_EQ(otherLines(afterTick), otherLines(note));
            ASSERT_EQ(otherLines(afterRemove), otherLines(note));
            // Ticking replaces task lines one for one, so the note keeps its number of lines.
            ASSERT_EQ(JournalLogic::sectionLines(afterTick).size(), JournalLogic::sectionLines(note).size());
            // What stays open either way is the open tasks outside the view.
            ASSERT_EQ(JournalLogic::incompleteTaskCount(afterTick), JournalLogic::incompleteTaskCount(afterRemove));
        }

        // After the filter preparation every section id is unique.
        int calls = 0;
        const QString prepared = JournalLogic::prepareForFilter(note, counting(calls)).content;
        const QStringList ids = JournalLogic::allSectionIds(prepared);
        ASSERT_EQ(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size());
        // Preparation may rename ids but never adds or removes a line.
        ASSERT_EQ(JournalLogic::sectionLines(prepared).size(), JournalLogic::sectionLines(note).size());
    }
}

// ---- the task view against its line-split definition ---------------------------------------

// The task view's read and merge as first built, over the note split into lines: slow and
// plain. The fast ones, which read runs found tear-line to tear-line, must give exactly this.
namespace taskReference {

using Lines = QList<JournalLogic::SectionLine>;

// A note-break is the bare marker or any line a date parses from; a line not starting with "<" is
// never one.
bool isNoteBreakLine(const QString &text)
{
    return text.startsWith(u'<') && (text == NoteBreak::kBare || NoteBreak::date(text).has_value());
}

// Only a tear-line at the start of its line, with a parsed id, opens a section.
bool isIdTearLine(const QString &text)
{
    if (!text.startsWith(TearLine::kOpening))
        return false;
    const auto parsed = TearLine::parse(text);
    return parsed && parsed->id;
}

QString joined(const Lines &lines)
{
    QString out;
    for (const JournalLogic::SectionLine &line : lines)
        out += line.text + line.terminator;
    return out;
}

// The lines an edited region offers as task texts: every line except blanks (spaces and tabs
// only), note-breaks and id tear-lines, so plain text typed in the view is kept.
QStringList contentLines(const Lines &lines)
{
    QStringList out;
    for (const JournalLogic::SectionLine &line : lines) {
        if (Text::trimSpacesTabs(line.text).isEmpty() || isNoteBreakLine(line.text) || isIdTearLine(line.text))
            continue;
        out.append(line.text);
    }
    return out;
}

// The first terminator the lines use, or LF when they have none.
QString preferredTerminator(const Lines &lines)
{
    for (const JournalLogic::SectionLine &line : lines) {
        if (!line.terminator.isEmpty())
            return line.terminator;
    }
    return QStringLiteral("\n");
}

// The terminator of the nearest line before at, else of the nearest line from at on, else the
// fallback; at is clamped on both sides.
QString nearbyTerminator(qsizetype at, const Lines &lines, const QString &fallback)
{
    for (qsizetype i = std::min(at, lines.size()) - 1; i >= 0; --i) {
        if (!lines[i].terminator.isEmpty())
            return lines[i].terminator;
    }
    for (qsizetype i = std::max<qsizetype>(at, 0); i < lines.size(); ++i) {
        if (!lines[i].terminator.isEmpty())
            return lines[i].terminator;
    }
    return fallback;
}

// Inserts texts at a clamped index, all with one nearby terminator. A line above that lacks a
// terminator is given it first. When the insert is at the region's end and nothing follows, the
// last new line gets none, so a note without a final newline keeps that.
void insertLines(Lines &region, qsizetype at, const QStringList &texts, bool hasFollowing, const QString &fallback)
{
    if (texts.isEmpty())
        return;
    at = std::clamp<qsizetype>(at, 0, region.size());
    const QString terminator = nearbyTerminator(at, region, fallback);
    if (at > 0 && region[at - 1].terminator.isEmpty())
        region[at - 1].terminator = terminator;
    const bool atDocumentEnd = at == region.size() && !hasFollowing;
    Lines added;
    for (const QString &text : texts)
        added.append({text, terminator});
    if (atDocumentEnd)
        added.last().terminator.clear();
    for (qsizetype i = 0; i < added.size(); ++i)
        region.insert(at + i, added[i]);
}

// Rewrites a region's task lines in place, keeping every other line.
Lines mergeRegion(Lines region, const QStringList &texts, qsizetype insertWhenEmpty, bool hasFollowing,
                  const QString &fallback)
{
    QList<qsizetype> taskAt;
    for (qsizetype i = 0; i < region.size(); ++i) {
        if (JournalLogic::isTaskLine(region[i].text))
            taskAt.append(i);
    }
    const qsizetype n = taskAt.size();
    // Walks from the last task back, so removing one does not shift the indexes of those before
    // it. The k-th task takes texts[k] or is removed.
    for (qsizetype k = n - 1; k >= 0; --k) {
        if (k < texts.size())
            region[taskAt[k]].text = texts[k];
        else
            region.removeAt(taskAt[k]);
    }
    if (texts.size() <= n)
        return region;
    // Extra texts go right after the last task, or at insertWhenEmpty when the region had no task.
    insertLines(region, n > 0 ? taskAt.last() + 1 : insertWhenEmpty, texts.mid(n), hasFollowing, fallback);
    return region;
}

QString extractTaskLines(const QString &content, const JournalLogic::TaskFilterSnapshot &snapshot)
{
    const JournalLogic::IdentifiedDocument doc = JournalLogic::splitIdentifiedSections(content);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    // The separator between pieces is the note's first terminator; the section view uses LF.
    const QString separator = preferredTerminator(JournalLogic::sectionLines(content));
    Lines out;
    auto appendPiece = [&](const Lines &piece) {
        if (piece.isEmpty())
            return;
        if (!out.isEmpty() && out.last().terminator.isEmpty())
            out.last().terminator = separator;
        out += piece;
    };
    if (snapshot.includeNow) {
        Lines piece;
        for (const JournalLogic::SectionLine &line : doc.preamble) {
            if (JournalLogic::isTaskLine(line.text))
                piece.append(line);
        }
        appendPiece(piece);
    }
    for (const JournalLogic::IdentifiedSection &section : doc.sections) {
        if (!wanted.contains(section.id))
            continue;
        // Each section piece starts with its tear-line, even when the section has no task lines.
        Lines piece{section.lines[section.header]};
        for (qsizetype i = 0; i < section.lines.size(); ++i) {
            if (i != section.header && JournalLogic::isTaskLine(section.lines[i].text))
                piece.append(section.lines[i]);
        }
        appendPiece(piece);
    }
    if (!out.isEmpty())
        out.last().terminator.clear();
    return joined(out);
}

JournalLogic::TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited,
                                              const JournalLogic::TaskFilterSnapshot &snapshot)
{
    const JournalLogic::IdentifiedDocument fullDoc = JournalLogic::splitIdentifiedSections(full);
    const JournalLogic::IdentifiedDocument editDoc = JournalLogic::splitIdentifiedSections(edited);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    const QString fallback = preferredTerminator(JournalLogic::sectionLines(full));

    // How many copies of each id the note holds; this caps how many edited copies can be matched.
    QHash<QString, qsizetype> fullCount;
    for (const JournalLogic::IdentifiedSection &section : fullDoc.sections)
        ++fullCount[section.id];

    QStringList outside;
    QStringList preambleTexts;
    // Edited preamble lines fill the note's preamble only when the snapshot includes it; otherwise
    // they count as outside and go to the top.
    if (snapshot.includeNow)
        preambleTexts = contentLines(editDoc.preamble);
    else
        outside += contentLines(editDoc.preamble);

    QHash<QString, QList<qsizetype>> editedCopies;
    for (qsizetype e = 0; e < editDoc.sections.size(); ++e) {
        const JournalLogic::IdentifiedSection &section = editDoc.sections[e];
        if (!wanted.contains(section.id)) {
            outside += contentLines(section.lines);
            continue;
        }
        QList<qsizetype> &copies = editedCopies[section.id];
        const qsizetype count = fullCount.value(section.id);
        // Copies are matched in order up to the note's count. Further copies of an id the note
        // holds go outside; copies of an id the note lacks are dropped.
        if (copies.size() < count)
            copies.append(e);
        else if (count > 0)
            outside += contentLines(section.lines);
    }

    Lines out;
    // The preamble region puts new tasks at its top and is told whether sections follow it, for
    // the end-of-note rule in insertLines.
    if (snapshot.includeNow)
        out += mergeRegion(fullDoc.preamble, preambleTexts, 0, !fullDoc.sections.isEmpty(), fallback);
    else
        out += fullDoc.preamble;

    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < fullDoc.sections.size(); ++i) {
        const JournalLogic::IdentifiedSection &section = fullDoc.sections[i];
        if (!wanted.contains(section.id)) {
            out += section.lines;
            continue;
        }
        // The copy-th note section with this id takes the tear-line text and lines of the copy-th
        // matched edited section. Without one, texts stays empty and all of its task lines are
        // removed.
        const qsizetype copy = seen[section.id]++;
        const QList<qsizetype> copies = editedCopies.value(section.id);
        Lines region = section.lines;
        QStringList texts;
        if (copy < copies.size()) {
            const JournalLogic::IdentifiedSection &editedSection = editDoc.sections[copies[copy]];
            region[section.header].text = editedSection.lines[editedSection.header].text;
            texts = contentLines(editedSection.lines);
        }
        // New tasks in a section with no task go right below its tear-line.
        out += mergeRegion(region, texts, section.header + 1, i + 1 < fullDoc.sections.size(), fallback);
    }

    JournalLogic::TaskMerge result;
    if (!outside.isEmpty()) {
        // Outside lines go at the note's very top, with the terminator of the first lines below
        // them. hasFollowing is false only when the note has no line left, so the last new line
        // then ends the note without a terminator.
        insertLines(out, 0, outside, !out.isEmpty(), fallback);
        result.movedToPreamble = true;
    }
    result.content = joined(out);
    return result;
}

} // namespace taskReference

// A random note for the task view: open, done and wish tasks, task cards with and without a
// due day, lines that only look like tasks (mid-line, indented, capital X, a bare "- ["),
// tear-lines with repeated ids, without ids and spoilt, note-break lines, blank lines, lone
// CRs (a task ending the note in a CR), LF and CR LF, a final newline or not.
QString randomTaskNote(std::mt19937 &random, int maxLines)
{
    static const QStringList ids{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"};
    static const QStringList pieces{
        "- [ ] open", "- [x] done", "- [ ] wish <!-- wish -->", "- [ ] card <!-- task -->",
        "- [x] card <!-- task:due=2025-03-04 -->", "- [ ] 日本 😀", "- [ ] ", "- [ ] cr\r", "x- [ ] mid",
        " - [ ] indented", "- [X] capital", "- [", "plain", "", " \t", "\r", kNoIdTear, kBreak, kBare,
        tl("BBBBBBBB") + "\r", "<!-- tear-line:",
    };
    auto pick = [&random](qsizetype n) { return qsizetype(random() % quint32(n)); };
    QString note;
    const int lines = int(random() % quint32(maxLines));
    // crlf makes every line end in CR LF; otherwise one line end in eight does.
    const bool crlf = random() % 3 == 0;
    for (int i = 0; i < lines; ++i) {
        // A quarter of the lines are id tear-lines from four ids, half of them tagged t.
        if (random() % 4 == 0)
            note += tl(ids[pick(ids.size())], random() % 2 ? QStringLiteral("t") : QString());
        else
            note += pieces[pick(pieces.size())];
        if (i + 1 < lines || random() % 2)
            note += crlf || random() % 8 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return note;
}

// The view edited as a user would: typed text in a line, a task ticked, a line removed,
// lines added (tasks, plain text, a new note, a copy of a note), the end's terminator lost.
QString randomTaskEdit(std::mt19937 &random, const QString &view)
{
    QList<JournalLogic::SectionLine> lines = JournalLogic::sectionLines(view);
    auto pick = [&random](qsizetype n) { return qsizetype(random() % quint32(n)); };
    // One to three edits, each of five kinds at even odds; cases 3 and 4 both add lines, so adding
    // is twice as likely as any other edit.
    const int edits = 1 + int(random() % 3);
    for (int round = 0; round < edits; ++round) {
        switch (random() % 5) {
        case 0: // typed text
            // The typed prefix makes the line start as an open task, so a tear-line or note-break
            // it lands on stops being one.
            if (!lines.isEmpty())
                lines[pick(lines.size())].text.insert(0, QStringLiteral("- [ ] typed "));
            break;
        case 1: // a task ticked
            for (JournalLogic::SectionLine &line : lines) {
                // Ticks at most one open task, passing over each candidate at even odds.
                if (line.text.startsWith(QStringLiteral("- [ ] ")) && random() % 2) {
                    line.text.replace(0, 6, QStringLiteral("- [x] "));
                    break;
                }
            }
            break;
        case 2: // a line removed
            if (!lines.isEmpty())
                lines.removeAt(pick(lines.size()));
            break;
        default: // lines added
            for (const JournalLogic::SectionLine &line : JournalLogic::sectionLines(randomTaskNote(random, 5)))
                lines.insert(pick(lines.size() + 1), line);
            break;
        }
    }
    QString edited;
    // Lines without a terminator get LF, then the last character may go, which can leave a lone CR
    // from a CR LF.
    for (const JournalLogic::SectionLine &line : lines)
        edited += line.text + (line.terminator.isEmpty() ? QStringLiteral("\n") : line.terminator);
    if (random() % 2)
        edited.chop(1);
    return edited;
}

TEST(JournalLogic, TaskViewEqualsTheLineSplitOnRandomNotesAndEdits)
{
    std::mt19937 random(20251215);
    const QStringList pool{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"};
    for (int round = 0; round < 6000; ++round) {
        const QString note = randomTaskNote(random, 28);
        QStringList ids;
        for (const QString &id : pool) {
            if (random() % 2)
                ids.append(id);
        }
        const JournalLogic::TaskFilterSnapshot fresh = JournalLogic::taskFilterSnapshot(note);
        const JournalLogic::TaskFilterSnapshot kept{random() % 2 == 0, ids};
        for (const auto &snapshot : {fresh, kept}) {
            const QString view = JournalLogic::extractTaskLines(note, snapshot);
            SCOPED_TRACE(("note: " + note + "\nview: " + view).toStdString());
            // The fast view must equal the reference for both the note's own snapshot and a kept
            // random one.
            ASSERT_EQ(view, taskReference::extractTaskLines(note, snapshot));
            // Untouched, edited, or a view of another note (stale, foreign regions).
            const quint32 kind = random() % 4;
            // kind 0 leaves the view as it is, kind 3 replaces it with an unrelated note, and
            // kinds 1 and 2 apply random user edits.
            const QString edited = kind == 0 ? view : kind == 3 ? randomTaskNote(random, 12) : randomTaskEdit(random, view);
            SCOPED_TRACE(("edited: " + edited).toStdString());
            const JournalLogic::TaskMerge expected = taskReference::mergeTaskFilteredEdit(note, edited, snapshot);
            ASSERT_EQ(JournalLogic::mergeTaskFilteredEdit(note, edited, snapshot), expected);
            // Given the view the edit started from, the same note.
            ASSERT_EQ(JournalLogic::mergeTaskFilteredEdit(note, edited, snapshot, view), expected);
        }
    }
}

// The edits of one region a pause in typing saves (typed text, a tick, a line added or
// removed, a tear-line's tags changed), in every region of random notes, merged given the
// view they started from: the same note as the merge that reads every region.
TEST(JournalLogic, TaskMergeOfOneRegionEqualsTheWholeMerge)
{
    std::mt19937 random(20261213);
    int edits = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString note = randomTaskNote(random, 28);
        const JournalLogic::TaskFilterSnapshot snapshot = JournalLogic::taskFilterSnapshot(note);
        const QString view = JournalLogic::extractTaskLines(note, snapshot);
        const QList<JournalLogic::SectionLine> lines = JournalLogic::sectionLines(view);
        // Notes with an empty view are skipped; at least 1000 of the 3000 rounds must still make
        // an edit.
        if (lines.isEmpty())
            continue;
        QList<JournalLogic::SectionLine> changed = lines;
        const qsizetype at = qsizetype(random() % quint32(lines.size()));
        JournalLogic::SectionLine &line = changed[at];
        switch (random() % 5) {
        case 0:
            line.text += QStringLiteral(" typed");
            break;
        case 1:
            // Case 1 flips the box of a task line; any other line is left as it is.
            if (line.text.startsWith(QStringLiteral("- [ ] ")))
                line.text.replace(0, 6, QStringLiteral("- [x] "));
            else if (line.text.startsWith(QStringLiteral("- [x] ")))
                line.text.replace(0, 6, QStringLiteral("- [ ] "));
            break;
        case 2:
            changed.insert(at + 1, JournalLogic::SectionLine{QStringLiteral("- [ ] added"), QStringLiteral("\n")});
            break;
        case 3:
            changed.removeAt(at);
            break;
        default:
            // Only a line starting as a tear-line gets new tags, each " -->" in it replaced; any
            // other line gets a leading x.
            if (line.text.startsWith(QStringLiteral("<!-- tear-line:")))
                line.text.replace(QStringLiteral(" -->"), QStringLiteral(" tags=new -->"));
            else
                line.text.prepend(QStringLiteral("x"));
            break;
        }
        QString edited;
        for (const JournalLogic::SectionLine &each : changed)
            edited += each.text + each.terminator;
        // The edit may lose its final line end, both characters of a CR LF, or gain an LF or a CR
        // LF.
        if (random() % 2 && edited.endsWith(u'\n'))
            edited.chop(edited.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
        else if (random() % 2 && !edited.endsWith(u'\n'))
            edited += random() % 2 ? QStringLiteral("\n") : QStringLiteral("\r\n"); // the editor's after a card
        SCOPED_TRACE(("note: " + note + "\nview: " + view + "\nedited: " + edited).toStdString());
        ASSERT_EQ(JournalLogic::mergeTaskFilteredEdit(note, edited, snapshot, view),
                  taskReference::mergeTaskFilteredEdit(note, edited, snapshot));
        ++edits;
    }
    EXPECT_GT(edits, 1000);
}

} // namespace
