#include "EditorTestSupport.h"
// The codec's table of notes. Its string printer is the one EditorTestSupport has; renamed,
// the two do not clash.
#define PrintTo CodecTestSupportPrintTo
#include "../markdown/CodecTestSupport.h"
#undef PrintTo
#include "../markdown/SampleJournal.h"

#include "cards/FormatTable.h"
#include "editor/EditorSearch.h"
#include "editor/SearchHitList.h"
#include "markdown/JournalStorage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <functional>

namespace {

using namespace EditorTestSupport;

QString textAt(const QTextDocument &document, qsizetype location, qsizetype length)
{
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(int(location));
    cursor.setPosition(int(location + length), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

TEST(EditorSearchTest, FindAllFoldsCaseCharacterByCharacter)
{
    struct Row
    {
        const char *name;
        QString text;
        QString query;
        QList<qsizetype> found;
    };
    const Row rows[] = {
        {"two equal letters in four", QStringLiteral("aaaa"), QStringLiteral("aa"), {0, 2}},
        {"one letter steps by one", QStringLiteral("aAa"), QStringLiteral("a"), {0, 1, 2}},
        {"ASCII case", QStringLiteral("Hello HELLO hello"), QStringLiteral("hELLo"), {0, 6, 12}},
        {"full-width Latin", QStringLiteral("ＡＢＣ ａｂｃ"), QStringLiteral("ａｂｃ"), {0, 4}},
        {"kana are not folded", QStringLiteral("カタカナ"), QStringLiteral("かたかな"), {}},
        {"no ligature expansion", QStringLiteral("Straße"), QStringLiteral("STRASSE"), {}},
        {"no width folding", QStringLiteral("ABC"), QStringLiteral("ＡＢＣ"), {}},
        {"no diacritic folding", QStringLiteral("café"), QStringLiteral("cafe"), {}},
        {"accented case", QStringLiteral("CAFÉ"), QStringLiteral("café"), {0}},
        {"empty query", QStringLiteral("abc"), QString(), {}},
        {"query longer than text", QStringLiteral("ab"), QStringLiteral("abc"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EditorSearch::findAll(row.text, row.query), row.found);
    }
}

// The search's own scan must find exactly what QString's case-insensitive search finds,
// around its blocks of sixteen units and for the characters whose folding is special.
TEST(EditorSearchTest, FindAllMatchesQtsCaseInsensitiveSearch)
{
    auto reference = [](QStringView text, QStringView query) {
        QList<qsizetype> found;
        const qsizetype step = std::max<qsizetype>(query.size(), 1);
        for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(query, at + step, Qt::CaseInsensitive))
            found.append(at);
        return found;
    };
    // Matches at every offset around a block's end, in texts shorter and longer than one.
    QStringList texts;
    for (const int length : {1, 2, 15, 16, 17, 18, 31, 32, 33, 40}) {
        for (int at = 0; at + 2 <= length; at += 3) {
            QString text(length, u'x');
            text[at] = u'T';
            text[at + 1] = u'h';
            texts.append(text);
        }
    }
    texts += {
        QStringLiteral("Kelvin \u212A and k and K"), // the Kelvin sign folds to "k"
        QStringLiteral("long \u017F and s and S"), // the long s folds to "s"
        QStringLiteral("\u03A3\u03C3\u03C2 \u03A3\u03C3\u03C2"), // capital, small and final sigma
        QStringLiteral("\U00010400\U00010428 deseret \U00010428\U00010400"), // case pairs beyond the BMP
        QStringLiteral("emoji \U0001F600 then k\U0001F600K"),
        QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
        QStringLiteral("今日は今日も今日で、きょうはキョウ"),
        QStringLiteral("ＡＢＣ ａｂｃ Straße STRASSE café CAFÉ"),
        QStringLiteral("tab\there\u00A0nbsp\u2028line"),
    };
    const QStringList queries = {
        QStringLiteral("th"), QStringLiteral("TH"), QStringLiteral("t"), QStringLiteral("k"), QStringLiteral("K"),
        QStringLiteral("\u212A"), QStringLiteral("s"), QStringLiteral("\u017F"), QStringLiteral("\u03C3"),
        QStringLiteral("\u03C2\u03A3"), QStringLiteral("\U00010400"), QStringLiteral("\U00010428 d"),
        QStringLiteral("\U0001F600"), QStringLiteral("aa"), QStringLiteral("aaa"), QStringLiteral("今日"),
        QStringLiteral("ｂｃ"), QStringLiteral("É"), QStringLiteral("\u00A0n"), QStringLiteral("xxxxxxxxxxxxxxxxT"),
        QStringLiteral("e\u2028l"), QString(QChar(0xD801)), QString(QChar(0xDC00)),
    };
    for (const QString &text : std::as_const(texts)) {
        for (const QString &query : queries) {
            EXPECT_EQ(EditorSearch::findAll(text, query), reference(text, query))
                << text.toStdString() << " / " << query.toStdString();
        }
    }
}

TEST(EditorSearchTest, TrimmedQueryAndWrappedIndex)
{
    EXPECT_EQ(EditorSearch::trimmedQuery(u"  foo bar \n\t"), QStringLiteral("foo bar"));
    EXPECT_EQ(EditorSearch::trimmedQuery(u" \u3000 "), QString());
    EXPECT_EQ(EditorSearch::trimmedQuery(u"\u2028x\u2029"), QStringLiteral("x"));

    struct Row
    {
        int index;
        int count;
        int wrapped;
    };
    const Row rows[] = {{-1, 5, 4}, {5, 5, 0}, {0, 5, 0}, {4, 5, 4}, {-6, 5, 4}, {11, 5, 1}, {3, 0, 0}, {-1, 1, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(EditorSearch::wrappedIndex(row.index, row.count), row.wrapped) << row.index << " of " << row.count;
}

TEST(EditorSearchTest, BlockSearchTextPerCard)
{
    struct Row
    {
        const char *name;
        MdCard card;
        std::optional<QString> text;
    };
    ScheduleModel schedule{QStringLiteral("2025-03-02"),
                           {{QStringLiteral("09:00"), QStringLiteral("朝会")},
                            {QStringLiteral("13:30"), QStringLiteral("a|b")}}};
    const Row rows[] = {
        {"toggle", ToggleModel{QStringLiteral("詳細"), QStringLiteral("- 中身\n二行目"), true},
         QStringLiteral("詳細\n- 中身\n二行目")},
        {"task", TaskModel{QStringLiteral("請求書"), false, QStringLiteral("2025-03-05")}, QStringLiteral("請求書")},
        {"code", CodeModel{QStringLiteral("print('hi')\nx = 1"), QStringLiteral("python")},
         QStringLiteral("print('hi')\nx = 1")},
        {"table", TableModel{{{QStringLiteral("項目"), QStringLiteral("値")}, {QStringLiteral("体重"), QStringLiteral("62.5")}}},
         QStringLiteral("項目\t値\n体重\t62.5")},
        {"schedule without its day", schedule, QStringLiteral("09:00 朝会\n13:30 a|b")},
        {"wish", WishModel{QStringLiteral("京都"), true}, QStringLiteral("京都")},
        {"file", FileCard{QStringLiteral("契約書.pdf"), QUrl(), QString()}, QStringLiteral("契約書.pdf")},
        {"image", ImageCard{QStringLiteral("写真"), QUrl(), QString(), 1.0, ImageAlignment::left},
         QStringLiteral("写真")},
        {"tear-line", TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->")},
         std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EditorSearch::blockSearchText(row.card), row.text);
    }
}

TEST(EditorSearchTest, EditorStringCountsAsTheCursorDoes)
{
    const auto document = buildNote(QStringLiteral("a\u00A0b\u2028foo\n| x | y |\n| --- | --- |\n| foo | 1 |\nlast foo"));
    const QString text = EditorSearch::editorString(*document);
    EXPECT_EQ(text.size(), document->characterCount() - 1);
    EXPECT_FALSE(text.contains(QChar::ParagraphSeparator));
    EXPECT_TRUE(text.contains(QChar(0x00A0)));
    EXPECT_TRUE(text.contains(QChar::LineSeparator));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(text.mid(block.position(), block.length() - 1), block.text());
        if (block.next().isValid()) {
            EXPECT_EQ(text.at(block.position() + block.length() - 1), u'\n');
        }
    }
}

TEST(EditorSearchTest, IndexHoldsSearchableCardsAndDatedParagraphs)
{
    const QDateTime d1(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    MdDoc doc;
    doc.paragraphs.append(MdParagraph::fromCard(TearLineCard{QStringLiteral("<!-- tear-line:2025-03-01T09:00:00Z id:Ab3dE5gH -->")}));
    MdParagraph text = MdParagraph::fromText(QStringLiteral("本文"));
    text.date = d1;
    doc.paragraphs.append(text);
    doc.paragraphs.append(MdParagraph::fromCard(CodeModel{QStringLiteral("code"), QString()}));
    doc.paragraphs.append(MdParagraph::fromCard(CodeModel{QString(), QString()})); // nothing to search
    doc.paragraphs.append(MdParagraph::fromCard(WishModel{QStringLiteral("京都"), false}));
    const auto document = buildDoc(doc);

    const SearchIndex index = SearchIndex::build(*document);
    EXPECT_EQ(index.text, EditorSearch::editorString(*document));
    ASSERT_EQ(index.cards.size(), 2);
    EXPECT_EQ(index.cards[0].position, document->findBlockByNumber(2).position());
    EXPECT_EQ(index.cardText(index.cards[0]).toString(), QStringLiteral("code"));
    EXPECT_EQ(index.cards[1].position, document->findBlockByNumber(4).position());
    EXPECT_EQ(index.cardText(index.cards[1]).toString(), QStringLiteral("京都"));
    EXPECT_EQ(index.cardTexts, QStringLiteral("code\n京都\n"));
    ASSERT_EQ(index.dates.size(), 1);
    EXPECT_EQ(index.dates[0].position, document->findBlockByNumber(1).position());
    EXPECT_EQ(index.dates[0].date, d1);
}

TEST(EditorSearchTest, ReplacedCardIsSearchedWithItsNewText)
{
    const auto document = buildNote(QStringLiteral("a\n```\nfoo\n```\nb\n- [ ] 請求書 <!-- task -->"));
    const SearchIndex first = SearchIndex::build(*document);
    ASSERT_EQ(first.cards.size(), 2);
    EXPECT_EQ(first.cardTexts, QStringLiteral("foo\n請求書\n"));
    const SearchIndex again = SearchIndex::build(*document);
    EXPECT_EQ(again.cardTexts, first.cardTexts);

    // An edit replaces the code card by a new one: the index must not keep the old text.
    const int code = cardPosition<CodeModel>(*document);
    QTextCursor cursor(document.get());
    cursor.setPosition(code);
    cursor.setPosition(code + 1, QTextCursor::KeepAnchor);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      CardFormat::forCard(BlockCard::create(CodeModel{QStringLiteral("bar"), QString()})));
    const SearchIndex edited = SearchIndex::build(*document);
    EXPECT_EQ(edited.cardTexts, QStringLiteral("bar\n請求書\n"));
    EXPECT_EQ(EditorSearch::collectSearchHits(u"foo", edited).size(), 0);
    EXPECT_EQ(EditorSearch::collectSearchHits(u"BAR", edited).size(), 1);
}

// A tear-line paragraph's cards are never searched, even a card that ended up inside one;
// a note without dated paragraphs has no dates.
TEST(EditorSearchTest, CardsInsideATearLineParagraphAreNotSearched)
{
    MdDoc doc;
    doc.paragraphs.append(MdParagraph::fromCard(TearLineCard{QStringLiteral("<!-- tear-line:2025-03-01T09:00:00Z id:Ab3dE5gH -->")}));
    doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("本文 foo")));
    doc.paragraphs.append(MdParagraph::fromCard(CodeModel{QStringLiteral("foo code"), QString()}));
    const auto document = buildDoc(doc);
    const int tearLine = cardPosition<TearLineCard>(*document);
    ASSERT_EQ(tearLine, 0);

    // A code card's character put right after the tear-line card, in the same paragraph.
    QTextCursor cursor(document.get());
    cursor.setPosition(tearLine + 1);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      CardFormat::forCard(BlockCard::create(CodeModel{QStringLiteral("foo hidden"), QString()})));
    ASSERT_EQ(document->findBlock(tearLine + 1).blockNumber(), 0);

    const SearchIndex index = SearchIndex::build(*document);
    ASSERT_EQ(index.cards.size(), 1);
    EXPECT_EQ(index.cardText(index.cards[0]).toString(), QStringLiteral("foo code"));
    EXPECT_EQ(index.cards[0].position, document->findBlockByNumber(2).position());
    EXPECT_TRUE(index.dates.isEmpty());
    const QList<EditorSearchHit> rows = EditorSearch::searchResults(*document, u"foo");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].context, QStringLiteral("foo code"));
    for (const EditorSearchHit &row : rows)
        EXPECT_FALSE(row.date.has_value());
}

