/*
 * Returns the stored device id, or creates, stores and returns one on first use.
 */
#include "sync/DeviceId.h"

#include "foundation/AppSettings.h"
#include "model/SectionId.h"

namespace DeviceId {

QString loadOrCreate(AppSettings &settings)
{
    static const QString key = QStringLiteral("sync.cloud.deviceId");
    const QString stored = settings.string(key);
    // An empty stored value counts as absent and is replaced.
    if (!stored.isEmpty())
        return stored;
    const QString created = QStringLiteral("mac-") + SectionId::generate();
    settings.setValue(key, created);
    return created;
}

} // namespace DeviceId
