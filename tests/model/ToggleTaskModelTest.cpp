/*
 * Tests the toggle block model, a details element with a summary line and a body, and the task
 * line model with its optional due day. Parse tables check what is accepted and that markdown
 * writes accepted input back exactly. Seeded random loops check that parse undoes markdown. The
 * TaskModel tests also cover overdue checks against a date or an instant, and the strict day
 * format used in due markers.
 */
#include "model/TaskModel.h"
#include "model/ToggleModel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(ToggleModel, ParseTable)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        std::optional<ToggleModel> toggle;
    };
    // A toggle needs at least an opening, a summary and a closing line, each matched exactly. Body
    // lines are joined with newlines, so one empty body line joins to the same empty body as no
    // lines at all; that case is rejected, while two empty lines give "\n".
    const Case cases[] = {
        {"closed, no body", {"<details>", "<summary>T</summary>", "</details>"}, ToggleModel{"T", "", false}},
        {"open with body", {"<details open>", "<summary>見出し</summary>", "- a", "", "b", "</details>"},
         ToggleModel{"見出し", "- a\n\nb", true}},
        {"one empty body line is no toggle", {"<details>", "<summary>T</summary>", "", "</details>"}, std::nullopt},
        {"two empty body lines", {"<details>", "<summary>T</summary>", "", "", "</details>"}, ToggleModel{"T", "\n", false}},
        {"empty summary", {"<details>", "<summary></summary>", "</details>"}, ToggleModel{"", "", false}},
        {"summary keeps spaces", {"<details>", "<summary> a </summary>", "</details>"}, ToggleModel{" a ", "", false}},
        {"summary overlapping", {"<details>", "<summary>", "</details>"}, std::nullopt},
        {"summary missing its end", {"<details>", "<summary>T", "</details>"}, std::nullopt},
        {"upper case", {"<DETAILS>", "<summary>T</summary>", "</details>"}, std::nullopt},
        {"trailing space on the opening line", {"<details> ", "<summary>T</summary>", "</details>"}, std::nullopt},
        {"two lines", {"<details>", "</details>"}, std::nullopt},
        {"wrong closing line", {"<details>", "<summary>T</summary>", "</details> "}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToggleModel::parse(c.lines), c.toggle);
        if (c.toggle) {
            EXPECT_EQ(c.toggle->markdown(), c.lines.join(u'\n'));
        }
    }
}

TEST(ToggleModel, RandomModelsRoundTrip)
{
    std::mt19937 rng(3);
    const QStringList parts{"", "a", "- [ ] x", "```", "# h", "本文", " "};
    for (int round = 0; round < 500; ++round) {
        ToggleModel model{parts.at(qsizetype(rng() % parts.size())), QString(), rng() % 2 == 0};
        QStringList body;
        for (int k = int(rng() % 4); k > 0; --k)
            body.append(parts.at(qsizetype(rng() % parts.size())));
        model.body = body.join(u'\n');
        // A single empty part joins to the same body as zero parts, so it has no separate written
        // form to test.
        if (model.body.isEmpty() && body.size() == 1)
            continue; // a body of one empty line is the empty body
        ASSERT_EQ(ToggleModel::parse(model.markdown().split(u'\n')), model) << model.markdown().toStdString();
    }
}

