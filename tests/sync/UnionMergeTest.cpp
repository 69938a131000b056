/*
 * Checks SyncEngineCore::unionMerge, which joins a list of decrypted cloud records with local note
 * text and returns the merged content and a SyncState. The merge helper fixes the device, the time
 * kNow, a CountingIds generator (new ids come out as Gen00001, Gen00002, …), the tear-line writer
 * and a constant "xy" suffix for new order keys. That makes ids and keys predictable. The tests
 * cover tombstones, matching bodies, anchoring local sections, line merges, heads, duplicates and
 * long key runs. A seeded random test checks that no body is lost and that the outbox holds
 * exactly the local-only material.
 */
#include "SyncTestSupport.h"

#include "sync/SyncBodyHash.h"
#include "model/TearLine.h"
#include "sync/SyncEngineCore.h"

#include <gtest/gtest.h>

namespace {

using SyncEngineCore::unionMerge;
using SyncTest::record;
using SyncTest::section;

// Milliseconds: marker divides by 1000 to get seconds.
constexpr qint64 kNow = 1740816000000;

// The tear-line writer the engine passes: dated at the whole second of `ms`.
QString marker(qint64 ms, const QString &id)
{
    // Integer division drops the milliseconds, so kNow and kNow + 1 give the same tear line.
    return TearLine::marker(QDateTime::fromSecsSinceEpoch(ms / 1000, Qt::UTC), id, {});
}

SyncEngineCore::UnionMergeResult merge(const QList<DecryptedRecord> &cloud, const QString &local, SyncTest::CountingIds &ids)
{
    // The suffix generator always returns "xy", so every new order key ends in "xy".
    return unionMerge(cloud, local, "mac-1", kNow, ids.generator(), marker, [] { return QStringLiteral("xy"); });
}

QStringList outboxIds(const SyncState &state)
{
    QStringList ids;
    for (const OutboxEntry &e : state.outbox)
        ids.append(e.id);
    return ids;
}

TEST(UnionMerge, CloudWithOnlyTombstonesIsAFirstDiff)
{
    const QString local = "top\n" + section("LLLLLLLL", {"mine"});
    SyncTest::CountingIds ids;
    // The only cloud record is a tombstone at revision 3, so nothing live exists to merge with.
    const auto result = merge({record("CCCCCCCC", kNow + 50, "V1x", "", true, 3)}, local, ids);
    EXPECT_EQ(result.content, local);
    SyncState expected;
    // The expected state is a plain diff of the local snapshot against an empty SyncState, with
    // the same device, time and suffix.
    SyncEngineCore::diff(SyncSnapshot::split(local), expected, "mac-1", kNow, [] { return QStringLiteral("xy"); });
    EXPECT_EQ(result.state, expected);
    // No new ids: local ids are kept as they are.
    EXPECT_EQ(ids.calls, 0);
}

TEST(UnionMerge, SameBodiesUnderOtherIdsMatchTheCloud)
{
    const QList<DecryptedRecord> cloud = {
        record("head", 100, "0", "top\n"),
        record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"a"})),
        record("BBBBBBBB", 300, "k1x", section("BBBBBBBB", {"b"})),
    };
    const QString local = "top\n" + section("Xxxxxxxx", {"a"}) + section("Yyyyyyyy", {"b"});
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, local, ids);
    // Local sections whose bodies equal cloud bodies take the cloud ids, so nothing is queued and
    // no id is generated.
    EXPECT_EQ(result.content, "top\n" + section("AAAAAAAA", {"a"}) + section("BBBBBBBB", {"b"}));
    EXPECT_TRUE(result.state.outbox.isEmpty());
    // The largest updatedAt among the cloud records (100, 200, 300).
    EXPECT_EQ(result.state.maxSeenUpdatedAt, 300);
    // One shadow entry for the head and one for each of the two sections.
    EXPECT_EQ(result.state.shadow.size(), 3u);
    EXPECT_EQ(ids.calls, 0);
}

