#pragma once

#include "foundation/BackgroundRunner.h"

#include <QtGlobal>

#include <functional>
#include <memory>

// The runs of one owner on its runner, in order: at most one runs at a time and at most
// one waits; a newer run handed in while one waits takes its place (it works on the newer
// value). So an older value never lands after a newer one. A run's work happens on the
// runner; the step it returns (applying its result) runs on the owner's thread, in the
// order of the runs.
class CoalescingRunQueue
{
public:
    using Apply = std::function<void()>;
    // Touches only the disk and what it captured by value, never the owner: it returns
    // the step that applies its result to the owner.
    using Work = std::function<Apply()>;

    explicit CoalescingRunQueue(std::unique_ptr<BackgroundRunner> runner);
    // Waits for the running work; the waiting run and any result are dropped (the owner is
    // being destroyed). An owner that must see its last value land calls finish() first.
    ~CoalescingRunQueue();

    CoalescingRunQueue(const CoalescingRunQueue &) = delete;
    CoalescingRunQueue &operator=(const CoalescingRunQueue &) = delete;

    void submit(Work work);
    // A run is under way or waiting.
    bool isBusy() const { return m_running; }
    // Blocks until the running and the waiting run are done, and applies their results.
    void finish();

private:
    void start(Work work);
    void finished(quint64 run);
    void complete();

    std::unique_ptr<BackgroundRunner> m_runner;
    Work m_waiting;
    bool m_running = false;
    quint64 m_run = 0;
    std::shared_ptr<Apply> m_outcome; // filled by the running work
};
