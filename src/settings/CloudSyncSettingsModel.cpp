/*
 * Sits between the cloud sync settings controls and the sync engine, keychain, settings store and
 * attachment uploader, which it reaches only through the Port of callbacks that wiredTo binds. It
 * holds the credentials loaded at construction, the join field text, separate enable, join and
 * discard error texts and the attachment usage figures, and each action ends by emitting changed
 * for the view to reread. follow forwards the engine's, uploader's, downloader's and keychain's
 * signals into changed or refreshUsage. m_acted records that the user has enabled, joined or
 * discarded, after which a late keychain load no longer replaces the credentials.
 */
#include "settings/CloudSyncSettingsModel.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/AppSettings.h"
#include "foundation/FileErrorText.h"
#include "foundation/FileSizeText.h"
#include "sync/CloudSyncKeychain.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

CloudSyncSettingsModel::Port CloudSyncSettingsModel::wiredTo(CloudSyncEngine &engine, CloudSyncKeychain &keychain,
                                                             AppSettings &settings, AttachmentUploader *uploader)
{
    Port port;
    port.settings = &settings;
    // Each callback captures the engine, keychain or settings by reference or pointer, so those
    // objects must outlive the Port and any model built from it.
    port.state = [&engine] { return engine.state(); };
    port.lastSyncDate = [&engine] { return engine.lastSyncDate(); };
    port.lastError = [&engine] { return engine.lastError(); };
    port.errorStands = [&engine] { return engine.errorStands(); };
    port.enable = [&engine](const QString &endpoint, QString *error) { return engine.enable(endpoint, error); };
    port.disable = [&engine] { engine.disable(); };
    port.start = [&engine] { engine.start(); };
    port.stop = [&engine] { engine.stop(); };
    port.announceEnabledFlag = [&engine] { emit engine.enabledFlagChanged(); };
    port.resetStateForJoin = [&engine] { engine.resetStateForJoin(); };
    port.loadCredentials = [&keychain] { return keychain.loadCredentials(); };
    // Turns the keychain's AtomicFile::Result into a bool, writing a readable description into
    // `error` only on failure and only when the caller passed somewhere to put it.
    port.storeCredentials = [&keychain](const CloudSyncCredentials &credentials, QString *error) {
        const AtomicFile::Result result = keychain.storeCredentials(credentials);
        if (!result && error)
            *error = FileErrorText::describe(result.code, result.error);
        return bool(result);
    };
    // The returned result covers only the immediate step; the keychain reports its own removal
    // later through the lambda, and only a failure with a non-empty keychainKept is passed on.
    port.deleteCredentials = [&keychain](QString *error, std::function<void(const QString &)> keychainKept) {
        const AtomicFile::Result result =
            keychain.deleteCredentials([keychainKept = std::move(keychainKept)](bool ok, const QString &why) {
                if (!ok && keychainKept)
                    keychainKept(why);
            });
        if (!result && error)
            *error = FileErrorText::describe(result.code, result.error);
        return bool(result);
    };
    // Without an uploader nothing is carried over; with one, the engine's note is read and handed
    // to carryOver.
    port.carryAttachments = [&engine, uploader] {
        if (uploader)
            uploader->carryOver(engine.readNoteForRewrite());
    };
    // When the shared attachment cache is absent the usage is zero items and zero bytes.
    port.usage = [] {
        const std::optional<AttachmentBlobStore> &store = AttachmentCache::shared();
        if (!store)
            return Usage{};
        const AttachmentBlobStore::Usage usage = store->usage();
        return Usage{usage.count, usage.bytes};
    };
    port.pendingUploads = [uploader] { return uploader ? uploader->pendingCount() : 0; };
    return port;
}

CloudSyncSettingsModel::CloudSyncSettingsModel(Port port, QObject *parent)
    : QObject(parent), m_port(std::move(port))
{
    // The keychain may not have loaded yet, in which case this can come back empty; follow then
    // reloads once the keychain's loaded signal arrives.
    m_credentials = m_port.loadCredentials();
}

