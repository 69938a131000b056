// The planner of the legacy attachment move: which lines are attachment lines, which
// copies may be read, what lands in the blob store and how the note is rewritten.

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentMigration.h"
#include "attachments/AttachmentMigrator.h"
#include "foundation/AppPaths.h"
#include "model/TearLine.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Key passed to each plan call and to AttachmentId::compute, so the ids the tests expect come from
// the same key the planner uses.
const QByteArray kIdKey(32, 'k');
// These bytes have no extension in the "scan" row yet still come out as "png", so they exercise
// the fallback that looks at the content.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("image body");

// A folder of legacy copies inside the application's "Uploads" folder, fresh per test.
QString legacyDir()
{
    // The copies go under applicationSupport()/Uploads, the only tree the planner reads from. Each
    // call gets its own random folder name, so rows and tests never share files.
    const QString dir = AppPaths::applicationSupport() + QStringLiteral("/Uploads/Images/")
                        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir;
}

QString fileUrl(const QString &path)
{
    // FullyEncoded percent-escapes spaces and non-ASCII in the path but leaves parentheses as they
    // are, which is why the extension test escapes them by hand.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    // Returns the URL rather than the path because notes refer to copies only through file URLs.
    TestSupport::writeAll(path, bytes);
    return fileUrl(path);
}

AttachmentBlobStore freshStore()
{
    // The store sits in an "Uploads/Blobs" folder below a directory from TestSupport::freshDir.
    // blobFiles lists that folder to see exactly which blobs a plan wrote.
    return AttachmentBlobStore(TestSupport::freshDir(QStringLiteral("blobs")) + QStringLiteral("/Uploads/Blobs"));
}

QStringList blobFiles(const AttachmentBlobStore &store)
{
    // Hidden is included so a dot-file left by a write would still show up. Sorting by name makes
    // the list comparable: with one id, ".md" sorts before ".txt".
    return QDir(store.baseDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString tearLine(const QString &id)
{
    // The time is fixed, so two calls with the same id give identical markers and an expected note
    // can be rebuilt from the same calls.
    return TearLine::marker(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC), id, {});
}

// The real reader, counting the files it was asked to read.
struct CountingReader
{
    // Each path the planner handed to the reader, in call order.
    QStringList paths;

    // The lambda captures this, so the CountingReader must outlive the plan call it is given to.
    // It still delegates to AttachmentMigrator::readFile, so the files are really read.
    AttachmentMigrator::Reader reader()
    {
        return [this](const QString &path, qint64 size) {
            paths.append(path);
            return AttachmentMigrator::readFile(path, size);
        };
    }
};

} // namespace

// ---- attachment lines -----------------------------------------------------------------