TEST(UnionMerge, LocalOnlySectionsFollowTheirAnchors)
{
    const QList<DecryptedRecord> cloud = {
        record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"a"})),
        record("BBBBBBBB", 300, "k1x", section("BBBBBBBB", {"b"})),
    };
    // P A Q B: P goes to the top, Q right after A; both get new ids.
    const QString local = section("PPPPPPPP", {"p"}) + section("AAAAAAAA", {"a"}) + section("QQQQQQQQ", {"q"})
        + section("BBBBBBBB", {"b"});
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, local, ids);
    // P comes before any anchor and stays first; Q follows A, its nearest preceding cloud section.
    // Both are new to the cloud, so they get fresh ids in note order.
    EXPECT_EQ(result.content, section("Gen00001", {"p"}) + section("AAAAAAAA", {"a"}) + section("Gen00002", {"q"})
                                  + section("BBBBBBBB", {"b"}));
    EXPECT_EQ(outboxIds(result.state), (QStringList{"Gen00001", "Gen00002"}));
    const auto &p = result.state.shadow.at("Gen00001");
    const auto &q = result.state.shadow.at("Gen00002");
    // P's key falls between the head's "0" and A's "V1x", and Q's between "V1x" and "k1x",
    // matching their places in the content.
    EXPECT_LT(QString("0"), p.orderKey);
    EXPECT_LT(p.orderKey, "V1x");
    EXPECT_LT(QString("V1x"), q.orderKey);
    EXPECT_LT(q.orderKey, "k1x");
    EXPECT_EQ(result.state.outbox[0].updatedAt, kNow);
    // Each new section takes the next millisecond after kNow, so the two queued entries have
    // distinct times.
    EXPECT_EQ(result.state.outbox[1].updatedAt, kNow + 1);
    EXPECT_EQ(result.state.maxSeenUpdatedAt, kNow + 1);
    // The server revision is left at 0.
    EXPECT_EQ(result.state.lastServerRev, 0);
}

// A device joining its own space again (credentials discarded, the note edited on both
// sides): a section still carrying a cloud id merges into that section by lines instead
// of coming back as a second copy under a new id.
TEST(UnionMerge, ASectionWithACloudIdMergesIntoIt)
{
    const QList<DecryptedRecord> cloud = {record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"a", "cloud"}), false, 7),
                                          record("BBBBBBBB", 201, "V2x", section("BBBBBBBB", {"b"}), false, 8)};
    const QString local = section("AAAAAAAA", {"a", "local"}) + section("BBBBBBBB", {"b"});
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, local, ids);
    // Cloud lines come first, then the local lines the cloud section lacks; B, equal on both
    // sides, is untouched.
    EXPECT_EQ(result.content, section("AAAAAAAA", {"a", "cloud", "local"}) + section("BBBBBBBB", {"b"}));
    ASSERT_EQ(outboxIds(result.state), QStringList{"AAAAAAAA"});
    // The merged section keeps the cloud's order key.
    EXPECT_EQ(result.state.outbox[0].orderKey, "V1x");
    EXPECT_EQ(result.state.baseRevs, (std::map<QString, qint64>{{"AAAAAAAA", 7}, {"BBBBBBBB", 8}}))
        << "the cloud's revisions are the bases of the next pushes";
}

TEST(UnionMerge, SecondLocalCopyOfOneCloudBodySurvives)
{
    const QList<DecryptedRecord> cloud = {record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"a"}))};
    // The same id and body twice: the first copy matches the cloud, the second must not disappear.
    const QString local = section("AAAAAAAA", {"a"}) + section("AAAAAAAA", {"a"});
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, local, ids);
    // The surplus copy keeps its body under a fresh id and is queued as new.
    EXPECT_EQ(result.content, section("AAAAAAAA", {"a"}) + section("Gen00001", {"a"}));
    EXPECT_EQ(outboxIds(result.state), QStringList{"Gen00001"});
}

