// Pictures of the main window over a fixture journal, for review by eye:
//
//   narvelo_screens OUTPUT_FOLDER
//
// Writes timeline.png (the whole note with the sidebar), timeline-dark.png (the dark
// theme), timeline-switched-dark.png / timeline-switched-light.png (the theme switched with
// the note open), filtered.png and filtered-dark.png (the 読書 tag chosen in the sidebar),
// tasks.png (the open-task chip chosen), help.png and help-dark.png (the shortcut help
// open), seoul.png (a light accent: a black plus on the new-note button), wide.png (the
// wide mode at 1600 pixels), search.png and search-dark.png (the search panel with hits),
// empty.png (an empty note), composing-empty.png / composing-empty-dark.png and
// composing-journal.png / composing-journal-dark.png (a word being composed through an
// input method in an empty note and in the middle of a line of today's note), typed.png / typed-dark.png (a new note typed key by key:
// title, lists, mixed scripts, the caret in the title), slash.png / slash-dark.png (the
// slash menu open on a new line of today's note), settings-<tab>.png and
// settings-<tab>-dark.png for each tab of the settings window (theme, toolbar, backup,
// mirror), with settings-cloud-unpaired, settings-cloud-paired and settings-cloud-pairing
// (the pairing sheet) for the cloud sync tab and settings-cloud-<trouble> for each trouble it
// tells (a dead relay, a failed TLS handshake, a wrong key, an unwritable state, a failed
// discard, a kept keychain item, the unpaired cards' errors with the usual font and with a
// Japanese desktop's), session-<kind>.png /
// session-<kind>-dark.png for each inline card session (code, toggle, task, table,
// schedule: a row being edited, wish: the title being renamed), and
// sheet-<kind>.png / sheet-<kind>-dark.png for each card editor sheet (table, code,
// toggle, task, schedule; sheet-code-gone.png / -dark.png: its card gone), card-menu.png / card-menu-dark.png (a task card's context menu)
// and date-popover.png / date-popover-dark.png (its due-day popover), pasted-image.png /
// pasted-image-dark.png (a picture pasted below today's first paragraph), pasted-on-card-row.png /
// pasted-on-card-row-dark.png (a line pasted on the first tear-line's row),
// caret-after-scroll.png / caret-after-scroll-dark.png (the caret placed after a scroll),
// typed-on-divider.png / typed-on-divider-dark.png (text committed at a divider's end),
// tag-popover.png /
// tag-popover-dark.png (the tag popover of today's note), tearline-date.png /
// tearline-date-dark.png (the date popover of a note between two others: the days past its
// neighbours greyed). With NARVELO_SCREENS_ONLY set, only the pictures whose names contain
// that text are written. Floating panels and
// popups of the
// window are drawn over its picture where the window system shows them. Everything lives
// in a temporary folder; no user file is read or written. Run it
// under Xvfb (scripts/screens.sh) so the window system draws what a desktop would.

#include "ShellWorld.h"

#include "app/ChipButton.h"
#include "app/EditorColumn.h"
#include "app/JournalSidebar.h"
#include "app/JournalTimelineScreen.h"
#include "app/SymbolButton.h"
#include "app/NarveloApplication.h"
#include "app/SearchPanel.h"
#include "editor/EditorCoordinator.h"
#include "blocks/AttachmentImporter.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "blocks/CodeEditSheet.h"
#include "blocks/EditorSheets.h"
#include "blocks/FollowedCard.h"
#include "blocks/InlineSessions.h"
#include "blocks/ScheduleEditSheet.h"
#include "blocks/TableEditSheet.h"
#include "blocks/TaskEditSheet.h"
#include "blocks/ToggleEditSheet.h"
#include "cards/CardFormat.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"
#include "foundation/AppPaths.h"
#include "model/Note.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "output/DestinationChooser.h"
#include "output/OutputEnvironment.h"
#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/PairingSheet.h"
#include "settings/SettingsWindow.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeService.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFrame>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>

#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

namespace {

QString tearLine(const QDateTime &when, const QString &id, const QString &tags)
{
    QString line = QStringLiteral("<!-- tear-line:") + when.toUTC().toString(Qt::ISODate) + QStringLiteral(" id:") + id;
    if (!tags.isEmpty())
        line += QStringLiteral(" tags=") + tags;
    return line + QStringLiteral(" -->");
}

// Notes today, earlier this month, in two earlier months and in the previous year, with the
// tags 仕事, 読書 and travel, three open tasks and a card of most kinds.
QString fixtureJournal()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime today(now.date(), QTime(9, 30), Qt::UTC);
    const QDateTime thisMonth(QDate(now.date().year(), now.date().month(), 1), QTime(8, 0), Qt::UTC);
    return QStringList{
        tearLine(today, QStringLiteral("Today001"), QStringLiteral("仕事")),
        QStringLiteral("## 今日のこと"),
        QStringLiteral("朝は**雨**。駅まで歩いて `make` が *遅い* ことに気づいた。"),
        QStringLiteral("- [ ] 見積もりを送る"),
        QStringLiteral("- [ ] 請求書 <!-- task:due=%1 -->").arg(today.date().addDays(2).toString(Qt::ISODate)),
        QStringLiteral("- [x] 会議室の予約"),
        QStringLiteral("| 項目 | 値 |"),
        QStringLiteral("| --- | --- |"),
        QStringLiteral("| 体重 | 62.5 |"),
        QStringLiteral("| 睡眠 | 7 時間 |"),
        tearLine(thisMonth, QStringLiteral("Month001"), QStringLiteral("読書")),
        QStringLiteral("『吾輩は猫である』を読み終えた。"),
        QStringLiteral("> 吾輩は猫である。名前はまだ無い。"),
        QStringLiteral("<details open>"),
        QStringLiteral("<summary>感想</summary>"),
        QStringLiteral("- 語り口が軽い"),
        QStringLiteral("</details>"),
        tearLine(thisMonth.addMonths(-1), QStringLiteral("Earlier1"), QStringLiteral("travel")),
        QStringLiteral("<!-- schedule:%1 -->").arg(thisMonth.addMonths(-1).date().toString(Qt::ISODate)),
        QStringLiteral("09:00|京都駅"),
        QStringLiteral("13:00|清水寺 | 友人と"),
        QStringLiteral("<!-- /schedule -->"),
        QStringLiteral("- [ ] 写真を整理する"),
        tearLine(thisMonth.addMonths(-2), QStringLiteral("Earlier2"), QStringLiteral("仕事,読書")),
        QStringLiteral("```python"),
        QStringLiteral("print('こんにちは')"),
        QStringLiteral("```"),
        QStringLiteral("- [ ] 奈良に行く <!-- wish -->"),
        tearLine(thisMonth.addYears(-1), QStringLiteral("LastYear"), QString()),
        QStringLiteral("去年の最初のメモ。"),
    }.join(u'\n');
}

