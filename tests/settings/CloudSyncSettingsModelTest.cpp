// The cloud sync tab's state and actions over a recording port: the order in which they
// call the engine and the credential store, and the texts they show.
#include "SettingsWorld.h"

#include "foundation/AppSettings.h"
#include "foundation/FileSizeText.h"
#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/NoticeLabel.h"
#include "settings/PairingSheet.h"
#include "settings/SettingsCardBackground.h"
#include "settings/StatusDot.h"
#include "settings/SwitchToggle.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <QStringList>

namespace {

const QString kKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

QString pairing(const QString &endpoint = QStringLiteral("wss://relay.example.net/v1/sync"))
{
    return CloudSyncCredentials{endpoint, QStringLiteral("user"), QStringLiteral("token"),
                                QByteArray::fromBase64(kKey.toLatin1(), QByteArray::Base64UrlEncoding)}
        .pairingString();
}

// Every call the model makes, in order, with an engine whose answers the test sets.
struct RecordingPort
{
    explicit RecordingPort(AppSettings &settings) : settings(settings) {}

    CloudSyncSettingsModel::Port port()
    {
        CloudSyncSettingsModel::Port p;
        p.settings = &settings;
        p.state = [this] { return state; };
        p.lastSyncDate = [this] { return lastSync; };
        p.lastError = [this] { return lastError; };
        p.enable = [this](const QString &endpoint, QString *error) -> std::optional<CloudSyncCredentials> {
            calls << "enable " + endpoint;
            if (!enableFailure.isEmpty()) {
                *error = enableFailure;
                return std::nullopt;
            }
            return CloudSyncCredentials::generate(endpoint);
        };
        p.disable = [this] { calls << "disable"; };
        p.start = [this] { calls << "start"; };
        p.stop = [this] { calls << "stop"; };
        p.announceEnabledFlag = [this] {
            calls << "announce enabled=" + QString::number(this->settings.boolean("sync.cloud.enabled", false));
        };
        p.resetStateForJoin = [this] { calls << "reset state"; };
        p.loadCredentials = [this] { return stored; };
        p.storeCredentials = [this](const CloudSyncCredentials &c, QString *error) {
            calls << "store";
            if (!storeFailure.isEmpty()) {
                *error = storeFailure;
                return false;
            }
            stored = c;
            return true;
        };
        p.deleteCredentials = [this] {
            calls << "delete";
            stored.reset();
        };
        p.usage = [this] { return usage; };
        p.pendingUploads = [this] { return pending; };
        return p;
    }

    AppSettings &settings;
    QStringList calls;
    CloudSyncEngine::State state = CloudSyncEngine::State::Stopped;
    std::optional<QDateTime> lastSync;
    QString lastError;
    QString enableFailure;
    QString storeFailure;
    std::optional<CloudSyncCredentials> stored;
    CloudSyncSettingsModel::Usage usage;
    int pending = 0;
};

struct ModelWorld : SettingsWorld
{
    ModelWorld() : recording(settings) {}
    std::unique_ptr<CloudSyncSettingsModel> make()
    {
        return std::make_unique<CloudSyncSettingsModel>(recording.port());
    }
    RecordingPort recording;
};

struct EnableCase
{
    const char *name;
    QString endpoint;
    QString enableFailure;
    QString error;      // empty: enabled
    bool enableCalled;
};

} // namespace

TEST(CloudSyncSettingsModel, EnableTable)
{
    const QString badUrl = QStringLiteral("wss:// で始まるURLを入力してください");
    const EnableCase cases[] = {
        {"capital scheme", "WSS://relay.example.net/v1/sync", {}, badUrl, false},
        {"mixed-case scheme", "Wss://relay.example.net/v1/sync", {}, badUrl, false},
        {"not a url", "not a url", {}, badUrl, false},
        {"empty", "", {}, badUrl, false},
        {"https", "https://relay.example.net/v1/sync", {}, badUrl, false},
        {"wss without host", "wss:///v1/sync", {}, badUrl, false},
        {"plain ws over the network", "ws://relay.example.net/v1/sync", {}, badUrl, false},
        {"plain ws to a private address", "ws://10.0.0.2:8787/v1/sync", {}, badUrl, false},
        {"good", "wss://relay.example.net/v1/sync", {}, {}, true},
        {"ws to this machine", "ws://127.0.0.1:8787/v1/sync", {}, {}, true},
        {"ws to localhost", "ws://localhost:8787/v1/sync", {}, {}, true},
        {"engine fails", "wss://relay.example.net/v1/sync", "ノートを保存できません", "有効化に失敗しました: ノートを保存できません", true},
    };
    for (const EnableCase &c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.recording.enableFailure = c.enableFailure;
        auto model = world.make();
        model->setEndpoint(c.endpoint);
        model->enableSync();
        EXPECT_EQ(model->enableError(), c.error);
        EXPECT_EQ(world.recording.calls.contains("enable " + c.endpoint), c.enableCalled);
        EXPECT_EQ(model->isPaired(), c.error.isEmpty());
        EXPECT_EQ(world.settings.string("sync.cloud.endpoint"), c.endpoint) << "the field keeps what was typed";
    }
}

