#include "CardTestSupport.h"
#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "cards/CardFormat.h"
#include "cards/CardObjectHandler.h"
#include "cards/CompactFormat.h"
#include "cards/DocumentAdapter.h"
#include "cards/ParagraphKeys.h"
#include "markdown/AttributeKeys.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "theme/NoteStyle.h"
#include "theme/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using CodecTestSupport::describe;

std::unique_ptr<QTextDocument> buildDoc(const MdDoc &doc, NarveloTheme theme = NarveloTheme::tokyo,
                                        qreal textWidth = 600)
{
    DocumentAdapter::BuildOptions options;
    options.theme = theme;
    options.textWidth = textWidth;
    return DocumentAdapter::build(doc, options);
}

// MdDoc → document → MdDoc, with every paragraph a block of the same text length.
void expectIdentity(const MdDoc &doc, const std::string &label)
{
    const auto document = buildDoc(doc);
    ASSERT_EQ(document->blockCount(), std::max<qsizetype>(1, doc.paragraphs.size())) << label;
    QTextBlock block = document->begin();
    for (const MdParagraph &paragraph : doc.paragraphs) {
        EXPECT_EQ(block.length() - 1, paragraph.length()) << label; // offsets never shift
        block = block.next();
    }
    const MdDoc back = DocumentAdapter::read(*document);
    EXPECT_EQ(describe(back), describe(doc)) << label;
    EXPECT_TRUE(back == doc) << label;
}

// Besides the codec's own round-trip notes: notes the adapter must carry exactly, whether
// or not the codec gives them back byte for byte (stand-ins, odd spaces, empty notes).
const char16_t *const kAdapterNotes[] = {
    u"# **bold** heading with `code`\n### third *level*\n",
    u"*italic with **bold** inside* and **bold with *italic* inside**",
    u"stand-ins \r in \uFDD0 a \uFDD1 line\r\n- [x] ticked \u2029 and `code \uFFFC`\n",
    u"no-break\u00A0space, tab\tand zero\u200Bwidth, \u000B vertical tab, \u000C form feed, \U0001F600",
    u"",
    u"<!-- tear-line:2025-03-01T08:00:00Z -->",
};

QList<const char16_t *> notesToCarry()
{
    QList<const char16_t *> notes(std::begin(CodecTestSupport::kRoundTripNotes), std::end(CodecTestSupport::kRoundTripNotes));
    notes.append(QList<const char16_t *>(std::begin(kAdapterNotes), std::end(kAdapterNotes)));
    return notes;
}

TEST(DocumentAdapter, CodecNotesComeBackUnchanged)
{
    for (const char16_t *text : notesToCarry()) {
        const QString markdown = QString::fromUtf16(text);
        const MdDoc doc = MarkdownAppKit::toAttributed(markdown);
        expectIdentity(doc, CodecTestSupport::flat(markdown).toStdString());

        // The document changes nothing of what the writer gives; the codec's own tests
        // cover which notes it gives back byte for byte.
        const auto document = buildDoc(doc);
        EXPECT_EQ(MarkdownAppKit::markdownLines(DocumentAdapter::read(*document)),
                  MarkdownAppKit::markdownLines(doc));
    }
}

