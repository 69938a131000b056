// The save's 300 ms pause and its 2 s ceiling, on a virtual clock: the editor's waits run
// out when the test moves the clock past them, so a burst of typing lasting seconds takes
// no real time.

#include "EditorHostFixture.h"

#include <algorithm>
#include <vector>

namespace {

// A write of the note: when, after the test's start, and how many typed characters it held.
struct Commit
{
    qint64 atMs;
    int typed;
    bool operator==(const Commit &) const = default;
};

void PrintTo(const Commit &c, std::ostream *os)
{
    *os << "{" << c.atMs << " ms, " << c.typed << " typed}";
}

class SaveCeilingTest : public EditorHostFixture
{
protected:
    // A wait that runs out at its start time on the fixture's clock plus its delay.
    class ClockedDebouncer final : public Debouncer
    {
    public:
        ClockedDebouncer(const ManualClock &clock, int ms) : m_clock(clock), m_ms(ms) {}
        void start() override
        {
            m_active = true;
            m_deadline = m_clock.nowMs() + m_ms;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        qint64 deadline() const { return m_deadline; }
        void fire()
        {
            m_active = false;
            if (onFire)
                onFire();
        }

    private:
        const ManualClock &m_clock;
        int m_ms;
        qint64 m_deadline = 0;
        bool m_active = false;
    };

    SaveCeilingTest()
    {
        makeDebouncer = [this](int ms) {
            auto made = std::make_unique<ClockedDebouncer>(clock, ms);
            waits.push_back(made.get());
            return made;
        };
    }

    void TearDown() override
    {
        EditorHostFixture::TearDown();
        waits.clear();
    }

    qint64 elapsed() const { return clock.nowMs() - start; }

    // Moves the clock by `ms`, running every wait whose time comes on the way, in order,
    // and noting when the note was written and how many typed characters it held.
    void advance(qint64 ms)
    {
        const qint64 target = clock.nowMs() + ms;
        for (;;) {
            ClockedDebouncer *next = nullptr;
            for (ClockedDebouncer *wait : waits) {
                if (wait->isActive() && wait->deadline() <= target && (!next || wait->deadline() < next->deadline()))
                    next = wait;
            }
            if (!next)
                break;
            clock.setMs(next->deadline());
            const int before = writes;
            next->fire();
            if (writes != before)
                commits.push_back({elapsed(), int(note.count(u'x'))});
        }
        clock.setMs(target);
    }

    qint64 start = 0;
    std::vector<ClockedDebouncer *> waits;
    std::vector<Commit> commits;
};

// Ten keystrokes a second for five seconds never pause for 300 ms: the ceiling commits
// what was typed every 2 s, and the pause after the last keystroke commits the rest.
TEST_F(SaveCeilingTest, ContinuousTypingIsCommittedAtTheCeiling)
{
    open(QStringLiteral("old line"));
    start = clock.nowMs();
    for (int i = 0; i < 50; ++i) {
        type(QStringLiteral("x"));
        advance(100);
    }
    advance(1000);
    const std::vector<Commit> expected{{2000, 20}, {4000, 40}, {4900 + 300, 50}};
    EXPECT_EQ(commits, expected);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
}

TEST_F(SaveCeilingTest, APauseStillCommitsAfter300Ms)
{
    open(QStringLiteral("old line"));
    start = clock.nowMs();
    type(QStringLiteral("xx"));
    advance(299);
    EXPECT_TRUE(commits.empty());
    advance(1);
    EXPECT_EQ(commits, (std::vector<Commit>{{300, 2}}));
    // The commit ended the ceiling too: nothing more is written later.
    advance(5000);
    EXPECT_EQ(commits.size(), 1u);

    // The next burst starts a ceiling of its own, counted from its first keystroke.
    type(QStringLiteral("x"));
    const qint64 burst = elapsed();
    for (int i = 0; i < 25; ++i) {
        advance(90);
        type(QStringLiteral("x"));
    }
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[1].atMs, burst + 2000);
}

// A flush (focus lost, quit, a remote change) commits and ends the ceiling with the pause.
TEST_F(SaveCeilingTest, AFlushEndsTheCeiling)
{
    open(QStringLiteral("old line"));
    start = clock.nowMs();
    type(QStringLiteral("xxx"));
    advance(150);
    coordinator->flushPendingSave();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(coordinator->saveCeiling().isActive());
    EXPECT_FALSE(coordinator->saveDebouncer().isActive());
    advance(5000);
    EXPECT_EQ(writes, 1);
}

// The ceiling's commit reads the whole document while the user types: the keystroke
// typed just before it is painted before the commit starts, not after.
TEST_F(SaveCeilingTest, TheLastKeystrokeIsPaintedBeforeTheCeilingCommits)
{
    open(QStringLiteral("old line"));
    start = clock.nowMs();
    QCoreApplication::processEvents();
    struct PaintWatch : QObject
    {
        const int &writes;
        std::vector<int> writesAtPaint;
        explicit PaintWatch(const int &w) : writes(w) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                writesAtPaint.push_back(writes);
            return false;
        }
    } watch(writes);
    view->viewport()->installEventFilter(&watch);
    for (int i = 0; i < 19; ++i) {
        type(QStringLiteral("x"));
        advance(100);
        QCoreApplication::processEvents();
    }
    watch.writesAtPaint.clear();
    type(QStringLiteral("x"));
    advance(100);
    view->viewport()->removeEventFilter(&watch);
    ASSERT_EQ(commits, (std::vector<Commit>{{2000, 20}}));
    ASSERT_FALSE(watch.writesAtPaint.empty()) << "the keystroke was not painted before the commit";
    EXPECT_EQ(watch.writesAtPaint.front(), 0);
}

} // namespace