TEST(AttachmentMigration, AttachmentLinesAreFoundByTheirShape)
{
    // One input line, the URL attachmentUrl should find (none when the line is not an attachment
    // line), and whether the line is the image form with a leading "!".
    struct Row
    {
        const char *line;
        std::optional<QString> url;
        bool image;
    };
    // A line counts only when, after optional leading blanks, it starts with "[" or "![", its
    // first "]" is directly followed by "(", and a non-empty URL is closed by ")". Text after the
    // ")" and blanks at the end are allowed; text before the mark is not.
    const Row rows[] = {
        {"![写真](file:///u/a.png)", QStringLiteral("file:///u/a.png"), true},
        {"  ![写真](file:///u/a.png)", QStringLiteral("file:///u/a.png"), true},
        {"\t[資料.pdf](file:///u/b.pdf)  ", QStringLiteral("file:///u/b.pdf"), false},
        {"[label](https://example.com/a)", QStringLiteral("https://example.com/a"), false},
        {"![x](file:///a) and (more)", QStringLiteral("file:///a"), true},
        {"![x] (file:///a)", std::nullopt, false},    // a blank between "]" and "("
        {"![x](file:///a", std::nullopt, false},      // no ")"
        {"![x]()", std::nullopt, false},              // an empty URL
        {"![a]b(c)", std::nullopt, false},            // the first "]" is not followed by "("
        {"see ![x](file:///a)", std::nullopt, false}, // text before the mark
        {"- [ ] task (today)", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Row &row : rows) {
        const QString line = QString::fromUtf8(row.line);
        SCOPED_TRACE(row.line);
        EXPECT_EQ(AttachmentMigration::attachmentUrl(line), row.url);
        // On a single line attachmentLineCount counts it as an image line or as a file line, never
        // both, and as neither when no URL was found.
        EXPECT_EQ(AttachmentMigration::attachmentLineCount(line, true), row.url && row.image ? 1 : 0);
        EXPECT_EQ(AttachmentMigration::attachmentLineCount(line, false), row.url && !row.image ? 1 : 0);
    }
}

TEST(AttachmentMigration, CountsAndLegacyReferencesOfANote)
{
    // The first tear line carries an id and the second, built without one, does not. The body
    // below has three "![" lines, two "[" lines and one URL inside prose.
    const QString note = tearLine(QStringLiteral("Abcdefg1")) + u'\n'
                         + TearLine::marker(QDateTime(QDate(2026, 3, 2), QTime(), Qt::UTC), {}) + u'\n'
                         + QStringLiteral("![a](file:///u/a.png)\n"
                                          "[b](file:///u/b.pdf)\n"
                                          "  ![again](file:///u/a.png)\n"
                                          "![c](narvelo://att/0123456789abcdef0123456789abcdef.png)\n"
                                          "[site](https://example.com)\n"
                                          "prose file:///u/c.txt\n");
    EXPECT_EQ(AttachmentMigration::tearLineCount(note), 1); // the one without an id does not count
    // Counts are per line, not per distinct URL: a.png on two lines counts twice, and the line in
    // the other scheme counts too.
    EXPECT_EQ(AttachmentMigration::attachmentLineCount(note, true), 3);
    EXPECT_EQ(AttachmentMigration::attachmentLineCount(note, false), 2);
    // Only file URLs are legacy references, each listed once in first-seen order. The https link,
    // the already migrated line and the URL inside prose are left out.
    EXPECT_EQ(AttachmentMigration::legacyReferences(note),
              (QStringList{QStringLiteral("file:///u/a.png"), QStringLiteral("file:///u/b.pdf")}));
    // Every attachment line is dropped together with its newline, whatever its scheme, while both
    // tear lines and the prose stay.
    EXPECT_EQ(AttachmentMigration::bodyExcludingAttachments(note),
              tearLine(QStringLiteral("Abcdefg1")) + u'\n'
                  + TearLine::marker(QDateTime(QDate(2026, 3, 2), QTime(), Qt::UTC), {})
                  + QStringLiteral("\nprose file:///u/c.txt\n"));
}

TEST(AttachmentMigration, VerifyReportsEveryChangedCountInOrder)
{
    const QString a = tearLine(QStringLiteral("Aaaaaaa1"));
    const QString b = tearLine(QStringLiteral("Bbbbbbb2"));
    struct Row
    {
        QString before;
        QString after;
        QStringList failures;
    };
    // Swapping only an attachment URL gives no message. Turning "![x]" into "[x]" reports the
    // image count before the file count. In the third row the text left after removing "![x](a)"
    // counts 4, with the emoji and its modifier counted as one, and one more kana gives 5. In the
    // last row, dropping b's id lowers both sections and id tear lines from 2 to 1. The text
    // counts there are the two tear lines plus 11, the 6 of "\nbody\n" and the 5 of "\nmore".
    const Row rows[] = {
        {a + QStringLiteral("\n![x](file:///x)\n"), a + QStringLiteral("\n![x](narvelo://att/x)\n"), {}},
        {QStringLiteral("intro\n![x](file:///x)\n"),
         QStringLiteral("intro\n[x](file:///x)\n"),
         {QStringLiteral("画像添付の数が変化した: 1 → 0"), QStringLiteral("ファイル添付の数が変化した: 0 → 1")}},
        {QStringLiteral("あいう👍🏽\n![x](a)"),
         QStringLiteral("あいう👍🏽え\n![x](b)"),
         {QStringLiteral("添付行以外の本文が変化した（4 → 5 文字）")}},
        {a + QStringLiteral("\nbody\n") + b + QStringLiteral("\nmore"),
         a + QStringLiteral("\nbody\n") + TearLine::strippingId(b) + QStringLiteral("\nmore"),
         {QStringLiteral("セクション数が変化した: 2 → 1"), QStringLiteral("id 付き切り取り線の数が変化した: 2 → 1"),
          QStringLiteral("添付行以外の本文が変化した（%1 → %2 文字）")
              .arg(a.size() + b.size() + 11)
              .arg(a.size() + TearLine::strippingId(b).size() + 11)}},
    };
    // verify is compared as a whole list, so a missing, extra or reordered message fails the row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.after.toStdString());
        EXPECT_EQ(AttachmentMigration::verify(row.before, row.after), row.failures);
    }
}

