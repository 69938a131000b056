// The running application and the files installed for the desktop name the same thing: the
// desktop entry's id, icon and window class are the ones the application sets, and every
// window shows the icon the menu entry shows.

#include "app/ApplicationIdentity.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

const QString kPackaging = QStringLiteral(NARVELO_PACKAGING_DIR);

QString desktopId()
{
    return QString::fromUtf16(ApplicationIdentity::kDesktopId);
}

// The keys of the desktop entry's main group.
QHash<QString, QString> desktopEntry()
{
    QHash<QString, QString> keys;
    QFile file(kPackaging + u'/' + desktopId() + QStringLiteral(".desktop"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QTextStream in(&file);
    bool inMain = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(u'['))
            inMain = line == QStringLiteral("[Desktop Entry]");
        const qsizetype equals = line.indexOf(u'=');
        if (inMain && equals > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

// The theme's picture of one size, as installed.
QImage themePicture(int side)
{
    return QImage(kPackaging + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(side) + desktopId() + QStringLiteral(".png"))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct SavedIdentity
{
    QString name = QGuiApplication::applicationName();
    QString desktopFile = QGuiApplication::desktopFileName();
    QIcon icon = QGuiApplication::windowIcon();
    ~SavedIdentity()
    {
        QGuiApplication::setApplicationName(name);
        QGuiApplication::setDesktopFileName(desktopFile);
        QGuiApplication::setWindowIcon(icon);
    }
};

TEST(ApplicationIdentity, TheDesktopEntryNamesWhatTheApplicationSets)
{
    const SavedIdentity saved;
    ApplicationIdentity::apply();
    EXPECT_EQ(QGuiApplication::applicationName(), QStringLiteral("Narvelo"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), desktopId());

    const QHash<QString, QString> entry = desktopEntry();
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("narvelo"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), desktopId());
    // Qt's window class on X11 is the application's name.
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QGuiApplication::applicationName());
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Narvelo"));

    QFile metainfo(kPackaging + u'/' + desktopId() + QStringLiteral(".metainfo.xml"));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(metainfo.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("<id>%1</id>").arg(desktopId())));
    EXPECT_TRUE(text.contains(QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(desktopId())));
}

TEST(ApplicationIdentity, WindowsShowTheThemesPictureAtEachSize)
{
    const SavedIdentity saved;
    ApplicationIdentity::apply();
    const QIcon icon = QGuiApplication::windowIcon();
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(side);
        const QImage expected = themePicture(side);
        ASSERT_FALSE(expected.isNull());
        // A pixmap holds premultiplied pixels: compared as such, the pictures are the same.
        const QImage shown =
            icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected);
    }
}

} // namespace