// A generated journal with every block kind, and journal dates and run ids on its
// paragraphs (blank ones included, as the journal load gives them).
TEST(DocumentAdapter, GeneratedJournalComesBackUnchanged)
{
    const QString markdown = SampleJournal::Generator(7).generate(200000);
    MdDoc doc = MarkdownAppKit::toAttributed(markdown);
    ASSERT_GT(doc.paragraphs.size(), 2000);
    const QDateTime start(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    for (qsizetype i = 0; i + 1 < doc.paragraphs.size(); ++i) {
        if (i % 7 == 3)
            continue; // some paragraphs carry no date
        doc.paragraphs[i].date = start.addSecs(-60 * (i / 5));
        if (i % 3 != 0)
            doc.paragraphs[i].sectionId = QStringLiteral("Id%1").arg(i / 5, 5, 10, QLatin1Char('0'));
    }
    expectIdentity(doc, "generated journal");

    const auto document = buildDoc(doc);
    EXPECT_EQ(MarkdownAppKit::markdownLines(DocumentAdapter::read(*document)).join(u'\n'), markdown);
}

// A long note goes in a slice at a time, each slice stopping when it is asked to: the
// document is the one built in one piece for the paragraphs that went in, whatever the cuts.
TEST(DocumentAdapter, AGrowingBuildStopsWhenAskedAndEndsAsTheOneBuiltInOnePiece)
{
    const MdDoc whole = JournalStorage::load(SampleJournal::Generator(9).generate(120000));
    const qsizetype count = whole.paragraphs.size();
    ASSERT_GT(count, 200);
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 600;
    MdDoc head;
    head.paragraphs = whole.paragraphs.mid(0, 10);
    DocumentAdapter::GrowingBuild growing(options);
    std::unique_ptr<QTextDocument> document = growing.start(head);
    int changes = 0;
    QObject::connect(document.get(), &QTextDocument::contentsChange, [&changes] { ++changes; });

    // Stopped at its first question: some paragraphs went in, not all, in one change.
    int asked = 0;
    const qsizetype reached = growing.append(whole, 10, count, [&asked] { return ++asked > 1; });
    EXPECT_EQ(asked, 1);
    EXPECT_GT(reached, 10);
    EXPECT_LT(reached, count);
    EXPECT_EQ(document->blockCount(), reached);
    EXPECT_EQ(changes, 1);
    MdDoc part;
    part.paragraphs = whole.paragraphs.mid(0, reached);
    EXPECT_TRUE(DocumentAdapter::read(*document) == part);

    // Asked again and again: it goes on to the end, then stops asking.
    asked = 0;
    EXPECT_EQ(growing.append(whole, reached, count, [&asked] { return ++asked > 0; }), count);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(growing.append(whole, count, count), count);
    growing.finish(true);
    EXPECT_TRUE(DocumentAdapter::read(*document) == whole);
    EXPECT_TRUE(DocumentAdapter::read(*DocumentAdapter::build(whole, options)) == whole);
}

TEST(DocumentAdapter, StandInsKeepBlocksWholeAndRestoreEveryCharacter)
{
    const QString awkward = QStringLiteral("a\rb\u2029c\uFDD0d\uFDD1e\uFFFCf\ng");
    MdParagraph plain;
    MdRuns::append(plain.runs, MdRun{awkward});
    MdRun bold{QStringLiteral("\r\r")};
    bold.bold = true;
    MdRuns::append(plain.runs, bold);
    MdRun code{QStringLiteral("`\uFFFC`")};
    code.code = true;
    MdRuns::append(plain.runs, code);

    // A list glyph run and a card paragraph with stray text around its card.
    MdParagraph list = MarkdownAppKit::listLine(QStringLiteral("\u2022\t"), QStringLiteral("x\ry"), BlockKind::bullet, false);
    MdParagraph card = MdParagraph::fromCard(WishModel{QStringLiteral("京都"), true});
    card.runs.prepend(MdRun{QStringLiteral("\uFFFC\r")});
    card.runs.append(MdRun{QStringLiteral("\uFFFC")});

    MdDoc doc;
    doc.paragraphs = {plain, list, card};
    expectIdentity(doc, "stand-ins");

    const auto document = buildDoc(doc);
    ASSERT_EQ(document->blockCount(), 3);
    // Each awkward character shows as U+FFFD in place: the text keeps its length.
    EXPECT_EQ(document->begin().text(),
              QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg\uFFFD\uFFFD`\uFFFD`"));
    // Only the card's own character is an object; the strays are stand-ins.
    const QTextBlock cardBlock = document->lastBlock();
    EXPECT_EQ(cardBlock.text(), QStringLiteral("\uFFFD\uFFFD\uFFFC\uFFFD"));
    int objects = 0;
    for (QTextBlock::iterator it = cardBlock.begin(); !it.atEnd(); ++it) {
        if (CardFormat::cardOf(it.fragment().charFormat()))
            objects += int(it.fragment().length());
    }
    EXPECT_EQ(objects, 1);
}

TEST(DocumentAdapter, StandInFormatsApplyOnlyToTheStandInCharacter)
{
    MdDoc doc;
    doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("a\rb")));
    const auto document = buildDoc(doc);

    // Typing right after a stand-in takes over its format; only U+FFFD itself is restored.
    QTextCursor cursor(document.get());
    cursor.setPosition(2);
    const QTextCharFormat standIn = cursor.charFormat();
    ASSERT_TRUE(standIn.hasProperty(NoteKeys::rawChar.property));
    cursor.insertText(QStringLiteral("xy"), standIn);
    EXPECT_EQ(document->begin().text(), QStringLiteral("a\uFFFDxyb"));
    EXPECT_EQ(DocumentAdapter::read(*document).paragraphs.at(0).text(), QStringLiteral("a\rxyb"));
}

