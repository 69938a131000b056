#include "AppTestSupport.h"
#include "ShellWorld.h"

#include "app/ApplicationIdentity.h"
#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/MenuCommands.h"
#include "app/NarveloApplication.h"
#include "app/StoreErrorText.h"
#include "app/JournalSidebar.h"
#include "editor/EditorHost.h"
#include "editor/NoteLoad.h"
#include "editor/NoteTextView.h"
#include "markdown/JournalStorage.h"
#include "model/JournalLogic.h"
#include "SampleJournal.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QInputMethodEvent>
#include <QTimeZone>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Opens the store file on a connection of its own, for checks and for records the store
// itself cannot make (a second note).
class StoreFile
{
public:
    explicit StoreFile(const QString &path) : m_name(QStringLiteral("check-%1").arg(++s_serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~StoreFile() { QSqlDatabase::removeDatabase(m_name); }

    int count()
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        q.exec(QStringLiteral("SELECT COUNT(*) FROM note"));
        return q.next() ? q.value(0).toInt() : -1;
    }
    void insert(const QString &content, qint64 updatedMs)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        q.prepare(QStringLiteral("INSERT INTO note (title, content, updated_at) VALUES ('', ?, ?)"));
        q.addBindValue(content);
        q.addBindValue(updatedMs);
        ASSERT_TRUE(q.exec());
    }
    void exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    QString newestContent()
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        q.exec(QStringLiteral("SELECT content FROM note ORDER BY updated_at DESC LIMIT 1"));
        return q.next() ? q.value(0).toString() : QString();
    }

private:
    static inline int s_serial = 0;
    QString m_name;
};

class NarveloApplicationTest : public ::testing::Test
{
protected:
    NarveloApplicationTest()
        : world(TestSupport::freshDir(QStringLiteral("shell")))
        , dir(world.root)
        , storePath(world.storePath())
        , settings(world.settings)
        , shell(world.shell)
    {
    }

    void launch(bool show = true)
    {
        NarveloApplication::Services services = world.services();
        services.startSyncEngine = [this] { ++syncStarts; };
        services.warn = [this](QWidget *, const QString &text) { warnings << text; };
        shell = std::make_unique<NarveloApplication>(services);
        if (show) {
            shell->launch();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell->mainWindow()));
        }
    }

    NoteTextView *view() { return shell->screen().column().editorHost()->textView(); }

    // Backups and the mirror on, each into an empty folder of its own.
    void turnOnBackupAndMirror()
    {
        QDir().mkpath(backupDir);
        QDir().mkpath(mirrorDir);
        settings.setValue(QStringLiteral("backup.enabled"), true);
        settings.setValue(QStringLiteral("backup.bookmark"), backupDir);
        settings.setValue(QStringLiteral("agentMirror.enabled"), true);
        settings.setValue(QStringLiteral("agentMirror.bookmark"), mirrorDir);
    }

    ShellWorld world;
    const QString dir;
    const QString backupDir = dir + QStringLiteral("/backups");
    const QString mirrorDir = dir + QStringLiteral("/mirror");
    const QString storePath;
    AppSettings &settings;
    std::unique_ptr<NarveloApplication> &shell;
    int syncStarts = 0;
    QStringList warnings;
};

