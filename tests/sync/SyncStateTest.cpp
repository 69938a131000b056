/*
 * These tests pin down how sync state is stored. SyncState becomes compact JSON that must match
 * QJsonDocument's output byte for byte, and decoding it back must give an equal state. Decoding
 * rejects fields of the wrong type and fills optional fields that are missing. SyncStateFile
 * writes the file owner-only and reads it back. It moves an undecodable file aside under a name
 * built from the number passed to read. A write that fails at AtomicFile's rename step is reported
 * with an error and leaves no file.
 */
#include "SyncTestSupport.h"
#include "support/TestSupport.h"

#include "foundation/AtomicFile.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncStateFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

SyncState sampleState()
{
    SyncState s;
    s.shadow["head"] = {SyncBodyHash::hash("top\n"), 10, "0", false};
    // 9007199254740993 is one above 2^53, so a double cannot hold it exactly; the round trip only
    // passes if updatedAt and revisions are kept as 64-bit integers.
    s.shadow["Ab3dE5gH"] = {SyncBodyHash::hash("x"), 9007199254740993LL, "V1x", false};
    // Covers the other edge values: a deleted entry with the empty body hash and a negative
    // updatedAt.
    s.shadow["Zz9yX8wV"] = {SyncBodyHash::emptyHash(), -5, "Fq2", true};
    // The outbox is neither in id order nor in updatedAt order (12, 11, 13), so an equal round
    // trip shows the array order is kept. The non-ASCII plaintext exercises UTF-8.
    s.outbox = {{"Zz9yX8wV", 12, "Fq2", true, ""}, {"head", 11, "0", false, "top\n日本語\n"}, {"Ab3dE5gH", 13, "V1x", false, "x"}};
    s.lastServerRev = 41;
    s.maxAcceptedRev = 40;
    s.maxSeenUpdatedAt = 9007199254740993LL;
    s.baseRevs = {{"head", 40}, {"Ab3dE5gH", 9007199254740993LL}};
    return s;
}

TEST(SyncState, EmptyStateForm)
{
    const QJsonObject o = QJsonDocument::fromJson(SyncState::empty().toJson()).object();
    // QJsonObject::keys() returns keys sorted, so this checks which keys exist, not their order in
    // the bytes. baseRevsPartial is written even for the empty state.
    EXPECT_EQ(o.keys(), (QStringList{"baseRevs", "baseRevsPartial", "lastServerRev", "maxAcceptedRev",
                                     "maxSeenUpdatedAt", "outbox", "shadow"}));
    EXPECT_TRUE(o.value("shadow").toObject().isEmpty());
    EXPECT_TRUE(o.value("outbox").toArray().isEmpty());
    EXPECT_EQ(o.value("lastServerRev"), 0);
    EXPECT_EQ(SyncState::fromJson(SyncState::empty().toJson()), SyncState::empty());
}

TEST(SyncState, RoundTripKeepsEverythingAndOutboxOrder)
{
    const SyncState s = sampleState();
    // fromJson returns an optional, so this compares the decoded value and also requires the
    // decode to succeed.
    EXPECT_EQ(SyncState::fromJson(s.toJson()), s);
    // Booleans are JSON booleans in the file.
    const QJsonObject o = QJsonDocument::fromJson(s.toJson()).object();
    EXPECT_TRUE(o.value("shadow").toObject().value("head").toObject().value("deleted").isBool());
    EXPECT_TRUE(o.value("outbox").toArray().at(0).toObject().value("deleted").isBool());
}

