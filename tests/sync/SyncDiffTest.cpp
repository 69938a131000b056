/*
 * Tests SyncEngineCore::diff, which compares a SyncDocument with the shadow in a SyncState and
 * returns OutboxEntry records for the head and for each new, edited, moved or deleted section. The
 * same records are appended to state.outbox, and the shadow takes the new keys, hashes and
 * tombstones. Small helpers build documents from ids and read ids back, and shadowOrder sorts the
 * shadow's live sections by key so a test can check that the shadow sorts like the note. synced()
 * gives the usual starting point: everything diffed once and the outbox cleared. Most tests end by
 * checking that a second diff queues nothing.
 */
#include "SyncTestSupport.h"

#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using SyncEngineCore::diff;
using SyncTest::section;

// A fixed clock passed as `now`, so stamps can be checked exactly: a first diff stamps the head
// kNow and the next entry kNow + 1.
constexpr qint64 kNow = 1740816000000;

// Each section gets one body line naming its id, so no two sections share a body or a body hash.
SyncDocument docOf(const QString &head, const QStringList &ids)
{
    SyncDocument doc{head, {}};
    for (const QString &id : ids)
        doc.sections.append({id, section(id, {"body of " + id})});
    return doc;
}

QStringList idsOf(const QList<OutboxEntry> &entries)
{
    QStringList ids;
    for (const OutboxEntry &e : entries)
        ids.append(e.id);
    return ids;
}

// The live sections of the shadow sorted as a peer sorts them.
QStringList shadowOrder(const SyncState &state)
{
    // Pairs are (orderKey, id), so std::sort orders by key and breaks equal keys by id, as
    // EqualShadowKeysOrderById expects; the head and tombstones are left out.
    QList<std::pair<QString, QString>> live;
    for (const auto &[id, entry] : state.shadow) {
        if (id != "head" && !entry.deleted)
            live.append({entry.orderKey, id});
    }
    std::sort(live.begin(), live.end());
    QStringList ids;
    for (const auto &p : live)
        ids.append(p.second);
    return ids;
}

QStringList docOrder(const SyncDocument &doc)
{
    QStringList ids;
    for (const SyncSection &s : doc.sections)
        ids.append(s.id);
    return ids;
}

// With an empty state the head is queued first, even when its text is empty, and each section
// follows with the next stamp.
TEST(SyncDiff, FirstDiffQueuesEverything)
{
    SyncState state;
    const SyncDocument doc = docOf("", {"AAAAAAAA"});
    const auto queued = diff(doc, state, "mac-1", kNow);
    ASSERT_EQ(idsOf(queued), (QStringList{"head", "AAAAAAAA"}));
    // The head always takes key "0" and carries its own text, which is empty here.
    EXPECT_EQ(queued[0], (OutboxEntry{"head", kNow, "0", false, ""}));
    EXPECT_EQ(queued[1].updatedAt, kNow + 1);
    // A section's first key is three characters starting with "V" when it is alone in the note.
    EXPECT_EQ(queued[1].orderKey.size(), 3);
    EXPECT_TRUE(queued[1].orderKey.startsWith("V"));
    EXPECT_EQ(state.outbox, queued);
    EXPECT_FALSE(state.shadow.at("head").deleted);
    EXPECT_EQ(state.shadow.at("AAAAAAAA").bodyHash, SyncBodyHash::hash(doc.sections[0].text));
    // maxSeenUpdatedAt ends at the last stamp handed out, kNow + 1.
    EXPECT_EQ(state.maxSeenUpdatedAt, kNow + 1);
}

// A first sync of a long journal: every section is new and in one run.
TEST(SyncDiff, FirstDiffOfALongNoteKeepsKeysShort)
{
    // Ids run S0000000 to S0004999, each eight characters like the other ids here.
    QStringList ids;
    for (int i = 0; i < 5000; ++i)
        ids.append(QStringLiteral("S%1").arg(i, 7, 10, QLatin1Char('0')));
    SyncState state;
    const auto queued = diff(docOf("top\n", ids), state, "mac-1", kNow);
    // 5000 sections plus the head.
    ASSERT_EQ(queued.size(), 5001);
    // Starting at 2 compares section keys only, skipping the head's "0"; the keys must rise
    // strictly and stay within 8 characters even for one run of 5000.
    for (qsizetype i = 2; i < queued.size(); ++i) {
        ASSERT_LT(queued[i - 1].orderKey, queued[i].orderKey);
        ASSERT_LE(queued[i].orderKey.size(), 8);
    }
}

