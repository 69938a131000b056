// Text typed into an open card editor of the real application (an inline session over a
// code, toggle, task, table, wish or schedule card, the tag popover's typed tag, or a card's
// window-modal sheet) is in the store after the application ends by 終了, by its keys, by a
// termination or interrupt signal or by its window closing, with the event loop running as
// it does for the user, and after the desktop session asks for the commit.

#include "AppTestSupport.h"
#include "ShellWorld.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/MenuCommands.h"
#include "app/NarveloApplication.h"
#include "app/TerminationSignals.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "blocks/CodeEditSheet.h"
#include "blocks/EditorSheets.h"
#include "blocks/InlineSessions.h"
#include "blocks/ScheduleEditSheet.h"
#include "blocks/TableEditSheet.h"
#include "blocks/TagEditorView.h"
#include "blocks/TaskEditSheet.h"
#include "blocks/ToggleEditSheet.h"
#include "cards/BlockCard.h"
#include "cards/CardFormat.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "model/CodeModel.h"
#include "model/NoteStore.h"
#include "model/NoteWriteWatch.h"
#include "model/ScheduleModel.h"
#include "model/TableModel.h"
#include "model/TaskModel.h"
#include "model/TearLine.h"
#include "model/ToggleModel.h"
#include "model/WishModel.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimeZone>
#include <QTimer>

#include <csignal>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

// The cards of the stored note, in this order under one dated note.
enum Card { tearLine, code, toggle, task, table, wish, schedule };

QString storedNote()
{
    return QStringList{
        TearLine::marker(QDateTime(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc()), QStringLiteral("Qu000001"), {}),
        CodeModel{QStringLiteral("x"), QString()}.markdown(),
        ToggleModel{QStringLiteral("T"), QStringLiteral("body"), true}.markdown(),
        TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown(),
        TableModel{{{QStringLiteral("h1"), QStringLiteral("h2")}, {QStringLiteral("c"), QStringLiteral("d")}}}.markdown(),
        WishModel{QStringLiteral("w"), false}.markdown(),
        ScheduleModel{QStringLiteral("2026-12-01"), {{QStringLiteral("09:00"), QStringLiteral("s")}}}
            .markdownLines()
            .join(u'\n'),
        QStringLiteral("end"),
    }
        .join(u'\n');
}

// Types Latin letters as keys, then a word through the input method: composed, then
// committed.
void typeInto(QWidget *editor)
{
    QTest::keyClicks(editor, QStringLiteral("Q"));
    QInputMethodEvent composing(QStringLiteral("にほん"), {});
    QCoreApplication::sendEvent(editor, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(editor, &committed);
}

// Calls `seen` for each event `watched` receives.
class EventWatch : public QObject
{
public:
    EventWatch(QObject *watched, std::function<void(QObject *, QEvent *)> seen)
        : m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        m_seen(watched, event);
        return false;
    }

private:
    std::function<void(QObject *, QEvent *)> m_seen;
};

class QuitCommitTest : public ::testing::Test
{
public:
    QuitCommitTest() : world(TestSupport::freshDir(QStringLiteral("quit-commit"))) {}

    void launch()
    {
        // Each run opens the store afresh, as a new process does.
        world.store.reset();
        {
            NoteStore made(world.storePath());
            made.loadOrCreate()->setContent(storedNote());
            ASSERT_TRUE(made.save());
        }
        world.shell = std::make_unique<NarveloApplication>(world.services());
        world.shell->launch();
        world.shell->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&world.shell->mainWindow()));
        EditorHost *host = world.shell->screen().column().editorHost();
        ASSERT_TRUE(host);
        blocks = BlockEditor::of(*host->coordinator());
        ASSERT_TRUE(blocks);
        sessions = InlineSessions::of(*blocks);
        ASSERT_TRUE(sessions);
        host->textView()->setFocus();
    }

    BlockCardPtr card(Card which) const
    {
        QList<BlockCardPtr> cards;
        const QTextDocument &document = *world.shell->screen().column().editorHost()->textView()->document();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                if (BlockCardPtr found = CardFormat::cardOf(it.fragment().charFormat()))
                    cards.append(found);
            }
        }
        return cards.value(which);
    }

    // Runs the application's event loop until it ends; `start` runs inside it.
    static int runUntilQuit(const std::function<void()> &start)
    {
        QTimer::singleShot(0, start);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        return QCoreApplication::exec();
    }

    // Ends the application by `end` and checks that the store then holds `typed`, with the
    // note's last line still in place.
    void expectQuitStores(const std::function<void(NarveloApplication &)> &end, const QString &typed)
    {
        NarveloApplication &shell = *world.shell;
        EXPECT_EQ(runUntilQuit([&] { end(shell); }), 0);
        const QString stored = storeAfterwards();
        EXPECT_TRUE(stored.contains(typed)) << qPrintable(stored);
        EXPECT_TRUE(stored.endsWith(QStringLiteral("\nend"))) << qPrintable(stored);
    }

    QString storeAfterwards()
    {
        world.shell.reset();
        return storeNow();
    }

    // What the store holds, read beside the running application.
    QString storeNow() const
    {
        NoteStore reading(world.storePath());
        return reading.loadOrCreate()->content();
    }

    ShellWorld world;
    BlockEditor *blocks = nullptr;
    InlineSessions *sessions = nullptr;
};