TEST(TaskModel, ParseTable)
{
    struct Case
    {
        const char *name;
        QString line;
        std::optional<TaskModel> task;
    };
    // The marker must end the line after exactly one space, and when the title holds marker text
    // only the last marker counts. A due day must be a real zero-padded date. 2011-12-30, a day
    // whose midnight some zones skip, must still be accepted.
    const Case cases[] = {
        {"plain", "- [ ] Buy milk <!-- task -->", TaskModel{"Buy milk", false, std::nullopt}},
        {"done with due day", "- [x] Pay rent <!-- task:due=2024-05-31 -->", TaskModel{"Pay rent", true, "2024-05-31"}},
        {"capital X", "- [X] a <!-- task -->", std::nullopt},
        {"last marker counts", "- [ ] a <!-- task --> b <!-- task:due=2024-01-05 -->",
         TaskModel{"a <!-- task --> b", false, "2024-01-05"}},
        {"unpadded due day", "- [ ] a <!-- task:due=2024-1-5 -->", std::nullopt},
        {"impossible due day", "- [ ] a <!-- task:due=2024-02-30 -->", std::nullopt},
        {"space before the closer", "- [ ] a <!-- task:due=2024-01-05  -->", std::nullopt},
        {"text after the marker", "- [ ] a <!-- task --> x", std::nullopt},
        {"empty title", "- [ ]  <!-- task -->", TaskModel{"", false, std::nullopt}},
        {"no marker", "- [ ] a", std::nullopt},
        {"marker without its space", "- [ ] a<!-- task -->", std::nullopt},
        {"empty due", "- [ ] a <!-- task:due= -->", std::nullopt},
        {"bullet is no task", "- a <!-- task -->", std::nullopt},
        {"a day whose midnight some zones skip", "- [ ] a <!-- task:due=2011-12-30 -->", TaskModel{"a", false, "2011-12-30"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TaskModel::parse(c.line), c.task);
        if (c.task) {
            EXPECT_EQ(c.task->markdown(), c.line);
        }
    }
}

TEST(TaskModel, RandomModelsRoundTrip)
{
    std::mt19937 rng(5);
    // Titles include marker text, which the last-marker rule keeps inside the title. Due days span
    // roughly 55 years from 2000 and pass through formatDay, so they are already in written form.
    const QStringList titles{"", "a", "牛乳を買う", " x ", "<!-- task -->", "a <!-- task"};
    for (int round = 0; round < 500; ++round) {
        TaskModel model{titles.at(qsizetype(rng() % titles.size())), rng() % 2 == 0, std::nullopt};
        if (rng() % 2)
            model.due = TaskModel::formatDay(QDate(2000, 1, 1).addDays(qint64(rng() % 20000)));
        ASSERT_EQ(TaskModel::parse(model.markdown()), model) << model.markdown().toStdString();
    }
}

TEST(TaskModel, IsOverdue)
{
    const QDate today(2024, 5, 31);
    struct Case
    {
        const char *name;
        TaskModel task;
        bool overdue;
    };
    // A task is overdue only when it is not done and its due day lies strictly before today; a
    // missing or unreadable due day never counts.
    const Case cases[] = {
        {"due yesterday", {"a", false, "2024-05-30"}, true},
        {"due today", {"a", false, "2024-05-31"}, false},
        {"due tomorrow", {"a", false, "2024-06-01"}, false},
        {"done", {"a", true, "2024-05-30"}, false},
        {"no due day", {"a", false, std::nullopt}, false},
        {"unreadable due day", {"a", false, "2024-5-30"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.task.isOverdue(today), c.overdue);
    }
    const TaskModel due{"a", false, "2024-05-30"};
    // Against an instant, one second into the day after the due day already counts as overdue,
    // while the last second of the due day does not.
    EXPECT_TRUE(due.isOverdue(QDateTime(QDate(2024, 5, 31), QTime(0, 0, 1))));
    EXPECT_FALSE(due.isOverdue(QDateTime(QDate(2024, 5, 30), QTime(23, 59, 59))));
}

TEST(TaskModel, DayFormatter)
{
    EXPECT_EQ(TaskModel::parseDay(u"2024-02-29"), QDate(2024, 2, 29));
    // Years below 1000 are zero-padded to four digits and read back. An invalid date formats as
    // empty text. The rejected strings show that parseDay wants a real date written in four, two
    // and two ASCII digits with nothing after it.
    EXPECT_EQ(TaskModel::formatDay(QDate(987, 3, 4)), "0987-03-04");
    EXPECT_EQ(TaskModel::parseDay(u"0987-03-04"), QDate(987, 3, 4));
    EXPECT_EQ(TaskModel::formatDay(QDate()), QString());
    for (const char16_t *bad : {u"2023-02-29", u"2024-13-01", u"2024-00-10", u"24-01-01", u"2024-01-01 ", u"2024-01-0１"})
        EXPECT_FALSE(TaskModel::parseDay(bad)) << QString::fromUtf16(bad).toStdString();
}

} // namespace