struct Synced
{
    SyncDocument doc;
    SyncState state;
};

// A document whose changes are all queued and then acknowledged.
Synced synced(const QStringList &ids, const QString &head = "top\n")
{
    // One diff stores keys and hashes in the shadow; clearing the outbox then stands for an
    // accepted push.
    Synced s{docOf(head, ids), {}};
    diff(s.doc, s.state, "mac-1", kNow);
    s.state.outbox.clear();
    return s;
}

TEST(SyncDiff, EditsMovesAndDeletes)
{
    const QStringList abcd = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"};
    // newKeys is true only where a section is moved or new and so needs a freshly minted key;
    // otherwise each queued entry must keep the key the shadow held before the change.
    const struct
    {
        const char *name;
        std::function<void(SyncDocument &)> change;
        QStringList queued;
        bool newKeys;
    } cases[] = {
        {"one body edit", [](SyncDocument &d) { d.sections[1].text += "more\n"; }, {"BBBBBBBB"}, false},
        {"line endings and trailing newlines only",
         [](SyncDocument &d) { d.sections[1].text.replace("\n", "\r\n").append("\r\n\n"); }, {}, false},
        {"head edit", [](SyncDocument &d) { d.head = "new top\n"; }, {"head"}, false},
        {"move C to the front", [](SyncDocument &d) { d.sections.move(2, 0); }, {"CCCCCCCC"}, true},
        {"move A to the end", [](SyncDocument &d) { d.sections.move(0, 3); }, {"AAAAAAAA"}, true},
        {"delete B", [](SyncDocument &d) { d.sections.removeAt(1); }, {"BBBBBBBB"}, false},
        {"new section in the middle",
         [](SyncDocument &d) { d.sections.insert(2, {"NNNNNNNN", section("NNNNNNNN")}); }, {"NNNNNNNN"}, true},
        {"note reduced to a newline tombstones everything", [](SyncDocument &d) { d = SyncDocument{"\n", {}}; },
         {"head", "AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"}, false},
    };
    // Every case starts from its own freshly synced copy, and `before` keeps the shadow as it was
    // before the change.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Synced s = synced(abcd);
        const SyncState before = s.state;
        c.change(s.doc);
        const auto queued = diff(s.doc, s.state, "mac-1", kNow);
        EXPECT_EQ(idsOf(queued), c.queued);
        EXPECT_EQ(shadowOrder(s.state), docOrder(s.doc));
        for (const OutboxEntry &e : queued) {
            // For a new section `old` is the end iterator; it is only dereferenced when newKeys is
            // false, and the one case with a new section sets it to true.
            const auto old = before.shadow.find(e.id);
            if (!c.newKeys) {
                EXPECT_EQ(e.orderKey, old->second.orderKey) << e.id.toStdString();
            }
            // A deletion sends no text, and the shadow's hash becomes the empty hash.
            if (e.deleted) {
                EXPECT_EQ(e.plaintext, "");
                EXPECT_EQ(s.state.shadow.at(e.id).bodyHash, SyncBodyHash::emptyHash());
            }
        }
        // The shadow now matches the note, so the same diff again must queue nothing.
        EXPECT_TRUE(diff(s.doc, s.state, "mac-1", kNow).isEmpty());
    }
}

TEST(SyncDiff, MovedSectionSortsBelowItsNewNeighbour)
{
    Synced s = synced({"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"});
    const QString keyA = s.state.shadow.at("AAAAAAAA").orderKey;
    // Moving C to the front gives the order C, A, B, D, so only C needs a key between the head's
    // "0" and A's key.
    s.doc.sections.move(2, 0);
    const auto queued = diff(s.doc, s.state, "mac-1", kNow);
    ASSERT_EQ(queued.size(), 1);
    EXPECT_LT(QString("0"), queued[0].orderKey);
    EXPECT_LT(queued[0].orderKey, keyA);
}

