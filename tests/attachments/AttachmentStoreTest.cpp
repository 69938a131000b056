/*
 * Tests AttachmentStore, which copies files or pasted bytes into a per-kind folder under Uploads
 * in the application support directory. Names pass through sanitizeFilename, then copyName, which
 * adds a default base and a fallback extension and trims to the bytes left after a unique prefix.
 * copyFile and writeCopy store the bytes under a UUID-prefixed name with owner-only modes. Each
 * returns a Result holding either the imported item or an error. The fixture points AppPaths at a
 * fresh folder per test and clears that override and any AtomicFile fault injector afterwards.
 */
#include "AttachmentFixture.h"
#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentStore.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using TestSupport::readAll;
using TestSupport::writeAll;

TEST(AttachmentStoreNames, HostileAndOrdinaryNamesCleanToOneSafeName)
{
    // The rows show that each listed separator, control or formatting character becomes one
    // hyphen, and runs are not merged. Surrounding spaces and dots are trimmed but hyphens are
    // not, and a name that trims to nothing becomes upload. For example, "../../etc/passwd" first
    // gives "..-..-etc-passwd", then its leading dots trim away to "-..-etc-passwd".
    const struct
    {
        const char *what;
        QString name;
        QString cleaned;
    } rows[] = {
        {"separators and colons", QStringLiteral("a/b:c.png"), QStringLiteral("a-b-c.png")},
        {"spaces, dots and a question mark", QStringLiteral("  ..report?.pdf  "), QStringLiteral("report-.pdf")},
        {"only dots and spaces", QStringLiteral(". . ."), QStringLiteral("upload")},
        {"nothing", QString(), QStringLiteral("upload")},
        {"only question marks stay hyphens", QStringLiteral("???"), QStringLiteral("---")},
        {"two in a row give two hyphens", QStringLiteral("a//b"), QStringLiteral("a--b")},
        {"dot-dot path", QStringLiteral("../../etc/passwd"), QStringLiteral("-..-etc-passwd")},
        {"dot-dot alone", QStringLiteral(".."), QStringLiteral("upload")},
        {"backslash path", QStringLiteral("..\\..\\boot.ini"), QStringLiteral("-..-boot.ini")},
        {"every listed character", QStringLiteral("a%b*c|d\"e<f>g[h]i"), QStringLiteral("a-b-c-d-e-f-g-h-i")},
        {"line breaks and tabs", QStringLiteral("a\nb\rc\td"), QStringLiteral("a-b-c-d")},
        {"NUL and DEL", QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0x7f) + QStringLiteral("c"),
         QStringLiteral("a-b-c")},
        {"C1 control", QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"), QStringLiteral("a-b")},
        {"line separator", QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), QStringLiteral("a-b")},
        {"right-to-left override", QStringLiteral("photo") + QChar(0x202E) + QStringLiteral("gpj.exe"),
         QStringLiteral("photo-gpj.exe")},
        {"hyphens are not trimmed", QStringLiteral("-a-"), QStringLiteral("-a-")},
        {"Japanese, emoji and parentheses stay", QStringLiteral("写真 (1) 👍🏽.jpg"),
         QStringLiteral("写真 (1) 👍🏽.jpg")},
        {"three dots then png", QStringLiteral("...png"), QStringLiteral("png")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(AttachmentStore::sanitizeFilename(row.name), row.cleaned) << row.what;
}

TEST(AttachmentStoreNames, CopyNamesTakeTheDefaultAndAnExtension)
{
    // A name that cleans to upload, or is empty, takes defaultBase, and a name without an
    // extension takes the fallback if there is one. So "...png" cleans to png, has no extension,
    // and becomes png.png. The default is cleaned as well: "../x" becomes "..-x", then "-x".
    const struct
    {
        const char *what;
        QString source;
        QString defaultBase;
        QString fallback;
        QString name;
    } rows[] = {
        {"ordinary", QStringLiteral("photo.jpg"), QStringLiteral("image"), QStringLiteral("png"),
         QStringLiteral("photo.jpg")},
        {"upload.txt keeps its name", QStringLiteral("upload.txt"), QStringLiteral("file"), QString(),
         QStringLiteral("upload.txt")},
        {"upload image", QStringLiteral("upload"), QStringLiteral("image"), QStringLiteral("png"),
         QStringLiteral("image.png")},
        {"upload file", QStringLiteral("upload"), QStringLiteral("file"), QString(), QStringLiteral("file")},
        {"empty pasted image", QString(), QStringLiteral("image"), QStringLiteral("png"),
         QStringLiteral("image.png")},
        {"three dots then png", QStringLiteral("...png"), QStringLiteral("image"), QStringLiteral("png"),
         QStringLiteral("png.png")},
        {"no extension takes the fallback", QStringLiteral("scan"), QStringLiteral("image"), QStringLiteral("png"),
         QStringLiteral("scan.png")},
        {"no extension and no fallback", QStringLiteral("README"), QStringLiteral("file"), QString(),
         QStringLiteral("README")},
        {"a hostile extension is cleaned too", QStringLiteral("...a/b"), QStringLiteral("file"), QString(),
         QStringLiteral("a-b.a-b")},
        {"a hostile default", QStringLiteral(""), QStringLiteral("../x"), QString(), QStringLiteral("-x")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(AttachmentStore::copyName(row.source, row.defaultBase, row.fallback), row.name) << row.what;
}

// A long Japanese name is three bytes a character: with the 37-byte prefix it would pass
// Linux's 255-byte limit and the copy would fail.
TEST(AttachmentStoreNames, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension)
{
    // room is the UTF-8 byte budget the cleaned name may use beside the prefix.
    const int room = AttachmentStore::kMaxFileNameBytes - AttachmentStore::kPrefixBytes;
    const QString japanese = QString(100, QChar(u'写')) + QStringLiteral(".jpeg");
    const QString cut = AttachmentStore::copyName(japanese, QStringLiteral("image"), QStringLiteral("png"));
    EXPECT_LE(cut.toUtf8().size(), room);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".jpeg")));
    // 写 is three UTF-8 bytes and .jpeg five, so the base keeps (room - 5) / 3 whole characters
    // while the extension stays intact.
    EXPECT_EQ(cut, QString((room - 5) / 3, QChar(u'写')) + QStringLiteral(".jpeg"));

    // Emoji with skin tones are never split.
    const QString thumbs = QStringLiteral("👍🏽");
    QString emoji;
    for (int i = 0; i < 40; ++i)
        emoji += thumbs;
    const QString emojiCut = AttachmentStore::copyName(emoji + QStringLiteral(".png"), QStringLiteral("image"),
                                                       QStringLiteral("png"));
    EXPECT_LE(emojiCut.toUtf8().size(), room);
    // 👍🏽 is four UTF-16 units; after chopping .png, a length that is a multiple of four means only
    // whole emoji remain.
    EXPECT_EQ(emojiCut.chopped(4).size() % thumbs.size(), 0);

    // An extension that leaves no room for the name is cut with it.
    const QString longExtension = QStringLiteral("a.") + QString(300, QChar(u'x'));
    // An extension of 300 one-byte characters cannot fit, so it is cut too and the result fills
    // room exactly.
    EXPECT_EQ(AttachmentStore::copyName(longExtension, QStringLiteral("file"), QString()).toUtf8().size(), room);
    // Short names are left alone.
    EXPECT_EQ(AttachmentStore::copyName(QString(room - 4, QChar(u'a')) + QStringLiteral(".png"),
                                        QStringLiteral("image"), QStringLiteral("png"))
                  .size(),
              room);
}