class Scene
{
public:
    Scene(const QString &root, const QString &content, const QString &theme, const QString &width) : m_world(root)
    {
        m_world.settings.setValue(QStringLiteral("appearance.theme"), theme);
        m_world.settings.setValue(QStringLiteral("editor.contentWidth"), width);
        m_world.settings.setValue(QStringLiteral("backup.enabled"), false);
        ThemeApplier::apply(m_world.themes.theme());
        m_world.store = std::make_unique<NoteStore>(m_world.storePath());
        m_world.store->loadOrCreate()->setContent(content);
        m_world.store->save();
        m_world.shell = std::make_unique<NarveloApplication>(m_world.services());
    }

    NarveloApplication &shell() { return *m_world.shell; }

    // The theme chosen while the window is open, as the settings or the sidebar switch do.
    void switchTheme(const QString &theme)
    {
        m_world.settings.setValue(QStringLiteral("appearance.theme"), theme);
        ThemeApplier::apply(NarveloTheme::current(m_world.settings));
    }

    bool save(const QSize &size, const QString &path, const std::function<void(NarveloApplication &)> &shown = {})
    {
        MainWindow &window = shell().mainWindow();
        window.resize(size);
        shell().launch();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        settle();
        if (shown) {
            shown(shell());
            settle();
        }
        return withFloatingPanels(window).save(path);
    }

    // The window's picture with the visible tool-tip and popup windows it owns drawn where
    // they are, and a window-modal sheet drawn where a desktop puts it: centred at the top.
    static QPixmap withFloatingPanels(QWidget &window)
    {
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = widget->windowType();
            if (type == Qt::Dialog && widget->isVisible() && widget->windowModality() == Qt::WindowModal
                && widget->parentWidget() && widget->parentWidget()->window() == &window) {
                const QPoint at((window.width() - widget->width()) / 2, 40);
                painter.fillRect(QRect(at, widget->size()).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 90));
                painter.drawPixmap(at, widget->grab());
                continue;
            }
            if (widget == &window || !widget->isVisible() || (type != Qt::ToolTip && type != Qt::Popup)
                || !widget->parentWidget() || widget->parentWidget()->window() != &window)
                continue;
            painter.drawPixmap(window.mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))), widget->grab());
        }
        return picture;
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }

private:
    ShellWorld m_world;
};

// Answers every folder question with one folder.
class FixedFolder : public DestinationChooser
{
public:
    explicit FixedFolder(QString folder) : m_folder(std::move(folder)) {}
    void chooseFolder(const FolderRequest &, FolderAnswer answer) override { answer(m_folder); }
    void confirm(const Confirmation &, ConfirmAnswer answer) override { answer(true); }

private:
    QString m_folder;
};

// The settings window over its own settings and outputs: the backups have run once into
// the default folder, the mirror has no folder yet.
bool saveSettingsTab(const QString &root, const QString &theme, int tab, const QString &path,
                     const std::function<void(AgentMirrorManager &)> &prepareMirror = {})
{
    AppSettings settings(root + QStringLiteral("/settings.ini"));
    settings.setValue(QStringLiteral("appearance.theme"), theme);
    ThemeService themes(settings);
    ThemeApplier::apply(themes.theme());
    OutputEnvironment env;
    env.settings = &settings;
    env.homePath = root;
    env.defaultBackupFolder = root + QStringLiteral("/Documents/Backups");
    BackupManager backups(env);
    backups.backupNow(fixtureJournal());
    AgentMirrorManager mirror(env);
    if (prepareMirror)
        prepareMirror(mirror);

    SettingsWindow::Services services;
    services.settings = &settings;
    services.themes = &themes;
    services.backups = &backups;
    services.mirror = &mirror;
    SettingsWindow window(services);
    window.setCurrentTab(tab);
    window.present();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    Scene::settle();
    return window.grab().save(path);
}

// The cloud sync tab over a scripted engine: unpaired with an empty endpoint field, or
// paired and syncing with a last sync time and attachment usage; `sheetPath` also saves
// the pairing sheet opened over it.
// A trouble shown by the paired tab: the engine's state and error, or a discard that failed
// (`discardFailure`) or whose keychain item stayed (`keychainRefusal`, which unpairs).
// An unpaired tab (`paired` false) shows the errors of 同期を有効化 (`enableFailure`) and of
// 参加 with an unreadable `joinString`; `desktopFont` stands for a desktop's own font.
struct CloudTrouble
{
    CloudSyncEngine::State state = CloudSyncEngine::State::Syncing;
    QString lastError;
    bool stands = false;
    QString discardFailure;
    QString keychainRefusal;
    bool paired = true;
    QString enableFailure;
    QString joinString;
    QFont desktopFont = QFont();
};

