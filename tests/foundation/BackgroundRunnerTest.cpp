#include "foundation/BackgroundRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void processEventsUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// The work runs on the runner's thread, its result step on the owner's, through the event
// loop and never from inside wait(); the works of one runner run one after another.
TEST(BackgroundRunner, WorkRunsAwayAndItsResultComesBackOnTheOwnersThread)
{
    ThreadBackgroundRunner runner;
    QThread *owner = QThread::currentThread();
    std::atomic<QThread *> workThread = nullptr;
    QThread *finishedThread = nullptr;
    int finished = 0;
    runner.start(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            workThread = QThread::currentThread();
        },
        [&] {
            finishedThread = QThread::currentThread();
            ++finished;
        });
    runner.wait();
    EXPECT_NE(workThread.load(), nullptr) << "wait() returns once the work ran";
    EXPECT_NE(workThread.load(), owner);
    EXPECT_EQ(finished, 0) << "the result step waits for the event loop";
    processEventsUntil([&] { return finished == 1; });
    EXPECT_EQ(finishedThread, owner);

    QThread *secondThread = nullptr;
    runner.start([&] { secondThread = QThread::currentThread(); }, [&] { ++finished; });
    processEventsUntil([&] { return finished == 2; });
    EXPECT_EQ(secondThread, workThread.load()) << "one thread per runner";
}

// Destroying the runner waits for the running work and drops its result step: the owner
// that held the runner is gone by then.
TEST(BackgroundRunner, DestructionWaitsForTheWorkAndDropsItsResult)
{
    std::atomic<bool> worked = false;
    bool finished = false;
    {
        ThreadBackgroundRunner runner;
        runner.start(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                worked = true;
            },
            [&] { finished = true; });
    }
    EXPECT_TRUE(worked);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}
