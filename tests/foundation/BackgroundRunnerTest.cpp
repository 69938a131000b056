#include "foundation/BackgroundRunner.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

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

// A second start() before the first work ran (outside the owners' rule, but a pool would
// have queued it) runs both, in order, and wait() returns only after the second.
TEST(BackgroundRunner, ASecondWorkStartedBeforeTheFirstRanIsNotDropped)
{
    ThreadBackgroundRunner runner;
    std::atomic<bool> release = false;
    std::vector<int> order;
    std::mutex orderMutex;
    const auto note = [&](int work) {
        const std::lock_guard lock(orderMutex);
        order.push_back(work);
    };
    runner.start(
        [&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            note(1);
        },
        [] {});
    runner.start([&] { note(2); }, [] {});
    runner.start([&] { note(3); }, [] {});
    release = true;
    runner.wait();
    const std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// What the work holds is gone by the time its result step runs: the step may be the last
// holder of something the work shared (a text it then changes in place), or end the owner.
TEST(BackgroundRunner, WhatTheWorkHeldIsGoneBeforeItsResultStepRuns)
{
    // Counts its holders; slow to go, as a long note's paragraphs are.
    struct Held
    {
        std::shared_ptr<std::atomic<int>> holders;
        explicit Held(std::shared_ptr<std::atomic<int>> counted)
            : holders(std::move(counted))
        {
            ++*holders;
        }
        Held(const Held &other)
            : holders(other.holders)
        {
            ++*holders;
        }
        Held(Held &&other) noexcept = default;
        Held &operator=(const Held &) = delete;
        ~Held()
        {
            if (!holders)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --*holders;
        }
    };
    ThreadBackgroundRunner runner;
    const auto holders = std::make_shared<std::atomic<int>>(0);
    std::optional<int> holdersAtResult;
    runner.start([held = Held(holders)] { (void)held; }, [&] { holdersAtResult = holders->load(); });
    processEventsUntil([&] { return holdersAtResult.has_value(); });
    ASSERT_TRUE(holdersAtResult.has_value());
    EXPECT_EQ(*holdersAtResult, 0);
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

// Exits with 0 when, with no thread to be had, each work runs on the calling thread inside
// start(), its result step still through the event loop, and neither wait() nor the
// runner's end waits for a thread that never started. A hang is cut short by an alarm.
[[noreturn]] static void runWithNoThreadToBeHad()
{
    if (!TestSupport::leaveNoRoomForAThread(64 << 20))
        std::_Exit(10);
    alarm(20);
    QThread *owner = QThread::currentThread();
    {
        ThreadBackgroundRunner runner(QStringLiteral("test-no-thread"));
        for (int round = 1; round <= 2; ++round) {
            QThread *workThread = nullptr;
            bool finished = false;
            runner.start([&] { workThread = QThread::currentThread(); }, [&] { finished = true; });
            if (workThread != owner)
                std::_Exit(round);
            runner.wait();
            if (finished)
                std::_Exit(3);
            processEventsUntil([&] { return finished; });
            if (!finished)
                std::_Exit(4);
        }
        // The last work's result step is dropped with the runner, as with a thread.
        bool late = false;
        runner.start([] {}, [&] { late = true; });
    }
    QCoreApplication::processEvents();
    std::_Exit(0);
}

// A process at its limit of threads or address space cannot start the runner's thread: the
// work runs where it was started, and the owner goes on as with a thread.
TEST(BackgroundRunner, WithNoThreadToBeHadTheWorkRunsOnTheCallingThread)
{
    // The test runs again in a new process up to the exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithNoThreadToBeHad(), ::testing::ExitedWithCode(0), "");
}