TEST(AttachmentMigration, RewriteChangesOnlyTheUrlOfAttachmentLines)
{
    // rewrite replaces a URL only where it is exactly the whole URL of an attachment line.
    const QString old = QStringLiteral("file:///u/a.png");
    const QString note = QStringLiteral("![a](file:///u/a.png)\n"
                                        "see file:///u/a.png here\n"
                                        "[label file:///u/a.png](file:///u/a.png) (x)\n"
                                        "![b](file:///u/a.png.bak)\n");
    const QString rewritten = AttachmentMigration::rewrite(note, {{old, QStringLiteral("narvelo://att/n.png")}});
    // Only the two attachment lines change. The same URL in prose and in a link label stays, the "
    // (x)" after ")" stays, and "a.png.bak" is untouched though it begins with the old URL.
    EXPECT_EQ(rewritten, QStringLiteral("![a](narvelo://att/n.png)\n"
                                        "see file:///u/a.png here\n"
                                        "[label file:///u/a.png](narvelo://att/n.png) (x)\n"
                                        "![b](file:///u/a.png.bak)\n"));
    // A rewrite that only swaps attachment URLs leaves every count verify checks unchanged.
    EXPECT_TRUE(AttachmentMigration::verify(note, rewritten).isEmpty());
}

// ---- planning -------------------------------------------------------------------------

TEST(AttachmentMigrator, OneCopyOnThreeLinesIsStoredOnceAndRewrittenEverywhere)
{
    const QString dir = legacyDir();
    const QString url = writeFile(dir + QStringLiteral("/photo.png"), kPng);
    // The same copy is referred to by two image lines, one of them indented, and by one file line.
    const QString note = QStringLiteral("top\n![a](%1)\n  ![b](%1)\n[c](%1)\nend").arg(url);
    const AttachmentBlobStore store = freshStore();

    const AttachmentMigrator::Result result = AttachmentMigrator::plan(note, kIdKey, store);

    // The id depends on the bytes and the key; the new URL adds the extension taken from the file
    // name.
    const QString id = AttachmentId::compute(kPng, kIdKey);
    const QString ref = AttachmentId::url(id, QStringLiteral("png"));
    // Three lines naming one copy give a single Migrated entry, so there is one entry per distinct
    // legacy URL.
    EXPECT_EQ(result.migrated, (QList<AttachmentMigrator::Migrated>{{id, QStringLiteral("png")}}));
    EXPECT_TRUE(result.unreadable.isEmpty());
    EXPECT_TRUE(result.failures.isEmpty());
    ASSERT_TRUE(result.content);
    // Indentation and labels survive on every line; only the URLs change.
    EXPECT_EQ(*result.content, QStringLiteral("top\n![a](%1)\n  ![b](%1)\n[c](%1)\nend").arg(ref));
    // Exactly one blob is written, named after id and extension, and it holds the copy's bytes
    // unchanged.
    EXPECT_EQ(blobFiles(store), QStringList{id + QStringLiteral(".png")});
    EXPECT_EQ(TestSupport::readAll(store.filePath(id, QStringLiteral("png"))), kPng);
    // The legacy copy stays: backups taken before still point at it.
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/photo.png")));
}

TEST(AttachmentMigrator, IdenticalCopiesShareTheirIdAndKeepTheirExtensions)
{
    const QString dir = legacyDir();
    const QByteArray bytes("same bytes");
    const QString one = writeFile(dir + QStringLiteral("/one.txt"), bytes);
    const QString two = writeFile(dir + QStringLiteral("/two.txt"), bytes);
    const QString three = writeFile(dir + QStringLiteral("/three.md"), bytes);
    const AttachmentBlobStore store = freshStore();

    const AttachmentMigrator::Result result =
        AttachmentMigrator::plan(QStringLiteral("[1](%1)\n[2](%2)\n[3](%3)").arg(one, two, three), kIdKey, store);

    // The same bytes give the same id whatever the file is called.
    const QString id = AttachmentId::compute(bytes, kIdKey);
    ASSERT_TRUE(result.content);
    // The two .txt copies get the same new URL; the .md copy gets another one that shares the id.
    EXPECT_EQ(*result.content, QStringLiteral("[1](%1)\n[2](%1)\n[3](%2)")
                                   .arg(AttachmentId::url(id, QStringLiteral("txt")),
                                        AttachmentId::url(id, QStringLiteral("md"))));
    // There is one blob per id and extension pair, so the two txt copies share one file.
    EXPECT_EQ(blobFiles(store), (QStringList{id + QStringLiteral(".md"), id + QStringLiteral(".txt")}));
    // Yet migrated still has one entry per legacy URL, three here.
    EXPECT_EQ(result.migrated.size(), 3);
}

