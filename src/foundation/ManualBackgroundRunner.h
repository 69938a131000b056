#pragma once

#include "foundation/BackgroundRunner.h"

#include <QList>

// A runner for tests: its work runs only when the test says so, on the test's thread, so a
// test sees both that a call left the disk alone and what the work did afterwards. It
// holds every run it was given, so a test can also finish them in any order.
class ManualBackgroundRunner : public BackgroundRunner
{
public:
    void start(Step work, Step finished) override;
    // Runs the last started run's work; its `finished` is dropped (the owner completes it).
    void wait() override;

    // A started run has not been completed.
    bool holdsRun() const { return !m_runs.isEmpty(); }
    // Runs the work of the oldest held run, without handing its result back yet.
    void runWork();
    // Completes the oldest held run: its work (unless it ran), then its result handed back
    // as the event loop would.
    void complete();
    // The same for the newest held run.
    void completeNewest();
    // Completes held runs, oldest first, until none is left (runs started meanwhile too).
    void completeAll();

    int started = 0;
    bool overlapped = false; // a run was started while another was held

private:
    struct Held
    {
        Step work;
        Step finished;
    };
    static void finish(Held held);

    QList<Held> m_runs;
};
