#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A restartable one-shot wait: every start() drops the running wait and begins a new one,
// and stop() ends it without the callback. The callback runs on the thread that owns the
// timer (the GUI thread). Services take a factory so that tests end a wait by hand (or
// from a virtual clock) instead of sleeping.
class OneShotTimer
{
public:
    using Callback = std::function<void()>;

    virtual ~OneShotTimer() = default;

    virtual void start(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void stop() = 0;
    // True while a wait runs: its callback has neither run nor been stopped.
    virtual bool isActive() const = 0;

    // The real timer, on the Qt event loop. QTimer counts in int milliseconds: a longer
    // wait is cut to the longest it can do, after which the caller simply looks again.
    static std::unique_ptr<OneShotTimer> create();
};

using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;

// A timer whose wait ends only when fire() is called.
class ManualOneShotTimer final : public OneShotTimer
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
