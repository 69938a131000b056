#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A restartable one-shot wait: every start() drops the running wait and begins a new one,
// so a burst of changes ends in one callback after its last change. The callback runs on
// the thread that owns the timer (the GUI thread). Managers take a factory so that tests
// end a wait by hand instead of sleeping.
class DebounceTimer
{
public:
    using Callback = std::function<void()>;

    virtual ~DebounceTimer() = default;

    virtual void start(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void stop() = 0;
    // True while a wait runs: its callback has neither run nor been stopped.
    virtual bool isActive() const = 0;

    // The real timer, on the Qt event loop.
    static std::unique_ptr<DebounceTimer> create();
};

using DebounceTimerFactory = std::function<std::unique_ptr<DebounceTimer>()>;

// A timer whose wait ends only when fire() is called.
class ManualDebounceTimer final : public DebounceTimer
{
public:
    void start(std::chrono::milliseconds delay, Callback callback) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    std::chrono::milliseconds delay() const { return m_delay; }

    // Ends the running wait as if its time had come; does nothing when none runs.
    void fire();

private:
    Callback m_callback;
    std::chrono::milliseconds m_delay{0};
    bool m_active = false;
};