TEST_F(QuitCommitTest, everyOpenCardEditorIsStoredByQuitAndByATerminationSignal)
{
    struct Kind
    {
        const char *name;
        // Opens the editor and answers the widget that takes the typing.
        std::function<QWidget *(QuitCommitTest &)> open;
        // What the stored note holds once the typing is kept.
        QString stored;
    };
    const auto endOf = [](QLineEdit *field) {
        field->end(false);
        return field;
    };
    const Kind kinds[] = {
        {"code",
         [](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineCodeEdit(t.card(code));
             return t.sessions->inlineCodeEdit()->overlay();
         },
         QStringLiteral("xQ日本")},
        {"toggle title",
         [](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineToggleEdit(t.card(toggle));
             return t.sessions->inlineToggleEdit()->overlay();
         },
         QStringLiteral("TQ日本")},
        {"task title",
         [endOf](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineTaskTitleEdit(t.card(task));
             return endOf(t.sessions->inlineTaskTitleEdit()->field());
         },
         QStringLiteral("tQ日本")},
        {"table cell",
         [endOf](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineTableCellEdit(t.card(table), 1, 1);
             return endOf(t.sessions->inlineTableCellEdit()->field());
         },
         QStringLiteral("dQ日本")},
        {"wish title",
         [endOf](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineWishTitleEdit(t.card(wish));
             return endOf(t.sessions->inlineWishTitleEdit()->field());
         },
         QStringLiteral("wQ日本")},
        {"schedule row",
         [endOf](QuitCommitTest &t) -> QWidget * {
             t.sessions->beginInlineScheduleRowEdit(t.card(schedule), 0);
             return endOf(t.sessions->inlineScheduleRowEdit()->field());
         },
         QStringLiteral("sQ日本")},
        {"tag popover",
         [](QuitCommitTest &t) -> QWidget * {
             CardActions *actions = CardActions::of(*t.blocks);
             actions->presentTearLineTagEditor(t.card(tearLine), QRect(100, 100, 600, 26));
             return actions->tagEditorView() ? actions->tagEditorView()->field() : nullptr;
         },
         QStringLiteral("tags=Q日本")},
    };
    struct Ending
    {
        const char *name;
        std::function<void(NarveloApplication &)> end;
    };
    const Ending endings[] = {
        {"終了", [](NarveloApplication &shell) { shell.menus().quitAction()->trigger(); }},
        // The keys, pressed in the open editor (the tag popover is a window of its own).
        {"Ctrl+Q", [](NarveloApplication &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier); }},
        {"SIGTERM", [](NarveloApplication &) { ::raise(SIGTERM); }},
        {"SIGINT", [](NarveloApplication &) { ::raise(SIGINT); }},
        {"window closed", [](NarveloApplication &shell) { shell.mainWindow().close(); }},
    };
    for (const Ending &ending : endings) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(ending.name) + " / " + kind.name);
            launch();
            TerminationSignals termination;
            ASSERT_TRUE(termination.isInstalled());
            world.shell->quitOn(termination);
            QWidget *editor = kind.open(*this);
            ASSERT_TRUE(editor);
            ASSERT_TRUE(editor->hasFocus());
            typeInto(editor);
            EXPECT_FALSE(world.shell->note().content().contains(kind.stored)) << "nothing is written while open";

            expectQuitStores(ending.end, kind.stored);
        }
    }
}

