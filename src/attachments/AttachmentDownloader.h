#pragma once

#include "attachments/AttachmentEnvironment.h"
#include "attachments/AttachmentTransfer.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <optional>

// Fetches attachments that image cards refer to but this device does not have yet, one
// download per id at a time, on demand only. A fetched blob is opened and written into the
// blob store; the ids that arrived within one turn of the event loop are announced together.
// Failures are remembered for the life of the process: an attachment that can never be
// fetched is given up, one the relay does not have yet is asked for at most 10 times and
// not more often than every 30 seconds.
class AttachmentDownloader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxNotFound = 10;
    static constexpr qint64 kNotFoundRetryMs = 30'000;

    static AttachmentDownloader &shared();

    explicit AttachmentDownloader(const AttachmentEnvironment &env = {}, QObject *parent = nullptr);

    // Starts the download of the attachment a card URL refers to, when it is missing here
    // and may be asked for now; returns at once. Anything but a reference starts nothing.
    void requestIfNeeded(const QUrl &url);

    bool isInFlight(const QString &id) const { return m_inFlight.contains(id); }
    bool isGivenUp(const QString &id) const { return m_giveUp.contains(id); }

    // The attachment-id key of the current pairing; absent when not paired. The editor's
    // import makes a plain local copy instead when this is absent.
    static std::optional<QByteArray> currentIdKey();
    static std::optional<QByteArray> currentIdKey(const AttachmentEnvironment &env);
    // A transfer with the current credentials; absent when not paired.
    static std::optional<AttachmentTransfer> makeTransfer(const AttachmentEnvironment &env);
    // This device's id, shared with the sync connection.
    static QString currentDeviceId(const AttachmentEnvironment &env);

signals:
    // Ids whose blobs were stored since the last announcement, in finishing order; never
    // empty.
    void attachmentsDownloaded(const QStringList &ids);

protected:
    // The end of one download (also the seam the tests drive directly).
    void downloadFinished(const QString &id, const std::optional<QString> &ext,
                          const std::optional<AttachmentTransferError> &error, const QByteArray &plaintext);

private:
    struct NotFound
    {
        int count = 0;
        qint64 lastTriedMs = 0; // steady clock
    };

    void fail(const QString &id, const AttachmentTransferError &error);
    void scheduleFlush();

    AttachmentEnvironment m_env;
    QSet<QString> m_inFlight;
    QSet<QString> m_giveUp;
    QHash<QString, NotFound> m_notFound;
    QStringList m_completedIds;
    bool m_flushScheduled = false;
};