TEST(DocumentAdapter, KeysAreBlockPropertiesAndMarksCharacterProperties)
{
    const MdDoc doc = MarkdownAppKit::toAttributed(
        QStringLiteral("## 見出し `x`\n- [x] 済み **太字**\n---\n<!-- note-break -->\n\nplain *it*"));
    ASSERT_EQ(doc.paragraphs.size(), 6);
    const auto document = buildDoc(doc);
    QTextBlock block = document->begin();

    const QTextBlockFormat heading = block.blockFormat();
    EXPECT_EQ(heading.intProperty(NoteKeys::headingLevel.property), 2);
    EXPECT_FALSE(heading.hasProperty(NoteKeys::blockKind.property));

    block = block.next();
    EXPECT_EQ(block.blockFormat().property(NoteKeys::blockKind.property),
              QVariant(rawValue(BlockKind::checkboxChecked)));
    QTextBlock::iterator it = block.begin();
    EXPECT_TRUE(it.fragment().charFormat().boolProperty(NoteKeys::glyph.property));
    EXPECT_EQ(it.fragment().text(), QStringLiteral("\u2611\t"));
    EXPECT_FALSE(it.fragment().charFormat().fontStrikeOut()); // the glyph is not struck
    ++it;
    EXPECT_TRUE(it.fragment().charFormat().boolProperty(NoteKeys::strike.property));
    EXPECT_TRUE(it.fragment().charFormat().fontStrikeOut());

    block = block.next();
    EXPECT_EQ(block.blockFormat().stringProperty(NoteKeys::rawBlock.property), QStringLiteral("---"));
    block = block.next();
    EXPECT_EQ(block.blockFormat().stringProperty(NoteKeys::rawBlock.property), QStringLiteral("<!-- note-break -->"));
    EXPECT_EQ(block.blockFormat().property(NoteKeys::blockKind.property), QVariant(rawValue(BlockKind::noteBreak)));
    block = block.next();
    EXPECT_TRUE(block.text().isEmpty());
    block = block.next();
    it = block.begin();
    ++it;
    EXPECT_TRUE(it.fragment().charFormat().boolProperty(NoteKeys::italic.property));
    EXPECT_EQ(it.fragment().text(), QStringLiteral("it"));
}

TEST(DocumentAdapter, CardFormatsHoldOnlyTheirCardAndTheParagraphKeepsTheLook)
{
    // Every card has a format of its own; a long journal holds thousands of them, so each
    // holds the card and nothing of the paragraph's font or colour.
    const auto document = buildDoc(MarkdownAppKit::toAttributed(
        QStringLiteral("```\ncode\n```\n| a |\n| --- |\n| 1 |\n- [ ] 買う\n")));
    const QList<int> allowed{QTextFormat::ObjectType, NoteKeys::cardRef.property, CardFormat::kCardSerial};
    int cards = 0;
    QSet<int> serials;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!CardFormat::cardOf(format))
                continue;
            ++cards;
            for (const int key : format.properties().keys())
                EXPECT_TRUE(allowed.contains(key)) << key;
            // Its own card's serial, which tells the formats of two cards apart by hash.
            EXPECT_EQ(format.intProperty(CardFormat::kCardSerial), int(CardFormat::cardOf(format)->serial()));
            serials.insert(format.intProperty(CardFormat::kCardSerial));
            EXPECT_EQ(format.objectType(), CardFormat::kCardObjectType);
            // The card's pointer sits in the format's value itself, with no allocation of
            // its own beside the format's.
            EXPECT_FALSE(format.property(NoteKeys::cardRef.property).data_ptr().is_shared);
            EXPECT_TRUE(block.charFormat().hasProperty(QTextFormat::ForegroundBrush));
            EXPECT_TRUE(block.charFormat().hasProperty(QTextFormat::FontPointSize));
        }
    }
    EXPECT_GE(cards, 2);
    // No two cards alive share a serial: formats of one hash are compared one by one as each
    // new card goes in, which a long note's tens of thousands of cards cannot afford.
    EXPECT_EQ(serials.size(), cards);
}