TEST(CloudSyncSettingsModel, ASuccessfulEnableClearsAnEarlierError)
{
    ModelWorld world;
    auto model = world.make();
    EXPECT_EQ(model->endpoint(), QString()) << "no relay is built in";
    model->enableSync();
    EXPECT_FALSE(model->enableError().isEmpty());
    model->setEndpoint("wss://relay.example.net/v1/sync");
    model->enableSync();
    EXPECT_EQ(model->enableError(), QString());
    ASSERT_TRUE(model->isPaired());
    EXPECT_TRUE(model->pairingString().startsWith("narvelo-sync://v1?"));
}

TEST(CloudSyncSettingsModel, JoinTable)
{
    const QString unreadable = QStringLiteral("ペアリング文字列を解釈できません(narvelo-sync://v1?… 形式)");
    struct JoinCase
    {
        const char *name;
        QString text;
        QString storeFailure;
        QString error;
        QStringList calls;
    };
    const QStringList joined = {"store", "reset state", "announce enabled=1", "start"};
    const JoinCase cases[] = {
        {"exact", pairing(), {}, {}, joined},
        {"blanks and line breaks around", " \n" + pairing() + "\n ", {}, {}, joined},
        {"ws to this machine", pairing("ws://127.0.0.1:9/v1/sync"), {}, {}, joined},
        {"garbage", "hello", {}, unreadable, {}},
        {"empty", "", {}, unreadable, {}},
        {"ws over the network", pairing("ws://relay.example.net/v1/sync"), {}, unreadable, {}},
        {"store fails", pairing(), "ディスクがいっぱいです", "認証情報の保存に失敗しました: ディスクがいっぱいです", {"store"}},
    };
    for (const JoinCase &c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.recording.storeFailure = c.storeFailure;
        world.settings.setValue("sync.cloud.endpoint", "wss://typed.example.net/v1/sync");
        auto model = world.make();
        model->setJoinString(c.text);
        model->joinSync();
        EXPECT_EQ(model->joinError(), c.error);
        EXPECT_EQ(world.recording.calls, c.calls);
        if (c.error.isEmpty()) {
            const auto parsed = CloudSyncCredentials::fromPairingString(c.text.trimmed());
            ASSERT_TRUE(parsed);
            EXPECT_TRUE(model->isPaired());
            EXPECT_EQ(model->credentials(), parsed);
            EXPECT_EQ(world.settings.string("sync.cloud.endpoint"), parsed->endpoint);
            EXPECT_EQ(model->joinString(), QString());
            EXPECT_TRUE(world.settings.boolean("sync.cloud.enabled", false));
        } else {
            // Nothing else changes.
            EXPECT_FALSE(model->isPaired());
            EXPECT_EQ(model->joinString(), c.text);
            EXPECT_EQ(world.settings.string("sync.cloud.endpoint"), "wss://typed.example.net/v1/sync");
            EXPECT_FALSE(world.settings.contains("sync.cloud.enabled"));
        }
    }
}

TEST(CloudSyncSettingsModel, SwitchAndDiscardCallInOrderAndErrorsOutliveTheDiscard)
{
    ModelWorld world;
    world.recording.stored = CloudSyncCredentials::fromPairingString(pairing());
    auto model = world.make();
    ASSERT_TRUE(model->isPaired());
    model->setSwitch(false);
    model->setSwitch(true);
    EXPECT_EQ(world.recording.calls,
              QStringList({"announce enabled=0", "stop", "announce enabled=1", "start"}));
    EXPECT_TRUE(model->isPaired()) << "the switch keeps the credentials";

    world.recording.calls.clear();
    model->discardCredentials();
    EXPECT_EQ(world.recording.calls, QStringList({"disable", "delete"}));
    EXPECT_FALSE(model->isPaired());
    EXPECT_FALSE(world.recording.stored);
}

