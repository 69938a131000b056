#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A one-shot wait for the uploader's retry. Starting it again replaces the running wait.
// The callback runs on the GUI thread. Tests use ManualAttachmentTimer and end the wait by
// hand instead of sleeping.
class AttachmentTimer
{
public:
    using Callback = std::function<void()>;

    virtual ~AttachmentTimer() = default;

    virtual void start(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // The real timer, on the Qt event loop.
    static std::unique_ptr<AttachmentTimer> create();
};

using AttachmentTimerFactory = std::function<std::unique_ptr<AttachmentTimer>()>;

// A timer whose wait ends only when fire() is called.
class ManualAttachmentTimer final : public AttachmentTimer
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