bool saveCloudSyncTab(const QString &root, const QString &theme, bool paired, const QString &path,
                      const QString &sheetPath = {}, const CloudTrouble &trouble = {})
{
    AppSettings settings(root + QStringLiteral("/settings.ini"));
    settings.setValue(QStringLiteral("appearance.theme"), theme);
    ThemeService themes(settings);
    ThemeApplier::apply(themes.theme());
    std::optional<CloudSyncCredentials> credentials;
    if (paired) {
        credentials = CloudSyncCredentials::generate(QStringLiteral("wss://relay.example.net/v1/sync"));
        settings.setValue(QStringLiteral("sync.cloud.enabled"), true);
        settings.setValue(QStringLiteral("sync.cloud.endpoint"), credentials->endpoint);
    }
    CloudSyncSettingsModel::Port port;
    port.settings = &settings;
    port.state = [trouble] { return trouble.state; };
    port.lastSyncDate = [] { return std::optional<QDateTime>(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9))); };
    port.lastError = [trouble] { return trouble.lastError; };
    port.errorStands = [trouble] { return trouble.stands; };
    port.enable = [trouble](const QString &, QString *error) {
        *error = trouble.enableFailure;
        return std::optional<CloudSyncCredentials>();
    };
    port.disable = port.start = port.stop = port.announceEnabledFlag = port.resetStateForJoin = [] {};
    port.loadCredentials = [credentials] { return credentials; };
    port.storeCredentials = [](const CloudSyncCredentials &, QString *) { return false; };
    port.deleteCredentials = [trouble](QString *error, std::function<void(const QString &)> keychainKept) {
        if (!trouble.discardFailure.isEmpty()) {
            *error = trouble.discardFailure;
            return false;
        }
        if (!trouble.keychainRefusal.isEmpty())
            keychainKept(trouble.keychainRefusal);
        return true;
    };
    port.usage = [] { return CloudSyncSettingsModel::Usage{12, 3'400'000}; };
    port.pendingUploads = [] { return 0; };
    CloudSyncSettingsModel model(port);
    if (!trouble.discardFailure.isEmpty() || !trouble.keychainRefusal.isEmpty())
        model.discardCredentials();
    if (!trouble.enableFailure.isEmpty()) {
        model.setEndpoint(QStringLiteral("wss://relay.example.net/v1/sync"));
        model.enableSync();
    }
    if (!trouble.joinString.isEmpty()) {
        model.setJoinString(trouble.joinString);
        model.joinSync();
    }
    const QFont usualFont = QApplication::font();
    if (trouble.desktopFont != QFont())
        QApplication::setFont(trouble.desktopFont);
    const auto restoreFont = qScopeGuard([&usualFont] { QApplication::setFont(usualFont); });

    SettingsWindow::Services services;
    services.settings = &settings;
    services.themes = &themes;
    services.makeCloudSyncTab = [&model](QWidget *parent) -> QWidget * {
        return new CloudSyncSettingsTab(model, {}, {}, parent);
    };
    SettingsWindow window(services);
    window.setCurrentTab(SettingsWindow::cloudSyncTab);
    window.present();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    Scene::settle();
    if (!window.grab().save(path))
        return false;
    if (sheetPath.isEmpty())
        return true;
    auto *tab = window.findChild<CloudSyncSettingsTab *>();
    if (!tab)
        return false;
    tab->showPairingSheet();
    PairingSheet *sheet = tab->pairingSheet();
    if (!sheet || !QTest::qWaitForWindowExposed(sheet))
        return false;
    Scene::settle();
    return sheet->grab().save(sheetPath);
}


// The nth card of a kind scrolled into view (its line `margin` below the top), the window
// focused, with its rectangle on screen and the card actions that open its editors.
struct ShownCard
{
    BlockCardPtr card;
    QRectF viewRect;
    QRect screenRect;
    CardActions *actions = nullptr;
};

