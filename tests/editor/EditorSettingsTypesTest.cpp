/*
 * Pins the contract of two editor setting types using GoogleTest. For EditorWidthMode it checks
 * the three cases, their raw strings, the column widths and the fallback used for stored text. For
 * InlineToolbarItem it checks the case order, the comma-separated encoding and the two decoders.
 * Table-driven tests run each input string through both the strict and the lenient parser. A
 * round-trip test then checks that encoding a decoded list and decoding it again gives the same
 * list.
 */
#include "editor/EditorWidthMode.h"
#include "editor/InlineToolbarItem.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using Items = QList<InlineToolbarItem>;
// One-letter aliases keep the decode tables below short enough to read row by row.
constexpr InlineToolbarItem B = InlineToolbarItem::bold;
constexpr InlineToolbarItem I = InlineToolbarItem::italic;
constexpr InlineToolbarItem C = InlineToolbarItem::code;

// Wraps encode so that a braced list such as {C, B} converts to Items at the call site;
// itemsText({C, B}) gives "code,bold".
QString itemsText(const Items &items)
{
    return InlineToolbarItem::encode(items);
}

TEST(EditorWidthModeTest, CasesRawValuesAndWidths)
{
    const auto &cases = EditorWidthMode::allCases();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0], EditorWidthMode::standard);
    EXPECT_EQ(cases[1], EditorWidthMode::wide);
    EXPECT_EQ(cases[2], EditorWidthMode::full);
    EXPECT_EQ(EditorWidthMode(EditorWidthMode::standard).toRaw(), QStringLiteral("standard"));
    EXPECT_EQ(EditorWidthMode(EditorWidthMode::wide).toRaw(), QStringLiteral("wide"));
    EXPECT_EQ(EditorWidthMode(EditorWidthMode::full).toRaw(), QStringLiteral("full"));
    // Only full has no cap, so its maxColumnWidth is an empty optional rather than a number, while
    // standard and wide return fixed widths.
    EXPECT_EQ(EditorWidthMode(EditorWidthMode::standard).maxColumnWidth(), 760.0);
    EXPECT_EQ(EditorWidthMode(EditorWidthMode::wide).maxColumnWidth(), 1080.0);
    EXPECT_FALSE(EditorWidthMode(EditorWidthMode::full).maxColumnWidth().has_value());
    EXPECT_EQ(EditorWidthMode::kSettingKey, QLatin1String("editor.contentWidth"));
    // A default-constructed mode reads as standard, the same value fromStored falls back to for
    // unknown text.
    EXPECT_EQ(EditorWidthMode().toRaw(), QStringLiteral("standard"));

    // Building a QSet from the cases checks that EditorWidthMode works as a hash key and that
    // equality tells all three cases apart.
    QSet<EditorWidthMode> set(cases.begin(), cases.end());
    EXPECT_EQ(set.size(), 3);
}

TEST(EditorWidthModeTest, RawAndStoredForms)
{
    struct Row
    {
        QString text;
        std::optional<EditorWidthMode> raw;
        EditorWidthMode stored;
    };
    // Each row gives the strict parse, which is nullopt unless the text names a mode exactly, and
    // the stored form, which falls back to standard; for example " wide" fails fromRaw and so is
    // stored as standard.
    const Row rows[] = {
        {QStringLiteral("standard"), EditorWidthMode::standard, EditorWidthMode::standard},
        {QStringLiteral("wide"), EditorWidthMode::wide, EditorWidthMode::wide},
        {QStringLiteral("full"), EditorWidthMode::full, EditorWidthMode::full},
        {QStringLiteral("Wide"), std::nullopt, EditorWidthMode::standard}, // case-sensitive
        {QStringLiteral(" wide"), std::nullopt, EditorWidthMode::standard}, // no trimming
        {QStringLiteral(""), std::nullopt, EditorWidthMode::standard},
        {QStringLiteral("narrow"), std::nullopt, EditorWidthMode::standard},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(EditorWidthMode::fromRaw(row.text), row.raw);
        EXPECT_EQ(EditorWidthMode::fromStored(row.text), row.stored);
    }
    // Every mode's raw string parses back to that same mode.
    for (const EditorWidthMode mode : EditorWidthMode::allCases())
        EXPECT_EQ(EditorWidthMode::fromRaw(mode.toRaw()), mode);
}