// The index read straight from the formats, without the document's format table: each
// card character's card (outside tear-line paragraphs) and each dated paragraph.
struct ReadIndex
{
    QList<std::pair<qsizetype, QString>> cards;
    QList<std::pair<qsizetype, QDateTime>> dates;
};

ReadIndex readFormats(const QTextDocument &document)
{
    ReadIndex read;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(NoteKeys::noteDate.property)) {
            const qint64 ms = qint64(format.doubleProperty(NoteKeys::noteDate.property));
            read.dates.append({block.position(), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)});
        }
        if (format.intProperty(NoteKeys::blockKind.property) == rawValue(BlockKind::tearLine))
            continue;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat());
            const QString text = it.fragment().text();
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) == QChar::ObjectReplacementCharacter && card && card->searchText()
                    && !card->searchText()->isEmpty())
                    read.cards.append({it.fragment().position() + i, *card->searchText()});
            }
        }
    }
    return read;
}

ReadIndex readIndex(const SearchIndex &index)
{
    ReadIndex read;
    for (const SearchIndex::Card &card : index.cards)
        read.cards.append({card.position, index.cardText(card).toString()});
    for (const SearchIndex::Dated &dated : index.dates)
        read.dates.append({dated.position, dated.date});
    return read;
}

// The cards and dates come from the table the builder filled. Formats made by editing are
// not in it: they are read, and the index must equal one read straight from the formats
// after every kind of edit, including a document emptied and refilled, whose format
// indexes start again from 0.
TEST(EditorSearchTest, IndexFromTheFormatTableMatchesTheFormatsAfterEdits)
{
    const QDateTime d1(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    const QDateTime d2(QDate(2025, 4, 2), QTime(10, 30), Qt::UTC);
    const QDateTime d3(QDate(2025, 5, 3), QTime(11, 45), Qt::UTC);
    MdDoc doc = MarkdownAppKit::toAttributed(kEveryCard + QStringLiteral("\n```\nfoo code\n```\nfoo text"));
    for (qsizetype i = 1; i < doc.paragraphs.size(); ++i)
        doc.paragraphs[i].date = d1;
    const auto document = buildDoc(doc);
    const FormatTable *table = FormatTable::of(*document);
    ASSERT_NE(table, nullptr);
    const qsizetype built = table->size();

    auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        const SearchIndex index = SearchIndex::build(*document);
        const ReadIndex read = readFormats(*document);
        EXPECT_EQ(readIndex(index).cards, read.cards);
        EXPECT_EQ(readIndex(index).dates, read.dates);
        EXPECT_EQ(index.text, EditorSearch::editorString(*document));
        // What was read is stored: a second index is the same.
        const SearchIndex again = SearchIndex::build(*document);
        EXPECT_EQ(again.cardTexts, index.cardTexts);
        EXPECT_EQ(readIndex(again).dates, read.dates);
    };
    auto cardFormat = [](const QString &code) {
        return CardFormat::forCard(BlockCard::create(CodeModel{code, QString()}));
    };
    check("built");
    EXPECT_EQ(table->size(), built) << "a built note is all in the table";

    QTextCursor cursor(document.get());
    // A card replaced by another.
    const int code = cardPosition<CodeModel>(*document);
    cursor.setPosition(code);
    cursor.setPosition(code + 1, QTextCursor::KeepAnchor);
    const BlockCardPtr bar = BlockCard::create(CodeModel{QStringLiteral("bar"), QString()});
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), CardFormat::forCard(bar));
    check("card replaced");
    EXPECT_GT(table->size(), built);

    // A card inserted in a new paragraph with a new date, after the load.
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat dated = cursor.blockFormat();
    dated.setProperty(NoteKeys::noteDate.property, double(d2.toMSecsSinceEpoch()));
    cursor.insertBlock(dated);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), cardFormat(QStringLiteral("new foo")));
    check("dated card paragraph inserted");
    const QList<EditorSearchHit> rows = EditorSearch::searchResults(*document, u"new foo");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].date, d2);

    // A paragraph's date changed and a text paragraph turned into a tear-line.
    QTextCursor other(document->findBlockByNumber(1));
    QTextBlockFormat redated = other.blockFormat();
    redated.setProperty(NoteKeys::noteDate.property, double(d3.toMSecsSinceEpoch()));
    other.setBlockFormat(redated);
    QTextCursor last(document->lastBlock().previous());
    QTextBlockFormat tear = last.blockFormat();
    tear.setProperty(NoteKeys::blockKind.property, rawValue(BlockKind::tearLine));
    last.setBlockFormat(tear);
    check("block formats changed");

    // Undone back to the load, then redone.
    while (document->isUndoAvailable())
        document->undo();
    check("undone");
    while (document->isRedoAvailable())
        document->redo();
    check("redone");

    // Emptied and refilled: the old entries must not be taken for the new formats.
    document->setPlainText(QStringLiteral("plain foo"));
    EXPECT_EQ(table->size(), 0);
    cursor = QTextCursor(document.get());
    cursor.movePosition(QTextCursor::End);
    for (int i = 0; i < 12; ++i) {
        QTextBlockFormat format;
        if (i % 2 == 0)
            format.setProperty(NoteKeys::noteDate.property, double(d1.addDays(i).toMSecsSinceEpoch()));
        cursor.insertBlock(format);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), cardFormat(QStringLiteral("refill %1").arg(i)));
    }
    check("emptied and refilled");
}