TEST(DocumentAdapter, EmptyBlocksCarryNoStructureKeysButKeepTheirJournalKeys)
{
    const QDateTime date(QDate(2025, 3, 2), QTime(9, 31, 5), Qt::UTC);
    MdParagraph empty;
    empty.kind = BlockKind::quote;
    empty.headingLevel = 2;
    empty.rawBlock = QStringLiteral("---");
    empty.date = date;
    empty.sectionId = QStringLiteral("Zz9yX8wV");
    MdDoc doc;
    doc.paragraphs = {MdParagraph::fromText(QStringLiteral("a")), empty, MdParagraph::fromText(QStringLiteral("b"))};

    const auto document = buildDoc(doc);
    const QTextBlockFormat format = document->begin().next().blockFormat();
    for (const AttributeKey &key : {NoteKeys::blockKind, NoteKeys::headingLevel, NoteKeys::rawBlock})
        EXPECT_FALSE(format.hasProperty(key.property)) << key.name.data();

    const MdDoc back = DocumentAdapter::read(*document);
    MdParagraph expected;
    expected.date = date;
    expected.sectionId = QStringLiteral("Zz9yX8wV");
    EXPECT_EQ(back.paragraphs.at(1), expected);
    // The Markdown is the same either way: an empty paragraph is an empty line.
    EXPECT_EQ(MarkdownAppKit::markdownLines(back), MarkdownAppKit::markdownLines(doc));

    // A block that the user emptied loses its structure keys on reading.
    QTextCursor cursor(document.get());
    QTextBlockFormat heading = document->begin().blockFormat();
    heading.setProperty(NoteKeys::headingLevel.property, 1);
    cursor.setBlockFormat(heading);
    EXPECT_EQ(DocumentAdapter::read(*document).paragraphs.at(0).headingLevel, 1);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    EXPECT_EQ(DocumentAdapter::read(*document).paragraphs.at(0), MdParagraph());
}

TEST(DocumentAdapter, JournalKeysTravelExactly)
{
    MdParagraph p = MdParagraph::fromText(QStringLiteral("dated"));
    p.date = QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40), Qt::UTC); // before 1970
    p.sectionId = QStringLiteral("");                                        // present but empty
    MdParagraph q = MdParagraph::fromText(QStringLiteral("far"));
    q.date = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    q.rawBlock = QStringLiteral("");
    q.sectionId = QString(); // a null text is still a present key
    MdDoc doc;
    doc.paragraphs = {p, q};
    expectIdentity(doc, "journal keys");
    const MdDoc back = DocumentAdapter::read(*buildDoc(doc));
    ASSERT_TRUE(back.paragraphs.at(0).sectionId.has_value());
    ASSERT_TRUE(back.paragraphs.at(1).rawBlock.has_value());
    ASSERT_TRUE(back.paragraphs.at(1).sectionId.has_value());
    EXPECT_EQ(back.paragraphs.at(0).date->timeSpec(), Qt::UTC);
}

// The paragraphs of one dated run share their date and id, and the build hands each look's
// block format on from paragraph to paragraph within a run: whatever else tells two
// neighbours apart must still reach each one's block, in one piece or grown a slice at a time.
// Built with keys on runs' first paragraphs only, a reader of a paragraph's keys walks up to
// the nearest paragraph holding them, on every keystroke and paint: a run of thousands of
// lines (one long note) holds them in full every so often, in the format the run's first
// paragraph already has, so the walk stays short and the run's lines still share formats.
TEST(DocumentAdapter, ALongRunHoldsItsKeysInFullEverySoOftenInFormatsItAlreadyHas)
{
    const QDateTime date(QDate(2025, 3, 2), QTime(9, 31, 5), Qt::UTC);
    MdDoc doc;
    for (int i = 0; i < 1000; ++i) {
        MdParagraph paragraph = MdParagraph::fromText(QStringLiteral("line %1").arg(i));
        paragraph.date = date;
        paragraph.sectionId = QStringLiteral("Ab3dE5gH");
        doc.paragraphs.append(std::move(paragraph));
    }
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 600;
    options.keysOnRunStart = true;
    const auto document = DocumentAdapter::build(doc, options);

    int likeAbove = 0;
    int inRow = 0;
    int longestRow = 0;
    QSet<int> formats;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        formats.insert(block.blockFormatIndex());
        if (ParagraphKeys::isLikeAbove(block.blockFormat())) {
            ++likeAbove;
            longestRow = std::max(longestRow, ++inRow);
        } else {
            inRow = 0;
        }
    }
    EXPECT_GT(likeAbove, 900);
    EXPECT_LE(longestRow, 63);
    EXPECT_EQ(formats.size(), 2);
    EXPECT_TRUE(DocumentAdapter::read(*document) == doc);
}

