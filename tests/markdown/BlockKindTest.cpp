/*
 * Pins the block kinds' raw numbers and case names, which values read back as a kind from a raw
 * integer or a stored property, the three image alignment strings, and the names and user property
 * numbers of the note attribute keys. The name table is checked by position, so raw value i must
 * match the i-th name.
 */
#include "markdown/AttributeKeys.h"
#include "markdown/BlockKind.h"

#include <QSet>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

TEST(BlockKind, RawValuesAndCaseNames)
{
    // Indexed by raw value, so this list must follow the kinds' order; from image (7) onward each
    // kind counts as a card.
    const char *names[] = {"bullet", "numbered", "checkbox", "checkboxChecked", "quote",
                           "divider", "noteBreak", "image", "file", "table", "code",
                           "tearLine", "toggle", "task", "wish", "schedule"};
    for (int raw = 0; raw < kBlockKindCount; ++raw) {
        SCOPED_TRACE(raw);
        const std::optional<BlockKind> kind = blockKindFromRaw(raw);
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(rawValue(*kind), raw);
        EXPECT_EQ(caseName(*kind), QLatin1String(names[raw]));
        EXPECT_EQ(isCardKind(*kind), raw >= 7);
    }
    // One past the last kind, a negative number and a value beyond 32-bit range all give no kind.
    for (qint64 raw : {qint64(-1), qint64(16), qint64(1) << 40})
        EXPECT_FALSE(blockKindFromRaw(raw)) << raw;
}

TEST(BlockKind, OnlyIntegerPropertyValuesAreKinds)
{
    struct Case
    {
        const char *name;
        QVariant value;
        std::optional<BlockKind> expected;
    };
    // Only integer variants are taken, signed or not and of any width; a string, double or bool
    // holding the same number is refused, and 2^63 unsigned lies past the last kind.
    const Case cases[] = {
        {"int", QVariant(3), BlockKind::checkboxChecked},
        {"long long", QVariant(qlonglong(15)), BlockKind::schedule},
        {"unsigned", QVariant(uint(0)), BlockKind::bullet},
        {"out of range", QVariant(16), std::nullopt},
        {"negative", QVariant(-1), std::nullopt},
        {"huge unsigned", QVariant(qulonglong(1) << 63), std::nullopt},
        {"string of a number", QVariant(QStringLiteral("3")), std::nullopt},
        {"floating point", QVariant(3.0), std::nullopt},
        {"bool", QVariant(true), std::nullopt},
        {"missing", QVariant(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blockKindFromVariant(c.value), c.expected);
    }
}

TEST(ImageAlignment, OnlyTheThreeLowerCaseRawValues)
{
    EXPECT_EQ(imageAlignmentFromRaw(u"left"), ImageAlignment::left);
    EXPECT_EQ(imageAlignmentFromRaw(u"center"), ImageAlignment::center);
    EXPECT_EQ(imageAlignmentFromRaw(u"right"), ImageAlignment::right);
    // Matching is exact: no case folding, no trimming and no other spelling is accepted.
    for (const char16_t *raw : {u"Center", u" left", u"right ", u"", u"centre"})
        EXPECT_FALSE(imageAlignmentFromRaw(raw)) << QString::fromUtf16(raw).toStdString();
    // Each alignment's raw string reads back as that same alignment.
    for (ImageAlignment a : {ImageAlignment::left, ImageAlignment::center, ImageAlignment::right})
        EXPECT_EQ(imageAlignmentFromRaw(QString(rawValue(a))), a);
}

TEST(NoteKeys, NamesAndDistinctUserProperties)
{
    EXPECT_EQ(NoteKeys::headingLevel.name, QLatin1String("note.headingLevel"));
    EXPECT_EQ(NoteKeys::inlineCode.name, QLatin1String("note.inlineCode"));
    EXPECT_EQ(NoteKeys::blockKind.name, QLatin1String("note.blockKind"));
    EXPECT_EQ(NoteKeys::rawBlock.name, QLatin1String("note.rawBlock"));
    EXPECT_EQ(NoteKeys::noteDate.name, QLatin1String("note.paragraphDate"));
    EXPECT_EQ(NoteKeys::noteSectionId.name, QLatin1String("note.paragraphSectionId"));
    QSet<int> properties;
    QSet<QString> names;
    for (const AttributeKey &key : NoteKeys::kAll) {
        EXPECT_GT(key.property, NoteKeys::kUserPropertyBase);
        properties.insert(key.property);
        names.insert(key.name);
    }
    // Set sizes equal to the key count prove that no two keys share a property number or a name.
    EXPECT_EQ(properties.size(), qsizetype(NoteKeys::kAll.size()));
    EXPECT_EQ(names.size(), qsizetype(NoteKeys::kAll.size()));
}

} // namespace
