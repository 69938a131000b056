#pragma once

#include "sync/CloudSyncCredentials.h"
#include "sync/CloudSyncEngine.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppSettings;
class AttachmentDownloader;
class AttachmentUploader;
class CloudSyncKeychain;

// The state and actions of the cloud sync tab: enabling a new sync space, joining one with
// a pairing string, the switch, discarding the credentials, and the texts of the status
// row and the attachment usage. Its neighbours come in as operations, so that tests check
// the order of the calls; `wiredTo` binds them to the application's engine and keychain.
class CloudSyncSettingsModel : public QObject
{
    Q_OBJECT
public:
    struct Usage
    {
        qint64 count = 0;
        qint64 bytes = 0;
    };

    struct Port
    {
        AppSettings *settings = nullptr; // "sync.cloud.endpoint", "sync.cloud.enabled"
        std::function<CloudSyncEngine::State()> state;
        std::function<std::optional<QDateTime>()> lastSyncDate;
        std::function<QString()> lastError;
        // An error keeps the sync from working although the connection may be up.
        std::function<bool()> errorStands;
        // Generates, stores and starts; nothing with `error` set on failure.
        std::function<std::optional<CloudSyncCredentials>(const QString &endpoint, QString *error)> enable;
        std::function<void()> disable;
        std::function<void()> start;
        std::function<void()> stop;
        // Tells the engine's readers that "sync.cloud.enabled" was just written.
        std::function<void()> announceEnabledFlag;
        // Empties the engine's sync state so that the next start merges as a new device.
        std::function<void()> resetStateForJoin;
        std::function<std::optional<CloudSyncCredentials>()> loadCredentials;
        std::function<bool(const CloudSyncCredentials &, QString *error)> storeCredentials;
        // Makes the discard stick and removes the keychain item: false, with `error` set and
        // nothing changed, when the discard could not be recorded. `keychainKept` is called
        // (perhaps later) with the keychain's text when it refused to remove its item.
        std::function<bool(QString *error, std::function<void(const QString &)> keychainKept)> deleteCredentials;
        // Right before a discard, while the credentials are still in place: queues the
        // attachments of the note whose blobs are here for upload, so that they reach the
        // next space this device enables or joins (see AttachmentCarryOver). Optional.
        std::function<void()> carryAttachments;
        // The attachment cache (zero without a blob store) and the uploads waiting.
        std::function<Usage()> usage;
        std::function<int()> pendingUploads;
    };

    static inline const QString kEndpointKey = QStringLiteral("sync.cloud.endpoint");
    static inline const QString kEnabledKey = QStringLiteral("sync.cloud.enabled");
    static constexpr qint64 kFreeQuotaBytes = 10'737'418'240; // 10 GiB

    // The application's wiring; `uploader` may be null (no pending count).
    static Port wiredTo(CloudSyncEngine &engine, CloudSyncKeychain &keychain, AppSettings &settings,
                        AttachmentUploader *uploader);

    // Reads the credentials once; afterwards they change only through the actions here.
    explicit CloudSyncSettingsModel(Port port, QObject *parent = nullptr);

    // Follows the engine's announcements, the uploader's count and the downloads that
    // arrive (any may be null), and takes the keychain's credentials when its first load
    // ends after this model was made (the keychain answers asynchronously at launch).
    void follow(CloudSyncEngine *engine, AttachmentUploader *uploader, CloudSyncKeychain *keychain = nullptr,
                AttachmentDownloader *downloader = nullptr);

    bool isPaired() const { return m_credentials.has_value(); }
    const std::optional<CloudSyncCredentials> &credentials() const { return m_credentials; }
    // The pairing string of the credentials; empty when unpaired.
    QString pairingString() const;

    QString endpoint() const;
    void setEndpoint(const QString &text);
    QString joinString() const { return m_joinString; }
    void setJoinString(const QString &text);
    QString enableError() const { return m_enableError; }
    QString joinError() const { return m_joinError; }
    // A discard that failed, or whose keychain item stayed behind; empty otherwise.
    QString discardError() const { return m_discardError; }

    void enableSync();
    void joinSync();
    bool isSwitchOn() const;
    void setSwitch(bool on);
    // The confirmed discard: the note's attachments queued for the next space, the engine
    // disabled, the credentials removed, the tab unpaired. The sync state file stays.
    void discardCredentials();

    // The status row: the engine's state, shown as an error while an error stands or a
    // connection attempt has failed.
    CloudSyncEngine::State state() const;
    static QString stateText(CloudSyncEngine::State state);
    // "最終同期: yyyy/MM/dd HH:mm:ss" in local time; empty without a last sync.
    QString lastSyncText() const;
    QString lastError() const;

    // The usage block, as last computed by refreshUsage().
    void refreshUsage();
    QString cacheText() const;
    QString quotaText() const;
    // Empty when nothing waits.
    QString pendingText() const;

    // Whether an endpoint typed into the enable card may be used: a URL whose scheme is
    // written exactly "wss" (or "ws" to a loopback host), with a host, no user name or
    // password, no query or fragment, and the path "/v1/sync".
    static bool isAcceptableEndpoint(const QString &text) { return endpointProblem(text).isEmpty(); }
    // Why such an endpoint cannot be used; empty when it can.
    static QString endpointProblem(const QString &text);
    // What an ASCII-only field takes from what was typed: full-width forms (typed with the
    // input method left on) folded to ASCII, blanks around it dropped.
    static QString asciiFieldText(const QString &typed);

    static inline const QString kInsecureEndpoint =
        QStringLiteral("ws:// は暗号化されないため、この端末(127.0.0.1・localhost)のサーバにだけ使えます。"
                       "wss:// で始まるURLを入力してください");

signals:
    // Anything shown changed.
    void changed();

private:
    Port m_port;
    std::optional<CloudSyncCredentials> m_credentials;
    bool m_acted = false; // an action of this tab decided the credentials
    QString m_joinString;
    QString m_enableError;
    QString m_joinError;
    QString m_discardError;
    Usage m_usage;
    int m_pending = 0;
};