TEST(AttachmentStoreNames, FileUrlsEncodeParenthesesAndReadBackToThePath)
{
    const QString path = QStringLiteral("/data/Uploads/Images/ABC-写真 (1).png");
    const QUrl url = AttachmentStore::fileUrl(path);
    // FullyEncoded text must percent-encode the parentheses as %28 and %29. It must still map back
    // to the same path, both from the QUrl and after reparsing in StrictMode.
    const QString text = url.toString(QUrl::FullyEncoded);
    EXPECT_FALSE(text.contains(u'(')) << text.toStdString();
    EXPECT_FALSE(text.contains(u')')) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("%281%29")));
    EXPECT_EQ(url.toLocalFile(), path);
    EXPECT_EQ(QUrl(text, QUrl::StrictMode).toLocalFile(), path);
}

class AttachmentStoreTest : public ::testing::Test
{
protected:
    // Each test writes under support; outside holds source files that are not app-managed.
    void SetUp() override { AppPaths::setApplicationSupportOverride(support); }
    void TearDown() override
    {
        AppPaths::setApplicationSupportOverride(QString());
        // Reset here too, so a test that stops early on a failed ASSERT does not leave later
        // writes failing.
        AtomicFile::setFaultInjector(nullptr);
    }

    QStringList entries(const QString &folder) const
    {
        // Hidden entries count too, so a leftover temporary file from a failed write would show
        // up.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    const QString support = TestSupport::freshDir(QStringLiteral("support"));
    const QString outside = TestSupport::freshDir(QStringLiteral("outside"));
};

TEST_F(AttachmentStoreTest, CopiesLandInTheKindsFolderUnderAUniqueName)
{
    writeAll(outside + "/写真 (1).png", "png bytes");
    const AttachmentStore::Result first =
        AttachmentStore::copyFile(outside + "/写真 (1).png", QStringLiteral("Images"), QStringLiteral("image"),
                                  QStringLiteral("png"));
    const AttachmentStore::Result second =
        AttachmentStore::copyFile(outside + "/写真 (1).png", QStringLiteral("Images"), QStringLiteral("image"),
                                  QStringLiteral("png"));
    ASSERT_TRUE(first) << first.error.toStdString();
    ASSERT_TRUE(second);
    EXPECT_EQ(first.imported->displayName, QStringLiteral("写真 (1).png"));
    // Two copies of the same source give two files with distinct URLs; the store does not reuse a
    // name for the same content.
    EXPECT_NE(first.imported->url, second.imported->url);

    const QString path = first.imported->url.toLocalFile();
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), support + "/Uploads/Images");
    // The stored name is an upper-case UUID, a hyphen, then the cleaned display name.
    static const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-写真 \\(1\\)\\.png$"));
    EXPECT_TRUE(uuidName.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
    EXPECT_EQ(readAll(path), "png bytes");
    // Owner-only modes: 0600 for the file and 0700 for the kind folder.
    EXPECT_EQ(AttachmentTest::fileMode(path), 0600);
    EXPECT_EQ(AttachmentTest::fileMode(support + "/Uploads/Images"), 0700);
    EXPECT_TRUE(AttachmentCache::isAppManaged(first.imported->url));
    EXPECT_EQ(entries(support + "/Uploads/Images").size(), 2);

    // Pasted bytes without a name.
    const AttachmentStore::Result pasted = AttachmentStore::writeCopy(
        "pasted", QString(), QStringLiteral("Images"), QStringLiteral("image"), QStringLiteral("png"));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted.imported->displayName, QStringLiteral("image.png"));
    // With no name, writeCopy falls back to defaultBase plus the fallback extension, giving
    // image.png.
    EXPECT_TRUE(pasted.imported->url.toLocalFile().endsWith(QStringLiteral("-image.png")));

    // A hostile name never leaves the folder.
    const AttachmentStore::Result hostile = AttachmentStore::writeCopy(
        "x", QStringLiteral("../../../escape.sh"), QStringLiteral("Files"), QStringLiteral("file"), QString());
    ASSERT_TRUE(hostile);
    // The path parts of the hostile name become hyphens, so the copy stays in Uploads/Files.
    EXPECT_EQ(QFileInfo(hostile.imported->url.toLocalFile()).absolutePath(), support + "/Uploads/Files");
    EXPECT_FALSE(QFileInfo::exists(support + "/escape.sh"));
}