TEST(DocumentAdapter, NeighboursInADatedRunKeepTheirOwnKeys)
{
    const QDateTime date(QDate(2025, 3, 2), QTime(9, 31, 5), Qt::UTC);
    const auto text = [&](const QString &body, std::optional<QDateTime> when, std::optional<QString> id) {
        MdParagraph paragraph = MdParagraph::fromText(body);
        paragraph.date = when;
        paragraph.sectionId = std::move(id);
        return paragraph;
    };
    const auto heading = [&](int level) {
        MdParagraph paragraph = text(QStringLiteral("h%1").arg(level), date, QStringLiteral("run"));
        paragraph.headingLevel = level;
        return paragraph;
    };
    const auto raw = [&](std::optional<QString> line) {
        MdParagraph paragraph = text(QStringLiteral("raw"), date, QStringLiteral("run"));
        paragraph.rawBlock = std::move(line);
        return paragraph;
    };
    const auto bullet = [&](std::optional<QDateTime> when, std::optional<QString> id) {
        MdParagraph paragraph =
            MarkdownAppKit::listLine(QStringLiteral("\u2022\t"), QStringLiteral("item"), BlockKind::bullet, false);
        paragraph.date = when;
        paragraph.sectionId = std::move(id);
        return paragraph;
    };
    const QString run = QStringLiteral("run");
    const struct
    {
        const char *name;
        QList<MdParagraph> paragraphs;
    } cases[] = {
        // Levels past the third look alike; the level itself is the block's.
        {"heading levels", {heading(4), heading(5), heading(4), heading(6)}},
        {"raw lines", {raw(QStringLiteral("<x>")), raw(std::nullopt), raw(QStringLiteral("")), raw(QStringLiteral("<y>")),
                       raw(QStringLiteral("<x>"))}},
        {"ids", {text(QStringLiteral("a"), date, run), text(QStringLiteral("b"), date, QStringLiteral("")),
                 text(QStringLiteral("c"), date, std::nullopt), text(QStringLiteral("d"), date, QStringLiteral("other")),
                 text(QStringLiteral("e"), date, run)}},
        {"dates", {text(QStringLiteral("a"), date, run), text(QStringLiteral("b"), date.addSecs(1), run),
                   text(QStringLiteral("c"), std::nullopt, run), text(QStringLiteral("d"), date, run),
                   text(QStringLiteral("e"), QDateTime(), run)}},
        {"back to an earlier run", {bullet(date, run), text(QStringLiteral("a"), date, run),
                                    bullet(date.addSecs(60), QStringLiteral("next")), bullet(date, run),
                                    text(QStringLiteral("b"), date, run), MdParagraph(), bullet(date, run)}},
        {"undated between dated", {bullet(std::nullopt, std::nullopt), bullet(date, run), MdParagraph(),
                                   text(QStringLiteral("a"), date, run), bullet(std::nullopt, std::nullopt)}},
    };
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 600;
    for (const auto &c : cases) {
        MdDoc doc;
        doc.paragraphs = c.paragraphs;
        for (MdParagraph &paragraph : doc.paragraphs) {
            // A date the block cannot hold reads back as none.
            if (paragraph.date && !paragraph.date->isValid())
                paragraph.date.reset();
        }
        MdDoc given;
        given.paragraphs = c.paragraphs;
        const MdDoc back = DocumentAdapter::read(*buildDoc(given));
        EXPECT_EQ(describe(back), describe(doc)) << c.name;
        EXPECT_TRUE(back == doc) << c.name;

        // Grown a paragraph at a time after a one-paragraph first part.
        MdDoc head;
        head.paragraphs = given.paragraphs.mid(0, 1);
        DocumentAdapter::GrowingBuild growing(options);
        const std::unique_ptr<QTextDocument> document = growing.start(head);
        for (qsizetype i = 1; i < given.paragraphs.size(); ++i)
            EXPECT_EQ(growing.append(given, i, i + 1), i + 1) << c.name;
        growing.finish(true);
        EXPECT_TRUE(DocumentAdapter::read(*document) == doc) << c.name;
    }
}