TEST(EditorSearchTest, HitsInTextAndCardsInTextOrder)
{
    const auto document = buildNote(QStringLiteral("foo first\n"
                                                    "| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
                                                    "```\nfoo bar FOO\n```\n"
                                                    "a\u00A0b\u2028foo"));
    const SearchIndex index = SearchIndex::build(*document);
    const int table = cardPosition<TableModel>(*document);
    const int code = cardPosition<CodeModel>(*document);
    ASSERT_GE(table, 0);
    ASSERT_GE(code, 0);

    const QList<RawSearchHit> hits = EditorSearch::collectSearchHits(u"foo", index);
    ASSERT_EQ(hits.size(), 4);
    EXPECT_EQ(hits[0], (RawSearchHit{0, 3, true, -1, 0}));
    auto snippet = [&](const QList<RawSearchHit> &list, int row) {
        const EditorSearchHit made = EditorSearch::hitRow(list, row, index);
        return SearchSnippet::Window{made.context, made.matchStart, made.matchEnd};
    };
    // Two matches in one code card: two hits on the card's character, in their order.
    EXPECT_EQ(hits[1].location, code);
    EXPECT_EQ(hits[1].length, 1);
    EXPECT_FALSE(hits[1].isInline);
    EXPECT_EQ(snippet(hits, 1), (SearchSnippet::Window{QStringLiteral("foo bar FOO"), 0, 3}));
    EXPECT_EQ(hits[2].location, code);
    EXPECT_EQ(snippet(hits, 2), (SearchSnippet::Window{QStringLiteral("foo bar FOO"), 8, 11}));
    // A no-break space and a line separator before the match keep the position exact.
    EXPECT_TRUE(hits[3].isInline);
    EXPECT_EQ(textAt(*document, hits[3].location, hits[3].length), QStringLiteral("foo"));

    // A word in a table cell: the table's character, the snippet from the cell's row.
    const QList<RawSearchHit> cell = EditorSearch::collectSearchHits(u"体重", index);
    ASSERT_EQ(cell.size(), 1);
    EXPECT_EQ(cell[0].location, table);
    EXPECT_FALSE(cell[0].isInline);
    EXPECT_EQ(snippet(cell, 0), (SearchSnippet::Window{QStringLiteral("体重 62.5"), 0, 2}));

    EXPECT_TRUE(EditorSearch::collectSearchHits(u"", index).isEmpty());
    EXPECT_TRUE(EditorSearch::collectSearchHits(u"nowhere", index).isEmpty());
}