TEST(AttachmentMigrator, TheExtensionComesFromTheNameElseFromTheBytes)
{
    const QString dir = legacyDir();
    struct Row
    {
        const char *name;
        QByteArray bytes;
        std::optional<QString> ext;
    };
    // An extension in the name wins and is lower-cased. With none, the bytes may supply one, as
    // for "scan". A name whose only dot leads, as ".profile", yields none here, nor do plain
    // words, so the new URL then has no extension. "photo (1).jpeg" keeps "jpeg" as written.
    const Row rows[] = {
        {"scan", kPng, QStringLiteral("png")},
        {"Report.PDF", QByteArray("%PDF-1.7"), QStringLiteral("pdf")},
        {".profile", QByteArray("plain"), std::nullopt},
        {"notes", QByteArray("plain words"), std::nullopt},
        {"photo (1).jpeg", QByteArray("\xff\xd8\xff\xe0", 4), QStringLiteral("jpeg")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + u'/' + QString::fromUtf8(row.name);
        TestSupport::writeAll(path, row.bytes);
        // Parentheses are written escaped: the first ")" would end the URL of the line.
        const QString url = fileUrl(path).replace(u'(', QStringLiteral("%28")).replace(u')', QStringLiteral("%29"));
        const AttachmentMigrator::Result result =
            AttachmentMigrator::plan(QStringLiteral("![x](%1)").arg(url), kIdKey, freshStore());
        const QString id = AttachmentId::compute(row.bytes, kIdKey);
        // Each row plans against its own new store, so blobs from earlier rows cannot affect it.
        EXPECT_EQ(result.migrated, (QList<AttachmentMigrator::Migrated>{{id, row.ext}}));
        // result.content is an optional compared directly with a QString, so absent content fails
        // the row.
        EXPECT_EQ(result.content, QStringLiteral("![x](%1)").arg(AttachmentId::url(id, row.ext)));
    }
}

// Only the application's own copies are read: any other file URL in the note, typed, pasted
// or synced from another device, stays and is never opened.
TEST(AttachmentMigrator, OnlyCopiesBelowUploadsAreRead)
{
    const QString dir = legacyDir();
    const QString own = writeFile(dir + QStringLiteral("/own.png"), kPng);
    const QString outside = TestSupport::freshDir(QStringLiteral("private"));
    // A file entirely outside the Uploads tree.
    const QString secret = writeFile(outside + QStringLiteral("/id_ed25519"), QByteArray("secret key"));
    // A symbolic link inside the legacy folder whose target lies outside; its own path is below
    // Uploads.
    QFile::link(outside + QStringLiteral("/id_ed25519"), dir + QStringLiteral("/link.png"));
    // Beside "Uploads" in the data folder: three levels above the legacy folder.
    const QString sibling = QStringLiteral("beside-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeFile(AppPaths::applicationSupport() + u'/' + sibling, QByteArray("private state"));
    // Each kept URL shows one way out: a file elsewhere, the link, ".." segments, a host other
    // than the local one, a file that does not exist, an unparsable URL, and the Uploads folder
    // itself rather than a file in it.
    const QStringList kept = {
        secret,
        fileUrl(dir + QStringLiteral("/link.png")), // a link out of the folder
        fileUrl(dir) + QStringLiteral("/../../../") + sibling, // climbing out with ".."
        QStringLiteral("file://otherhost") + QUrl::fromLocalFile(dir + QStringLiteral("/own.png")).path(),
        QStringLiteral("file:///") + dir.mid(1) + QStringLiteral("/missing.png"),
        QStringLiteral("file:///not a valid url"),
        fileUrl(AppPaths::applicationSupport() + QStringLiteral("/Uploads")), // the folder itself
    };
    QString note = QStringLiteral("![own](%1)\n").arg(own);
    for (const QString &url : kept)
        note += QStringLiteral("[k](%1)\n").arg(url);
    CountingReader counter;

    const AttachmentMigrator::Result result = AttachmentMigrator::plan(note, kIdKey, freshStore(), counter.reader());

    // The reader was called for own.png alone; none of the other URLs reached it.
    EXPECT_EQ(counter.paths, QStringList{dir + QStringLiteral("/own.png")});
    // unreadable lists the refused URLs exactly as written in the note and in note order.
    EXPECT_EQ(result.unreadable, kept);
    ASSERT_TRUE(result.content);
    // They stay in the rewritten note unchanged, each still on its own "[k](...)" line.
    for (const QString &url : kept)
        EXPECT_TRUE(result.content->contains(QStringLiteral("[k](%1)\n").arg(url))) << url.toStdString();
}

// The size is looked at first: a copy over the upload limit is never read into memory.
TEST(AttachmentMigrator, ACopyOverTheLimitIsLeftUnread)
{
    const QString dir = legacyDir();
    struct Row
    {
        const char *name;
        qint64 size;
        bool read;
    };
    // 26'214'400 is 25 × 1024 × 1024. A copy of exactly that size is passed to the reader; one
    // byte more is not.
    const Row rows[] = {
        {"huge.mov", 30 * 1024 * 1024, false},
        {"over.bin", 26'214'401, false},
        {"limit.bin", 26'214'400, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + u'/' + QString::fromUtf8(row.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(row.size)); // sparse: costs no disk and no time
        file.close();
        int reads = 0;
        // This reader refuses every file, so even the copy within the limit ends up unreadable.
        // reads shows whether the planner got as far as asking.
        const AttachmentMigrator::Reader refuse = [&reads](const QString &, qint64) -> std::optional<QByteArray> {
            ++reads;
            return std::nullopt;
        };
        const AttachmentMigrator::Result result =
            AttachmentMigrator::plan(QStringLiteral("[f](%1)").arg(fileUrl(path)), kIdKey, freshStore(), refuse);
        EXPECT_EQ(reads, row.read ? 1 : 0);
        EXPECT_EQ(result.unreadable, QStringList{fileUrl(path)});
        // With its only reference unreadable, the note gets no new content at all.
        EXPECT_FALSE(result.content);
    }
}

TEST(AttachmentMigrator, ADamagedBlobOfTheSameIdIsReplaced)
{
    const QString dir = legacyDir();
    const QString url = writeFile(dir + QStringLiteral("/photo.png"), kPng);
    const QString id = AttachmentId::compute(kPng, kIdKey);
    struct Row
    {
        const char *what;
        QByteArray stored;
    };
    // Whether the stored blob is cut short, the same length with other bytes, or intact, after
    // planning it holds exactly the copy's bytes.
    const Row rows[] = {
        {"cut short", kPng.left(5)},
        {"same size, other bytes", QByteArray(kPng.size(), 'x')},
        {"intact", kPng},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a new store, so the prepared blob is the only file before planning.
        const AttachmentBlobStore store = freshStore();
        ASSERT_TRUE(store.write(id, QStringLiteral("png"), row.stored));
        const AttachmentMigrator::Result result =
            AttachmentMigrator::plan(QStringLiteral("![p](%1)").arg(url), kIdKey, store);
        // The copy counts as migrated in every row; the prepared blob does not make it fail.
        EXPECT_EQ(result.migrated.size(), 1);
        EXPECT_EQ(TestSupport::readAll(store.filePath(id, QStringLiteral("png"))), kPng);
        // Replacing leaves no second file beside the blob.
        EXPECT_EQ(blobFiles(store), QStringList{id + QStringLiteral(".png")});
    }
}

TEST(AttachmentMigrator, ANoteWithoutReadableCopiesGetsNoContent)
{
    // With no attachment line there is nothing to migrate or refuse, and content stays absent
    // rather than holding an unchanged copy of the note.
    const AttachmentMigrator::Result none = AttachmentMigrator::plan(QStringLiteral("plain\n"), kIdKey, freshStore());
    EXPECT_TRUE(none.migrated.isEmpty());
    EXPECT_TRUE(none.unreadable.isEmpty());
    EXPECT_FALSE(none.content);
    EXPECT_TRUE(none.failures.isEmpty());

    // A store that cannot be written (a file where its folder belongs) keeps the reference.
    const QString url = writeFile(legacyDir() + QStringLiteral("/photo.png"), kPng);
    const QString blocked = TestSupport::freshDir(QStringLiteral("blocked"));
    // A regular file named Blobs stands where the store's folder must be created, so writing a
    // blob fails.
    TestSupport::writeAll(blocked + QStringLiteral("/Blobs"), QByteArray("not a folder"));
    const AttachmentMigrator::Result result = AttachmentMigrator::plan(
        QStringLiteral("![p](%1)").arg(url), kIdKey, AttachmentBlobStore(blocked + QStringLiteral("/Blobs")));
    // A copy that was read but could not be stored is reported like an unreadable one, and its URL
    // is not rewritten.
    EXPECT_EQ(result.unreadable, QStringList{url});
    EXPECT_FALSE(result.content);
}
