// Why the relay cannot be reached, as the cloud sync tab says it: the real tab over the real
// engine, WebSocket transport and keychain model, enabled against an endpoint that fails in
// one of the ways a user meets: a host name that does not resolve, wss:// in front of a
// relay that speaks plain WebSocket, and a relay whose certificate nobody trusts.
#include "support/RelayProcess.h"
#include "support/SelfSignedCertificate.h"
#include "support/TestSupport.h"

#include "foundation/AppSettings.h"
#include "model/NoteStore.h"
#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/NoticeLabel.h"
#include "sync/CloudSyncEngine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"
#include "sync/URLSessionSyncTransport.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// One device as the application wires it, with the cloud sync tab on screen.
struct Device
{
    explicit Device(const QString &name)
        : dir(TestSupport::freshDir(name))
        , settings(dir + QStringLiteral("/settings.ini"))
        , store(dir + QStringLiteral("/notes.sqlite"))
        , keychain(keychainBackend, dir + QStringLiteral("/cloudsync-credentials.json"))
        , transport(URLSessionSyncTransport::Intervals{150, 300, 3000})
    {
        store.loadOrCreate();
        CloudSyncEngine::Dependencies d = CloudSyncEngine::wiredTo(store, keychain, transport, settings, dir);
        d.isProduction = false;
        d.intervals = CloudSyncEngine::Intervals{20, 3000, 50, 300, 50, 400};
        d.attachmentRefs = [](const QString &) { return QStringList(); };
        engine = std::make_unique<CloudSyncEngine>(std::move(d));
        tab = CloudSyncSettingsTab::make(*engine, keychain, settings, nullptr, nullptr, nullptr);
        tab->resize(440, 380);
        tab->show();
    }
    ~Device() { delete tab; } // the tab goes before the engine it follows

    // The endpoint typed into the enable card, then 同期を有効化.
    void enable(const QString &endpoint)
    {
        auto *field = tab->findChild<QLineEdit *>(QStringLiteral("cloudSync.endpoint"));
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, endpoint);
        auto *button = tab->findChild<QAbstractButton *>(QStringLiteral("cloudSync.enable"));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

    QString shownError() const
    {
        return tab->findChild<NoticeLabel *>(QStringLiteral("cloudSync.lastError"))->message();
    }
    QString shownState() const { return tab->findChild<QLabel *>(QStringLiteral("cloudSync.state"))->text(); }

    QString dir;
    AppSettings settings;
    NoteStore store;
    MemoryKeychain keychainBackend;
    CloudSyncKeychain keychain;
    URLSessionSyncTransport transport;
    std::unique_ptr<CloudSyncEngine> engine;
    CloudSyncSettingsTab *tab = nullptr;
};

const QString kTlsReason =
    QStringLiteral("接続できません: 安全な接続(TLS)を確立できません。証明書か wss:// の指定を確認してください(");

struct ReasonCase
{
    const char *name;
    QString reason; // what the line under the status starts with; the socket's text follows
};

} // namespace

TEST(CloudSyncReasons, AnEndpointThatCannotWorkIsSaidUnderTheStatusInJapanese)
{
    // wss:// in front of a relay that speaks plain WebSocket on 127.0.0.1.
    RelayProcess plain(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir(QStringLiteral("relay-plain")));
    ASSERT_TRUE(plain.start()) << plain.output().toStdString();
    // A relay serving wss:// with a certificate no authority signed.
    const QString tlsDir = TestSupport::freshDir(QStringLiteral("relay-tls"));
    const QString certificate = tlsDir + QStringLiteral("/cert.pem");
    const QString key = tlsDir + QStringLiteral("/key.pem");
    ASSERT_TRUE(writeSelfSignedCertificate(certificate.toStdString(), key.toStdString()));
    RelayProcess untrusted(QStringLiteral(NARVELO_RELAY_BINARY), tlsDir,
                           {QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key});
    ASSERT_TRUE(untrusted.start()) << untrusted.output().toStdString();

    const QList<std::pair<QString, ReasonCase>> cases = {
        // The reserved top-level name: no resolver anywhere answers it.
        {QStringLiteral("wss://relay.narvelo.invalid/v1/sync"),
         {"no such host", QStringLiteral("接続できません: サーバ名が見つかりません(")}},
        {QStringLiteral("wss://127.0.0.1:%1/v1/sync").arg(plain.port()), {"plain relay behind wss", kTlsReason}},
        {QStringLiteral("wss://127.0.0.1:%1/v1/sync").arg(untrusted.port()), {"untrusted certificate", kTlsReason}},
    };
    for (const auto &[endpoint, c] : cases) {
        SCOPED_TRACE(c.name);
        Device device(QStringLiteral("device"));
        device.enable(endpoint);
        ASSERT_TRUE(device.tab->model().isPaired()) << device.tab->model().enableError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !device.shownError().isEmpty(); }, 15000)) << "still no reason";
        const QString shown = device.shownError();
        EXPECT_TRUE(shown.startsWith(c.reason)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(u')') && shown.size() > c.reason.size() + 1)
            << "the technical text follows: " << shown.toStdString();
        EXPECT_EQ(device.shownState(), "エラー");
        EXPECT_EQ(device.engine->state(), CloudSyncEngine::State::Connecting) << "still trying";
        EXPECT_TRUE(device.keychain.loadCredentials()) << "the credentials are kept";
    }
}
