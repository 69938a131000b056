/*
 * Drives the agent mirror tab of the settings window inside a SettingsWorld. The fixture builds an
 * AgentMirrorManager, hands it the note while the switch is off and opens the tab. Each test then
 * clicks widgets by object name and reads back labels, settings and files. A choose click takes
 * its folder from world.chooser.folder, reveals land in world.revealed, and
 * world.fileManagerStarts decides whether a reveal succeeds. An ElidedLabel test at the end checks
 * that a path that fits is shown whole and a long one is shortened in the middle.
 */
#include "SettingsWorld.h"

#include "output/OutputTexts.h"
#include "settings/ElidedLabel.h"
#include "settings/NoticeLabel.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsStyle.h"
#include "settings/SwitchToggle.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const QString kNote = QStringLiteral("# 今日\n本文");

class AgentMirrorSettingsTabTest : public ::testing::Test
{
protected:
    // The note is handed over before the tab opens, so a folder chosen later already has content
    // to write.
    AgentMirrorSettingsTabTest()
    {
        world.mirror = std::make_unique<AgentMirrorManager>(world.environment());
        world.mirror->noteChanged(kNote); // the switch is off: nothing is written
        world.open(SettingsWindow::agentMirrorTab);
    }

    QString status() const { return world.find<SettingsCaption>(QStringLiteral("mirror.status"))->text(); }
    // isVisibleTo judges visibility against the window's own hierarchy, so it answers the same
    // whether or not the window is on screen.
    bool shown(const char *name) const
    {
        return world.find(QString::fromLatin1(name))->isVisibleTo(world.window.get());
    }
    QPushButton &button(const char *name) const { return *world.find<QPushButton>(QString::fromLatin1(name)); }
    SwitchToggle &toggle() const { return *world.find<SwitchToggle>(QStringLiteral("mirror.enabled")); }
    // Makes sure the folder exists under world.root. The tab shows such paths with ~ for the root,
    // as in ~/Agents.
    QString folder(const char *name) const
    {
        const QString path = world.root + u'/' + QString::fromLatin1(name);
        QDir().mkpath(path);
        return path;
    }
    // Builds the status text as the tab shows it: the prefix followed by the local time cut to the
    // minute. Only the minute of the file time matters to the comparison.
    static QString minuteOf(const QDateTime &date)
    {
        return QStringLiteral("最終: ") + date.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    }

    SettingsWorld world;
};

TEST_F(AgentMirrorSettingsTabTest, BeforeAFolderIsChosen)
{
    EXPECT_TRUE(shown("mirror.unset"));
    EXPECT_FALSE(shown("mirror.path"));
    EXPECT_EQ(button("mirror.choose").text(), QStringLiteral("フォルダを選択…"));
    EXPECT_FALSE(shown("mirror.reveal"));
    EXPECT_FALSE(button("mirror.now").isEnabled());
    EXPECT_EQ(status(), QStringLiteral("まだ書き出していません"));
    EXPECT_FALSE(toggle().isChecked());
}

TEST_F(AgentMirrorSettingsTabTest, SwitchingOnWithoutAFolderAsksAndACancelLeavesItOff)
{
    // An empty folder makes the chooser come back with nothing. The request is still counted, but
    // the switch stays off and no setting is stored.
    world.chooser.folder.clear();
    world.click(QStringLiteral("mirror.enabled"));
    EXPECT_EQ(world.chooser.requests.size(), 1);
    EXPECT_FALSE(toggle().isChecked());
    EXPECT_FALSE(world.settings.contains(QStringLiteral("agentMirror.enabled")));
    EXPECT_FALSE(button("mirror.now").isEnabled());
    EXPECT_TRUE(shown("mirror.unset"));
}

