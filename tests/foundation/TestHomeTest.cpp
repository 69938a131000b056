/*
 * Checks that the run's private home is an existing folder under the system temp path, that Qt's
 * home and every per-user writable location listed resolve inside it, and that freshDir hands out
 * distinct empty folders beneath it, even for the same name.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Every per-user folder a service may ask Qt for must lie inside the run's private home, so
// that no test can read or change the real one.
TEST(TestHome, EveryUserFolderIsInsideTheTemporaryHome)
{
    const QString home = TestSupport::homeRoot();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_TRUE(QDir(home).exists());
    EXPECT_TRUE(home.startsWith(QDir::tempPath())) << home.toStdString();
    EXPECT_EQ(QDir::homePath(), home);
    EXPECT_EQ(QCoreApplication::applicationName(), "Narvelo");

    const QStandardPaths::StandardLocation locations[] = {
        QStandardPaths::AppDataLocation,      QStandardPaths::AppConfigLocation,
        QStandardPaths::GenericDataLocation,  QStandardPaths::GenericConfigLocation,
        QStandardPaths::ConfigLocation,       QStandardPaths::CacheLocation,
        QStandardPaths::DocumentsLocation,    QStandardPaths::HomeLocation,
        QStandardPaths::RuntimeLocation,
    };
    for (QStandardPaths::StandardLocation location : locations) {
        const QString path = QStandardPaths::writableLocation(location);
        SCOPED_TRACE(path.toStdString());
        // The slash keeps a sibling such as /tmp/h2 from passing for a home of /tmp/h, while the
        // home itself also counts.
        EXPECT_TRUE(path == home || path.startsWith(home + '/'));
    }
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), home + "/Documents");
}

TEST(TestHome, FreshDirsAreEmptyAndDistinct)
{
    const QString a = TestSupport::freshDir("x");
    const QString b = TestSupport::freshDir("x");
    // Asking twice with the same name must still give two separate folders.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(TestSupport::homeRoot() + '/'));
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_TRUE(QDir(b).isEmpty());
}

} // namespace
