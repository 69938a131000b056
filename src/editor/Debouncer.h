#pragma once

#include <QTimer>

#include <functional>
#include <memory>

// A restartable single-shot wait: every start() restarts it, and `onFire` runs once the
// wait ran out without another start. Tests use ManualDebouncer and fire it themselves,
// so no test waits for real time.
class Debouncer
{
public:
    virtual ~Debouncer() = default;

    std::function<void()> onFire;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes the debouncer of a given wait in milliseconds.
using DebouncerFactory = std::function<std::unique_ptr<Debouncer>(int ms)>;

// The real one: a single-shot QTimer.
class TimerDebouncer : public Debouncer
{
public:
    explicit TimerDebouncer(int ms);

    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

    static DebouncerFactory factory();

private:
    QTimer m_timer;
};

// A debouncer that only fires when told to.
class ManualDebouncer : public Debouncer
{
public:
    void start() override
    {
        m_active = true;
        ++m_starts;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // Runs `onFire` when the wait is running, as if it ran out now; answers whether it did.
    bool fire();
    int starts() const { return m_starts; }

private:
    bool m_active = false;
    int m_starts = 0;
};