// Every mix of the keys a paragraph can carry (kind, heading level, raw line, date, id), on
// text and on empty paragraphs, in two looks each: each block holds exactly the keys its
// paragraph has, with their values, over its own look, in one piece or grown a paragraph at
// a time after a one-paragraph first part.
TEST(DocumentAdapter, EveryMixOfKeysReachesItsBlockExactly)
{
    const QDateTime date(QDate(2025, 3, 2), QTime(9, 31, 5), Qt::UTC);
    const AttributeKey keys[] = {NoteKeys::blockKind, NoteKeys::headingLevel, NoteKeys::rawBlock, NoteKeys::noteDate,
                                 NoteKeys::noteSectionId};
    MdDoc given;
    MdDoc expected;
    for (int bits = 0; bits < 32; ++bits) {
        for (const int variant : {0, 1, 2}) {
            const bool empty = variant == 2;
            MdParagraph paragraph = empty ? MdParagraph() : MdParagraph::fromText(QStringLiteral("p%1").arg(bits));
            if (bits & 1)
                paragraph.kind = variant == 0 ? BlockKind::quote : BlockKind::bullet;
            if (bits & 2)
                paragraph.headingLevel = variant == 0 ? 1 : 3;
            if (bits & 4)
                paragraph.rawBlock = QStringLiteral("raw%1").arg(bits);
            if (bits & 8)
                paragraph.date = date.addSecs(bits);
            if (bits & 16)
                paragraph.sectionId = QStringLiteral("id%1").arg(bits);
            given.paragraphs.append(paragraph);
            if (empty) {
                // An empty paragraph is an empty line whatever it carries.
                paragraph.kind.reset();
                paragraph.headingLevel = 0;
                paragraph.rawBlock.reset();
            }
            expected.paragraphs.append(paragraph);
        }
    }
    // The look of a paragraph as a document of it alone gives it, without the keys.
    const auto lookOf = [&](QTextBlockFormat format) {
        for (const AttributeKey &key : keys)
            format.clearProperty(key.property);
        return format;
    };
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 600;
    const auto check = [&](const QTextDocument &document, const char *how) {
        ASSERT_EQ(document.blockCount(), given.paragraphs.size()) << how;
        const MdDoc back = DocumentAdapter::read(document);
        EXPECT_EQ(describe(back), describe(expected)) << how;
        EXPECT_TRUE(back == expected) << how;
        QTextBlock block = document.begin();
        for (qsizetype i = 0; i < given.paragraphs.size(); ++i, block = block.next()) {
            const MdParagraph &paragraph = expected.paragraphs.at(i);
            const bool has[] = {paragraph.kind.has_value(), paragraph.headingLevel != 0, paragraph.rawBlock.has_value(),
                                paragraph.date.has_value(), paragraph.sectionId.has_value()};
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(block.blockFormat().hasProperty(keys[k].property), has[k]) << how << " " << i << " " << k;
            MdDoc alone;
            alone.paragraphs = {given.paragraphs.at(i)};
            EXPECT_EQ(lookOf(block.blockFormat()), lookOf(buildDoc(alone)->begin().blockFormat())) << how << " " << i;
        }
    };
    check(*buildDoc(given), "in one piece");

    MdDoc head;
    head.paragraphs = given.paragraphs.mid(0, 1);
    DocumentAdapter::GrowingBuild growing(options);
    const std::unique_ptr<QTextDocument> document = growing.start(head);
    for (qsizetype i = 1; i < given.paragraphs.size(); ++i)
        ASSERT_EQ(growing.append(given, i, i + 1), i + 1);
    growing.finish(true);
    check(*document, "grown");
}

// A run whose text ends in a stand-in does not lend the stand-in's format to the next run
// written in the same marks.
TEST(DocumentAdapter, TextAfterAStandInEndingARunKeepsItsOwnFormat)
{
    MdDoc doc;
    doc.paragraphs = {MdParagraph::fromText(QStringLiteral("a\r")), MdParagraph::fromText(QStringLiteral("plain")),
                      MdParagraph::fromText(QStringLiteral("b")), MdParagraph::fromText(QStringLiteral("c\r"))};
    const auto document = buildDoc(doc);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool standIn = fragment.text() == QString(QChar(0xFFFD));
            EXPECT_EQ(fragment.charFormat().hasProperty(NoteKeys::rawChar.property), standIn)
                << block.blockNumber() << " " << fragment.text().toStdString();
        }
    }
    EXPECT_TRUE(DocumentAdapter::read(*document) == doc);
}