TEST_F(AttachmentStoreTest, FailuresReportAndLeaveNoPartialCopy)
{
    const AttachmentStore::Result missing = AttachmentStore::copyFile(
        outside + "/gone.pdf", QStringLiteral("Files"), QStringLiteral("file"), QString());
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error.isEmpty());

    writeAll(outside + "/a.pdf", "pdf");
    // The injector rejects only AtomicFile's Write step. The empty folder afterwards shows that a
    // failed copy leaves neither a temporary nor a partial file.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    EXPECT_FALSE(AttachmentStore::copyFile(outside + "/a.pdf", QStringLiteral("Files"), QStringLiteral("file"),
                                           QString()));
    EXPECT_TRUE(entries(support + "/Uploads/Files").isEmpty());
    // Cleared before the later checks so they fail for their own reasons.
    AtomicFile::setFaultInjector(nullptr);

    // An empty kind, .. and a kind with a slash are each refused as a folder under Uploads.
    for (const QString &bad : {QString(), QStringLiteral(".."), QStringLiteral("a/b")})
        EXPECT_FALSE(AttachmentStore::uploadsDirectory(bad)) << bad.toStdString();

    // No application data folder at all.
    writeAll(outside + "/plain", "a file where a folder should be");
    // The override's parent is a regular file, so the support folder cannot be created; both the
    // folder lookup and a copy must fail.
    AppPaths::setApplicationSupportOverride(outside + "/plain/support");
    EXPECT_FALSE(AttachmentStore::uploadsDirectory(QStringLiteral("Images")));
    EXPECT_FALSE(AttachmentStore::copyFile(outside + "/a.pdf", QStringLiteral("Files"), QStringLiteral("file"),
                                           QString()));
}

} // namespace