void CloudSyncSettingsModel::follow(CloudSyncEngine *engine, AttachmentUploader *uploader,
                                    CloudSyncKeychain *keychain, AttachmentDownloader *downloader)
{
    // A picture fetched while the tab is open adds to the cache shown.
    if (downloader)
        connect(downloader, &AttachmentDownloader::attachmentsDownloaded, this, &CloudSyncSettingsModel::refreshUsage);
    // Connected only when the keychain has not loaded yet. If the user has already enabled, joined
    // or discarded by the time it loads, the late load is ignored so it cannot replace credentials
    // the user just made or dropped.
    if (keychain && !keychain->isLoaded()) {
        connect(keychain, &CloudSyncKeychain::loaded, this, [this] {
            if (m_acted)
                return;
            m_credentials = m_port.loadCredentials();
            emit changed();
        });
    }
    if (engine) {
        // The engine's signals only trigger changed; state, last error and last sync date are all
        // reread through the Port when the view asks.
        connect(engine, &CloudSyncEngine::stateChanged, this, &CloudSyncSettingsModel::changed);
        connect(engine, &CloudSyncEngine::lastErrorChanged, this, &CloudSyncSettingsModel::changed);
        connect(engine, &CloudSyncEngine::lastSyncDateChanged, this, &CloudSyncSettingsModel::changed);
        connect(engine, &CloudSyncEngine::enabledFlagChanged, this, &CloudSyncSettingsModel::changed);
        // A sync may have brought or dropped attachments.
        connect(engine, &CloudSyncEngine::lastSyncDateChanged, this, &CloudSyncSettingsModel::refreshUsage);
    }
    if (uploader)
        connect(uploader, &AttachmentUploader::pendingCountChanged, this, &CloudSyncSettingsModel::refreshUsage);
}

QString CloudSyncSettingsModel::pairingString() const
{
    // Empty when no credentials are held, which the view can take as not paired.
    return m_credentials ? m_credentials->pairingString() : QString();
}

QString CloudSyncSettingsModel::endpoint() const
{
    // No relay is built in: the field starts empty.
    return m_port.settings->string(kEndpointKey);
}

void CloudSyncSettingsModel::setEndpoint(const QString &text)
{
    // An unchanged text is not written again to the settings store.
    if (text == endpoint())
        return;
    m_port.settings->setValue(kEndpointKey, text);
}

void CloudSyncSettingsModel::setJoinString(const QString &text)
{
    // The text is only kept here; it is checked and used when joinSync runs.
    m_joinString = text;
}

namespace {

// What follows "scheme://" up to the path, query or fragment, as written.
QStringView authorityOf(const QString &url)
{
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    qsizetype end = start + 3;
    while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
        ++end;
    return QStringView(url).mid(start + 3, end - start - 3);
}

// A pairing string that was refused for carrying a plain ws:// endpoint to another machine
// gets the words the enable card uses for it.
QString pairingEndpointProblem(const QString &text)
{
    const QString ep = QUrlQuery(QUrl(text)).queryItemValue(QStringLiteral("ep"), QUrl::FullyDecoded);
    const QUrl url(CloudSyncCredentials::withLowerCaseScheme(ep), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("ws") && !url.host().isEmpty()
        && !CloudSyncCredentials::isSecureEndpoint(url))
        return CloudSyncSettingsModel::kInsecureEndpoint;
    return QString();
}

} // namespace

QString CloudSyncSettingsModel::asciiFieldText(const QString &typed)
{
    return typed.normalized(QString::NormalizationForm_KC).trimmed();
}

