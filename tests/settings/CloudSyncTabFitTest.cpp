// The cloud sync tab inside the real settings window: whatever error it shows,
// with the desktop's font as it may be set, everything stays in sight without scrolling.
#include "SettingsWorld.h"

#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/NoticeLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace {

const QString kKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// One state of the tab: what the engine and the credential store answer, and what the
// user did before looking.
struct Trouble
{
    const char *name = "";
    bool paired = false;
    CloudSyncEngine::State state = CloudSyncEngine::State::Syncing;
    QString lastError;
    bool stands = false;
    QString enableFailure;   // typed endpoint then 同期を有効化 answered this
    QString badEndpoint;     // typed endpoint refused before enabling
    QString joinString;      // pasted then 参加
    QString storeFailure;    // the join's store answered this
    QString discardFailure;  // 認証情報を破棄 could not be recorded
    QString keychainRefusal; // the discard held but the keychain kept its item
    int pending = 0;         // uploads waiting

    bool showsAnError() const
    {
        return !lastError.isEmpty() || !enableFailure.isEmpty() || !badEndpoint.isEmpty() || !joinString.isEmpty()
               || !discardFailure.isEmpty() || !keychainRefusal.isEmpty();
    }
};

const QString kTechnical = QStringLiteral("cannot create temporary file: Permission denied");

Trouble named(const char *name)
{
    Trouble t;
    t.name = name;
    return t;
}

QList<Trouble> troubles()
{
    using S = CloudSyncEngine::State;
    QList<Trouble> list;
    // Nothing wrong: the window keeps its usual height.
    list << named("unpaired");
    Trouble t = named("paired");
    t.paired = true;
    list << t;
    t = named("enable-failed");
    t.enableFailure = QStringLiteral("フォルダに書き込めません(詳細: ") + kTechnical + u')';
    list << t;
    t = named("endpoint-refused");
    t.badEndpoint = QStringLiteral("http://relay.example.net/v1/sync");
    list << t;
    t = named("join-unreadable");
    t.joinString = QStringLiteral("garbage");
    list << t;
    t = named("join-store-failed");
    t.joinString = QStringLiteral("pairing");
    t.storeFailure = QStringLiteral("フォルダに書き込めません(詳細: ") + kTechnical + u')';
    list << t;
    t = named("discard-keychain-kept");
    t.paired = true;
    t.keychainRefusal = QStringLiteral("Cannot unlock the collection: the prompt was dismissed by the user");
    list << t;
    t = named("every-unpaired-error-at-once");
    t.paired = true;
    t.keychainRefusal = QStringLiteral("Cannot unlock the collection: the prompt was dismissed by the user");
    t.enableFailure = QStringLiteral("ディスクがいっぱいです(詳細: No space left on device)");
    t.joinString = QStringLiteral("garbage");
    list << t;
    t = named("dead-relay");
    t.paired = true;
    t.state = S::Connecting;
    t.lastError = QStringLiteral("接続できません: 安全な接続(TLS)を確立できません。証明書か wss:// の指定を確認してください"
                                 "(The host name did not match any of the valid hosts for this certificate; "
                                 "The certificate is self-signed, and untrusted)");
    list << t;
    t = named("wrong-key");
    t.paired = true;
    t.lastError = QStringLiteral("暗号鍵が一致しません");
    t.stands = true;
    list << t;
    t = named("unwritable-state");
    t.paired = true;
    t.lastError = QStringLiteral("同期の状態を保存できません。変更は送信されずに待っています: フォルダに書き込めません(詳細: ")
                  + kTechnical + u')';
    t.stands = true;
    list << t;
    t = named("failed-discard-and-dead-relay");
    t.paired = true;
    t.state = S::Connecting;
    t.lastError = QStringLiteral("接続できません: サーバが動いていないか、ポートが違います(Connection refused)");
    t.discardFailure = QStringLiteral("フォルダに書き込めません(詳細: ") + kTechnical + u')';
    t.pending = 3;
    list << t;
    return list;
}

QString pairing()
{
    return CloudSyncCredentials{QStringLiteral("wss://relay.example.net/v1/sync"), QStringLiteral("user"),
                                QStringLiteral("token"),
                                QByteArray::fromBase64(kKey.toLatin1(), QByteArray::Base64UrlEncoding)}
        .pairingString();
}