// The state as QJsonDocument writes it, built the plain way: the file the app has always
// written, which the faster writer must reproduce byte for byte.
QByteArray referenceJson(const SyncState &state)
{
    QJsonObject shadow;
    for (const auto &[id, entry] : state.shadow)
        shadow.insert(id, QJsonObject{{"bodyHash", entry.bodyHash}, {"updatedAt", entry.updatedAt},
                                      {"orderKey", entry.orderKey}, {"deleted", entry.deleted}});
    QJsonArray outbox;
    for (const OutboxEntry &entry : state.outbox)
        outbox.append(QJsonObject{{"id", entry.id}, {"updatedAt", entry.updatedAt}, {"orderKey", entry.orderKey},
                                  {"deleted", entry.deleted}, {"plaintext", entry.plaintext}});
    QJsonObject baseRevs;
    for (const auto &[id, rev] : state.baseRevs)
        baseRevs.insert(id, rev);
    const QJsonObject root{{"shadow", shadow}, {"outbox", outbox}, {"lastServerRev", state.lastServerRev},
                           {"maxAcceptedRev", state.maxAcceptedRev}, {"maxSeenUpdatedAt", state.maxSeenUpdatedAt},
                           {"baseRevs", baseRevs}, {"baseRevsPartial", state.baseRevsPartial}};
    // QJsonObject keeps its keys sorted, so the reference lists every object's keys alphabetically
    // whatever the insertion order. The writer under test must do the same, with no whitespace.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

TEST(SyncState, TheFileIsWhatQJsonDocumentWrites)
{
    SyncState escapes = sampleState();
    // The plaintext mixes JSON-special characters, control bytes, DEL, U+2028, CJK text, a
    // character outside the BMP and "</script>". Matching the reference shows the writer escapes
    // exactly what QJsonDocument escapes, no more and no less.
    escapes.outbox.append({"Qq1wE2rT", 14, "a\"b", false,
                           QStringLiteral("quote \" backslash \\ newline \n tab \t cr \r bs \b ff \f ctrl \x01\x1f "
                                          "del \x7f sep \u2028 日本語 \U0001F600 </script>")});
    escapes.shadow["Qq1wE2rT"] = {SyncBodyHash::hash("q"), 0, "\\", false};
    // Runs the empty state, the sample and the escape-heavy state through both the byte comparison
    // and the round trip.
    for (const SyncState &state : {SyncState::empty(), sampleState(), escapes}) {
        EXPECT_EQ(state.toJson(), referenceJson(state));
        EXPECT_EQ(SyncState::fromJson(state.toJson()), state);
    }
}

TEST(SyncState, DecodeTable)
{
    const QByteArray shadowOk = R"({"h":{"bodyHash":"x","updatedAt":1,"orderKey":"0","deleted":false}})";
    // Wraps a valid shadow and an empty outbox around each case's trailing keys, so only those
    // keys decide the outcome.
    auto state = [&](const QByteArray &rest) { return "{\"shadow\":" + shadowOk + ",\"outbox\":[]," + rest + "}"; };
    const struct
    {
        const char *name;
        QByteArray json;
        bool decodes;
        // maxAcceptedRev and baseRevsPartial are the values expected after a successful decode.
        // Rejected cases leave them at these defaults, which are never checked.
        qint64 maxAcceptedRev = 0;
        bool baseRevsPartial = true;
    } cases[] = {
        {"all keys", state(R"("lastServerRev":3,"maxAcceptedRev":2,"maxSeenUpdatedAt":5,"baseRevs":{"h":4},"baseRevsPartial":false)"), true, 2, false},
        {"baseRevs absent: written before revisions were kept", state(R"("lastServerRev":3,"maxAcceptedRev":2,"maxSeenUpdatedAt":5)"), true, 2, true},
        {"baseRevs with a fraction", state(R"("lastServerRev":3,"maxSeenUpdatedAt":5,"baseRevs":{"h":4.5},"baseRevsPartial":false)"), false},
        {"baseRevs without its flag", state(R"("lastServerRev":3,"maxSeenUpdatedAt":5,"baseRevs":{"h":4})"), false},
        {"maxAcceptedRev absent", state(R"("lastServerRev":3,"maxSeenUpdatedAt":5)"), true, 0},
        {"maxAcceptedRev null", state(R"("lastServerRev":3,"maxAcceptedRev":null,"maxSeenUpdatedAt":5)"), true, 0},
        {"maxSeenUpdatedAt absent", state(R"("lastServerRev":3)"), false},
        {"lastServerRev a fraction", state(R"("lastServerRev":3.5,"maxSeenUpdatedAt":5)"), false},
        {"maxAcceptedRev text", state(R"("lastServerRev":3,"maxAcceptedRev":"2","maxSeenUpdatedAt":5)"), false},
        {"shadow deleted as 1",
         R"({"shadow":{"h":{"bodyHash":"x","updatedAt":1,"orderKey":"0","deleted":1}},"outbox":[],"lastServerRev":0,"maxSeenUpdatedAt":0})", false},
        {"outbox entry without plaintext",
         R"({"shadow":{},"outbox":[{"id":"h","updatedAt":1,"orderKey":"0","deleted":false}],"lastServerRev":0,"maxSeenUpdatedAt":0})", false},
        {"outbox not an array", R"({"shadow":{},"outbox":{},"lastServerRev":0,"maxSeenUpdatedAt":0})", false},
        {"not json", "{\"shadow\":", false},
    };
    for (const auto &c : cases) {
        // Names the failing case in gtest's output. ASSERT_EQ below then ends the whole test at
        // the first case that decodes wrongly.
        SCOPED_TRACE(c.name);
        const auto decoded = SyncState::fromJson(c.json);
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (decoded) {
            EXPECT_EQ(decoded->maxAcceptedRev, c.maxAcceptedRev);
            EXPECT_EQ(decoded->baseRevsPartial, c.baseRevsPartial);
        }
    }
}

TEST(SyncStateFile, WritesOwnerOnlyAndReadsBack)
{
    const QString path = QDir(TestSupport::freshDir()).filePath(SyncStateFile::kFileName);
    // Reading a path with no file yields no state; the second argument only feeds the set-aside
    // name seen in the next test.
    EXPECT_FALSE(SyncStateFile::read(path, 1).state.has_value());
    ASSERT_TRUE(SyncStateFile::write(path, sampleState()));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masks off the file-type bits, leaving only the permission bits, which must read 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = SyncStateFile::read(path, 1);
    EXPECT_EQ(read.state, sampleState());
    EXPECT_TRUE(read.setAsidePath.isEmpty());
}

// An undecodable file is kept aside before anything can overwrite it.
TEST(SyncStateFile, UndecodableFileIsSetAsideOnce)
{
    const QString dir = TestSupport::freshDir();
    const QString path = QDir(dir).filePath(SyncStateFile::kFileName);
    TestSupport::writeAll(path, "{\"shadow\": broken");
    // The number passed in becomes the set-aside suffix: the file is moved to path +
    // ".unreadable-1740816000123".
    const auto read = SyncStateFile::read(path, 1740816000123);
    EXPECT_FALSE(read.state.has_value());
    EXPECT_EQ(read.setAsidePath, path + ".unreadable-1740816000123");
    // The broken file is moved, not copied, so nothing is left at the original path.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(TestSupport::readAll(read.setAsidePath), "{\"shadow\": broken");

    // The next start finds no file and nothing more is moved.
    const auto again = SyncStateFile::read(path, 1740816000999);
    EXPECT_FALSE(again.state.has_value());
    EXPECT_TRUE(again.setAsidePath.isEmpty());
    // The directory holds only the set-aside file, so the second read created and moved nothing.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(SyncStateFile, FailedWriteIsReported)
{
    const QString path = QDir(TestSupport::freshDir()).filePath(SyncStateFile::kFileName);
    // The injector returns false only at the rename step, so the temporary file is written but
    // never put in place.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Rename; });
    QString error;
    EXPECT_FALSE(SyncStateFile::write(path, sampleState(), &error));
    // Cleared straight after the write so that other tests' writes are not affected.
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_FALSE(error.isEmpty());
    // The rename never happened, so the target path was never created.
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