TEST(EditorSearchTest, CardMatchesStayInsideTheirCard)
{
    // Each row: the code texts of consecutive cards, the query, and the expected hits as
    // (card number, match start in that card's text).
    struct Row
    {
        const char *name;
        QStringList codes;
        QString query;
        QList<std::pair<int, int>> hits;
    };
    const Row rows[] = {
        {"non-overlapping in each card", {QStringLiteral("aaa"), QStringLiteral("aaa")}, QStringLiteral("aa"),
         {{0, 0}, {1, 0}}},
        {"no match across two cards", {QStringLiteral("xb"), QStringLiteral("cy")}, QStringLiteral("b\nc"), {}},
        {"a crossing match does not hide a later one", {QStringLiteral("ab\nab"), QStringLiteral("ab")},
         QStringLiteral("b\na"), {{0, 1}}},
        {"line breaks inside one card match", {QStringLiteral("x\ny")}, QStringLiteral("X\nY"), {{0, 0}}},
        {"every card searched", {QStringLiteral("q"), QString(), QStringLiteral("Q"), QStringLiteral("qq")},
         QStringLiteral("q"), {{0, 0}, {2, 0}, {3, 0}, {3, 1}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MdDoc doc;
        for (const QString &code : row.codes)
            doc.paragraphs.append(MdParagraph::fromCard(CodeModel{code, QString()}));
        const auto document = buildDoc(doc);
        const SearchIndex index = SearchIndex::build(*document);
        const QList<RawSearchHit> hits = EditorSearch::collectSearchHits(row.query, index);
        ASSERT_EQ(hits.size(), row.hits.size());
        for (int i = 0; i < hits.size(); ++i) {
            const auto [card, start] = row.hits[i];
            EXPECT_EQ(hits[i].location, document->findBlockByNumber(card).position()) << i;
            // The snippet comes from that card's text alone.
            const SearchSnippet::Window expected = SearchSnippet::contextWindow(
                row.codes[card], start, start + row.query.size());
            const EditorSearchHit made = EditorSearch::hitRow(hits, i, index);
            EXPECT_EQ((SearchSnippet::Window{made.context, made.matchStart, made.matchEnd}), expected) << i;
        }
    }
}

TEST(EditorSearchTest, TextHitComesBeforeCardHitAtTheSameLocation)
{
    // The card's own character matches in the text, and the code holds the same character.
    const auto document = buildNote(QStringLiteral("```\nx\uFFFCy\n```"));
    const int code = cardPosition<CodeModel>(*document);
    ASSERT_GE(code, 0);
    const SearchIndex index = SearchIndex::build(*document);
    const QList<RawSearchHit> hits = EditorSearch::collectSearchHits(u"\uFFFC", index);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].location, code);
    EXPECT_TRUE(hits[0].isInline);
    EXPECT_EQ(hits[1].location, code);
    EXPECT_FALSE(hits[1].isInline);
    EXPECT_EQ(EditorSearch::hitRow(hits, 1, index).context, QStringLiteral("x y"));
}

