/*
 * Supplies the real clock as one shared object that reads the system time in milliseconds since
 * the epoch.
 */
#include "foundation/Clock.h"

namespace {

class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

} // namespace

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}
