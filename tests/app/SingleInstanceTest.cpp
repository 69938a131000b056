// One application per data folder: a second launch hands over to the running one and
// ends; a lock left by a killed run never blocks the next start.

#include "AppTestSupport.h"
#include "ChildHome.h"
#include "ShellWorld.h"

#include "app/NarveloApplication.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include <gtest/gtest.h>

namespace {

TEST(SingleInstanceTest, aSecondClaimOnTheFolderHandsOverAndTheFolderIsFreeAgainOnceTheOwnerEnds)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("single")) + QStringLiteral("/data");
    auto owner = std::make_unique<SingleInstance>(folder);
    ASSERT_EQ(owner->claim(), SingleInstance::Claim::owner);
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QLatin1String(SingleInstance::kLockName)));
    QSignalSpy activations(owner.get(), &SingleInstance::activationRequested);

    for (int launch = 0; launch < 2; ++launch) {
        SingleInstance later(folder);
        EXPECT_EQ(later.claim(), SingleInstance::Claim::handedOver) << launch;
    }
    EXPECT_EQ(activations.size(), 2);

    // Another folder is another application.
    SingleInstance elsewhere(folder + QStringLiteral("-other"));
    EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::owner);
    EXPECT_NE(SingleInstance::serverName(folder), SingleInstance::serverName(folder + QStringLiteral("-other")));
    EXPECT_EQ(SingleInstance::serverName(folder), SingleInstance::serverName(folder + QStringLiteral("/./")));

    owner.reset();
    SingleInstance next(folder);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::owner);
}

TEST(SingleInstanceTest, anOwnerThatDoesNotAnswerIsToldAndNothingOpens)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("single-silent"));
    QLockFile held(folder + u'/' + QLatin1String(SingleInstance::kLockName));
    held.setStaleLockTime(0);
    ASSERT_TRUE(held.tryLock(0));
    // A socket under the folder's name that takes the request and never answers.
    QLocalServer mute;
    QLocalServer::removeServer(SingleInstance::serverName(folder));
    ASSERT_TRUE(mute.listen(SingleInstance::serverName(folder)));

    SingleInstance later(folder);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::ownerSilent);
    EXPECT_TRUE(held.isLocked());
    EXPECT_FALSE(SingleInstance::silentOwnerText().isEmpty());
}

TEST(SingleInstanceTest, theHandOverBringsAMinimisedWindowToTheFront)
{
    ShellWorld world(TestSupport::freshDir(QStringLiteral("single-shell")));
    world.shell = std::make_unique<NarveloApplication>(world.services());
    world.shell->launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&world.shell->mainWindow()));
    SingleInstance owner(world.root + QStringLiteral("/data"));
    ASSERT_EQ(owner.claim(), SingleInstance::Claim::owner);
    QObject::connect(&owner, &SingleInstance::activationRequested, world.shell.get(),
                     &NarveloApplication::bringToFront);
    world.shell->mainWindow().showMinimized();
    ASSERT_TRUE(world.shell->mainWindow().isMinimized());

    SingleInstance later(world.root + QStringLiteral("/data"));
    ASSERT_EQ(later.claim(), SingleInstance::Claim::handedOver);
    EXPECT_FALSE(world.shell->mainWindow().isMinimized());
    EXPECT_TRUE(world.shell->mainWindow().isVisible());
}

// The real binary, three launches over one user's folders: the second ends at once without
// a window while the first keeps the store; after the first is killed, its lock does not
// stop the third.
TEST(SingleInstanceTest, theRealApplicationOpensOnceAndAKilledRunsLockDoesNotBlock)
{
    const ChildHome home(TestSupport::freshDir(QStringLiteral("single-binary")));
    home.writeNote(QStringLiteral("first line"));
    const auto start = [&home](QProcess &child) {
        child.setProcessEnvironment(home.environment());
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(NARVELO_BINARY), {});
        return child.waitForStarted(10000);
    };

    QProcess first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(waitForLine(first, "ready", 60000)) << first.readAllStandardError().toStdString();

    QProcess second;
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_FALSE(second.readAllStandardOutput().contains("ready")) << "the second launch opened no window";
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first still edits the note alone.
    first.write("typed in the first\n");
    ASSERT_TRUE(waitForLine(first, "typed 18", 10000));
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_TRUE(home.storedNote().contains(QStringLiteral("typed in the firstfirst line"))) << home.storedNote().toStdString();

    // A run killed without a chance to clean up leaves its lock file and its socket behind.
    QProcess killed;
    ASSERT_TRUE(start(killed));
    ASSERT_TRUE(waitForLine(killed, "ready", 60000)) << killed.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(killed.processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_TRUE(QFileInfo::exists(home.dataFolder() + u'/' + QLatin1String(SingleInstance::kLockName)));

    QProcess third;
    ASSERT_TRUE(start(third));
    EXPECT_TRUE(waitForLine(third, "ready", 60000)) << third.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(third.processId()), SIGTERM), 0);
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
}

} // namespace