TEST(EditorSearchTest, ResultsCarryTheEntryDate)
{
    const QDateTime d1(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    const QDateTime d2(QDate(2025, 3, 2), QTime(21, 30), Qt::UTC);
    MdDoc doc;
    auto add = [&](const QString &text, std::optional<QDateTime> date) {
        MdParagraph p = MdParagraph::fromText(text);
        p.date = date;
        doc.paragraphs.append(p);
    };
    add(QStringLiteral("undated foo"), std::nullopt);
    add(QStringLiteral("dated foo"), d1);
    add(QString(), std::nullopt);
    add(QStringLiteral("carried foo"), std::nullopt);
    MdParagraph card = MdParagraph::fromCard(CodeModel{QStringLiteral("foo()"), QString()});
    doc.paragraphs.append(card);
    add(QStringLiteral("later foo"), d2);
    add(QStringLiteral("foo"), std::nullopt);
    const auto document = buildDoc(doc);

    const QList<EditorSearchHit> hits = EditorSearch::searchResults(*document, u"  FOO \n");
    ASSERT_EQ(hits.size(), 6);
    const std::optional<QDateTime> expected[] = {std::nullopt, d1, d1, d1, d2, d2};
    for (int i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].index, i);
        EXPECT_EQ(hits[i].date, expected[i]);
    }
    EXPECT_EQ(hits[0], (EditorSearchHit{0, QStringLiteral("undated foo"), 8, 11, std::nullopt}));
    EXPECT_EQ(hits[3], (EditorSearchHit{3, QStringLiteral("foo()"), 0, 3, d1}));
    // The hit at the very end of the text takes the last paragraph's place.
    EXPECT_EQ(hits[5].context, QStringLiteral("foo"));

    EXPECT_TRUE(EditorSearch::searchResults(*document, u"   ").isEmpty());
    EXPECT_TRUE(EditorSearch::searchResults(*document, u"").isEmpty());
}

TEST(EditorSearchTest, EntryDatesInOnePassMatchTheWalkBack)
{
    // Dates on every third paragraph from the fourth: compare with a walk back per hit.
    MdDoc doc;
    for (int i = 0; i < 60; ++i) {
        MdParagraph p = MdParagraph::fromText(i % 7 == 0 ? QString() : QStringLiteral("p%1 ab").arg(i));
        if (i >= 3 && i % 3 == 0)
            p.date = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addDays(i);
        doc.paragraphs.append(p);
    }
    const auto document = buildDoc(doc);
    const SearchIndex index = SearchIndex::build(*document);
    const QString &text = index.text;
    QList<qsizetype> locations;
    for (qsizetype at = 0; at <= text.size() + 2; at += 5)
        locations.append(at);
    const QList<std::optional<QDateTime>> dates = EditorSearch::entryDates(index, locations);
    ASSERT_EQ(dates.size(), locations.size());
    for (int i = 0; i < locations.size(); ++i) {
        const qsizetype position = std::clamp<qsizetype>(locations[i], 0, text.size() - 1);
        std::optional<QDateTime> expected;
        for (QTextBlock block = document->findBlock(int(position)); block.isValid(); block = block.previous()) {
            if (const std::optional<QDateTime> date = doc.paragraphs[block.blockNumber()].date) {
                expected = date;
                break;
            }
        }
        EXPECT_EQ(dates[i], expected) << "at " << locations[i];
    }

    const auto empty = buildNote(QString());
    EXPECT_EQ(EditorSearch::entryDates(SearchIndex::build(*empty), {0, 3}), (QList<std::optional<QDateTime>>{std::nullopt, std::nullopt}));
}