TEST(UnionMerge, Heads)
{
    const QString cloudSection = section("AAAAAAAA", {"a"});
    const struct
    {
        const char *name;
        QList<DecryptedRecord> cloud;
        QString localHead;
        QString expected;
        // An empty newKey means no outbox entry is expected; otherwise the single entry's key is
        // newKey followed by "xy".
        QString newKey = {};
    } cases[] = {
        {"differing local head becomes the first section",
         {record("head", 1, "0", "cloud top\n"), record("AAAAAAAA", 2, "V1x", cloudSection)}, "my top\n",
         "cloud top\n" + marker(kNow, "Gen00001") + "\nmy top\n" + cloudSection, "F"},
        {"equal head after normalising adds nothing",
         {record("head", 1, "0", "top\n"), record("AAAAAAAA", 2, "V1x", cloudSection)}, "top\r\n\n", "top\n" + cloudSection},
        {"deleted head record and a live one",
         {record("head", 1, "0", "", true), record("head", 5, "0", "live top\n", false, 2), record("AAAAAAAA", 2, "V1x", cloudSection)},
         "live top\n", "live top\n" + cloudSection},
        {"live head without sections", {record("head", 1, "0", "cloud top\n")}, "mine",
         "cloud top\n" + marker(kNow, "Gen00001") + "\nmine", "V"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyncTest::CountingIds ids;
        const auto result = merge(c.cloud, c.localHead, ids);
        EXPECT_EQ(result.content, c.expected);
        if (!c.newKey.isEmpty()) {
            ASSERT_EQ(result.state.outbox.size(), 1);
            EXPECT_EQ(result.state.outbox[0].orderKey, c.newKey + "xy");
        } else {
            EXPECT_TRUE(result.state.outbox.isEmpty());
        }
    }
}

TEST(UnionMerge, ManyLocalOnlySectionsGetShortOrderedKeys)
{
    const QList<DecryptedRecord> cloud = {record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"a"}))};
    QString local = section("AAAAAAAA", {"a"});
    // 3000 local-only sections after A, with ids L0000000 to L0002999 and bodies "0" to "2999".
    for (int i = 0; i < 3000; ++i)
        local += section(QStringLiteral("L%1").arg(i, 7, 10, QLatin1Char('0')), {QString::number(i)});
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, local, ids);
    ASSERT_EQ(result.state.outbox.size(), 3000);
    QString previous = "V1x";
    for (const OutboxEntry &e : result.state.outbox) {
        ASSERT_LT(previous, e.orderKey);
        // Keys rise strictly after A's "V1x" and none passes 8 characters, so a long run of new
        // sections does not grow keys without bound.
        ASSERT_LE(e.orderKey.size(), 8);
        previous = e.orderKey;
    }
}

// Pages of two hello answers can both carry one record; it must be merged once, in its
// newest revision, or the section shows twice and is later pushed again under a new id.
TEST(UnionMerge, RecordGivenTwiceCountsOnce)
{
    const QList<DecryptedRecord> cloud = {
        record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"old"}), false, 1),
        record("BBBBBBBB", 210, "k1x", section("BBBBBBBB", {"b"}), false, 2),
        record("AAAAAAAA", 300, "V1x", section("AAAAAAAA", {"new"}), false, 3),
        record("AAAAAAAA", 200, "V1x", section("AAAAAAAA", {"old"}), false, 1),
        record("CCCCCCCC", 220, "m1x", section("CCCCCCCC", {"c"}), false, 4),
        record("CCCCCCCC", 400, "m1x", "", true, 5),
    };
    SyncTest::CountingIds ids;
    const auto result = merge(cloud, "", ids);
    // A shows only its newest body and C, whose newest record is a tombstone, is left out.
    EXPECT_EQ(result.content, section("AAAAAAAA", {"new"}) + section("BBBBBBBB", {"b"}));
    EXPECT_EQ(result.state.shadow.at("AAAAAAAA").updatedAt, 300);
    EXPECT_TRUE(result.state.shadow.at("CCCCCCCC").deleted);
    // The tombstone's updatedAt counts toward maxSeenUpdatedAt.
    EXPECT_EQ(result.state.maxSeenUpdatedAt, 400);
    // Nothing is queued: the result is all cloud material.
    EXPECT_TRUE(result.state.outbox.isEmpty());
}

