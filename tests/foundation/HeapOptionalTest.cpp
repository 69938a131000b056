/*
 * Checks that HeapOptional behaves like std::optional while holding its value behind a single
 * pointer: emptiness, assignment, emplace and reset, deep copies, moves that hand over the same
 * heap object, and comparison by presence first, then by value.
 */
#include "foundation/HeapOptional.h"

#include <QString>

#include <gtest/gtest.h>

#include <utility>

namespace {

using Box = HeapOptional<QString>;

TEST(HeapOptional, HoldsAndDropsAValueAsAnOptionalDoes)
{
    // The box is one pointer wide, so the value itself lives on the heap.
    static_assert(sizeof(Box) == sizeof(void *));
    Box box;
    EXPECT_FALSE(box.has_value());
    EXPECT_FALSE(box);
    EXPECT_TRUE(box == std::nullopt);
    box = QStringLiteral("a");
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, QStringLiteral("a"));
    EXPECT_EQ(box->size(), 1);
    box.emplace(3, QChar(u'b'));
    EXPECT_EQ(*box, QStringLiteral("bbb"));
    box = std::nullopt;
    EXPECT_FALSE(box);
    box = QStringLiteral("c");
    box.reset();
    EXPECT_FALSE(box);
    EXPECT_FALSE(Box(std::nullopt));
}

// A copy owns a value of its own: a paragraph copied for undo must not change with the
// one that stays in the note.
TEST(HeapOptional, CopiesOwnTheirValue)
{
    const Box original(QStringLiteral("card"));
    Box copy(original);
    *copy += u'!';
    EXPECT_EQ(*original, QStringLiteral("card"));
    EXPECT_EQ(*copy, QStringLiteral("card!"));

    Box assigned;
    assigned = original;
    *assigned = QStringLiteral("other");
    EXPECT_EQ(*original, QStringLiteral("card"));

    assigned = Box();
    EXPECT_FALSE(assigned);
    const Box empty;
    Box fromEmpty(empty);
    EXPECT_FALSE(fromEmpty);

    Box self(QStringLiteral("self"));
    Box &alias = self;
    // Assigning the box to itself through a reference must keep the value and not free it before
    // copying.
    self = alias;
    ASSERT_TRUE(self);
    EXPECT_EQ(*self, QStringLiteral("self"));
}

TEST(HeapOptional, MovesHandOverTheValue)
{
    Box from(QStringLiteral("moved"));
    const QString *const held = &*from;
    Box to(std::move(from));
    ASSERT_TRUE(to);
    // The moved-to box holds the very object the source held, so a move copies no string.
    EXPECT_EQ(&*to, held);
    EXPECT_EQ(*to, QStringLiteral("moved"));

    Box target(QStringLiteral("old"));
    // Move assignment drops the target's old value and takes over the source's object, as the
    // address check shows.
    target = std::move(to);
    ASSERT_TRUE(target);
    EXPECT_EQ(&*target, held);
}

TEST(HeapOptional, ComparesByPresenceThenValue)
{
    const Box empty;
    const Box a(QStringLiteral("a"));
    const Box alsoA(QStringLiteral("a"));
    const Box b(QStringLiteral("b"));
    EXPECT_TRUE(empty == Box());
    EXPECT_FALSE(empty == a);
    EXPECT_FALSE(a == empty);
    EXPECT_TRUE(a == alsoA);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == std::nullopt);
}

} // namespace