QString CloudSyncSettingsModel::endpointProblem(const QString &text)
{
    // Checks run in this order: scheme spelling, a valid URL with a host, a secure endpoint, then
    // no user info, no query or fragment, and exactly the "/v1/sync" path; the first problem found
    // is the one returned, and an empty string means the endpoint is accepted.
    const QString notWss = QStringLiteral("wss:// で始まるURLを入力してください(ws:// はこの端末の 127.0.0.1・localhost にだけ使えます)");
    // QUrl lower-cases the scheme, so the exact spelling is taken from the text itself.
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return notWss;
    const QString scheme = text.left(colon);
    // The scheme must be exactly lower-case "wss" or "ws"; "WSS" is refused here because QUrl
    // would lower-case it and hide the difference.
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))
        return notWss;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return notWss;
    if (!CloudSyncCredentials::isSecureEndpoint(url))
        return kInsecureEndpoint;
    // A user name or password would travel inside the pairing string and the settings
    // file; a query, a fragment or another path would leave attachments without an
    // address, as their URL is made from the "/v1/sync" path.
    if (!url.userInfo().isEmpty() || authorityOf(text).contains(u'@'))
        return QStringLiteral("エンドポイントにユーザー名やパスワードは入れられません");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("エンドポイントに ? や # 以降は入れられません(wss://ホスト名/v1/sync の形です)");
    if (url.path() != QLatin1String("/v1/sync"))
        return QStringLiteral("エンドポイントのパスは /v1/sync です(wss://ホスト名/v1/sync の形です)");
    return QString();
}

void CloudSyncSettingsModel::enableSync()
{
    // The normalized text is written back first, so the field shows exactly the text that was
    // checked and sent, even when it is then refused.
    const QString text = asciiFieldText(endpoint());
    setEndpoint(text);
    const QString problem = endpointProblem(text);
    if (!problem.isEmpty()) {
        m_enableError = problem;
        emit changed();
        return;
    }
    QString error;
    // On failure only m_enableError changes; the credentials and the other error texts are kept as
    // they were.
    const std::optional<CloudSyncCredentials> created = m_port.enable(text, &error);
    if (!created) {
        m_enableError = QStringLiteral("有効化に失敗しました: ") + error;
        emit changed();
        return;
    }
    m_credentials = created;
    m_acted = true;
    m_enableError.clear();
    m_discardError.clear();
    refreshUsage();
    emit changed();
}

void CloudSyncSettingsModel::joinSync()
{
    const QString text = asciiFieldText(m_joinString);
    const std::optional<CloudSyncCredentials> parsed = CloudSyncCredentials::fromPairingString(text);
    // An endpoint the enable card would refuse is refused here with the same words.
    const QString problem = parsed ? endpointProblem(parsed->endpoint) : pairingEndpointProblem(text);
    if (!parsed || !problem.isEmpty()) {
        m_joinError = problem.isEmpty() ? QStringLiteral("ペアリング文字列を解釈できません(narvelo-sync://v1?… 形式)")
                                        : QStringLiteral("ペアリング文字列のエンドポイントが使えません: ") + problem;
        emit changed();
        return;
    }
    QString error;
    // When storing fails nothing else changes: the endpoint, the switch and the join text keep
    // their old values.
    if (!m_port.storeCredentials(*parsed, &error)) {
        m_joinError = QStringLiteral("認証情報の保存に失敗しました: ") + error;
        emit changed();
        return;
    }
    // The endpoint field takes the joined space's endpoint, so enabling later would use the same
    // relay.
    m_port.settings->setValue(kEndpointKey, parsed->endpoint);
    m_joinError.clear();
    m_discardError.clear();
    m_joinString.clear();
    m_credentials = parsed;
    m_acted = true;
    // A state kept from an earlier space (a discard, then a join elsewhere) would skip the
    // new space's records and never push what it lists: start as a new device, whose first
    // sync merges both notes.
    m_port.resetStateForJoin();
    // The switch is stored and announced before start, so the engine starts with the flag already
    // on.
    m_port.settings->setValue(kEnabledKey, true);
    m_port.announceEnabledFlag();
    m_port.start();
    refreshUsage();
    emit changed();
}

bool CloudSyncSettingsModel::isSwitchOn() const
{
    // Reads the switch from settings on every call and takes it as off when the key is absent.
    return m_port.settings->boolean(kEnabledKey, false);
}

// Stores and announces the flag, then starts or stops the engine; whether credentials exist is not
// checked here.
void CloudSyncSettingsModel::setSwitch(bool on)
{
    m_port.settings->setValue(kEnabledKey, on);
    m_port.announceEnabledFlag();
    if (on)
        m_port.start();
    else
        m_port.stop();
    emit changed();
}