TEST_F(NarveloApplicationTest, EmptyStoreGetsOneNote)
{
    launch();
    EXPECT_EQ(shell->note().content(), QString());
    StoreFile file(storePath);
    EXPECT_EQ(file.count(), 1);
    EXPECT_GE(shell->mainWindow().minimumSize().width(), 480);
    EXPECT_GE(shell->mainWindow().minimumSize().height(), 360);
    EXPECT_TRUE(shell->screen().column().placeholder()->isVisible());
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(NarveloApplicationTest, TheMainWindowCarriesTheApplicationsMark)
{
    launch();
    const QIcon icon = shell->mainWindow().windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage mark = icon.pixmap(QSize(32, 32)).toImage();
    // Drawn, not an empty picture: the middle of the mark is opaque.
    EXPECT_EQ(qAlpha(mark.pixel(16, 16)), 255);
    // The application's icon, the one its menu entry shows.
    EXPECT_EQ(mark, ApplicationIdentity::icon().pixmap(QSize(32, 32)).toImage());
}

TEST_F(NarveloApplicationTest, TheNewestOfTwoNotesIsShown)
{
    {
        NoteStore made(storePath);
        made.loadOrCreate();
    }
    {
        StoreFile file(storePath);
        file.insert(QStringLiteral("older"), 1000);
        file.insert(QStringLiteral("newer"), 4000000000000);
    }
    launch();
    EXPECT_EQ(shell->note().content(), QStringLiteral("newer"));
    EXPECT_TRUE(view()->document()->toRawText().contains(QStringLiteral("newer")));
}

// The last edit, still waiting for the editor's save when the application quits, reaches
// the store, the backup and the mirror.
TEST_F(NarveloApplicationTest, QuitWritesThePendingEditEverywhere)
{
    turnOnBackupAndMirror();
    {
        NoteStore made(storePath);
        made.loadOrCreate()->setContent(QStringLiteral("first line"));
        made.save();
    }
    launch();
    // Shown: the outputs took the text and wrote it at once (their folders were empty), on
    // their writer threads.
    world.backups->finishWrites();
    world.mirror->finishWrites();
    ASSERT_EQ(QDir(backupDir).entryList(QDir::Files).size(), 1);
    ASSERT_EQ(TestSupport::readAll(mirrorDir + QStringLiteral("/note.md")), QByteArray("first line"));

    view()->setFocus();
    QTextCursor cursor = view()->textCursor();
    cursor.movePosition(QTextCursor::End);
    view()->setTextCursor(cursor);
    QTest::keyClicks(view(), QStringLiteral(" and the last words"));
    ASSERT_EQ(shell->note().content(), QStringLiteral("first line")) << "the edit still waits for its save";

    shell->runQuitSequence();
    // Typed text is dated by the journal, so the note holds a date marker as well.
    const QString expected = shell->note().content();
    EXPECT_TRUE(expected.contains(QStringLiteral("first line and the last words")));
    EXPECT_EQ(StoreFile(storePath).newestContent(), expected);
    EXPECT_EQ(TestSupport::readAll(mirrorDir + QStringLiteral("/note.md")), expected.toUtf8());
    QStringList files = QDir(backupDir).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(TestSupport::readAll(backupDir + u'/' + files.last()), expected.toUtf8());
}

// A long note's editor shows its beginning while the rest still goes in: everything else
// reads the whole note from the store from the start, and a quit meanwhile writes the typed
// edit into the whole note.
TEST_F(NarveloApplicationTest, WhileTheEditorLoadsALongNoteEverythingElseHasTheWholeNote)
{
    turnOnBackupAndMirror();
    // In saved form, as the application keeps a journal.
    const QString content =
        JournalStorage::save(JournalStorage::load(SampleJournal::Generator(51).generate(700 * 1024)));
    {
        NoteStore made(storePath);
        made.loadOrCreate()->setContent(content);
        made.save();
    }
    NoteLoad::setSlicesHeld(true);
    launch();
    EditorCoordinator *coordinator = shell->screen().column().editorHost()->coordinator();
    ASSERT_TRUE(coordinator->isLoading());

    // The sync engine reads the note, the sidebar its markers, the outputs their copies.
    EXPECT_EQ(shell->note().content(), content);
    EXPECT_EQ(shell->screen().sidebar().values().markers.size(),
              JournalLogic::noteMarkers(content, std::nullopt, QDateTime::currentDateTimeUtc(), false, QTimeZone::systemTimeZone())
                  .size());
    world.backups->finishWrites();
    world.mirror->finishWrites();
    EXPECT_EQ(TestSupport::readAll(mirrorDir + QStringLiteral("/note.md")), content.toUtf8());

    view()->setFocus();
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(view()->document()->findBlockByNumber(1).position());
    view()->setTextCursor(cursor);
    QTest::keyClicks(view(), QStringLiteral("typed "));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("入力"));
    QCoreApplication::sendEvent(view(), &commit);
    ASSERT_TRUE(coordinator->isLoading());
    shell->runQuitSequence();
    NoteLoad::setSlicesHeld(false);

    const QString saved = StoreFile(storePath).newestContent();
    EXPECT_TRUE(saved.contains(QStringLiteral("typed 入力")));
    EXPECT_TRUE(saved.endsWith(QStringView(content).mid(content.size() / 2)));
    EXPECT_GE(saved.size(), content.size() + 8);
    EXPECT_EQ(TestSupport::readAll(mirrorDir + QStringLiteral("/note.md")), saved.toUtf8());
}

TEST_F(NarveloApplicationTest, StartupTaskStartsSyncOnlyWhenEnabled)
{
    struct Case
    {
        std::optional<QString> flag;
        int starts;
    };
    for (const Case &c : {Case{std::nullopt, 0}, Case{QStringLiteral("false"), 0}, Case{QStringLiteral("true"), 1}}) {
        SCOPED_TRACE(c.flag.value_or(QStringLiteral("(absent)")).toStdString());
        if (c.flag)
            settings.setValue(QStringLiteral("sync.cloud.enabled"), *c.flag);
        else
            settings.remove(QStringLiteral("sync.cloud.enabled"));
        syncStarts = 0;
        shell.reset();
        launch(false);
        shell->launch();
        EXPECT_EQ(syncStarts, c.starts);
    }
}

// The window's own shortcuts reach the timeline: a new note, the search, back to the top.
TEST_F(NarveloApplicationTest, ShortcutsReachTheTimeline)
{
    {
        NoteStore made(storePath);
        made.loadOrCreate()->setContent(QStringLiteral("old text"));
        made.save();
    }
    launch();
    MainWindow &window = shell->mainWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(shell->menus().hasActions());
    view()->setFocus();

    QTest::keyClick(view(), Qt::Key_N, Qt::ControlModifier);
    shell->screen().editorPort().flushPendingSave();
    EXPECT_TRUE(shell->note().content().startsWith(QStringLiteral("<!-- tear-line:")));
    EXPECT_TRUE(shell->note().content().endsWith(QStringLiteral("old text")));

    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(shell->screen().timeline().searchOpen());
}