// A document built as the editor builds it (the frame margins set by the builder), with
// the builder's record still valid.
std::unique_ptr<QTextDocument> buildWithRecord(const MdDoc &doc)
{
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 800;
    options.makeCard = CardFactory::maker();
    options.frameMargins = QMarginsF(kSideMargin, kTopMargin, kSideMargin, kTopMargin);
    return DocumentAdapter::build(doc, options);
}

void expectSameIndex(const SearchIndex &index, const SearchIndex &read)
{
    EXPECT_EQ(index.text, read.text);
    EXPECT_EQ(index.cards, read.cards);
    EXPECT_EQ(index.cardTexts, read.cardTexts);
    EXPECT_EQ(index.dates, read.dates);
}

// A journal with dated paragraphs and no cards, and one with every card kind under dates.
QStringList recordNotes()
{
    QStringList notes;
    for (const char16_t *text : CodecTestSupport::kRoundTripNotes)
        notes.append(QString::fromUtf16(text));
    notes.append(kEveryCard);
    notes.append(SampleJournal::Generator(3).generate(1 << 30, 40));
    notes.append(QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->\n") + kEveryCard
                 + QStringLiteral("\n<!-- note-break:2025-03-02T09:31:05Z id:Zz9yX8wV -->\n```\nfoo\n```\n"));
    return notes;
}

// The builder's record stands in for reading the document only because it is the same
// index, unit for unit: for every kind of block, line, card and stand-in, plain and as a
// journal.
TEST(EditorSearchTest, BuildersRecordIsTheIndexReadFromTheDocument)
{
    bool sawDates = false;
    bool sawCards = false;
    for (const QString &note : recordNotes()) {
        for (const bool journal : {false, true}) {
            SCOPED_TRACE((journal ? "journal: " : "plain: ") + note.left(60).toStdString());
            const auto document = buildWithRecord(journal ? JournalStorage::load(note)
                                                           : MarkdownAppKit::toAttributed(note));
            const FormatTable *table = FormatTable::of(*document);
            ASSERT_NE(table, nullptr);
            ASSERT_NE(table->asBuilt(), nullptr);
            const SearchIndex index = SearchIndex::build(*document);
            const SearchIndex read = SearchIndex::read(*document);
            expectSameIndex(index, read);
            EXPECT_EQ(index.text, EditorSearch::editorString(*document));
            // The record's card texts are the format table's own, kept once.
            if (!index.cardTexts.isEmpty()) {
                EXPECT_EQ(table->asBuilt()->cardTexts.constData(), table->cardTexts().constData());
            }
            // And both as the formats themselves say.
            EXPECT_EQ(readIndex(index).cards, readFormats(*document).cards);
            EXPECT_EQ(readIndex(index).dates, readFormats(*document).dates);
            sawDates = sawDates || !index.dates.isEmpty();
            sawCards = sawCards || !index.cards.isEmpty();
        }
    }
    EXPECT_TRUE(sawDates);
    EXPECT_TRUE(sawCards);

    // Showing the document in a text view changes nothing in it: the record stays.
    const auto document = buildWithRecord(JournalStorage::load(recordNotes().constLast()));
    QTextEdit view;
    view.setDocument(document.get());
    EXPECT_NE(FormatTable::of(*document)->asBuilt(), nullptr);
    view.setDocument(nullptr);
}

