/*
 * Tests that FolderDialogChooser opens window-modal dialogs as children of the window it was given
 * and answers through callbacks instead of return values. Each test shows a window, starts a
 * request, finds the dialog among the window's children, drives it by hand, then calls settle so
 * queued answers arrive. The cases cover a folder accepted, a dialog rejected, a dialog destroyed
 * with its window, and each button of a confirmation box. The last case builds the settings window
 * by hand with no chooser, so the mirror switch goes through a real QFileDialog.
 */
#include "SettingsWorld.h"

#include "settings/FolderDialogChooser.h"
#include "settings/SwitchToggle.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Lets the posted work of an opening or closing dialog run.
void settle()
{
    // A fixed number of passes, so work posted while one pass runs is picked up by the next.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(FolderDialogChooser, TheFolderDialogAnswersLaterWithoutBlockingTheCaller)
{
    QWidget window;
    window.show();
    FolderDialogChooser chooser(&window);
    const QString folder = TestSupport::freshDir(QStringLiteral("chooser"));

    QStringList answers;
    chooser.chooseFolder({QStringLiteral("選択"), QStringLiteral("フォルダを選んでください")},
                         [&](const QString &chosen) { answers << chosen; });
    // chooseFolder returns with the callback not yet called; only finishing the dialog produces an
    // answer.
    EXPECT_TRUE(answers.isEmpty()) << "the request returns before the dialog is answered";
    // The lookup relies on the chooser parenting its dialog to the window passed to its
    // constructor.
    auto *dialog = window.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // The first field of the request becomes the accept button's label.
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("選択"));

    // Directory and selection both point at the fresh folder, so the accepted answer is exactly
    // that path.
    dialog->setDirectory(folder);
    dialog->selectFile(folder);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it
    settle();
    // A single answer, the chosen path, which arrives only after settle has run the queued work.
    EXPECT_EQ(answers, QStringList{folder});

    // Cancelled, and gone unanswered with its window: both answer "none", once.
    chooser.chooseFolder({}, [&](const QString &chosen) { answers << QStringLiteral("cancel:") + chosen; });
    // A request with empty fields still opens a dialog, and rejecting it answers with an empty
    // string.
    window.findChild<QFileDialog *>()->reject();
    settle();
    // The cancel answer is appended after the folder, so last() holds "cancel:" followed by an
    // empty path.
    EXPECT_EQ(answers.last(), QStringLiteral("cancel:"));
}

TEST(FolderDialogChooser, ADialogDestroyedWithItsWindowAnswersCancelled)
{
    // Held by a unique_ptr so the window can be destroyed while the chooser is still alive.
    auto window = std::make_unique<QWidget>();
    window->show();
    FolderDialogChooser chooser(window.get());
    int calls = 0;
    QString answer = QStringLiteral("unset");
    chooser.chooseFolder({}, [&](const QString &chosen) {
        ++calls;
        answer = chosen;
    });
    // Destroying the window takes its child dialog with it, and the callback has already run by
    // the next line, without any event processing.
    window.reset();
    EXPECT_EQ(calls, 1);
    // The empty string, the same answer as a cancel, has replaced "unset".
    EXPECT_TRUE(answer.isEmpty());
}

TEST(FolderDialogChooser, TheWarningAnswersWhichButtonWasPressed)
{
    QWidget window;
    window.show();
    FolderDialogChooser chooser(&window);
    // One pass per button, on the same chooser and window.
    for (const bool pressAccept : {true, false}) {
        std::optional<bool> answer;
        chooser.confirm({QStringLiteral("上書きしますか？"), QStringLiteral("note.md"), QStringLiteral("上書き"),
                         QStringLiteral("キャンセル")},
                        [&](bool accepted) { answer = accepted; });
        // confirm also returns before the box is answered.
        EXPECT_FALSE(answer.has_value());
        QPointer<QMessageBox> box = window.findChild<QMessageBox *>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("上書きしますか？"));
        // The four request fields are the main text, the informative text, the accept label and
        // the cancel label.
        EXPECT_EQ(box->informativeText(), QStringLiteral("note.md"));
        QPushButton *target = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == (pressAccept ? QStringLiteral("上書き") : QStringLiteral("キャンセル")))
                target = qobject_cast<QPushButton *>(button);
        }
        ASSERT_TRUE(target);
        // In both passes the accept button is the default, whichever button is then pressed.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("上書き"));
        target->click();
        settle();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, pressAccept);
        delete box.data(); // a closed box deletes itself later; keep the next lookup unambiguous
    }
}

// The real dialogs under the mirror switch: the switch shows off while the dialog is open
// and turns on when a folder is chosen, which is then mirrored into at once.
TEST(FolderDialogChooser, MirrorSwitchThroughTheRealDialog)
{
    // Services are filled by hand and chooser is left unset, unlike SettingsWorld::open, which
    // passes the fake chooser; a real QFileDialog then appears.
    SettingsWorld world;
    world.mirror = std::make_unique<AgentMirrorManager>(world.environment());
    // A changed note gives the mirror something to write, which shows up as note.md at the end.
    world.mirror->noteChanged(QStringLiteral("本文"));
    SettingsWindow::Services services;
    services.settings = &world.settings;
    services.themes = &world.themes;
    services.mirror = world.mirror.get();
    world.window = std::make_unique<SettingsWindow>(services);
    world.window->setCurrentTab(SettingsWindow::agentMirrorTab);
    world.window->present();
    auto *toggle = world.find<SwitchToggle>(QStringLiteral("mirror.enabled"));

    QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
    auto *dialog = world.window->findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    // Clicking the switch opens the dialog but leaves the switch off until a folder is chosen.
    EXPECT_FALSE(toggle->isChecked()) << "off while the folder is being chosen";
    // A second request while the first dialog is open must not open another.
    world.mirror->chooseDestination(false);
    EXPECT_EQ(world.window->findChildren<QFileDialog *>().size(), 1) << "one folder dialog at a time";

    const QString folder = world.root + QStringLiteral("/Agents");
    QDir().mkpath(folder);
    dialog->setDirectory(folder);
    dialog->selectFile(folder);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it
    settle();
    world.settle(); // the mirror is written on the writer thread
    EXPECT_TRUE(toggle->isChecked());
    // The switch's state is stored under agentMirror.enabled.
    EXPECT_TRUE(world.settings.boolean(QStringLiteral("agentMirror.enabled"), false));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/note.md")));
}

} // namespace