TEST(InlineToolbarItemTest, CasesAndEncoding)
{
    const auto &cases = InlineToolbarItem::allCases();
    ASSERT_EQ(cases.size(), 3u);
    // allCases gives the default toolbar order, and defaultEncoding is that same order joined with
    // commas.
    EXPECT_EQ(Items(cases.begin(), cases.end()), (Items{B, I, C}));
    EXPECT_EQ(InlineToolbarItem::kSettingKey, QLatin1String("editor.inlineToolbarItems"));
    EXPECT_EQ(InlineToolbarItem::defaultEncoding(), QStringLiteral("bold,italic,code"));
    EXPECT_EQ(itemsText({}), QString());
    // Encoding keeps the list order and any duplicates, so removing repeats is left to decode.
    EXPECT_EQ(itemsText({C, B}), QStringLiteral("code,bold"));
    EXPECT_EQ(itemsText({B, B}), QStringLiteral("bold,bold")); // repeats are written
    // fromRaw is case-sensitive here too, so "Bold" names nothing.
    EXPECT_EQ(InlineToolbarItem::fromRaw(u"Bold"), std::nullopt);
    EXPECT_EQ(InlineToolbarItem::fromRaw(u"italic"), I);
}

TEST(InlineToolbarItemTest, DecodeTable)
{
    struct Row
    {
        QString text;
        Items decoded;
        Items withDisabled;
    };
    // decode trims spaces and tabs, skips empty and unknown pieces and keeps only the first of any
    // repeat; decodeIncludingDisabled then appends each missing case in allCases order, so "code"
    // gives {C} and then {C, B, I}.
    const Row rows[] = {
        {QStringLiteral(" code , bold ,, italic"), {C, B, I}, {C, B, I}},
        {QStringLiteral("bold,Bold,bold"), {B}, {B, I, C}},
        {QString(), {}, {B, I, C}},
        {QStringLiteral("code"), {C}, {C, B, I}},
        {QStringLiteral("\tbold\t,\titalic"), {B, I}, {B, I, C}},
        // Line breaks are not trimmed: the piece names nothing.
        {QStringLiteral("bold,\nitalic"), {B}, {B, I, C}},
        {QStringLiteral("code\n"), {}, {B, I, C}},
        {QStringLiteral(",,,"), {}, {B, I, C}},
        {QStringLiteral("underline,code,italic"), {C, I}, {C, I, B}},
        {QStringLiteral("bold italic"), {}, {B, I, C}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(InlineToolbarItem::decode(row.text), row.decoded);
        EXPECT_EQ(InlineToolbarItem::decodeIncludingDisabled(row.text), row.withDisabled);
    }
}

// decode drops unknown and repeated pieces, so the text itself cannot come back; the test compares
// lists instead, e.g. "x,y,,code" decodes to {C}, encodes to "code" and decodes to {C} again.
TEST(InlineToolbarItemTest, EncodeOfDecodeDecodesToTheSameList)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("bold,italic,code"),
        QStringLiteral(" code , bold ,, italic"),
        QStringLiteral("bold,Bold,bold"),
        QStringLiteral("bold,\nitalic,code"),
        QStringLiteral("italic\n,code, \tbold"),
        QStringLiteral("x,y,,code"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const Items decoded = InlineToolbarItem::decode(text);
        EXPECT_EQ(InlineToolbarItem::decode(InlineToolbarItem::encode(decoded)), decoded);
    }
}

} // namespace