// The record describes the document as built: the first change of any kind drops it for
// good, and from then on the index is read, equal to a fresh read; an index made from the
// record and brought up to date after the change is equal too.
TEST(EditorSearchTest, BuildersRecordGoesAtTheFirstChange)
{
    const QString note = SampleJournal::Generator(5).generate(1 << 30, 30) + QStringLiteral("\n") + kEveryCard;
    const QDateTime stamp(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    struct Change
    {
        const char *name;
        std::function<void(QTextDocument &)> apply;
        // Whether an index from the record can follow it with `update` (a change of text).
        bool textChange;
    };
    const Change changes[] = {
        {"one keystroke",
         [](QTextDocument &d) {
             QTextCursor cursor(d.findBlockByNumber(d.blockCount() / 2));
             cursor.insertText(QStringLiteral("x"));
         },
         true},
        {"a new paragraph",
         [](QTextDocument &d) {
             QTextCursor cursor(d.findBlockByNumber(3));
             cursor.movePosition(QTextCursor::EndOfBlock);
             cursor.insertBlock();
         },
         true},
        {"a block format stamp",
         [&](QTextDocument &d) {
             QTextCursor cursor(d.findBlockByNumber(d.blockCount() / 3));
             QTextBlockFormat format;
             format.setProperty(NoteKeys::noteDate.property, double(stamp.toMSecsSinceEpoch()));
             cursor.mergeBlockFormat(format);
         },
         false},
        {"a block turned into a tear-line",
         [](QTextDocument &d) {
             QTextCursor cursor(d.lastBlock());
             QTextBlockFormat format;
             format.setProperty(NoteKeys::blockKind.property, rawValue(BlockKind::tearLine));
             cursor.mergeBlockFormat(format);
         },
         false},
        {"bold on a stretch",
         [](QTextDocument &d) {
             QTextCursor cursor(&d);
             cursor.setPosition(2);
             cursor.setPosition(9, QTextCursor::KeepAnchor);
             QTextCharFormat bold;
             bold.setFontWeight(QFont::Bold);
             cursor.mergeCharFormat(bold);
         },
         false},
        {"a block format stamp with the document's signals blocked",
         [&](QTextDocument &d) {
             const QSignalBlocker blocker(&d);
             QTextCursor cursor(d.findBlockByNumber(2));
             QTextBlockFormat format;
             format.setProperty(NoteKeys::noteDate.property, double(stamp.toMSecsSinceEpoch()));
             cursor.mergeBlockFormat(format);
         },
         false},
        {"an edit with the document's signals blocked",
         [](QTextDocument &d) {
             const QSignalBlocker blocker(&d);
             QTextCursor(&d).insertText(QStringLiteral("y"));
         },
         false},
        {"clear", [](QTextDocument &d) { d.clear(); }, false},
        {"setPlainText", [](QTextDocument &d) { d.setPlainText(QStringLiteral("a\nb")); }, false},
        {"setPlainText empty", [](QTextDocument &d) { d.setPlainText(QString()); }, false},
        {"setHtml", [](QTextDocument &d) { d.setHtml(QStringLiteral("<p>x</p><p>y</p>")); }, false},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        const auto document = buildWithRecord(JournalStorage::load(note));
        const FormatTable *table = FormatTable::of(*document);
        ASSERT_NE(table->asBuilt(), nullptr);
        SearchIndex fromRecord = SearchIndex::build(*document);
        const qsizetype before = fromRecord.text.size();
        qsizetype from = -1;
        qsizetype removed = 0;
        qsizetype added = 0;
        const QMetaObject::Connection watch =
            QObject::connect(document.get(), &QTextDocument::contentsChange, [&](int p, int r, int a) {
                from = p;
                removed = r;
                added = a;
            });
        change.apply(*document);
        QObject::disconnect(watch);
        EXPECT_EQ(table->asBuilt(), nullptr);
        const SearchIndex read = SearchIndex::read(*document);
        expectSameIndex(SearchIndex::build(*document), read);
        EXPECT_EQ(read.text, EditorSearch::editorString(*document));
        EXPECT_EQ(readIndex(read).cards, readFormats(*document).cards);
        EXPECT_EQ(readIndex(read).dates, readFormats(*document).dates);
        if (change.textChange) {
            // The index shares its lists with the record it came from until it changes.
            ASSERT_GE(from, 0);
            ASSERT_TRUE(fromRecord.update(*document, from, removed, added));
            EXPECT_EQ(fromRecord.text.size(), before + added - removed);
            expectSameIndex(fromRecord, read);
        }
        // Undone, the document is as built again, but the record does not come back: the
        // index is read, and equal.
        while (document->isUndoAvailable())
            document->undo();
        EXPECT_EQ(table->asBuilt(), nullptr);
        expectSameIndex(SearchIndex::build(*document), SearchIndex::read(*document));
    }
}

// The card texts a loaded note's index takes from the builder's record are the format
// table's own buffer; typing through the input method into a paragraph without a card
// (composing, committing, a composition cancelled) leaves them so, and the index still
// equals a fresh read.
TEST(EditorSearchTest, TypingBesideTheCardsKeepsTheirTextsOnce)
{
    const auto document = buildWithRecord(
        JournalStorage::load(SampleJournal::Generator(7).generate(1 << 30, 20) + QStringLiteral("\n") + kEveryCard));
    const FormatTable *table = FormatTable::of(*document);
    SearchIndex index = SearchIndex::build(*document);
    ASSERT_FALSE(index.cardTexts.isEmpty());
    ASSERT_EQ(index.cardTexts.constData(), table->cardTexts().constData());

    QTextBlock block = document->findBlockByNumber(document->blockCount() / 2);
    while (block.isValid() && (block.text().isEmpty() || block.text().contains(QChar::ObjectReplacementCharacter)))
        block = block.next();
    ASSERT_TRUE(block.isValid());
    QTextEdit view;
    view.setDocument(document.get());
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    view.setTextCursor(cursor);

    bool followed = true;
    const QMetaObject::Connection watch =
        QObject::connect(document.get(), &QTextDocument::contentsChange, [&](int from, int removed, int added) {
            followed = index.update(*document, from, removed, added) && followed;
        });
    const auto send = [&](const QString &preedit, const QString &commit) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QCoreApplication::sendEvent(&view, &event);
    };
    send(QStringLiteral("き"), QString());
    send(QString(), QStringLiteral("木"));
    send(QStringLiteral("x"), QString());
    send(QString(), QString());
    QObject::disconnect(watch);

    ASSERT_TRUE(followed);
    EXPECT_TRUE(document->findBlockByNumber(block.blockNumber()).text().endsWith(QStringLiteral("木")));
    EXPECT_EQ(index.cardTexts.constData(), table->cardTexts().constData());
    expectSameIndex(index, SearchIndex::read(*document));
    view.setDocument(nullptr);
}