// The order matters: attachments are carried over first, then the engine is disabled, then the
// credentials are deleted.
void CloudSyncSettingsModel::discardCredentials()
{
    // First, while the key that vouches for the blobs is still here.
    if (m_port.carryAttachments)
        m_port.carryAttachments();
    m_port.disable();
    QString error;
    QPointer<CloudSyncSettingsModel> self(this);
    // The QPointer lets the keychain's answer arrive after the model is gone; in that case the
    // message is dropped.
    const bool held = m_port.deleteCredentials(&error, [self](const QString &why) {
        if (!self)
            return;
        self->m_discardError =
            QStringLiteral("キーチェーンから認証情報を削除できませんでした。破棄は有効ですが、"
                           "キーチェーンのロックを解除してから削除してください(詳細: ")
            + why + u')';
        emit self->changed();
    });
    m_acted = true;
    // When deletion fails the credentials stay and the tab stays paired with the engine disabled;
    // m_acted is already set, so a late keychain load cannot change this either.
    if (!held) {
        // Nothing was forgotten: the tab stays paired (with the switch off) and says so.
        m_discardError = QStringLiteral("認証情報を破棄できませんでした: ") + error;
        emit changed();
        return;
    }
    // Only an earlier "could not discard" message is cleared; a keychain message set by the
    // callback starts with other words and is kept.
    if (m_discardError.startsWith(QStringLiteral("認証情報を破棄できませんでした")))
        m_discardError.clear();
    m_credentials.reset();
    emit changed();
}

CloudSyncEngine::State CloudSyncSettingsModel::state() const
{
    // Stopped and Error pass through unchanged. Connecting or Syncing shows as Error when the
    // engine's error stands, and Connecting also does whenever a last error text exists, so a
    // connection that keeps retrying after a failure shows as Error instead of 接続中.
    const CloudSyncEngine::State engine = m_port.state();
    if (engine == CloudSyncEngine::State::Stopped || engine == CloudSyncEngine::State::Error)
        return engine;
    const bool stands = m_port.errorStands && m_port.errorStands();
    if (stands || (engine == CloudSyncEngine::State::Connecting && !m_port.lastError().isEmpty()))
        return CloudSyncEngine::State::Error;
    return engine;
}

QString CloudSyncSettingsModel::stateText(CloudSyncEngine::State state)
{
    switch (state) {
    case CloudSyncEngine::State::Stopped:
        return QStringLiteral("停止中");
    case CloudSyncEngine::State::Connecting:
        return QStringLiteral("接続中");
    case CloudSyncEngine::State::Syncing:
        return QStringLiteral("同期中");
    case CloudSyncEngine::State::Error:
        return QStringLiteral("エラー");
    }
    // Reached only for a value outside the four named states.
    return QString();
}

QString CloudSyncSettingsModel::lastSyncText() const
{
    const std::optional<QDateTime> date = m_port.lastSyncDate();
    // A missing or invalid date gives an empty text, not a line with no date.
    if (!date || !date->isValid())
        return QString();
    return QStringLiteral("最終同期: ") + date->toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString CloudSyncSettingsModel::lastError() const
{
    return m_port.lastError();
}

void CloudSyncSettingsModel::refreshUsage()
{
    // Missing usage or pending callbacks count as zero, and changed is emitted even when the
    // figures are the same.
    m_usage = m_port.usage ? m_port.usage() : Usage{};
    m_pending = m_port.pendingUploads ? m_port.pendingUploads() : 0;
    emit changed();
}

QString CloudSyncSettingsModel::cacheText() const
{
    return QStringLiteral("この端末のキャッシュ: %1 件 / %2").arg(m_usage.count).arg(FileSizeText::format(m_usage.bytes));
}

QString CloudSyncSettingsModel::quotaText() const
{
    // The percentage is bytes over kFreeQuotaBytes with two decimals; bytes equal to one hundredth
    // of kFreeQuotaBytes gives "1.00%".
    return QString::asprintf("無料枠(10GB)に対して %.2f%%", double(m_usage.bytes) / double(kFreeQuotaBytes) * 100.0);
}

QString CloudSyncSettingsModel::pendingText() const
{
    // Zero or fewer pending uploads give an empty text.
    if (m_pending < 1)
        return QString();
    return QStringLiteral("送信待ち: %1 件").arg(m_pending);
}
