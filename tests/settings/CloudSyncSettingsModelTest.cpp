// The cloud sync tab's state and actions over a recording port: the order in which they
// call the engine and the credential store, and the texts they show.
#include "SettingsWorld.h"

#include "attachments/AttachmentDownloader.h"
#include "foundation/AppSettings.h"
#include "foundation/FileSizeText.h"
#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/NoticeLabel.h"
#include "settings/PairingSheet.h"
#include "settings/SettingsCardBackground.h"
#include "settings/StatusDot.h"
#include "settings/SwitchToggle.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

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
        p.deleteCredentials = [this](QString *error, std::function<void(const QString &)> keychainKept) {
            calls << "delete";
            if (!discardFailure.isEmpty()) {
                *error = discardFailure;
                return false;
            }
            stored.reset();
            if (!keychainRefusal.isEmpty())
                keychainKept(keychainRefusal);
            return true;
        };
        p.carryAttachments = [this] {
            calls << "carry attachments" + QString(stored ? " (still paired)" : "");
        };
        p.errorStands = [this] { return errorStands; };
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
    QString discardFailure;  // the discard could not be recorded
    QString keychainRefusal; // the keychain kept its item
    bool errorStands = false;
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
    const QString badUrl =
        QStringLiteral("wss:// で始まるURLを入力してください(ws:// はこの端末の 127.0.0.1・localhost にだけ使えます)");
    const QString insecure = CloudSyncSettingsModel::kInsecureEndpoint;
    const QString noUser = QStringLiteral("エンドポイントにユーザー名やパスワードは入れられません");
    const QString noQuery = QStringLiteral("エンドポイントに ? や # 以降は入れられません(wss://ホスト名/v1/sync の形です)");
    const QString wrongPath = QStringLiteral("エンドポイントのパスは /v1/sync です(wss://ホスト名/v1/sync の形です)");
    const EnableCase cases[] = {
        {"capital scheme", "WSS://relay.example.net/v1/sync", {}, badUrl, false},
        {"mixed-case scheme", "Wss://relay.example.net/v1/sync", {}, badUrl, false},
        {"not a url", "not a url", {}, badUrl, false},
        {"empty", "", {}, badUrl, false},
        {"https", "https://relay.example.net/v1/sync", {}, badUrl, false},
        {"wss without host", "wss:///v1/sync", {}, badUrl, false},
        {"plain ws over the network", "ws://relay.example.net/v1/sync", {}, insecure, false},
        {"plain ws to a private address", "ws://10.0.0.2:8787/v1/sync", {}, insecure, false},
        {"with a password", "wss://me:secret@relay.example.net/v1/sync", {}, noUser, false},
        {"with an empty user part", "wss://@relay.example.net/v1/sync", {}, noUser, false},
        {"with a query", "wss://relay.example.net/v1/sync?x=1", {}, noQuery, false},
        {"with a fragment", "wss://relay.example.net/v1/sync#top", {}, noQuery, false},
        {"no path", "wss://relay.example.net", {}, wrongPath, false},
        {"another path", "wss://relay.example.net/sync", {}, wrongPath, false},
        {"a trailing slash", "wss://relay.example.net/v1/sync/", {}, wrongPath, false},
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

// What a user types or pastes with the input method left on, or with blanks around it, is
// the endpoint it reads as.
TEST(CloudSyncSettingsModel, FullWidthAndBlanksAroundAnEndpointAreFolded)
{
    const struct
    {
        const char *name;
        QString typed;
        QString used;
    } cases[] = {
        {"full-width", QStringLiteral("ｗｓｓ：／／ｒｅｌａｙ．ｅｘａｍｐｌｅ．ｎｅｔ／ｖ１／ｓｙｎｃ"), "wss://relay.example.net/v1/sync"},
        {"mixed", QStringLiteral("wss：／／relay.example.net：８７８７/v1/sync"), "wss://relay.example.net:8787/v1/sync"},
        {"pasted with blanks", QStringLiteral(" \twss://relay.example.net/v1/sync\n"), "wss://relay.example.net/v1/sync"},
        {"ideographic space", QStringLiteral("\u3000wss://relay.example.net/v1/sync\u3000"), "wss://relay.example.net/v1/sync"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        auto model = world.make();
        model->setEndpoint(c.typed);
        model->enableSync();
        EXPECT_EQ(model->enableError(), QString());
        EXPECT_EQ(world.recording.calls, QStringList({"enable " + c.used}));
        EXPECT_EQ(model->endpoint(), c.used) << "the field shows what was used";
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
        // (Written out: no device forms a pairing string that would be refused.)
        {"ws over the network", "narvelo-sync://v1?ep=ws://relay.example.net/v1/sync&u=user&t=token&k=" + kKey, {},
         "ペアリング文字列のエンドポイントが使えません: " + CloudSyncSettingsModel::kInsecureEndpoint, {}},
        {"endpoint with a query", pairing("wss://relay.example.net/v1/sync?x=1"), {},
         "ペアリング文字列のエンドポイントが使えません: エンドポイントに ? や # 以降は入れられません(wss://ホスト名/v1/sync の形です)", {}},
        {"typed full-width", pairing().replace("narvelo-sync://", QStringLiteral("ｎａｒｖｅｌｏ－ｓｙｎｃ：／／")), {}, {}, joined},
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
            const auto parsed = CloudSyncCredentials::fromPairingString(CloudSyncSettingsModel::asciiFieldText(c.text));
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
    auto model = world.make();
    // An enable that failed, then a join that worked: the enable card's error stays.
    model->setEndpoint("wss://relay.example.net/v1/sync?x=1");
    model->enableSync();
    const QString enableError = model->enableError();
    ASSERT_FALSE(enableError.isEmpty());
    model->setJoinString("garbage");
    model->joinSync();
    ASSERT_FALSE(model->joinError().isEmpty());
    model->setJoinString(pairing());
    model->joinSync();
    ASSERT_TRUE(model->isPaired());
    EXPECT_EQ(model->joinError(), QString()) << "the join succeeded";
    world.recording.calls.clear();

    model->setSwitch(false);
    model->setSwitch(true);
    EXPECT_EQ(world.recording.calls,
              QStringList({"announce enabled=0", "stop", "announce enabled=1", "start"}));
    EXPECT_TRUE(model->isPaired()) << "the switch keeps the credentials";

    world.recording.calls.clear();
    model->discardCredentials();
    EXPECT_EQ(world.recording.calls, QStringList({"carry attachments (still paired)", "disable", "delete"}))
        << "the attachments are queued for the next space while the key that vouches for them is here";
    EXPECT_FALSE(model->isPaired());
    EXPECT_FALSE(world.recording.stored);
    EXPECT_EQ(model->enableError(), enableError) << "shown again with the unpaired cards";
    EXPECT_EQ(model->joinError(), QString());
    EXPECT_EQ(model->discardError(), QString());
}

// A discard that could not be recorded keeps the pairing and says so; one whose keychain
// item stayed behind holds, and says that the item is still there.
TEST(CloudSyncSettingsModel, AFailedDiscardIsToldAndAKeptKeychainItemToo)
{
    ModelWorld world;
    world.recording.stored = CloudSyncCredentials::fromPairingString(pairing());
    auto model = world.make();
    world.recording.discardFailure = "フォルダに書き込めません(詳細: cannot create temporary file: Permission denied)";
    model->discardCredentials();
    EXPECT_TRUE(model->isPaired());
    EXPECT_EQ(model->discardError(),
              "認証情報を破棄できませんでした: フォルダに書き込めません(詳細: cannot create temporary file: Permission denied)");

    world.recording.discardFailure.clear();
    world.recording.keychainRefusal = "Cannot unlock the collection";
    model->discardCredentials();
    EXPECT_FALSE(model->isPaired());
    EXPECT_TRUE(model->discardError().startsWith("キーチェーンから認証情報を削除できませんでした。破棄は有効です"));
    EXPECT_TRUE(model->discardError().contains("Cannot unlock the collection"));

    model->setJoinString(pairing());
    model->joinSync();
    EXPECT_EQ(model->discardError(), QString()) << "a new pairing replaces the item";
}

// The dot and the state text never say 同期中 while an error stands, nor 接続中 after an
// attempt failed with its reason on screen.
TEST(CloudSyncSettingsModel, TheShownStateIsAnErrorWhileAnErrorStands)
{
    using S = CloudSyncEngine::State;
    const struct
    {
        S engine;
        bool stands;
        QString error;
        S shown;
    } cases[] = {
        {S::Syncing, false, {}, S::Syncing},
        {S::Syncing, true, "暗号鍵が一致しません", S::Error},
        {S::Syncing, false, "rate_limited", S::Syncing},
        {S::Connecting, false, {}, S::Connecting},
        {S::Connecting, false, "接続できません: サーバが動いていないか、ポートが違います", S::Error},
        {S::Stopped, true, "同期の状態を保存できません。", S::Stopped},
        {S::Error, false, "認証トークンが一致しません(再ペアリングしてください)", S::Error},
    };
    for (const auto &c : cases) {
        ModelWorld world;
        world.recording.state = c.engine;
        world.recording.errorStands = c.stands;
        world.recording.lastError = c.error;
        EXPECT_EQ(world.make()->state(), c.shown) << int(c.engine) << " " << c.error.toStdString();
    }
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
    EXPECT_TRUE(tab.findChild<NoticeLabel *>("cloudSync.enableError")->message().startsWith("wss:// で始まるURLを入力してください"));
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
    world.recording.state = CloudSyncEngine::State::Connecting;
    emit model->changed();
    EXPECT_EQ(tab.findChild<StatusDot *>("cloudSync.dot")->role(), SemanticColor::red) << "an attempt failed";
    world.recording.lastError.clear();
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
    EXPECT_TRUE(tab.findChild<NoticeLabel *>("cloudSync.enableError")->message().startsWith("wss:// で始まるURLを入力してください"))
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
    EXPECT_EQ(world.recording.calls, QStringList({"carry attachments (still paired)", "disable", "delete"}))
        << "the attachments are queued for the next space while the key that vouches for them is here";
}

// The ASCII-only fields ask the input method for Latin letters, and what it sends anyway
// (a full-width composition, committed or cancelled) reaches the model folded.
TEST(CloudSyncSettingsTab, TheAsciiFieldsTakeWhatTheInputMethodCommits)
{
    ModelWorld world;
    auto model = world.make();
    CloudSyncSettingsTab tab(*model);
    tab.resize(440, 420);
    tab.show();
    auto *endpoint = tab.findChild<QLineEdit *>("cloudSync.endpoint");
    auto *join = tab.findChild<QLineEdit *>("cloudSync.joinString");
    for (QLineEdit *field : {endpoint, join})
        EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhLatinOnly)) << field->objectName().toStdString();

    auto send = [](QLineEdit *field, const QString &preedit, const QString &commit) {
        field->setFocus();
        QInputMethodEvent composing(preedit, {});
        QCoreApplication::sendEvent(field, &composing);
        QInputMethodEvent done;
        done.setCommitString(commit);
        QCoreApplication::sendEvent(field, &done);
    };
    // A composition cancelled leaves nothing; the committed full-width text is folded.
    send(endpoint, QStringLiteral("ｗ"), QString());
    EXPECT_EQ(endpoint->text(), QString());
    send(endpoint, QStringLiteral("ｗｓｓ：／／"), QStringLiteral("ｗｓｓ：／／ｒｅｌａｙ．ｅｘａｍｐｌｅ．ｎｅｔ／ｖ１／ｓｙｎｃ"));
    tab.findChild<QAbstractButton *>("cloudSync.enable")->click();
    EXPECT_EQ(model->enableError(), QString());
    EXPECT_EQ(world.recording.calls, QStringList({"enable wss://relay.example.net/v1/sync"}));
    EXPECT_TRUE(model->isPaired());

    ModelWorld other;
    auto joining = other.make();
    CloudSyncSettingsTab joinTab(*joining);
    joinTab.show();
    QLineEdit *joinField = joinTab.findChild<QLineEdit *>("cloudSync.joinString");
    QString typed = pairing();
    typed.replace(QStringLiteral("narvelo-sync://v1?"), QStringLiteral("ｎａｒｖｅｌｏ－ｓｙｎｃ：／／ｖ１？"));
    send(joinField, QStringLiteral("ｎ"), typed);
    joinTab.findChild<QAbstractButton *>("cloudSync.join")->click();
    EXPECT_EQ(joining->joinError(), QString());
    EXPECT_TRUE(joining->isPaired());
}

// After 参加 the focus stays in the tab (on the switch of the paired cards) instead of
// falling to the window's next control.
TEST(CloudSyncSettingsTab, TheFocusStaysInTheTabWhenItsGroupChanges)
{
    ModelWorld world;
    auto model = world.make();
    QWidget window;
    auto *before = new QLineEdit(&window); // the window's other controls
    auto *tab = new CloudSyncSettingsTab(*model, [](QWidget *, std::function<void()> confirmed) { confirmed(); },
                                         {}, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(tab);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *join = tab->findChild<QLineEdit *>("cloudSync.joinString");
    join->setFocus();
    QTest::keyClicks(join, pairing());
    auto *joinButton = tab->findChild<QPushButton *>("cloudSync.join");
    joinButton->setFocus();
    QTest::keyClick(joinButton, Qt::Key_Space);
    ASSERT_TRUE(model->isPaired());
    EXPECT_EQ(QApplication::focusWidget(), tab->findChild<SwitchToggle *>("cloudSync.enabled"));

    auto *discard = tab->findChild<QPushButton *>("cloudSync.discard");
    discard->setFocus();
    QTest::keyClick(discard, Qt::Key_Space);
    ASSERT_FALSE(model->isPaired());
    EXPECT_EQ(QApplication::focusWidget(), tab->findChild<QLineEdit *>("cloudSync.endpoint"));
}

// A picture that arrives while the tab is open counts in its cache figures at once.
TEST(CloudSyncSettingsModel, TheUsageFollowsDownloadsThatArrive)
{
    ModelWorld world;
    auto model = world.make();
    AttachmentDownloader downloader;
    model->follow(nullptr, nullptr, nullptr, &downloader);
    model->refreshUsage();
    EXPECT_EQ(model->cacheText(), "この端末のキャッシュ: 0 件 / " + FileSizeText::format(0));
    world.recording.usage = {1, 2'000'000};
    emit downloader.attachmentsDownloaded({QStringLiteral("0123456789abcdef0123456789abcdef")});
    EXPECT_EQ(model->cacheText(), "この端末のキャッシュ: 1 件 / " + FileSizeText::format(2'000'000));
}