// A card's sheet is window-modal: the main window and its menu are blocked and its window
// shortcuts are not heard while it is up. The quit keys pressed in the sheet, 終了 (as a
// global menu or the dock would trigger it) and a termination signal end the application
// with what the sheet holds written into its card; the desktop session's commit request
// writes it too, with the application left running.
TEST_F(QuitCommitTest, whatAnOpenCardSheetHoldsIsStoredByQuitAndByTheSessionCommit)
{
    struct Kind
    {
        const char *name;
        // Opens the sheet and answers the field that takes the typing.
        std::function<QWidget *(QuitCommitTest &)> open;
        QString stored;
    };
    const auto sheets = [](QuitCommitTest &t) { return EditorSheets::of(*t.blocks); };
    const Kind kinds[] = {
        {"code",
         [sheets](QuitCommitTest &t) -> QWidget * {
             CodeEditSheet *sheet = sheets(t)->presentCodeEditor(t.card(code));
             return sheet ? sheet->codeEditor() : nullptr;
         },
         QStringLiteral("xQ日本")},
        {"toggle",
         [sheets](QuitCommitTest &t) -> QWidget * {
             ToggleEditSheet *sheet = sheets(t)->presentToggleEditor(t.card(toggle));
             return sheet ? sheet->titleField() : nullptr;
         },
         QStringLiteral("TQ日本")},
        {"task",
         [sheets](QuitCommitTest &t) -> QWidget * {
             TaskEditSheet *sheet = sheets(t)->presentTaskEditor(t.card(task));
             return sheet ? sheet->titleField() : nullptr;
         },
         QStringLiteral("tQ日本")},
        {"table",
         [sheets](QuitCommitTest &t) -> QWidget * {
             TableEditSheet *sheet = sheets(t)->presentTableEditor(t.card(table));
             return sheet ? sheet->cellField(1, 1) : nullptr;
         },
         QStringLiteral("dQ日本")},
        {"schedule",
         [sheets](QuitCommitTest &t) -> QWidget * {
             ScheduleEditSheet *sheet = sheets(t)->presentScheduleEditor(t.card(schedule));
             return sheet ? sheet->textField(0) : nullptr;
         },
         QStringLiteral("sQ日本")},
    };
    struct Ending
    {
        const char *name;
        // Ends the application; null for the session's commit, which leaves it running.
        std::function<void(NarveloApplication &)> end;
    };
    const Ending endings[] = {
        {"Ctrl+Q", [](NarveloApplication &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier); }},
        {"終了", [](NarveloApplication &shell) { shell.menus().quitAction()->trigger(); }},
        {"SIGTERM", [](NarveloApplication &) { ::raise(SIGTERM); }},
        {"session commit", nullptr},
    };
    for (const Ending &ending : endings) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(ending.name) + " / " + kind.name);
            launch();
            TerminationSignals termination;
            ASSERT_TRUE(termination.isInstalled());
            world.shell->quitOn(termination);
            QWidget *field = kind.open(*this);
            ASSERT_TRUE(field);
            // The offscreen platform does not activate a dialog it shows; a desktop does.
            QApplication::setActiveWindow(field->window());
            ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
            if (auto *line = qobject_cast<QLineEdit *>(field))
                line->end(false);
            else if (auto *text = qobject_cast<QPlainTextEdit *>(field))
                text->moveCursor(QTextCursor::End);
            typeInto(field);
            EXPECT_FALSE(world.shell->note().content().contains(kind.stored)) << "nothing is written while open";

            if (!ending.end) {
                world.shell->commitPendingWork();
                EXPECT_TRUE(storeNow().contains(kind.stored)) << qPrintable(storeNow());
                EXPECT_TRUE(world.shell->mainWindow().isVisible());
                world.shell.reset();
                continue;
            }
            expectQuitStores(ending.end, kind.stored);
        }
    }
}

// The window goes as soon as the typing is taken in, before the writes (at 10 MB a backup
// still due takes tens of ms): when it is hidden the store does not hold the typing yet,
// and once the application has ended the store, the newest backup and the mirror do (the
// backup and the mirror are written on their threads while the note is saved).
TEST_F(QuitCommitTest, theWindowGoesBeforeTheLastWritesWhichAllLand)
{
    const QString backups = world.root + QStringLiteral("/backups");
    const QString mirror = world.root + QStringLiteral("/mirror");
    QDir().mkpath(backups);
    QDir().mkpath(mirror);
    world.settings.setValue(QStringLiteral("backup.enabled"), true);
    world.settings.setValue(QStringLiteral("backup.bookmark"), backups);
    world.settings.setValue(QStringLiteral("agentMirror.enabled"), true);
    world.settings.setValue(QStringLiteral("agentMirror.bookmark"), mirror);
    launch();
    // The first backup and mirror of the note, written as the window came up.
    world.backups->finishWrites();
    world.mirror->finishWrites();
    QWidget *editor = world.shell->screen().column().editorHost()->textView();
    typeInto(editor);
    std::optional<QString> storedWhenHidden;
    const auto watch = [&](QObject *, QEvent *event) {
        if (event->type() == QEvent::Hide && !storedWhenHidden) {
            // A write already handed to the store's thread is let land first: read at once,
            // it would be missed or seen only as the thread happens to be scheduled.
            world.store->onDisk(&world.shell->note()).wait();
            NoteStore reading(world.storePath());
            storedWhenHidden = reading.loadOrCreate()->content();
        }
    };
    EventWatch hidden(&world.shell->mainWindow(), watch);
    NarveloApplication &shell = *world.shell;
    EXPECT_EQ(runUntilQuit([&] { shell.menus().quitAction()->trigger(); }), 0);
    ASSERT_TRUE(storedWhenHidden.has_value()) << "the window was never hidden";
    EXPECT_FALSE(storedWhenHidden->contains(QStringLiteral("Q日本"))) << "written before the window went";
    EXPECT_TRUE(storeAfterwards().contains(QStringLiteral("Q日本")));
    const QStringList written = QDir(backups).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readAll(backups + u'/' + written.last())).contains(QStringLiteral("Q日本")));
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readAll(mirror + QStringLiteral("/note.md"))).contains(QStringLiteral("Q日本")));
}

} // namespace