// Nothing of either side is lost: every local body (and a non-empty local head), every
// live cloud body appears in the merged note, ids are unique, and exactly the local-only
// material is queued.
TEST(UnionMerge, LosesNoLocalOrCloudBody)
{
    // Seed 5 makes all 400 rounds the same on every run.
    SyncTest::Seeded random(5);
    const QStringList bodies = {"alpha", "beta", "gamma", "delta", "日本語"};
    for (int round = 0; round < 400; ++round) {
        QList<DecryptedRecord> cloud;
        QString cloudHead = random.chance(0.5) ? QString("cloud top\n") : QString();
        // When the cloud head is empty, the head record is sometimes added anyway as a tombstone.
        if (!cloudHead.isEmpty() || random.chance(0.3))
            cloud.append(record("head", 1, "0", cloudHead, cloudHead.isEmpty()));
        QString key = "0";
        const int cloudCount = random.below(5);
        for (int i = 0; i < cloudCount; ++i) {
            // Each key is a midpoint after the previous one with no upper bound, so cloud keys
            // rise in list order.
            key = OrderKey::midpoint(key, std::nullopt, random.suffixGenerator());
            const QString id = random.sectionId();
            const bool deleted = random.chance(0.2);
            cloud.append(record(id, 10 + i, key, deleted ? "" : section(id, {bodies.at(random.below(5))}), deleted, i + 1));
            if (random.chance(0.2))
                cloud.append(cloud.last()); // a page delivered twice
        }
        QString local = random.chance(0.5) ? QString("local top\n") : QString();
        QStringList localBodies;
        const int localCount = random.below(5);
        for (int i = 0; i < localCount; ++i) {
            // Some local sections reuse a cloud id with another body.
            const QString id = (!cloud.isEmpty() && random.chance(0.3)) ? cloud.at(random.below(int(cloud.size()))).id
                                                                       : random.sectionId();
            const QString body = bodies.at(random.below(5));
            // The "head" id is replaced, since it cannot be used for a section.
            local += section(id == "head" ? random.sectionId() : id, {body});
            localBodies.append(body);
        }
        SCOPED_TRACE(local.toStdString());

        const auto result = unionMerge(cloud, local, "mac-1", kNow, random.idGenerator(), marker, random.suffixGenerator());
        const bool cloudLive = std::any_of(cloud.begin(), cloud.end(), [](const DecryptedRecord &r) { return !r.deleted; });
        // With no live cloud record the merge must return the local text unchanged.
        if (!cloudLive) {
            ASSERT_EQ(result.content, local);
            continue;
        }
        const SyncDocument merged = SyncSnapshot::split(result.content);
        QStringList mergedHashes;
        QSet<QString> ids;
        for (const SyncSection &s : merged.sections) {
            mergedHashes.append(SyncBodyHash::hash(s.text));
            // Every merged section id is unique.
            ASSERT_FALSE(ids.contains(s.id)) << "duplicate id";
            ids.insert(s.id);
        }
        // Every local body, with multiplicity: merged into the cloud section whose id it
        // carries, or as a section of its own.
        QStringList remaining = mergedHashes;
        for (const SyncSection &s : SyncSnapshot::split(local).sections) {
            const auto into = std::find_if(merged.sections.begin(), merged.sections.end(),
                                           [&](const SyncSection &m) { return m.id == s.id; });
            // The section's lines without its tear line.
            const QStringList lines = s.text.split('\n').mid(1);
            // A local section counts as merged into the section with its id when the two bodies
            // differ and every one of its lines appears there. Otherwise its body must match one
            // remaining merged hash, which is then removed so that repeated bodies are counted
            // once each.
            if (into != merged.sections.end() && SyncBodyHash::hash(into->text) != SyncBodyHash::hash(s.text)
                && std::all_of(lines.begin(), lines.end(), [&](const QString &line) { return into->text.split('\n').contains(line); }))
                continue;
            const qsizetype at = remaining.indexOf(SyncBodyHash::hash(s.text));
            ASSERT_GE(at, 0) << "local body lost";
            remaining.removeAt(at);
        }
        const QString localHead = SyncSnapshot::split(local).head;
        if (!localHead.isEmpty()) {
            ASSERT_TRUE(result.content.contains(localHead));
        }
        for (const DecryptedRecord &r : cloud) {
            if (r.id != "head" && !r.deleted) {
                // Every live cloud section's plaintext appears in the merged content.
                ASSERT_TRUE(result.content.contains(r.plaintext)) << "cloud body lost";
            }
        }
        // The queue holds exactly what the cloud lacks: new sections, and cloud sections
        // with local lines merged in.
        qsizetype mergedCloud = 0;
        for (const OutboxEntry &e : result.state.outbox) {
            ASSERT_TRUE(ids.contains(e.id));
            const auto cloudOf = std::find_if(cloud.begin(), cloud.end(), [&](const DecryptedRecord &r) { return r.id == e.id; });
            if (cloudOf != cloud.end()) {
                // A queued entry under a cloud id must carry text other than the cloud's, that is,
                // local lines were merged in.
                ASSERT_NE(cloudOf->plaintext, e.plaintext);
                ++mergedCloud;
            }
        }
        const qsizetype liveCloud = std::count_if(merged.sections.begin(), merged.sections.end(), [&](const SyncSection &s) {
            return std::any_of(cloud.begin(), cloud.end(), [&](const DecryptedRecord &r) { return r.id == s.id; });
        });
        // Queued entries without a cloud id plus merged sections carrying a cloud id must equal
        // all merged sections, so each section is either cloud material or queued as new.
        ASSERT_EQ(result.state.outbox.size() - mergedCloud + liveCloud, merged.sections.size());
    }
}

} // namespace