TEST(SyncDiff, EmptiedNoteChangesNothing)
{
    Synced s = synced({"AAAAAAAA"});
    const SyncState before = s.state;
    // An empty document against a shadow with live sections is not taken as deleting them: nothing
    // is queued and the state is unchanged, even with a later clock.
    EXPECT_TRUE(diff(SyncDocument{}, s.state, "mac-1", kNow + 5).isEmpty());
    EXPECT_EQ(s.state, before);
    // With nothing live in the shadow the empty note is an ordinary first diff.
    SyncState fresh;
    EXPECT_EQ(idsOf(diff(SyncDocument{}, fresh, "mac-1", kNow)), QStringList{"head"});
}

// A deleted section is noticed however many sections the note holds: also when a repeated
// id (a caller that skipped the duplicate repair) fills the count, and when a new
// section arrives together with the deletion.
TEST(SyncDiff, DeletionsAreFoundBesideRepeatsAndNewSections)
{
    {
        // The shadow holds A and B live. The new document holds A twice, so its count of two
        // matches the shadow's, yet B must still be found deleted.
        Synced s = synced({"AAAAAAAA", "BBBBBBBB"});
        SyncDocument doc = docOf("top\n", {"AAAAAAAA"});
        doc.sections.append(doc.sections.first());
        const auto queued = diff(doc, s.state, "mac-1", kNow + 5);
        // (The second copy of A is re-keyed too; the repair that normally runs first would
        // have renamed it.)
        ASSERT_FALSE(queued.isEmpty());
        EXPECT_EQ(queued.last().id, "BBBBBBBB");
        EXPECT_TRUE(queued.last().deleted);
        EXPECT_TRUE(s.state.shadow.at("BBBBBBBB").deleted);
    }
    {
        Synced s = synced({"AAAAAAAA", "BBBBBBBB"});
        // C is new and B is gone; C is queued before B, and B's tombstone comes last.
        const auto queued = diff(docOf("top\n", {"CCCCCCCC", "AAAAAAAA"}), s.state, "mac-1", kNow + 5);
        EXPECT_EQ(idsOf(queued), (QStringList{"CCCCCCCC", "BBBBBBBB"}));
        EXPECT_TRUE(queued.last().deleted);
        EXPECT_TRUE(s.state.shadow.at("BBBBBBBB").deleted);
    }
}

TEST(SyncDiff, ReappearingTombstoneGetsNewKeyAndGoesLive)
{
    Synced s = synced({"AAAAAAAA", "BBBBBBBB"});
    const SyncDocument full = s.doc;
    s.doc.sections.removeAt(0);
    // The first diff tombstones A; the second diff brings A back, and it must come back live with
    // a key other than its old one.
    diff(s.doc, s.state, "mac-1", kNow);
    const QString oldKey = s.state.shadow.at("AAAAAAAA").orderKey;
    ASSERT_TRUE(s.state.shadow.at("AAAAAAAA").deleted);
    const auto queued = diff(full, s.state, "mac-1", kNow);
    ASSERT_EQ(idsOf(queued), QStringList{"AAAAAAAA"});
    EXPECT_FALSE(queued[0].deleted);
    EXPECT_NE(queued[0].orderKey, oldKey);
    EXPECT_FALSE(s.state.shadow.at("AAAAAAAA").deleted);
}

TEST(SyncDiff, ReplacedOutboxEntryMovesToTheEnd)
{
    Synced s = synced({"AAAAAAAA", "BBBBBBBB"});
    // Both sections are edited and queued, then A is edited again before any push. A's entry is
    // replaced rather than added and moves behind B, carrying the latest text.
    s.doc.sections[0].text += "x\n";
    s.doc.sections[1].text += "y\n";
    diff(s.doc, s.state, "mac-1", kNow);
    s.doc.sections[0].text += "z\n";
    diff(s.doc, s.state, "mac-1", kNow);
    ASSERT_EQ(idsOf(s.state.outbox), (QStringList{"BBBBBBBB", "AAAAAAAA"}));
    EXPECT_EQ(s.state.outbox[1].plaintext, s.doc.sections[0].text);
}

