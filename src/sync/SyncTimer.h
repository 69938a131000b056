#pragma once

#include <chrono>
#include <functional>
#include <memory>

// One cancellable wait of the sync engine (poll, hello refresh, push debounce, reconnect).
// Starting it again replaces the running wait; stop() ends it without the callback. The
// callback runs on the GUI thread. The engine takes a factory so that tests drive the
// waits from a virtual clock instead of sleeping.
class SyncTimer
{
public:
    using Callback = std::function<void()>;

    virtual ~SyncTimer() = default;

    virtual void start(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void stop() = 0;
    // True while a wait runs: its callback has neither run nor been stopped.
    virtual bool isActive() const = 0;

    // The real timer, on the Qt event loop.
    static std::unique_ptr<SyncTimer> create();
};

using SyncTimerFactory = std::function<std::unique_ptr<SyncTimer>()>;