TEST(CloudSyncSettingsModel, StatusTexts)
{
    using S = CloudSyncEngine::State;
    EXPECT_EQ(CloudSyncSettingsModel::stateText(S::Stopped), "停止中");
    EXPECT_EQ(CloudSyncSettingsModel::stateText(S::Connecting), "接続中");
    EXPECT_EQ(CloudSyncSettingsModel::stateText(S::Syncing), "同期中");
    EXPECT_EQ(CloudSyncSettingsModel::stateText(S::Error), "エラー");

    ModelWorld world;
    auto model = world.make();
    EXPECT_EQ(model->lastSyncText(), QString());
    world.recording.lastSync = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::LocalTime);
    EXPECT_EQ(model->lastSyncText(), "最終同期: 2025/03/07 14:05:09");
}

TEST(CloudSyncSettingsModel, UsageTexts)
{
    struct UsageCase
    {
        qint64 count, bytes;
        int pending;
        QString cache, quota, pendingText;
    };
    const UsageCase cases[] = {
        {0, 0, 0, "この端末のキャッシュ: 0 件 / " + FileSizeText::format(0), "無料枠(10GB)に対して 0.00%", {}},
        {12, 3'400'000, 1, "この端末のキャッシュ: 12 件 / 3.4 MB", "無料枠(10GB)に対して 0.03%", "送信待ち: 1 件"},
        {7, 5'368'709'120, 3, "この端末のキャッシュ: 7 件 / 5.4 GB", "無料枠(10GB)に対して 50.00%", "送信待ち: 3 件"},
    };
    for (const UsageCase &c : cases) {
        ModelWorld world;
        world.recording.usage = {c.count, c.bytes};
        world.recording.pending = c.pending;
        auto model = world.make();
        EXPECT_EQ(model->cacheText(), "この端末のキャッシュ: 0 件 / " + FileSizeText::format(0))
            << "nothing is computed before the tab asks";
        model->refreshUsage();
        EXPECT_EQ(model->cacheText(), c.cache);
        EXPECT_EQ(model->quotaText(), c.quota);
        EXPECT_EQ(model->pendingText(), c.pendingText);
    }
}

TEST(CloudSyncSettingsTab, ShowsTheGroupOfItsPairingAndFollowsTheActions)
{
    ModelWorld world;
    auto model = world.make();
    int asked = 0;
    std::function<void()> confirm;
    CloudSyncSettingsTab tab(*model, [&](QWidget *, std::function<void()> confirmed) {
        ++asked;
        confirm = std::move(confirmed);
    });
    tab.resize(440, 380);
    tab.show();
    auto *unpaired = tab.findChild<QWidget *>("cloudSync.unpaired");
    auto *paired = tab.findChild<QWidget *>("cloudSync.paired");
    ASSERT_TRUE(unpaired && paired);
    EXPECT_TRUE(unpaired->isVisible());
    EXPECT_FALSE(paired->isVisible());
    EXPECT_EQ(unpaired->findChildren<SettingsCardBackground *>().size(), 2);

    // A bad endpoint shows its error under the enable card; garbage under the join card.
    auto *endpoint = tab.findChild<QLineEdit *>("cloudSync.endpoint");
    QTest::keyClicks(endpoint, "WSS://relay.example.net/v1/sync");
    EXPECT_EQ(world.settings.string("sync.cloud.endpoint"), "WSS://relay.example.net/v1/sync") << "stored as typed";
    tab.findChild<QAbstractButton *>("cloudSync.enable")->click();
    EXPECT_EQ(tab.findChild<NoticeLabel *>("cloudSync.enableError")->message(), "wss:// で始まるURLを入力してください");
    auto *join = tab.findChild<QLineEdit *>("cloudSync.joinString");
    QTest::keyClicks(join, "garbage");
    tab.findChild<QAbstractButton *>("cloudSync.join")->click();
    EXPECT_FALSE(tab.findChild<NoticeLabel *>("cloudSync.joinError")->message().isEmpty());

    join->clear();
    QTest::keyClicks(join, pairing());
    tab.findChild<QAbstractButton *>("cloudSync.join")->click();
    EXPECT_FALSE(unpaired->isVisible());
    EXPECT_TRUE(paired->isVisible());
    EXPECT_EQ(endpoint->text(), "wss://relay.example.net/v1/sync") << "the field follows the joined endpoint";
    auto *toggle = tab.findChild<SwitchToggle *>("cloudSync.enabled");
    EXPECT_TRUE(toggle->isChecked());

    // The status row and the usage follow the engine; the pending line only when something waits.
    world.recording.state = CloudSyncEngine::State::Error;
    world.recording.lastError = "トークンが拒否されました";
    world.recording.usage = {12, 3'400'000};
    world.recording.pending = 0;
    model->refreshUsage();
    EXPECT_EQ(tab.findChild<QLabel *>("cloudSync.state")->text(), "エラー");
    EXPECT_EQ(tab.findChild<StatusDot *>("cloudSync.dot")->role(), SemanticColor::red);
    EXPECT_EQ(tab.findChild<NoticeLabel *>("cloudSync.lastError")->message(), "トークンが拒否されました");
    EXPECT_EQ(tab.findChild<QLabel *>("cloudSync.cache")->text(), "この端末のキャッシュ: 12 件 / 3.4 MB");
    EXPECT_FALSE(tab.findChild<QLabel *>("cloudSync.pending")->isVisible());
    for (auto state : {CloudSyncEngine::State::Stopped, CloudSyncEngine::State::Connecting}) {
        world.recording.state = state;
        emit model->changed();
        EXPECT_EQ(tab.findChild<StatusDot *>("cloudSync.dot")->role(), SemanticColor::secondaryLabel);
    }
    world.recording.state = CloudSyncEngine::State::Syncing;
    emit model->changed();
    EXPECT_EQ(tab.findChild<StatusDot *>("cloudSync.dot")->role(), SemanticColor::green);

    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(paired->isVisible()) << "switching off keeps the paired cards";

    // Discard asks first; cancelling changes nothing.
    tab.findChild<QAbstractButton *>("cloudSync.discard")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(paired->isVisible());
    confirm();
    EXPECT_TRUE(unpaired->isVisible());
    EXPECT_EQ(tab.findChild<NoticeLabel *>("cloudSync.enableError")->message(), "wss:// で始まるURLを入力してください")
        << "an error stays until its action succeeds";
}

TEST(CloudSyncSettingsTab, ThePairingSheetOpensWithoutAnEventLoopAndAgainAfterClosing)
{
    ModelWorld world;
    world.recording.stored = CloudSyncCredentials::fromPairingString(pairing());
    auto model = world.make();
    QStringList copied;
    CloudSyncSettingsTab tab(*model, {}, [&](const QString &s) { copied << s; });
    tab.show();
    for (int round = 0; round < 2; ++round) {
        tab.findChild<QAbstractButton *>("cloudSync.showQR")->click(); // returns at once
        PairingSheet *sheet = tab.pairingSheet();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_FALSE(sheet->codePixmap().isNull());
        sheet->findChild<QAbstractButton *>("pairing.copy")->click();
        sheet->findChild<QAbstractButton *>("pairing.close")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(tab.pairingSheet(), nullptr);
    }
    EXPECT_EQ(copied, QStringList({model->pairingString(), model->pairingString()}));
}

TEST(CloudSyncSettingsTab, TheDefaultConfirmationIsAWindowModalBoxThatAnswersByButton)
{
    ModelWorld world;
    world.recording.stored = CloudSyncCredentials::fromPairingString(pairing());
    auto model = world.make();
    CloudSyncSettingsTab tab(*model);
    tab.show();
    tab.findChild<QAbstractButton *>("cloudSync.discard")->click(); // returns: no event loop of its own
    auto *box = tab.findChild<QMessageBox *>("cloudSync.confirmDiscard");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), CloudSyncSettingsTab::kConfirmTitle);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QAbstractButton *cancel = nullptr;
    QAbstractButton *discard = nullptr;
    for (QAbstractButton *b : box->buttons())
        (b->text() == "破棄する" ? discard : cancel) = b;
    ASSERT_TRUE(cancel && discard);
    EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), cancel);
    cancel->click();
    EXPECT_TRUE(model->isPaired());

    tab.findChild<QAbstractButton *>("cloudSync.discard")->click();
    box = tab.findChild<QMessageBox *>("cloudSync.confirmDiscard");
    ASSERT_TRUE(box);
    for (QAbstractButton *b : box->buttons())
        if (b->text() == "破棄する")
            b->click();
    EXPECT_FALSE(model->isPaired());
    EXPECT_EQ(world.recording.calls, QStringList({"disable", "delete"}));
}
