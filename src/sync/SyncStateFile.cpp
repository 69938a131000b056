/*
 * Loads and stores the state file: read decodes through SyncState::fromJson and moves an
 * undecodable file aside, while write hands the JSON to ProtectedFile and turns a failure into
 * text.
 */
#include "sync/SyncStateFile.h"

#include "foundation/FileErrorText.h"

#include "sync/ProtectedFile.h"
#include "foundation/Log.h"

#include <QFile>
#include <QFileInfo>

namespace SyncStateFile {

ReadResult read(const QString &path, qint64 nowMs)
{
    QFile file(path);
    // A missing file and one that cannot be opened both give an empty result: no state and no
    // set-aside path.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable right now (permissions, a folder in the way): nothing to decode and
        // nothing to set aside; the caller keeps the state it holds.
        qCWarning(lcCloudSync) << "[cloudsync] state file cannot be opened:" << file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();

    if (auto state = SyncState::fromJson(bytes))
        return {std::move(state), {}};

    // With nowMs 42, "cloudsync-state.json" becomes "cloudsync-state.json.unreadable-42" in the
    // same folder.
    const QString aside = path + QStringLiteral(".unreadable-") + QString::number(nowMs);
    if (QFile::rename(path, aside)) {
        qCWarning(lcCloudSync) << "[cloudsync] undecodable state file set aside as"
                               << QFileInfo(aside).fileName();
        return {std::nullopt, aside};
    }
    qCWarning(lcCloudSync) << "[cloudsync] undecodable state file could not be set aside";
    return {};
}

bool write(const QString &path, const SyncState &state, QString *error)
{
    const AtomicFile::Result result = ProtectedFile::write(state.toJson(), path);
    // The error text is filled only on failure, and only when the caller passed somewhere to put
    // it.
    if (!result && error)
        *error = FileErrorText::describe(result.code, result.error);
    return bool(result);
}

} // namespace SyncStateFile
