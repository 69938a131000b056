/*
 * Builds one card per model row through CardFactory and checks that its search text matches the
 * expected string, and also matches BlockCard::searchTextOf applied to the card's own model, so
 * stored text and the static derivation cannot drift apart.
 */
#include "cards/CardFactory.h"

#include <gtest/gtest.h>

namespace {

// Each card holds the text the editor's search reads in it, made from the card's own
// model: for toggles and tasks that is the model after the card made its title one line.
TEST(CardSearchText, EachCardHoldsTheTextOfItsModel)
{
    struct Row
    {
        const char *name;
        MdCard model;
        // std::nullopt expects the card to offer no search text at all (the tear-line row), as
        // distinct from an empty QString (the table without rows).
        std::optional<QString> text;
    };
    // The second entry has an empty title, so its expected line is "13:30 " with a trailing space;
    // the schedule's date never appears in the expected text.
    ScheduleModel schedule{QStringLiteral("2025-03-02"),
                           {{QStringLiteral("09:00"), QStringLiteral("朝会")}, {QStringLiteral("13:30"), QString()}}};
    const Row rows[] = {
        {"toggle with a two-line title", ToggleModel{QStringLiteral("詳細\n続き"), QStringLiteral("中身\n二行目"), false},
         QStringLiteral("詳細 続き\n中身\n二行目")},
        {"task with a two-line title", TaskModel{QStringLiteral("請求\n書"), false, std::nullopt}, QStringLiteral("請求 書")},
        {"code", CodeModel{QStringLiteral("a\tb\nc"), QStringLiteral("sh")}, QStringLiteral("a\tb\nc")},
        {"ragged table", TableModel{{{QStringLiteral("a"), QStringLiteral("b")}, {}, {QStringLiteral("c")}}},
         QStringLiteral("a\tb\n\nc")},
        {"table without rows", TableModel{}, QString()},
        {"schedule without its day", schedule, QStringLiteral("09:00 朝会\n13:30 ")},
        {"wish", WishModel{QStringLiteral("京都"), false}, QStringLiteral("京都")},
        {"file", FileCard{QStringLiteral("契約書.pdf"), QUrl(), QString()}, QStringLiteral("契約書.pdf")},
        {"image", ImageCard{QStringLiteral("写真"), QUrl(), QString(), 1.0, ImageAlignment::left}, QStringLiteral("写真")},
        {"tear-line", TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->")}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BlockCardPtr card = CardFactory::make(row.model);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->searchText(), row.text);
        // Compares against the card's stored model rather than row.model, which is why the toggle
        // and task rows expect their two-line titles joined by a space.
        EXPECT_EQ(card->searchText(), BlockCard::searchTextOf(card->model()));
    }
}

} // namespace