TEST(SyncDiff, StampsFollowTheClock)
{
    Synced s = synced({"AAAAAAAA", "BBBBBBBB"});
    // Stamps are max(now, maxSeenUpdatedAt + 1) and then rise by one: with maxSeen at kNow + 1000
    // the edit of A gets kNow + 1001 and B's deletion gets kNow + 1002.
    s.state.maxSeenUpdatedAt = kNow + 1000; // a peer's clock runs ahead
    s.doc.sections[0].text += "x\n";
    s.doc.sections.removeAt(1);
    const auto queued = diff(s.doc, s.state, "mac-1", kNow);
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0].updatedAt, kNow + 1001);
    EXPECT_EQ(queued[1].updatedAt, kNow + 1002);
    EXPECT_EQ(s.state.maxSeenUpdatedAt, kNow + 1002);
}

TEST(SyncDiff, EqualShadowKeysOrderById)
{
    Synced s = synced({"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"});
    // Two peers happened to mint the same key for B and C.
    s.state.shadow["CCCCCCCC"].orderKey = s.state.shadow["BBBBBBBB"].orderKey;
    s.state.shadow["AAAAAAAA"].orderKey = "1";
    // Because equal keys order by id, the order A, B, C needs no moves. After swapping B and C,
    // exactly one section must be re-keyed.
    EXPECT_TRUE(SyncEngineCore::movedIds(docOrder(s.doc), s.state).isEmpty());
    s.doc.sections.swapItemsAt(1, 2);
    EXPECT_EQ(SyncEngineCore::movedIds(docOrder(s.doc), s.state).size(), 1);
    diff(s.doc, s.state, "mac-1", kNow);
    EXPECT_EQ(shadowOrder(s.state), docOrder(s.doc));
}

// Random edits, moves, inserts and deletes: a second diff queues nothing, the shadow
// sorts like the note, and moving one section queues at most that section.
TEST(SyncDiff, PropertiesOnRandomEditing)
{
    // A fixed seed makes the 600 steps and the minted key suffixes repeat from run to run.
    SyncTest::Seeded random(3);
    Synced s = synced({"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"});
    for (int step = 0; step < 600; ++step) {
        SyncDocument &d = s.doc;
        const int n = int(d.sections.size());
        bool singleMove = false;
        // Cases 0 and 4 insert a new id (case 4 at the top), 1 removes a section while keeping at
        // least one, 2 moves one section (possibly to its own place), and 3 appends a line.
        switch (random.below(5)) {
        case 0: {
            const QString id = random.sectionId();
            d.sections.insert(random.below(n + 1), {id, section(id, {"new"})});
            break;
        }
        case 1:
            if (n > 1)
                d.sections.removeAt(random.below(n));
            break;
        case 2:
            if (n > 1) {
                d.sections.move(random.below(n), random.below(n));
                singleMove = true;
            }
            break;
        case 3:
            if (n > 0)
                d.sections[random.below(n)].text += QString("edit %1\n").arg(step);
            break;
        default: {
            const QString id = random.sectionId();
            d.sections.insert(0, {id, section(id, {"top"})});
            break;
        }
        }
        const auto queued = diff(d, s.state, "mac-1", kNow + step, random.suffixGenerator());
        ASSERT_EQ(shadowOrder(s.state), docOrder(d)) << "step " << step;
        // A single move queues one entry, or none when the section lands where it was.
        if (singleMove) {
            ASSERT_LE(queued.size(), 1) << "step " << step;
        }
        // Within one batch stamps rise strictly.
        for (qsizetype i = 1; i < queued.size(); ++i) {
            ASSERT_LT(queued[i - 1].updatedAt, queued[i].updatedAt);
        }
        const SyncState settled = s.state;
        ASSERT_TRUE(diff(d, s.state, "mac-1", kNow + step).isEmpty());
        // The settling diff must leave the state untouched, outbox included.
        ASSERT_EQ(s.state, settled);
        // The outbox is cleared only half the time, so later edits both replace waiting entries
        // and queue fresh ones.
        if (random.chance(0.5))
            s.state.outbox.clear();
    }
}

} // namespace
