#pragma once

#include "app/SidebarReading.h"

#include <QFuture>

#include <functional>
#include <memory>

// Runs the sidebar's readings away from the window's thread. The presenter starts one at
// a time and takes the result back on the window's thread through the future; a test
// runs them by hand, in the order it chooses.
class SidebarReadingRunner
{
public:
    using Work = std::function<SidebarReading()>;

    virtual ~SidebarReadingRunner() = default;

    // Starts `work`; its result arrives through the future.
    virtual QFuture<SidebarReading> start(Work work) = 0;
    // Returns once no work started here runs any more (the presenter's teardown, after it
    // told its work to stop).
    virtual void stop() = 0;

    // The default: a worker thread of its own, so a reading never waits behind other
    // background work.
    static std::unique_ptr<SidebarReadingRunner> threaded();
};
