/*
 * Checks FormatTable, a per-document map from format indexes to a card's searchable text and to a
 * block format's date and tear-line flags. DocumentAdapter::build fills the table while it builds.
 * FormatTable::of finds the table, install makes it once per document, and setCardText and
 * setBlock add entries afterwards. The checks cover the builder's entries against the formats
 * themselves, a separate table for each document, a table emptied when the document is cleared but
 * kept through ordinary edits, and entries stored later sitting beside the builder's.
 */
#include "cards/CardFormat.h"
#include "cards/DocumentAdapter.h"
#include "cards/FormatTable.h"
#include "markdown/AttributeKeys.h"
#include "markdown/MarkdownReader.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// A note with cards of every searchable kind, a tear-line, empty paragraphs and dated ones
// (two paragraphs share a date, so their block formats may be shared too).
MdDoc sampleNote()
{
    MdDoc doc = MarkdownAppKit::toAttributed(QStringLiteral(
        "<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->\n"
        "## 今日のこと\n"
        "朝は**雨**。\n"
        "\n"
        "| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
        "```python\nprint('hi')\n```\n"
        "```\n```\n"
        "<details open>\n<summary>詳細</summary>\n- 中身\n</details>\n"
        "- [ ] 請求書 <!-- task:due=2025-03-05 -->\n"
        "- [x] 京都 <!-- wish -->\n"
        "<!-- schedule:2025-03-02 -->\n09:00|朝会\n<!-- /schedule -->\n"
        "最後の行\n"
        "<!-- tear-line:2025-03-03T10:00:00Z id:Zz3dE5gH -->\n"
        "翌日"));
    const QDateTime first(QDate(2025, 3, 2), QTime(9, 30), Qt::UTC);
    const QDateTime second(QDate(2025, 3, 3), QTime(10, 0), Qt::UTC);
    // Every paragraph but the last two gets the first date and the last two get the second; with
    // 20 paragraphs, indexes 18 and 19 get the second.
    for (qsizetype i = 0; i < doc.paragraphs.size(); ++i)
        doc.paragraphs[i].date = i + 2 < doc.paragraphs.size() ? first : second;
    // Paragraph 3 is left undated, so undated block formats occur alongside dated ones.
    doc.paragraphs[3].date.reset();
    return doc;
}

std::unique_ptr<QTextDocument> build(const MdDoc &doc)
{
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 600;
    return DocumentAdapter::build(doc, options);
}

// What a reader finds in a block format without the table.
struct BlockFacts
{
    std::optional<QDateTime> date;
    bool tearLine = false;
    bool operator==(const BlockFacts &) const = default;
};

BlockFacts readBlockFormat(const QTextFormat &format)
{
    BlockFacts facts;
    // The date is stored as a double of milliseconds since the epoch and read back as UTC.
    if (format.hasProperty(NoteKeys::noteDate.property))
        facts.date = QDateTime::fromMSecsSinceEpoch(qint64(format.doubleProperty(NoteKeys::noteDate.property)),
                                                    Qt::UTC);
    facts.tearLine = format.intProperty(NoteKeys::blockKind.property) == rawValue(BlockKind::tearLine);
    return facts;
}

// The builder's entries say what the formats say: every card format made has the card's
// searchable text, every paragraph's block format its date and kind; nothing else has one.
TEST(FormatTableTest, BuilderEntriesMatchWhatTheFormatsSay)
{
    const auto document = build(sampleNote());
    const FormatTable *table = FormatTable::of(*document);
    ASSERT_NE(table, nullptr);
    // The index of each format in this list is the index the table is looked up by.
    const QList<QTextFormat> formats = document->allFormats();

    // Indexes of formats actually used as block formats; only these may have block flags.
    std::set<int> blockFormats;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        blockFormats.insert(block.blockFormatIndex());

    int cards = 0;
    int dated = 0;
    int tearLines = 0;
    for (int i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(i);
        const QTextFormat &format = formats.at(i);
        // Only formats of the card object type are asked for a card.
        const BlockCardPtr card = format.objectType() == CardFormat::kCardObjectType
            ? CardFormat::cardOf(format)
            : nullptr;
        if (card) {
            ++cards;
            const std::optional<QStringView> text = table->cardText(i);
            ASSERT_TRUE(text.has_value());
            // A card without search text must still have an entry, present but empty.
            EXPECT_EQ(text->toString(), card->searchText().value_or(QString()));
        } else {
            EXPECT_FALSE(table->cardText(i).has_value());
        }

        const quint8 flags = table->blockFlags(i);
        if (blockFormats.count(i)) {
            ASSERT_TRUE(flags & FormatTable::knownBlock);
            const BlockFacts facts = readBlockFormat(format);
            EXPECT_EQ(bool(flags & FormatTable::dated), facts.date.has_value());
            if (facts.date) {
                EXPECT_EQ(table->date(i), *facts.date);
                ++dated;
            }
            EXPECT_EQ(bool(flags & FormatTable::tearLine), facts.tearLine);
            tearLines += facts.tearLine ? 1 : 0;
        } else {
            // Char formats and block formats no block uses carry no flags at all.
            EXPECT_EQ(flags, 0);
        }
    }
    // Nine cards: two tear lines, the table, two code blocks, the toggle, the task, the wish and
    // the schedule.
    EXPECT_EQ(cards, 9);
    EXPECT_GE(dated, 2);
    EXPECT_EQ(tearLines, 2);
    // One entry per card format and per block format, so nothing else was stored.
    EXPECT_EQ(table->size(), qsizetype(cards) + qsizetype(blockFormats.size()));
}