std::optional<ShownCard> showCard(NarveloApplication &shell, BlockKind kind, int nth, int margin)
{
    EditorHost *host = shell.screen().column().editorHost();
    NoteTextView *view = host->textView();
    BlockCardPtr card;
    int position = -1;
    int seen = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid() && !card; block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const BlockCardPtr found = CardFormat::cardOf(it.fragment().charFormat());
            if (found && found->kind() == kind && ++seen == nth) {
                card = found;
                position = it.fragment().position();
                const QRectF line = view->document()->documentLayout()->blockBoundingRect(block);
                view->verticalScrollBar()->setValue(int(line.top()) - margin);
                break;
            }
        }
    }
    BlockEditor *blocks = BlockEditor::of(*host->coordinator());
    CardActions *actions = blocks ? CardActions::of(*blocks) : nullptr;
    if (!card || !actions)
        return std::nullopt;
    shell.mainWindow().activateWindow();
    view->setFocus();
    QCoreApplication::processEvents();
    const QRectF rect = TextHitTest::cardRect(*view->document(), position)
                            .translated(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
    const QRect screenRect(view->viewport()->mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
    return ShownCard{card, rect, screenRect, actions};
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: narvelo_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;

    int failures = 0;
    auto shoot = [&](const QString &name, const QString &content, const QString &theme, const QString &width,
                     const QSize &size, const std::function<void(NarveloApplication &)> &before = {},
                     const std::function<void(NarveloApplication &)> &shown = {}) {
        if (const QString only = qEnvironmentVariable("NARVELO_SCREENS_ONLY"); !only.isEmpty() && !name.contains(only))
            return;
        const QString root = temp.path() + u'/' + name;
        QDir().mkpath(root);
        Scene scene(root, content, theme, width);
        if (before)
            before(scene.shell());
        const QString path = out + u'/' + name + QStringLiteral(".png");
        if (scene.save(size, path, shown)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        }
    };

    const QString journal = fixtureJournal();
    shoot(QStringLiteral("timeline"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800));
    shoot(QStringLiteral("timeline-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800));
    // The theme switched with the note open: the text is redrawn, not built again.
    for (const auto &[name, from, to] : {std::tuple{"timeline-switched-dark", "tokyo", "newYork"},
                                         std::tuple{"timeline-switched-light", "newYork", "tokyo"}}) {
        const QString root = temp.path() + u'/' + QLatin1String(name);
        QDir().mkpath(root);
        Scene scene(root, journal, QLatin1String(from), QStringLiteral("standard"));
        const QString path = out + u'/' + QLatin1String(name) + QStringLiteral(".png");
        const QString theme = QLatin1String(to);
        if (scene.save(QSize(1200, 800), path, [&](NarveloApplication &) { scene.switchTheme(theme); })) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        }
    }
    const auto chooseTag = [](NarveloApplication &shell) {
        QTest::mouseClick(shell.screen().sidebar().tagChip(QStringLiteral("読書")), Qt::LeftButton);
    };
    const auto openHelp = [](NarveloApplication &shell) {
        QTest::mouseClick(shell.screen().sidebar().keyboardButton(), Qt::LeftButton);
    };
    shoot(QStringLiteral("filtered"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
          {}, chooseTag);
    shoot(QStringLiteral("filtered-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, chooseTag);
    shoot(QStringLiteral("tasks"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800), {},
          [](NarveloApplication &shell) {
              QTest::mouseClick(shell.screen().sidebar().taskChip(), Qt::LeftButton);
          });
    shoot(QStringLiteral("help"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800), {},
          openHelp);
    shoot(QStringLiteral("help-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openHelp);
    shoot(QStringLiteral("seoul"), journal, QStringLiteral("seoul"), QStringLiteral("standard"), QSize(1000, 700));
    shoot(QStringLiteral("wide"), journal, QStringLiteral("tokyo"), QStringLiteral("wide"), QSize(1600, 800));
    // The search panel with hits, the third one active.
    const auto searching = [](NarveloApplication &shell) {
        shell.screen().journalActions().focusSearch();
        Scene::settle();
        SearchPanel *panel = shell.screen().column().searchPanel();
        panel->field()->insert(QStringLiteral("の"));
        QTest::keyClick(panel->field(), Qt::Key_Return);
        QTest::keyClick(panel->field(), Qt::Key_Return);
    };
    shoot(QStringLiteral("search"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800), {},
          searching);
    shoot(QStringLiteral("search-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, searching);
    shoot(QStringLiteral("empty"), QString(), QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(900, 600));
    // A new line after today's first paragraph, and "/" typed on it.
    const auto openSlashMenu = [](NarveloApplication &shell) {
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(QStringLiteral("朝は"))) {
                QTextCursor cursor(block);
                cursor.movePosition(QTextCursor::EndOfBlock);
                view->setTextCursor(cursor);
                break;
            }
        }
        shell.mainWindow().activateWindow();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, QStringLiteral("/"));
    };
    // A word being composed through an input method, shown underlined in its paragraph:
    // in an empty note (no hint over it), and in the middle of a line of today's note.
    const auto composeAt = [](NarveloApplication &shell, const QString &lineStart, int offset) {
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (lineStart.isEmpty() || block.text().startsWith(lineStart)) {
                QTextCursor cursor(block);
                cursor.setPosition(block.position() + std::min(offset, block.length() - 1));
                view->setTextCursor(cursor);
                break;
            }
        }
        shell.mainWindow().activateWindow();
        view->setFocus();
        const QString preedit = QStringLiteral("きょうはあめ");
        QTextCharFormat underline;
        underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        QInputMethodEvent event(preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0,
                                                                       int(preedit.size()), underline),
                                          QInputMethodEvent::Attribute(QInputMethodEvent::Cursor,
                                                                       int(preedit.size()), 1)});
        QCoreApplication::sendEvent(view, &event);
    };
    const auto composeInEmpty = [composeAt](NarveloApplication &shell) { composeAt(shell, QString(), 0); };
    const auto composeInJournal = [composeAt](NarveloApplication &shell) {
        composeAt(shell, QStringLiteral("朝は"), 2);
    };
    shoot(QStringLiteral("composing-empty"), QString(), QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(900, 600), {}, composeInEmpty);
    shoot(QStringLiteral("composing-empty-dark"), QString(), QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(900, 600), {}, composeInEmpty);
    shoot(QStringLiteral("composing-journal"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(1200, 800), {}, composeInJournal);
    shoot(QStringLiteral("composing-journal-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, composeInJournal);
    shoot(QStringLiteral("slash"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800), {},
          openSlashMenu);
    shoot(QStringLiteral("slash-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openSlashMenu);

    // A picture on the clipboard pasted below today's first paragraph, copied into the
    // scene's own "Uploads" as an unpaired device does.
    const auto pasteImage = [&temp](NarveloApplication &shell) {
        AppPaths::setApplicationSupportOverride(temp.path() + QStringLiteral("/pasted-support"));
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        if (BlockEditor *blocks = BlockEditor::of(*shell.screen().column().editorHost()->coordinator())) {
            if (AttachmentImporter *importer = AttachmentImporter::of(*blocks))
                importer->idKey = [] { return std::nullopt; };
        }
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(QStringLiteral("朝は"))) {
                QTextCursor cursor(block);
                cursor.movePosition(QTextCursor::EndOfBlock);
                view->setTextCursor(cursor);
                break;
            }
        }
        QImage picture(720, 405, QImage::Format_RGB32);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            QLinearGradient sky(0, 0, 0, 405);
            sky.setColorAt(0, QColor(0x8e, 0xc5, 0xfc));
            sky.setColorAt(1, QColor(0xf9, 0xd4, 0xb4));
            painter.fillRect(picture.rect(), sky);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xff, 0xf1, 0xb8));
            painter.drawEllipse(QPointF(540, 150), 48, 48);
            QPainterPath far;
            far.moveTo(0, 300);
            far.cubicTo(180, 210, 330, 260, 460, 240);
            far.cubicTo(580, 222, 660, 260, 720, 250);
            far.lineTo(720, 405);
            far.lineTo(0, 405);
            painter.setBrush(QColor(0x6f, 0x9f, 0x7a));
            painter.drawPath(far);
            QPainterPath near;
            near.moveTo(0, 350);
            near.cubicTo(200, 300, 420, 380, 720, 320);
            near.lineTo(720, 405);
            near.lineTo(0, 405);
            painter.setBrush(QColor(0x3f, 0x6e, 0x52));
            painter.drawPath(near);
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
        shell.mainWindow().activateWindow();
        view->setFocus();
        view->paste();
        AppPaths::setApplicationSupportOverride(QString());
    };
    shoot(QStringLiteral("pasted-image"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(1200, 800), {}, pasteImage);
    shoot(QStringLiteral("pasted-image-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, pasteImage);

    // A line of text pasted with the caret at the very top, on the first tear-line's row: it
    // stands on a line of its own under the header, where the note stores it.
    const auto pasteOnCardRow = [](NarveloApplication &shell) {
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        shell.mainWindow().activateWindow();
        view->setFocus();
        QTextCursor top(view->document());
        view->setTextCursor(top);
        QGuiApplication::clipboard()->setText(QStringLiteral("見出しの行に貼り付けた一行"));
        view->paste();
    };
    shoot(QStringLiteral("pasted-on-card-row"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(1200, 800), {}, pasteOnCardRow);
    shoot(QStringLiteral("pasted-on-card-row-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, pasteOnCardRow);

    // The view scrolled down, then a click in a line: the accent caret stands in that line,
    // with no bar left anywhere else.
    const auto caretAfterScroll = [](NarveloApplication &shell) {
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        shell.mainWindow().activateWindow();
        view->setFocus();
        view->verticalScrollBar()->setValue(std::min(view->verticalScrollBar()->maximum(), 260));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(view->viewport()->width() / 2, 240));
    };
    shoot(QStringLiteral("caret-after-scroll"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(1200, 800), {}, caretAfterScroll);
    shoot(QStringLiteral("caret-after-scroll-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, caretAfterScroll);

    // Text committed by an input method at the end of a divider line: it stands on a line
    // of its own below the divider, which keeps its dashes.
    const QString dividerNote = QStringLiteral("前の段落\n---\n後の段落\n");
    const auto typeOnDivider = [](NarveloApplication &shell) {
        NoteTextView *view = shell.screen().column().editorHost()->textView();
        shell.mainWindow().activateWindow();
        view->setFocus();
        QTextCursor cursor(view->document()->findBlockByNumber(1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(cursor);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("区切りの後に書いた"));
        QCoreApplication::sendEvent(view, &commit);
    };
    shoot(QStringLiteral("typed-on-divider"), dividerNote, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(900, 400), {}, typeOnDivider);
    shoot(QStringLiteral("typed-on-divider-dark"), dividerNote, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(900, 400), {}, typeOnDivider);

    const QStringList tabs{QStringLiteral("theme"), QStringLiteral("toolbar"), QStringLiteral("backup"),
                           QStringLiteral("cloud"), QStringLiteral("mirror")};
    for (int tab = 0; tab < tabs.size(); ++tab) {
        for (const bool dark : {false, true}) {
            if (tab == SettingsWindow::cloudSyncTab) {
                // Unpaired, paired and the pairing sheet.
                const QString suffix = dark ? QStringLiteral("-dark") : QString();
                const QString theme = dark ? QStringLiteral("seoul") : QStringLiteral("tokyo");
                const QString unpaired = out + QStringLiteral("/settings-cloud-unpaired") + suffix + QStringLiteral(".png");
                const QString paired = out + QStringLiteral("/settings-cloud-paired") + suffix + QStringLiteral(".png");
                const QString sheet = out + QStringLiteral("/settings-cloud-pairing") + suffix + QStringLiteral(".png");
                const QString root = temp.path() + QStringLiteral("/cloud") + suffix;
                QDir().mkpath(root + QStringLiteral("/u"));
                QDir().mkpath(root + QStringLiteral("/p"));
                if (saveCloudSyncTab(root + QStringLiteral("/u"), theme, false, unpaired)
                    && saveCloudSyncTab(root + QStringLiteral("/p"), theme, true, paired, sheet)) {
                    std::printf("%s\n%s\n%s\n", qPrintable(unpaired), qPrintable(paired), qPrintable(sheet));
                } else {
                    std::fprintf(stderr, "could not write the cloud sync pictures\n");
                    ++failures;
                }
                // Each trouble the tab must tell: a dead relay, a key that opens nothing, a
                // state file that cannot be written, a discard that failed, and a discard whose
                // keychain item stayed.
                using S = CloudSyncEngine::State;
                const QString technical = QStringLiteral("cannot create temporary file: Permission denied");
                const QString keychainKept = QStringLiteral("Cannot unlock the collection");
                QFont japaneseDesktop(QStringLiteral("Noto Sans CJK JP"));
                japaneseDesktop.setPointSize(12);
                const QList<std::pair<QString, CloudTrouble>> troubles = {
                    {QStringLiteral("dead-relay"),
                     {S::Connecting, QStringLiteral("接続できません: サーバが動いていないか、ポートが違います(Connection refused)"),
                      false, {}, {}, true, {}, {}, QFont()}},
                    {QStringLiteral("tls-failed"),
                     {S::Connecting,
                      QStringLiteral("接続できません: 安全な接続(TLS)を確立できません。証明書か wss:// の指定を確認してください"
                                     "(The certificate is self-signed, and untrusted)"),
                      false, {}, {}, true, {}, {}, QFont()}},
                    {QStringLiteral("wrong-key"),
                     {S::Syncing, QStringLiteral("暗号鍵が一致しません"), true, {}, {}, true, {}, {}, QFont()}},
                    {QStringLiteral("unwritable-state"),
                     {S::Syncing,
                      QStringLiteral("同期の状態を保存できません。変更は送信されずに待っています: フォルダに書き込めません"
                                     "(詳細: ") + technical + u')',
                      true, {}, {}, true, {}, {}, QFont()}},
                    {QStringLiteral("failed-discard"),
                     {S::Stopped, {}, false, QStringLiteral("フォルダに書き込めません(詳細: ") + technical + u')', {}, true,
                      {}, {}, QFont()}},
                    {QStringLiteral("discard-keychain-kept"),
                     {S::Stopped, {}, false, {}, keychainKept, true, {}, {}, QFont()}},
                    // Unpaired: both cards' errors at once, with the usual font and with a
                    // Japanese desktop's font at a larger size.
                    {QStringLiteral("unpaired-errors"),
                     {S::Stopped, {}, false, {}, {}, false, QStringLiteral("フォルダに書き込めません(詳細: ") + technical + u')',
                      QStringLiteral("garbage"), QFont()}},
                    {QStringLiteral("unpaired-errors-japanese-font"),
                     {S::Stopped, {}, false, {}, keychainKept, true,
                      QStringLiteral("フォルダに書き込めません(詳細: ") + technical + u')', QStringLiteral("garbage"),
                      japaneseDesktop}},
                };
                for (const auto &[name, trouble] : troubles) {
                    const QString picture = out + QStringLiteral("/settings-cloud-") + name + suffix + QStringLiteral(".png");
                    const QString folder = root + u'/' + name;
                    QDir().mkpath(folder);
                    if (saveCloudSyncTab(folder, theme, trouble.paired, picture, {}, trouble)) {
                        std::printf("%s\n", qPrintable(picture));
                    } else {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(picture));
                        ++failures;
                    }
                }
                continue;
            }
            const QString name = QStringLiteral("settings-") + tabs[tab] + (dark ? QStringLiteral("-dark") : QString());
            const QString root = temp.path() + u'/' + name;
            QDir().mkpath(root);
            const QString path = out + u'/' + name + QStringLiteral(".png");
            if (saveSettingsTab(root, dark ? QStringLiteral("seoul") : QStringLiteral("tokyo"), tab, path)) {
                std::printf("%s\n", qPrintable(path));
            } else {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                ++failures;
            }
        }
    }
    // The mirror's folder vanished after it was chosen: the path stays, the warning shows.
    {
        const QString root = temp.path() + QStringLiteral("/settings-mirror-warning");
        const QString folder = root + QStringLiteral("/Documents/AI");
        QDir().mkpath(folder);
        const QString path = out + QStringLiteral("/settings-mirror-warning.png");
        const bool saved = saveSettingsTab(root, QStringLiteral("tokyo"), SettingsWindow::agentMirrorTab, path,
                                           [&](AgentMirrorManager &mirror) {
                                               mirror.noteChanged(journal);
                                               FixedFolder chooser(folder);
                                               mirror.setChooser(&chooser);
                                               mirror.chooseDestination(false);
                                               mirror.finishWrites(); // written on its thread
                                               mirror.setChooser(nullptr);
                                               QDir(folder).removeRecursively();
                                               mirror.revealDestination();
                                           });
        if (saved) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        }
    }
    // Typed as a new user would: the live text must look as it does after a relaunch.
    const auto typeANote = [](NarveloApplication &shell) {
        EditorHost *host = shell.screen().column().editorHost();
        NoteTextView *view = host->textView();
        shell.mainWindow().activateWindow();
        view->setFocus(Qt::OtherFocusReason);
        host->coordinator()->newNote();
        // Latin text key by key; Japanese as an input method commits it.
        const auto typed = [view](const QString &text) {
            qsizetype i = 0;
            while (i < text.size()) {
                qsizetype j = i;
                const bool ascii = text.at(i).unicode() < 0x80;
                while (j < text.size() && (text.at(j).unicode() < 0x80) == ascii)
                    ++j;
                if (ascii) {
                    QTest::keyClicks(view, text.mid(i, j - i));
                } else {
                    QInputMethodEvent commit;
                    commit.setCommitString(text.mid(i, j - i));
                    QCoreApplication::sendEvent(view, &commit);
                }
                i = j;
            }
        };
        const auto line = [view, typed](const QString &text) {
            typed(text);
            QTest::keyClick(view, Qt::Key_Return);
        };
        line(QStringLiteral("朝の散歩 Morning walk"));
        line(QStringLiteral("Latin words only on this line of the paragraph, and then 日本語の文章がここから続いて、"
                            "折り返した行にも日本語と English が混ざります。Then plain English again for a while."));
        line(QStringLiteral("- 牛乳 milk"));
        line(QStringLiteral("パン bread"));
        QTest::keyClick(view, Qt::Key_Return);
        line(QStringLiteral("[ ] 請求書 invoice"));
        typed(QStringLiteral("返信 reply"));
        // The caret at the end of the title.
        QTextBlock title = view->document()->begin();
        while (title.isValid() && !title.text().startsWith(QStringLiteral("朝の散歩")))
            title = title.next();
        QTextCursor cursor = view->textCursor();
        QTest::qWait(400); // past the save's pause
        cursor.setPosition(title.position() + title.length() - 1);
        view->setTextCursor(cursor); // a caret move shows the caret at once
    };
    shoot(QStringLiteral("typed"), QString(), QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(900, 600), {},
          typeANote);
    shoot(QStringLiteral("typed-dark"), QString(), QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(900, 600), {}, typeANote);
    // An inline session open over a card of the fixture, with something typed into it.
    enum class Session { code, toggle, task, tableCell, scheduleRow, wishTitle };
    const auto openSession = [](Session kind) {
        return [kind](NarveloApplication &shell) {
            EditorHost *host = shell.screen().column().editorHost();
            NoteTextView *view = host->textView();
            BlockCardPtr card;
            for (QTextBlock block = view->document()->begin(); block.isValid() && !card; block = block.next()) {
                for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                    const BlockCardPtr found = CardFormat::cardOf(it.fragment().charFormat());
                    const bool wanted = found && ((kind == Session::code && found->kind() == BlockKind::code) ||
                                                  (kind == Session::toggle && found->kind() == BlockKind::toggle) ||
                                                  (kind == Session::task && found->kind() == BlockKind::task) ||
                                                  (kind == Session::tableCell && found->kind() == BlockKind::table) ||
                                                  (kind == Session::scheduleRow && found->kind() == BlockKind::schedule) ||
                                                  (kind == Session::wishTitle && found->kind() == BlockKind::wish));
                    if (wanted) {
                        card = found;
                        const QRectF line = view->document()->documentLayout()->blockBoundingRect(block);
                        view->verticalScrollBar()->setValue(int(line.top()) - 160);
                        break;
                    }
                }
            }
            BlockEditor *blocks = BlockEditor::of(*host->coordinator());
            InlineSessions *sessions = blocks ? InlineSessions::of(*blocks) : nullptr;
            if (!card || !sessions)
                return;
            shell.mainWindow().activateWindow();
            view->setFocus();
            switch (kind) {
            case Session::code:
                sessions->beginInlineCodeEdit(card);
                if (sessions->inlineCodeEdit()) {
                    sessions->inlineCodeEdit()->overlay()->insertPlainText(QStringLiteral("\nprint('続き')"));
                }
                break;
            case Session::toggle:
                sessions->beginInlineToggleEdit(card);
                if (sessions->inlineToggleEdit())
                    sessions->inlineToggleEdit()->overlay()->insertPlainText(QStringLiteral("と疑問"));
                break;
            case Session::task:
                sessions->beginInlineTaskTitleEdit(card);
                if (sessions->inlineTaskTitleEdit())
                    sessions->inlineTaskTitleEdit()->field()->insert(QStringLiteral("請求書を送る"));
                break;
            case Session::tableCell:
                sessions->beginInlineTableCellEdit(card, 1, 1);
                if (sessions->inlineTableCellEdit())
                    sessions->inlineTableCellEdit()->field()->insert(QStringLiteral("62.0"));
                break;
            case Session::scheduleRow:
                sessions->beginInlineScheduleRowEdit(card, 1);
                if (sessions->inlineScheduleRowEdit()) {
                    sessions->inlineScheduleRowEdit()->field()->end(false);
                    sessions->inlineScheduleRowEdit()->field()->insert(QStringLiteral("・二年坂"));
                }
                break;
            case Session::wishTitle:
                sessions->beginInlineWishTitleEdit(card);
                if (sessions->inlineWishTitleEdit())
                    sessions->inlineWishTitleEdit()->field()->insert(QStringLiteral("奈良で鹿を見る"));
                break;
            }
            QCoreApplication::processEvents();
        };
    };
    const struct
    {
        const char *name;
        Session kind;
    } sessionShots[] = {
        {"session-code", Session::code},
        {"session-toggle", Session::toggle},
        {"session-task", Session::task},
        {"session-table", Session::tableCell},
        {"session-schedule", Session::scheduleRow},
        {"session-wish", Session::wishTitle},
    };
    for (const auto &shot : sessionShots) {
        shoot(QString::fromLatin1(shot.name), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
              {}, openSession(shot.kind));
        shoot(QString::fromLatin1(shot.name) + QStringLiteral("-dark"), journal, QStringLiteral("newYork"),
              QStringLiteral("standard"), QSize(1200, 800), {}, openSession(shot.kind));
    }
    // Each card editor sheet open over its card of the fixture, with an edit made in it.
    const auto openSheet = [](BlockKind kind, bool gone = false) {
        return [kind, gone](NarveloApplication &shell) {
            EditorHost *host = shell.screen().column().editorHost();
            NoteTextView *view = host->textView();
            BlockCardPtr card;
            for (QTextBlock block = view->document()->begin(); block.isValid() && !card; block = block.next())
                for (QTextBlock::iterator it = block.begin(); !it.atEnd() && !card; ++it)
                    if (const BlockCardPtr found = CardFormat::cardOf(it.fragment().charFormat());
                        found && found->kind() == kind)
                        card = found;
            BlockEditor *blocks = BlockEditor::of(*host->coordinator());
            EditorSheets *sheets = blocks ? EditorSheets::of(*blocks) : nullptr;
            if (!card || !sheets)
                return;
            shell.mainWindow().activateWindow();
            switch (kind) {
            case BlockKind::code:
                if (CodeEditSheet *sheet = sheets->presentCodeEditor(card)) {
                    sheet->codeEditor()->appendPlainText(QStringLiteral("print('続き')"));
                    if (gone)
                        sheet->showNote(FollowedCard::goneNote());
                }
                break;
            case BlockKind::table:
                if (TableEditSheet *sheet = sheets->presentTableEditor(card)) {
                    sheet->addColumnButton()->click();
                    sheet->cellField(0, 2)->setText(QStringLiteral("メモ"));
                }
                break;
            case BlockKind::toggle:
                if (ToggleEditSheet *sheet = sheets->presentToggleEditor(card))
                    sheet->bodyEditor()->appendPlainText(QStringLiteral("次は早めに出る"));
                break;
            case BlockKind::task:
                sheets->presentTaskEditor(card);
                break;
            case BlockKind::schedule:
                if (ScheduleEditSheet *sheet = sheets->presentScheduleEditor(card)) {
                    sheet->addRowButton()->click();
                    sheet->textField(sheet->editRows().size() - 1)->setText(QStringLiteral("夕食"));
                }
                break;
            default:
                break;
            }
            QCoreApplication::processEvents();
        };
    };
    const struct
    {
        const char *name;
        BlockKind kind;
    } sheetShots[] = {
        {"sheet-table", BlockKind::table}, {"sheet-code", BlockKind::code},
        {"sheet-toggle", BlockKind::toggle}, {"sheet-task", BlockKind::task},
        {"sheet-schedule", BlockKind::schedule},
    };
    for (const auto &shot : sheetShots) {
        shoot(QString::fromLatin1(shot.name), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
              {}, openSheet(shot.kind));
        shoot(QString::fromLatin1(shot.name) + QStringLiteral("-dark"), journal, QStringLiteral("newYork"),
              QStringLiteral("standard"), QSize(1200, 800), {}, openSheet(shot.kind));
    }
    // The code sheet whose card went away while it was open: its note, its text kept.
    shoot(QStringLiteral("sheet-code-gone"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openSheet(BlockKind::code, true));
    shoot(QStringLiteral("sheet-code-gone-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openSheet(BlockKind::code, true));
    // A task card's context menu and its due-day popover, opened as a right-click and a click
    // in the due zone open them.
    enum class TaskPopup { menu, dueDay };
    const auto openTaskPopup = [](TaskPopup which) {
        return [which](NarveloApplication &shell) {
            const std::optional<ShownCard> shown = showCard(shell, BlockKind::task, 1, 160);
            if (!shown)
                return;
            NoteTextView *view = shell.screen().column().editorHost()->textView();
            const QRectF rect = shown->viewRect;
            const QRect screenRect = shown->screenRect;
            if (which == TaskPopup::menu) {
                const QPoint at = rect.center().toPoint();
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                QCoreApplication::sendEvent(view->viewport(), &event);
                // Drawn over the window's picture only as a popup the window owns.
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible() && !menu->parentWidget()) {
                        const QPoint place = menu->pos();
                        menu->setParent(view, menu->windowFlags());
                        menu->move(place);
                        menu->show();
                    }
                }
            } else {
                shown->actions->presentTaskDuePicker(shown->card, screenRect.adjusted(screenRect.width() - 96, 0, 0, 0));
            }
            QCoreApplication::processEvents();
        };
    };
    shoot(QStringLiteral("card-menu"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800), {},
          openTaskPopup(TaskPopup::menu));
    shoot(QStringLiteral("card-menu-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openTaskPopup(TaskPopup::menu));
    shoot(QStringLiteral("date-popover"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
          {}, openTaskPopup(TaskPopup::dueDay));
    shoot(QStringLiteral("date-popover-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openTaskPopup(TaskPopup::dueDay));

    // The date popover of the second note's tear-line: its days are bounded by the notes
    // above and below it.
    const auto openTearLineDate = [](NarveloApplication &shell) {
        const std::optional<ShownCard> shown = showCard(shell, BlockKind::tearLine, 2, 120);
        if (!shown)
            return;
        shown->actions->presentTearLineDatePicker(shown->card, shown->screenRect);
        QCoreApplication::processEvents();
    };
    shoot(QStringLiteral("tearline-date"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
          {}, openTearLineDate);
    shoot(QStringLiteral("tearline-date-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openTearLineDate);

    // The tag popover of the top note: its tag as a chip, the other tags as suggestions.
    const auto openTagPopover = [](NarveloApplication &shell) {
        EditorHost *host = shell.screen().column().editorHost();
        NoteTextView *view = host->textView();
        BlockEditor *blocks = BlockEditor::of(*host->coordinator());
        CardActions *actions = blocks ? CardActions::of(*blocks) : nullptr;
        const BlockCardPtr card = TextHitTest::cardAt(*view->document(), 0);
        if (!card || !actions)
            return;
        shell.mainWindow().activateWindow();
        view->setFocus();
        QCoreApplication::processEvents();
        const QRectF rect = TextHitTest::cardRect(*view->document(), 0)
                                .translated(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
        actions->presentTearLineTagEditor(
            card, QRect(view->viewport()->mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize()));
        QCoreApplication::processEvents();
    };
    shoot(QStringLiteral("tag-popover"), journal, QStringLiteral("tokyo"), QStringLiteral("standard"), QSize(1200, 800),
          {}, openTagPopover);
    shoot(QStringLiteral("tag-popover-dark"), journal, QStringLiteral("newYork"), QStringLiteral("standard"),
          QSize(1200, 800), {}, openTagPopover);
    // The main window's icon, which the title bar, task switcher and dock show, at the sizes
    // a desktop asks for, on the window's own background.
    for (const auto &[name, theme] : {std::pair{"window-icon", "tokyo"}, std::pair{"window-icon-dark", "newYork"}}) {
        if (const QString only = qEnvironmentVariable("NARVELO_SCREENS_ONLY");
            !only.isEmpty() && !QLatin1String(name).contains(only))
            continue;
        const QString root = temp.path() + u'/' + QLatin1String(name);
        QDir().mkpath(root);
        Scene scene(root, QString(), QLatin1String(theme), QStringLiteral("standard"));
        const QIcon icon = scene.shell().mainWindow().windowIcon();
        const int sides[] = {16, 24, 32, 48, 64, 128, 256};
        QImage picture(QSize(24 + 7 * 24 + 16 + 24 + 32 + 48 + 64 + 128 + 256, 256 + 48), QImage::Format_RGB32);
        picture.fill(QApplication::palette().color(QPalette::Window));
        QPainter painter(&picture);
        int x = 24;
        for (const int side : sides) {
            painter.drawPixmap(x, 24 + 256 - side, icon.pixmap(QSize(side, side), 1.0));
            x += side + 24;
        }
        painter.end();
        const QString path = out + u'/' + QLatin1String(name) + QStringLiteral(".png");
        if (picture.save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