// Every kind of card payload travels through the document as the same object and back.
TEST(DocumentAdapter, EveryCardPayloadTravelsUnchanged)
{
    ImageCard image;
    image.title = QStringLiteral("写真");
    image.url = QUrl(QStringLiteral("narvelo://att/0123456789abcdef0123456789abcdef.jpg"));
    image.sourceText = QStringLiteral("narvelo://att/0123456789abcdef0123456789abcdef.jpg");
    image.widthRatio = 0.62;
    image.alignment = ImageAlignment::center;
    FileCard file{QStringLiteral("契約書.pdf"), QUrl(QStringLiteral("file:///tmp/a%20b.pdf")), QStringLiteral("/tmp/a b.pdf")};
    const MdCard cards[] = {
        TearLineCard{QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH tags=a,b -->")},
        image,
        file,
        TableModel{{QStringList{"項目", "値"}, QStringList{"体重", "62.5"}}},
        CodeModel{QStringLiteral("print('hi')\n\n"), QStringLiteral("python")},
        ToggleModel{QStringLiteral("詳細"), QStringLiteral("- 中身\n```\nx"), true},
        TaskModel{QStringLiteral("請求書"), false, QStringLiteral("2025-03-05")},
        TaskModel{QStringLiteral("Pay rent"), true, std::nullopt},
        WishModel{QStringLiteral("京都"), true},
        ScheduleModel{QStringLiteral("2025-03-02"), {{QStringLiteral("09:00"), QStringLiteral("朝会")}}},
    };
    MdDoc doc;
    for (const MdCard &card : cards)
        doc.paragraphs.append(MdParagraph::fromCard(card));
    doc.paragraphs[4].cardSource = QStringLiteral("```python\nprint('hi')\n\n```");
    doc.paragraphs.append(MdParagraph());
    expectIdentity(doc, "cards");

    std::vector<BlockCardPtr> made;
    DocumentAdapter::BuildOptions options;
    options.makeCard = [&made](const MdCard &card, const std::optional<QString> &source) {
        made.push_back(BlockCard::create(card, source));
        return made.back();
    };
    const auto document = DocumentAdapter::build(doc, options);
    ASSERT_EQ(made.size(), std::size(cards));
    EXPECT_EQ(made[4]->source(), doc.paragraphs[4].cardSource);

    // The format holds the very card the maker made, and undo and redo keep it.
    QTextBlock block = document->begin();
    const auto cardAt = [&document](int blockNumber) {
        return CardFormat::cardOf(document->findBlockByNumber(blockNumber).begin().fragment().charFormat());
    };
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(cardAt(int(i)), made[i]) << i;
        EXPECT_EQ(block.charFormat().objectType(), QTextFormat::NoObject); // the block's own format is no card
        block = block.next();
    }
    EXPECT_FALSE(document->isUndoAvailable());
    EXPECT_FALSE(document->isModified());

    // Every card is drawn, framed and filled, at its place in the laid-out document.
    document->setTextWidth(500);
    const PaintedDocument painted = paintDocument(*document, 2);
    ASSERT_EQ(painted.cardRects.size(), qsizetype(std::size(cards)));
    for (qsizetype i = 0; i < painted.cardRects.size(); ++i) {
        EXPECT_EQ(painted.cardRects.at(i).width(), 500 - 8 - 18) << i;
        EXPECT_EQ(painted.image.pixelColor(painted.fillPoint(i, 2)).rgb(),
                  SystemColors::color(SemanticColor::secondaryFill, ColorScheme::light).rgb())
            << i;
        EXPECT_FALSE(made[std::size_t(i)]->cache().image().isNull()) << i;
    }

    QTextCursor cursor(document->findBlockByNumber(6));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    EXPECT_EQ(cardAt(6), nullptr);
    EXPECT_FALSE(DocumentAdapter::read(*document).paragraphs.at(6).card.has_value());
    document->undo();
    EXPECT_EQ(cardAt(6), made[6]);
    document->redo();
    document->undo();
    EXPECT_EQ(cardAt(6), made[6]);
    EXPECT_TRUE(DocumentAdapter::read(*document) == doc);
}