TEST_F(NarveloApplicationTest, AStoreThatCannotBeOpenedIsShownAndToldOnce)
{
    // A folder where the database file should be: the store runs in memory.
    QDir().mkpath(storePath);
    launch();
    runEventLoopTurn();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("ノートの保存場所を開けませんでした。")));
    // The reason in Japanese first, the store's own text after it.
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("理由: 保存先にファイルではないもの")))
        << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("\n詳細: ") + world.store->openError()));
    auto *banner = shell->mainWindow().findChild<QLabel *>(QStringLiteral("window.storeWarning"));
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisible());
    // Editing still works in memory, with no save error shown on top of the warning.
    QTest::keyClicks(view(), QStringLiteral("x"));
    shell->runQuitSequence();
    EXPECT_TRUE(shell->note().content().endsWith(QStringLiteral("\nx")));
    EXPECT_FALSE(shell->mainWindow().findChild<QLabel *>(QStringLiteral("window.saveError"))->isVisible());
}

TEST(StoreErrorText, EachKnownTroubleHasAJapaneseReasonBeforeTheTechnicalText)
{
    using P = NoteStore::Problem;
    for (const P problem : {P::NotAFile, P::NoPermission, P::Corrupt, P::NewerVersion, P::DiskFull}) {
        SCOPED_TRACE(int(problem));
        const QString reason = StoreErrorText::reason(problem);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(StoreErrorText::describe(problem, QStringLiteral("disk I/O error")),
                  reason + QStringLiteral("\n詳細: disk I/O error"));
    }
    EXPECT_EQ(StoreErrorText::describe(P::DiskFull, QString()), StoreErrorText::reason(P::DiskFull));
    // Trouble the store could not tell is shown as the store said it.
    EXPECT_EQ(StoreErrorText::describe(P::Other, QStringLiteral("database is locked")),
              QStringLiteral("database is locked"));
}

// The desktop session asks for the commit before it ends: the pending edit is written, and
// the application keeps running (the end may be cancelled), so later edits are written too.
TEST_F(NarveloApplicationTest, TheSessionCommitWritesPendingEditsAndCanComeAgain)
{
    {
        NoteStore made(storePath);
        made.loadOrCreate()->setContent(QStringLiteral("first line"));
        made.save();
    }
    launch();
    view()->setFocus();
    QTest::keyClicks(view(), QStringLiteral("one "));
    shell->commitPendingWork();
    EXPECT_TRUE(StoreFile(storePath).newestContent().contains(QStringLiteral("one first line")));

    QTest::keyClicks(view(), QStringLiteral("two "));
    shell->commitPendingWork();
    EXPECT_TRUE(StoreFile(storePath).newestContent().contains(QStringLiteral("one two first line")));
}

// The note is written in the background after a pause: a write that fails shows the save
// error, and the next save after the trouble is gone writes everything and hides it.
TEST_F(NarveloApplicationTest, ABackgroundWriteThatFailsIsShownUntilAWriteSucceeds)
{
    {
        NoteStore made(storePath);
        made.loadOrCreate()->setContent(QStringLiteral("first line"));
        made.save();
    }
    launch();
    auto *saveError = shell->mainWindow().findChild<QLabel *>(QStringLiteral("window.saveError"));
    ASSERT_TRUE(saveError);
    const qint64 id = shell->note().id();
    StoreFile(storePath).exec(QStringLiteral("DELETE FROM note"));

    view()->setFocus();
    QSignalSpy finished(world.store.get(), &NoteStore::backgroundSaveFinished);
    QTest::keyClicks(view(), QStringLiteral("one "));
    shell->screen().editorPort().flushPendingSave();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.last().first().toBool());
    EXPECT_TRUE(saveError->isVisible());
    EXPECT_TRUE(saveError->text().startsWith(QStringLiteral("保存できませんでした。"))) << saveError->text().toStdString();

    StoreFile(storePath).exec(QStringLiteral("INSERT INTO note (id, updated_at) VALUES (%1, 0)").arg(id));
    QTest::keyClicks(view(), QStringLiteral("two "));
    shell->screen().editorPort().flushPendingSave();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.last().first().toBool());
    EXPECT_FALSE(saveError->isVisible());
    EXPECT_TRUE(StoreFile(storePath).newestContent().contains(QStringLiteral("one two first line")));
}

// Qt's own texts in the editor's context menu are Japanese like the rest.
TEST_F(NarveloApplicationTest, QtsOwnTextsAreJapanese)
{
    ASSERT_TRUE(NarveloApplication::installJapaneseQtTexts());
    launch();
    std::unique_ptr<QMenu> menu(view()->createStandardContextMenu());
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_FALSE(texts.contains(QStringLiteral("&Undo")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Select All")));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.contains(QStringLiteral("元に戻す")); }))
        << texts.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(NarveloApplicationTest, MenuBarHasTheTwoMenus)
{
    launch();
    QStringList titles;
    for (QAction *action : shell->mainWindow().menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("ファイル"), QStringLiteral("編集")}));
}

} // namespace