CloudSyncSettingsModel::Port portFor(const Trouble &t, AppSettings &settings,
                                     std::optional<CloudSyncCredentials> &stored)
{
    CloudSyncSettingsModel::Port p;
    p.settings = &settings;
    p.state = [t] { return t.state; };
    p.lastSyncDate = [] { return std::optional<QDateTime>(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9))); };
    p.lastError = [t] { return t.lastError; };
    p.errorStands = [t] { return t.stands; };
    p.enable = [t](const QString &endpoint, QString *error) -> std::optional<CloudSyncCredentials> {
        if (!t.enableFailure.isEmpty()) {
            *error = t.enableFailure;
            return std::nullopt;
        }
        return CloudSyncCredentials::generate(endpoint);
    };
    p.disable = p.start = p.stop = p.announceEnabledFlag = p.resetStateForJoin = [] {};
    p.loadCredentials = [&stored] { return stored; };
    p.storeCredentials = [t, &stored](const CloudSyncCredentials &c, QString *error) {
        if (!t.storeFailure.isEmpty()) {
            *error = t.storeFailure;
            return false;
        }
        stored = c;
        return true;
    };
    p.deleteCredentials = [t, &stored](QString *error, std::function<void(const QString &)> keychainKept) {
        if (!t.discardFailure.isEmpty()) {
            *error = t.discardFailure;
            return false;
        }
        stored.reset();
        if (!t.keychainRefusal.isEmpty())
            keychainKept(t.keychainRefusal);
        return true;
    };
    p.usage = [] { return CloudSyncSettingsModel::Usage{12, 3'400'000}; };
    p.pendingUploads = [t] { return t.pending; };
    return p;
}

// The desktop fonts the tab is checked under: the default, a large Latin one and a
// Japanese desktop's CJK font at a large size.
struct DesktopFont
{
    const char *name;
    QString family; // empty: the default family
    int points = 0; // 0: the default size
};

void click(QWidget &tab, const char *name)
{
    auto *button = tab.findChild<QAbstractButton *>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    button->click();
}

} // namespace