TEST(DocumentAdapter, AttachesTheLayoutOnceWithCardsSizedFromTheStart)
{
    // Cards at the top, in the middle and at the end of a long note are all laid out at
    // their card size, so the handler was in place before the first layout.
    MdDoc doc;
    doc.paragraphs.append(MdParagraph::fromCard(WishModel{QStringLiteral("先頭"), false}));
    for (int i = 0; i < 3000; ++i)
        doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("行 %1 のテキスト").arg(i)));
    doc.paragraphs.append(MdParagraph::fromCard(WishModel{QStringLiteral("末尾"), false}));

    CardObjectHandler *handler = nullptr;
    DocumentAdapter::BuildOptions options;
    options.textWidth = 500;
    const auto document = DocumentAdapter::build(doc, options, &handler);
    ASSERT_TRUE(handler);
    EXPECT_EQ(document->documentLayout()->handlerForObject(CardFormat::kCardObjectType), handler);
    EXPECT_EQ(document->textWidth(), 500);
    document->documentLayout()->documentSize();
    for (const QTextBlock &block : {document->firstBlock(), document->lastBlock()}) {
        ASSERT_EQ(block.layout()->lineCount(), 1);
        EXPECT_EQ(block.layout()->lineAt(0).naturalTextWidth(), 500 - 8 - 18);
        EXPECT_GE(block.layout()->lineAt(0).height(), 40);
    }
}

TEST(DocumentAdapter, LooksComeFromTheThemesPaletteThroughTheNoteStyle)
{
    const MdDoc doc = MarkdownAppKit::toAttributed(QStringLiteral("# 大\n> 引用\n- [x] 済み\n`code` text"));
    for (const NarveloTheme theme : {NarveloTheme(NarveloTheme::tokyo), NarveloTheme(NarveloTheme::seoul)}) {
        const ColorScheme scheme = theme.colorScheme();
        const NoteStyle style(theme);
        const auto document = buildDoc(doc, theme);
        QTextBlock block = document->begin();
        const QTextCharFormat heading = block.begin().fragment().charFormat();
        EXPECT_EQ(heading.fontPointSize(), style.pointSize(28));
        EXPECT_EQ(heading.foreground().color(), SystemColors::color(SemanticColor::label, scheme));
        block = block.next();
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(),
                  SystemColors::color(SemanticColor::secondaryLabel, scheme));
        EXPECT_EQ(block.blockFormat().leftMargin(), NoteStyle::kQuoteIndent);
        block = block.next();
        EXPECT_EQ(block.blockFormat().leftMargin(), NoteStyle::kListIndent);
        block = block.next();
        const QTextCharFormat code = block.begin().fragment().charFormat();
        EXPECT_TRUE(code.hasProperty(NoteKeys::inlineCode.property));
        EXPECT_EQ(code.background().color(), SystemColors::color(SemanticColor::secondaryFill, scheme));
        EXPECT_TRUE(code.fontFixedPitch());
        // The same paragraphs whatever the theme.
        EXPECT_TRUE(DocumentAdapter::read(*document) == doc);
    }
}

TEST(DocumentAdapter, AnEmptyModelIsOneEmptyBlock)
{
    const auto document = buildDoc(MdDoc());
    EXPECT_EQ(document->blockCount(), 1);
    const MdDoc back = DocumentAdapter::read(*document);
    ASSERT_EQ(back.paragraphs.size(), 1);
    EXPECT_EQ(back.paragraphs.at(0), MdParagraph());
}

} // namespace

TEST(DocumentAdapter, ACompactedFormatIsTheSameFormatToTheDocument)
{
    // Compacting only reallocates: the document finds the compacted format equal to the
    // original (one format, not two), and a format without the key comes back as it is.
    QTextBlockFormat block = NoteStyle(ColorScheme::light).baseBlock();
    block.setProperty(NoteKeys::noteDate.property, 1.7e12);
    block.setProperty(NoteKeys::noteSectionId.property, QStringLiteral("id-1"));
    const QTextBlockFormat compact = compactFormat(block, QTextFormat::LineHeight);
    EXPECT_EQ(compact, block);
    EXPECT_EQ(compact.properties(), block.properties());

    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertBlock(block);
    const qsizetype formats = document.allFormats().size();
    cursor.insertBlock(compact);
    EXPECT_EQ(document.allFormats().size(), formats);
    EXPECT_EQ(document.lastBlock().blockFormat(), document.lastBlock().previous().blockFormat());

    const QTextCharFormat card = CardFormat::forCard(BlockCard::create(CodeModel{QStringLiteral("x"), QString()}));
    EXPECT_TRUE(CardFormat::cardOf(card));
    const QTextCharFormat plain;
    EXPECT_EQ(compactFormat(plain, QTextFormat::ObjectType), plain);
}