// Two notes built alike give their formats the same indexes; each document answers from
// its own table.
TEST(FormatTableTest, EachDocumentHasItsOwnTable)
{
    const auto first = build(MarkdownAppKit::toAttributed(QStringLiteral("a\n```\nfirst\n```")));
    const auto second = build(MarkdownAppKit::toAttributed(QStringLiteral("a\n```\nsecond\n```")));
    ASSERT_NE(FormatTable::of(*first), FormatTable::of(*second));
    // Both notes are built the same way, so the code card's char format has the same index in
    // each; only the tables tell them apart.
    const int card = first->findBlockByNumber(1).begin().fragment().charFormatIndex();
    ASSERT_EQ(second->findBlockByNumber(1).begin().fragment().charFormatIndex(), card);
    EXPECT_EQ(FormatTable::of(*first)->cardText(card)->toString(), QStringLiteral("first"));
    EXPECT_EQ(FormatTable::of(*second)->cardText(card)->toString(), QStringLiteral("second"));

    // A document made otherwise has none; installing twice gives the same table.
    QTextDocument plain;
    EXPECT_EQ(FormatTable::of(plain), nullptr);
    FormatTable &installed = FormatTable::install(plain);
    EXPECT_EQ(&FormatTable::install(plain), &installed);
    EXPECT_EQ(FormatTable::of(plain), &installed);
}

// Clearing a document starts its format indexes again from 0, so the table must forget
// everything; an edit that leaves text in place keeps every entry.
TEST(FormatTableTest, ClearingTheDocumentForgetsEverything)
{
    struct Row
    {
        const char *name;
        std::function<void(QTextDocument &)> change;
        // Whether the change resets the document's formats, after which the table must be empty.
        bool forgets;
    };
    const Row rows[] = {
        {"typing", [](QTextDocument &d) { QTextCursor(&d).insertText(QStringLiteral("x")); }, false},
        {"undo of typing",
         [](QTextDocument &d) {
             QTextCursor(&d).insertText(QStringLiteral("x"));
             d.undo();
         },
         false},
        {"setPlainText", [](QTextDocument &d) { d.setPlainText(QStringLiteral("foo\nbar")); }, true},
        {"setHtml", [](QTextDocument &d) { d.setHtml(QStringLiteral("<p>foo</p>")); }, true},
        {"clear", [](QTextDocument &d) { d.clear(); }, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto document = build(sampleNote());
        FormatTable *table = FormatTable::of(*document);
        const qsizetype before = table->size();
        ASSERT_GT(before, 0);
        row.change(*document);
        // The table object survives the change; only its contents may be dropped.
        ASSERT_EQ(FormatTable::of(*document), table);
        EXPECT_EQ(table->size(), row.forgets ? 0 : before);
        if (row.forgets) {
            // After a reset, no index of the new formats may answer from old entries.
            for (int i = 0; i < document->allFormats().size(); ++i) {
                EXPECT_FALSE(table->cardText(i).has_value());
                EXPECT_EQ(table->blockFlags(i), 0);
            }
        }
    }
}

// Entries stored later (a reader storing what it read) sit beside the builder's.
TEST(FormatTableTest, EntriesStoredLaterAreKept)
{
    QTextDocument document;
    FormatTable &table = FormatTable::install(document);
    const QDateTime date(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
    // Entries may be set at any index, even past the formats the document has.
    table.setCardText(40, u"late card");
    table.setBlock(3, date, false);
    table.setBlock(5, std::nullopt, true);
    // An empty text is stored as a present entry, unlike an index never set.
    table.setCardText(2, u"");
    EXPECT_EQ(table.cardText(40)->toString(), QStringLiteral("late card"));
    EXPECT_TRUE(table.cardText(2)->isEmpty());
    EXPECT_FALSE(table.cardText(3).has_value());
    EXPECT_FALSE(table.cardText(41).has_value());
    EXPECT_FALSE(table.cardText(-1).has_value());
    EXPECT_EQ(table.blockFlags(3), FormatTable::knownBlock | FormatTable::dated);
    EXPECT_EQ(table.date(3), date);
    EXPECT_EQ(table.blockFlags(5), FormatTable::knownBlock | FormatTable::tearLine);
    EXPECT_EQ(table.blockFlags(40), 0);
    EXPECT_EQ(table.blockFlags(4), 0);
    // Four entries, two card texts and two blocks; lookups of indexes never set add none.
    EXPECT_EQ(table.size(), 4);
}

} // namespace