TEST(CloudSyncTabFit, EveryErrorStaysInSightWithoutScrolling)
{
    const QFont original = QApplication::font();
    const QList<DesktopFont> fonts = {
        {"default", {}, 0},
        {"large", {}, 13},
        {"japanese", QStringLiteral("Noto Sans CJK JP"), 12},
    };
    for (const DesktopFont &desktop : fonts) {
        QFont font = original;
        if (!desktop.family.isEmpty()) {
            if (!QFontDatabase::families().contains(desktop.family))
                continue; // not installed here
            font.setFamily(desktop.family);
        }
        if (desktop.points)
            font.setPointSize(desktop.points);
        QApplication::setFont(font);
        for (const Trouble &t : troubles()) {
            SCOPED_TRACE(std::string(desktop.name) + " / " + t.name);
            SettingsWorld world;
            std::optional<CloudSyncCredentials> stored;
            if (t.paired) {
                stored = CloudSyncCredentials::fromPairingString(pairing());
                world.settings.setValue(QStringLiteral("sync.cloud.enabled"), true);
            }
            CloudSyncSettingsModel model(portFor(t, world.settings, stored));
            SettingsWindow::Services services;
            services.settings = &world.settings;
            services.themes = &world.themes;
            services.makeCloudSyncTab = [&model](QWidget *parent) -> QWidget * {
                return new CloudSyncSettingsTab(model, [](QWidget *, std::function<void()> yes) { yes(); }, {}, parent);
            };
            SettingsWindow window(services);
            window.setCurrentTab(SettingsWindow::cloudSyncTab);
            window.present();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            auto *tab = window.findChild<CloudSyncSettingsTab *>();
            ASSERT_TRUE(tab);

            if (!t.keychainRefusal.isEmpty() || !t.discardFailure.isEmpty())
                click(*tab, "cloudSync.discard");
            if (!t.enableFailure.isEmpty() || !t.badEndpoint.isEmpty()) {
                auto *endpoint = tab->findChild<QLineEdit *>(QStringLiteral("cloudSync.endpoint"));
                endpoint->clear();
                QTest::keyClicks(endpoint, t.badEndpoint.isEmpty() ? QStringLiteral("wss://relay.example.net/v1/sync")
                                                                  : t.badEndpoint);
                click(*tab, "cloudSync.enable");
            }
            if (!t.joinString.isEmpty()) {
                auto *join = tab->findChild<QLineEdit *>(QStringLiteral("cloudSync.joinString"));
                QTest::keyClicks(join, t.joinString == QStringLiteral("pairing") ? pairing() : t.joinString);
                click(*tab, "cloudSync.join");
            }
            for (int turn = 0; turn < 10; ++turn) // the layout requests climb one level a turn
                QCoreApplication::processEvents();

            auto *scroll = tab->findChild<QScrollArea *>();
            ASSERT_TRUE(scroll);
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
                << "content " << scroll->widget()->sizeHint().height() << " px in a viewport of "
                << scroll->viewport()->height() << " px";
            const QRect sight = scroll->viewport()->rect();
            int notices = 0;
            for (NoticeLabel *notice : tab->findChildren<NoticeLabel *>()) {
                if (!notice->isVisible())
                    continue;
                ++notices;
                auto *text = notice->findChild<QLabel *>(QStringLiteral("notice.text"));
                const QRect shown(text->mapTo(scroll->viewport(), QPoint(0, 0)), text->size());
                EXPECT_TRUE(sight.contains(shown)) << notice->objectName().toStdString() << " at y " << shown.top()
                                                   << ".." << shown.bottom() << " in 0.." << sight.bottom();
                EXPECT_GE(text->height(), text->heightForWidth(text->width()))
                    << notice->objectName().toStdString() << " is cut";
            }
            EXPECT_EQ(notices > 0, t.showsAnError());
            if (!t.showsAnError() && desktop.points == 0) {
                EXPECT_EQ(window.height(), SettingsWindow::kHeight) << "grown with nothing to show";
            }
            EXPECT_EQ(window.width(), SettingsWindow::kWidth);
        }
    }
    QApplication::setFont(original);
}

// The window grows for an error and comes back to its usual height once the error goes.
TEST(CloudSyncTabFit, TheWindowTakesItsHeightBackWhenTheErrorGoes)
{
    SettingsWorld world;
    std::optional<CloudSyncCredentials> stored;
    bool diskFull = true;
    CloudSyncSettingsModel::Port port = portFor(named("disk-full-once"), world.settings, stored);
    port.enable = [&diskFull](const QString &endpoint, QString *error) -> std::optional<CloudSyncCredentials> {
        if (diskFull) {
            *error = QStringLiteral("ディスクがいっぱいです(詳細: No space left on device)");
            return std::nullopt;
        }
        return CloudSyncCredentials::generate(endpoint);
    };
    CloudSyncSettingsModel model(port);
    SettingsWindow::Services services;
    services.settings = &world.settings;
    services.themes = &world.themes;
    services.makeCloudSyncTab = [&model](QWidget *parent) -> QWidget * {
        return new CloudSyncSettingsTab(model, {}, {}, parent);
    };
    SettingsWindow window(services);
    window.setCurrentTab(SettingsWindow::cloudSyncTab);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *tab = window.findChild<CloudSyncSettingsTab *>();
    auto *endpoint = tab->findChild<QLineEdit *>(QStringLiteral("cloudSync.endpoint"));
    QTest::keyClicks(endpoint, QStringLiteral("wss://relay.example.net/v1/sync"));
    click(*tab, "cloudSync.enable");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() > SettingsWindow::kHeight; }, 2000));

    // The same error stands while another tab shows: that tab has no need of the height.
    window.setCurrentTab(SettingsWindow::themeTab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.height() == SettingsWindow::kHeight; }, 2000));
    window.setCurrentTab(SettingsWindow::cloudSyncTab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.height() > SettingsWindow::kHeight; }, 2000));

    // Enabled at the next try: the paired cards fit the usual height.
    diskFull = false;
    click(*tab, "cloudSync.enable");
    ASSERT_TRUE(model.isPaired());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.height() == SettingsWindow::kHeight; }, 2000));
}