TEST_F(AgentMirrorSettingsTabTest, ChoosingAFolderWritesTheMirrorThereAndShowsIt)
{
    const QString chosen = folder("Agents");
    world.chooser.folder = chosen;
    world.click(QStringLiteral("mirror.choose"));
    world.settle(); // the mirror is written on the writer thread
    for (const char *name : {"note.md", "AGENTS.md", "CLAUDE.md"})
        EXPECT_TRUE(QFile::exists(chosen + u'/' + QString::fromLatin1(name))) << name;
    // world.root is shown as ~, so the chosen folder reads ~/Agents.
    EXPECT_EQ(world.find<ElidedLabel>(QStringLiteral("mirror.path"))->fullText(), QStringLiteral("~/Agents"));
    EXPECT_FALSE(shown("mirror.unset"));
    EXPECT_EQ(button("mirror.choose").text(), QStringLiteral("変更…"));
    EXPECT_TRUE(shown("mirror.reveal"));
    // The status minute comes from note.md's modification time.
    EXPECT_EQ(status(), minuteOf(OutputTest::modified(chosen + QStringLiteral("/note.md"))));
    EXPECT_FALSE(toggle().isChecked()) << "choosing leaves the switch as it is";
    EXPECT_FALSE(button("mirror.now").isEnabled());

    world.click(QStringLiteral("mirror.enabled"));
    EXPECT_TRUE(toggle().isChecked());
    EXPECT_TRUE(world.settings.boolean(QStringLiteral("agentMirror.enabled"), false));
    EXPECT_TRUE(button("mirror.now").isEnabled());

    world.click(QStringLiteral("mirror.reveal"));
    EXPECT_EQ(world.revealed, QStringList{QDir(chosen).canonicalPath()});
    EXPECT_FALSE(shown("mirror.revealError"));

    // No file manager could be started: said, not a silent click; the next success clears it.
    world.fileManagerStarts = false;
    world.click(QStringLiteral("mirror.reveal"));
    ASSERT_TRUE(shown("mirror.revealError"));
    EXPECT_EQ(world.find<NoticeLabel>(QStringLiteral("mirror.revealError"))->message(),
              QStringLiteral("ファイルマネージャを起動できませんでした。フォルダ: ") + QDir(chosen).canonicalPath());
    world.fileManagerStarts = true;
    world.click(QStringLiteral("mirror.reveal"));
    EXPECT_FALSE(shown("mirror.revealError"));
}

TEST_F(AgentMirrorSettingsTabTest, AFolderAlreadyHoldingTheNoteKeepsItsDate)
{
    const QString earlier = folder("Earlier");
    world.chooser.folder = earlier;
    world.click(QStringLiteral("mirror.choose"));
    world.settle();
    for (const char *name : {"note.md", "AGENTS.md", "CLAUDE.md"})
        OutputTest::makeOld(earlier + u'/' + QString::fromLatin1(name));
    // The files were aged with makeOld, and both the window and the manager are dropped. A rewrite
    // would therefore move note.md's date away from oldTime.
    world.window.reset();
    world.mirror = nullptr;

    // A fresh start over the same folder: choosing it again rewrites nothing.
    world.settings.remove(QStringLiteral("agentMirror.bookmark"));
    // With the stored bookmark gone, the new manager starts without a folder. Choosing the same
    // folder again meets files that already hold the note.
    world.mirror = std::make_unique<AgentMirrorManager>(world.environment());
    world.mirror->noteChanged(kNote);
    world.open(SettingsWindow::agentMirrorTab);
    world.click(QStringLiteral("mirror.choose"));
    world.settle();
    EXPECT_EQ(OutputTest::modified(earlier + QStringLiteral("/note.md")), OutputTest::oldTime());
    EXPECT_EQ(status(), minuteOf(OutputTest::oldTime()));
}

TEST_F(AgentMirrorSettingsTabTest, AVanishedFolderShowsItsWarningAndIsNotRevealed)
{
    const QString stick = folder("Stick");
    world.chooser.folder = stick;
    world.click(QStringLiteral("mirror.choose"));
    world.settle();
    // Removed after the mirror was written, so the stored folder now points nowhere.
    ASSERT_TRUE(QDir(stick).removeRecursively());

    world.click(QStringLiteral("mirror.reveal"));
    EXPECT_TRUE(world.revealed.isEmpty());
    EXPECT_TRUE(shown("mirror.warning"));
    EXPECT_EQ(world.find<NoticeLabel>(QStringLiteral("mirror.warning"))->message(), OutputTexts::mirrorUnresolved());
    EXPECT_FALSE(QDir(stick).exists());
}

} // namespace

// A path that fits the row is shown whole, whatever the font's fractional widths.
TEST(ElidedLabelTest, APathThatFitsIsNotShortened)
{
    // Four paths, one of them in non-Latin text with spaces, each tried at three point sizes in a
    // row 400 pixels wide with a stretch after the label.
    for (const QString &path : {QStringLiteral("~/Documents/Narvelo Mirror"), QStringLiteral("~/mirror"),
                                QStringLiteral("/media/usb-stick/ノート/AI 連携 フォルダ"), QStringLiteral("~/a/b/c/d/e/f/g/h/i")}) {
        for (int points : {11, 12, 13}) {
            QWidget row;
            auto *layout = new QHBoxLayout(&row);
            auto *label = new ElidedLabel(&row);
            label->setFont(SettingsStyle::monoFont(points));
            label->setFullText(path);
            layout->addWidget(label);
            layout->addStretch(1);
            row.resize(400, 40);
            row.show();
            // processEvents lets the shown row lay itself out before the label's text is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(label->text(), path) << points;
            // One that does not fit is shortened in the middle.
            label->setFullText(QStringLiteral("~/") + path.repeated(8));
            QCoreApplication::processEvents();
            // U+2026 is the ellipsis; eight repeats of any of these paths are too wide for the
            // row.
            EXPECT_TRUE(label->text().contains(QChar(0x2026))) << points;
        }
    }
}
