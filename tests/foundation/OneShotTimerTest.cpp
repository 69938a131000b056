#include "foundation/OneShotTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <limits>

namespace {

// An entry due in the far future (a corrupt or saturated time) must still leave a timer
// running: a wait beyond what QTimer holds is cut to its longest, then looked at again.
TEST(OneShotTimer, AWaitLongerThanATimerCanHoldStillRuns)
{
    const std::unique_ptr<OneShotTimer> timer = OneShotTimer::create();
    timer->start(std::chrono::milliseconds(std::numeric_limits<qint64>::max()), [] {});
    EXPECT_TRUE(timer->isActive());
    timer->stop();
    EXPECT_FALSE(timer->isActive());

    int fired = 0;
    timer->start(std::chrono::milliseconds(0), [&fired] { ++fired; });
    const QDeadlineTimer deadline(20'000);
    while (fired == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isActive());
}

TEST(OneShotTimer, AManualWaitEndsOnlyByHandAndOnlyOnce)
{
    ManualOneShotTimer timer;
    QStringList calls;
    timer.fire();
    EXPECT_TRUE(calls.isEmpty()) << "no wait runs";

    timer.start(std::chrono::seconds(2), [&calls] { calls << QStringLiteral("first"); });
    timer.start(std::chrono::seconds(60), [&calls] { calls << QStringLiteral("second"); });
    EXPECT_EQ(timer.delay(), std::chrono::seconds(60));
    timer.fire();
    timer.fire();
    EXPECT_EQ(calls, QStringList{QStringLiteral("second")}) << "a restart replaces the wait";

    timer.start(std::chrono::seconds(1), [&calls] { calls << QStringLiteral("stopped"); });
    timer.stop();
    timer.fire();
    EXPECT_EQ(calls.size(), 1);

    // A callback may start the next wait.
    timer.start(std::chrono::seconds(1), [&] { timer.start(std::chrono::seconds(5), [] {}); });
    timer.fire();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.delay(), std::chrono::seconds(5));
}

} // namespace
