/*
 * Drives SyncReconnect through a manual one-shot timer and a scripted relay probe. A call to
 * later() arms the timer with a back-off that doubles up to a cap, and when the timer fires the
 * connect callback runs. A connection, or a call to now(), starts the back-off short again. The
 * ready callback must return true for any connect to happen. watchRelay hands the address to the
 * probe, and the probe's answer connects at once, while stop() ends both the timer and the probe.
 */
#include "foundation/OneShotTimer.h"
#include "sync/RelayProbe.h"
#include "sync/SyncReconnect.h"

#include <gtest/gtest.h>

namespace {

// A probe the test answers for the relay.
struct ScriptedProbe final : RelayProbe
{
    QUrl watched;
    std::function<void()> answered;
    // Keeps the address and the callback, so the test can play the relay's answer later.
    void watch(const QUrl &endpoint, int, std::function<void()> done) override
    {
        watched = endpoint;
        answered = std::move(done);
    }
    // Clearing both lets an empty address show that the probe was stopped.
    void stop() override
    {
        watched.clear();
        answered = nullptr;
    }
};

struct Rig
{
    Rig()
    {
        // Raw pointers are taken before ownership moves into SyncReconnect; they stay valid
        // because reconnect, the last member, is destroyed first.
        auto timerOwned = std::make_unique<ManualOneShotTimer>();
        auto probeOwned = std::make_unique<ScriptedProbe>();
        timer = timerOwned.get();
        probe = probeOwned.get();
        reconnect = std::make_unique<SyncReconnect>(SyncReconnect::Waits{1'000, 8'000, 3'000}, std::move(timerOwned),
                                                    std::move(probeOwned), [this] { return ready; },
                                                    [this] { ++connects; });
    }
    ManualOneShotTimer *timer;
    ScriptedProbe *probe;
    bool ready = true;
    int connects = 0;
    std::unique_ptr<SyncReconnect> reconnect;
};

} // namespace

// The back-off doubles to its cap; a connection, or a reconnection asked for, starts it
// short again; nothing connects while it is not wanted.
TEST(SyncReconnect, TheBackoffDoublesToItsCapAndStartsAgainAfterAConnection)
{
    Rig rig;
    QList<qint64> waits;
    // Each round arms the timer, records its delay and fires it: 1000, 2000, 4000, 8000, then 8000
    // again at the cap.
    for (int i = 0; i < 5; ++i) {
        rig.reconnect->later();
        waits << rig.timer->delay().count();
        rig.timer->fire();
    }
    EXPECT_EQ(waits, (QList<qint64>{1'000, 2'000, 4'000, 8'000, 8'000}));
    EXPECT_EQ(rig.connects, 5);

    rig.reconnect->connected();
    rig.reconnect->later();
    EXPECT_EQ(rig.timer->delay().count(), 1'000);
    rig.reconnect->later();
    // now() connects at once and disarms the pending wait.
    rig.reconnect->now();
    EXPECT_FALSE(rig.timer->isActive()) << "connecting at once ends the wait";
    EXPECT_EQ(rig.connects, 6);
    rig.reconnect->later();
    // now() also resets the back-off, so the next wait is short again.
    EXPECT_EQ(rig.timer->delay().count(), 1'000);

    // With ready false, neither a firing timer nor now() connects.
    rig.ready = false;
    rig.timer->fire();
    rig.reconnect->now();
    EXPECT_EQ(rig.connects, 6);
}

// While nothing answers at the relay's address it is watched; its answer connects at once.
TEST(SyncReconnect, TheRelaysAnswerConnectsAtOnceAndStopEndsEverything)
{
    Rig rig;
    const QUrl relay(QStringLiteral("ws://127.0.0.1:9/v1/sync"));
    rig.reconnect->watchRelay(relay);
    rig.reconnect->later();
    // Two calls grow the wait to 2000, so the 1000 checked below shows that the probe's answer
    // reset it.
    rig.reconnect->later(); // the back-off has grown
    ASSERT_EQ(rig.probe->watched, relay);
    rig.probe->answered();
    EXPECT_EQ(rig.connects, 1);
    rig.reconnect->later();
    EXPECT_EQ(rig.timer->delay().count(), 1'000);

    rig.reconnect->watchRelay(relay);
    rig.reconnect->stopWatchingRelay();
    EXPECT_TRUE(rig.probe->watched.isEmpty());
    rig.reconnect->watchRelay(relay);
    rig.reconnect->stop();
    EXPECT_TRUE(rig.probe->watched.isEmpty());
    EXPECT_FALSE(rig.timer->isActive());
}