// An index whose card texts are still the format table's buffer follows every change that
// reaches a card: a card taken out, a card put in whose text the table has not seen (the
// table stores it while the buffer is shared), and their undo and redo. After each, the
// index equals one read again and every card's text is the one its format gives, and the
// table's texts stored before are as they were.
TEST(EditorSearchTest, ChangesReachingCardsLeaveNoStaleCardTextWhileShared)
{
    const QString note = SampleJournal::Generator(9).generate(1 << 30, 12) + QStringLiteral("\n") + kEveryCard;
    struct Change
    {
        const char *name;
        std::function<void(QTextDocument &, const SearchIndex &)> apply;
    };
    const auto extra = buildWithRecord(MarkdownAppKit::toAttributed(QStringLiteral("```\n新しい札の中身\n```\n後の行")));
    const Change changes[] = {
        {"a card taken out",
         [](QTextDocument &d, const SearchIndex &index) {
             QTextCursor cursor(&d);
             cursor.setPosition(int(index.cards.constFirst().position));
             cursor.deleteChar();
         }},
        {"a card put in with a new text",
         [&](QTextDocument &d, const SearchIndex &) {
             QTextCursor all(extra.get());
             all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
             QTextCursor cursor(d.findBlockByNumber(2));
             cursor.movePosition(QTextCursor::EndOfBlock);
             cursor.insertBlock();
             cursor.insertFragment(QTextDocumentFragment(all));
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        const auto document = buildWithRecord(JournalStorage::load(note));
        const FormatTable *table = FormatTable::of(*document);
        SearchIndex index = SearchIndex::build(*document);
        ASSERT_FALSE(index.cardTexts.isEmpty());
        ASSERT_EQ(index.cardTexts.constData(), table->cardTexts().constData());
        const QString tableBefore(table->cardTexts().constData(), table->cardTexts().size());
        const qsizetype cardsBefore = index.cards.size();

        bool followed = true;
        const QMetaObject::Connection watch =
            QObject::connect(document.get(), &QTextDocument::contentsChange, [&](int from, int removed, int added) {
                followed = index.update(*document, from, removed, added) && followed;
            });
        const auto expectFresh = [&] {
            ASSERT_TRUE(followed);
            expectSameIndex(index, SearchIndex::read(*document));
            EXPECT_EQ(readIndex(index).cards, readFormats(*document).cards);
            EXPECT_TRUE(table->cardTexts().startsWith(tableBefore));
        };
        change.apply(*document, index);
        EXPECT_NE(index.cards.size(), cardsBefore);
        expectFresh();
        while (document->isUndoAvailable())
            document->undo();
        EXPECT_EQ(index.cards.size(), cardsBefore);
        expectFresh();
        while (document->isRedoAvailable())
            document->redo();
        EXPECT_NE(index.cards.size(), cardsBefore);
        expectFresh();
        QObject::disconnect(watch);
    }
}

} // namespace

// The hits a query finds are counted in one pass and made when asked for, from every
// 256th place kept; they must be the very hits the full collection lists, in its order,
// whatever the query (overlapping matches, folded case, a surrogate pair, a card's
// character) and wherever the hits fall among the kept places and the cards.
TEST(SearchHitListTest, EveryHitAsTheFullCollectionListsIt)
{
    QStringList lines;
    for (int i = 0; i < 700; ++i) {
        lines.append(QStringLiteral("line %1 aaaa Foo ｆｏｏ 今日 \U0001F600 x").arg(i));
        if (i % 97 == 0)
            lines.append(QStringLiteral("```\nfoo aa 今日 foo\n```"));
    }
    const auto document = buildNote(lines.join(u'\n'));
    const SearchIndex index = SearchIndex::build(*document);
    ASSERT_GT(index.cards.size(), 5);

    const QStringList queries = {QStringLiteral("a"),  QStringLiteral("aa"),         QStringLiteral("aaa"),
                                 QStringLiteral("foo"), QStringLiteral("ＦＯＯ"),    QStringLiteral("今日"),
                                 QStringLiteral("\U0001F600"), QStringLiteral("\uFFFC"), QStringLiteral("x\nl"),
                                 QStringLiteral("nowhere")};
    for (const QString &query : queries) {
        SCOPED_TRACE(query.toStdString());
        const QList<RawSearchHit> expected = EditorSearch::collectSearchHits(query, index);
        const SearchHitList list(query, index);
        ASSERT_EQ(list.size(), expected.size());
        EXPECT_EQ(list.toList(), expected);
        qsizetype textHits = 0;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(list.at(i), expected[i]) << i;
            ASSERT_EQ(list.textHitsBefore(i), textHits) << i;
            textHits += expected[i].isInline ? 1 : 0;
        }
        EXPECT_EQ(list.textHitCount(), textHits);
        EXPECT_EQ(list.at(expected.size()), RawSearchHit{});

        // The text hits of stretches anywhere: a kept place's own hit, between two, none.
        QList<TextRange> ranges;
        for (const RawSearchHit &hit : expected) {
            if (hit.isInline)
                ranges.append(TextRange{hit.location, hit.length});
        }
        const qsizetype length = index.text.size();
        for (const auto &[from, to] : {std::pair<qsizetype, qsizetype>{0, length}, {0, 1}, {length / 3, length / 3 + 500},
                                       {length - 40, length}, {length / 2, length / 2}}) {
            QList<TextRange> inside;
            qsizetype firstInside = -1;
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                if (ranges[i].start >= from && ranges[i].start < to) {
                    if (firstInside < 0)
                        firstInside = i;
                    inside.append(ranges[i]);
                }
            }
            qsizetype first = -1;
            EXPECT_EQ(list.textHitsIn(from, to, &first), inside) << from << ".." << to;
            if (firstInside >= 0) {
                EXPECT_EQ(first, firstInside) << from << ".." << to;
            }
        }
    }
}
