#include "SyncTestSupport.h"

#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using SyncEngineCore::applyRemote;
using SyncEngineCore::RemoteOrigin;
using SyncTest::record;
using SyncTest::section;

// A note A (key "F"), B (key "V") with the head, all known to the shadow at stamp 100.
struct Fixture
{
    SyncDocument doc{"top\n", {{"AAAAAAAA", section("AAAAAAAA", {"a"})}, {"BBBBBBBB", section("BBBBBBBB", {"b"})}}};
    SyncState state;

    Fixture()
    {
        state.shadow["head"] = {SyncBodyHash::hash("top\n"), 100, "0", false};
        state.shadow["AAAAAAAA"] = {SyncBodyHash::hash(doc.sections[0].text), 100, "F", false};
        state.shadow["BBBBBBBB"] = {SyncBodyHash::hash(doc.sections[1].text), 100, "V", false};
        state.maxSeenUpdatedAt = 100;
    }
};

QStringList ids(const SyncDocument &doc)
{
    QStringList out;
    for (const SyncSection &s : doc.sections)
        out.append(s.id);
    return out;
}

TEST(RemoteApply, StampRules)
{
    const QString a2 = section("AAAAAAAA", {"a2"});
    const struct
    {
        const char *name;
        QList<DecryptedRecord> records;
        qint64 outboxStamp; // 0: nothing pending for A; else a pending version with the remote text
        bool applied;
    } cases[] = {
        {"same stamp as the shadow is skipped", {record("AAAAAAAA", 100, "F", a2)}, 0, false},
        {"one millisecond newer is applied", {record("AAAAAAAA", 101, "F", a2)}, 0, true},
        {"older than a pending local change is skipped", {record("AAAAAAAA", 104, "F", a2)}, 105, false},
        {"equal to a pending local change: remote wins", {record("AAAAAAAA", 105, "F", a2)}, 105, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.outboxStamp) {
            f.doc.sections[0].text = a2;
            f.state.outbox.append({"AAAAAAAA", c.outboxStamp, "G", false, a2});
        }
        const QList<OutboxEntry> outbox = f.state.outbox;
        const auto result = applyRemote(c.records, f.doc, f.state);
        ASSERT_EQ(result.has_value(), c.applied);
        if (result) {
            EXPECT_EQ(result->sections[0].text, a2);
        }
        EXPECT_EQ(f.state.outbox, outbox); // equal texts: nothing to merge, nothing queued
        EXPECT_EQ(f.state.maxSeenUpdatedAt, std::max<qint64>(100, c.records[0].updatedAt));
    }
}

TEST(RemoteApply, SkippedBatchStillAdvancesTheClock)
{
    Fixture f;
    f.state.shadow["AAAAAAAA"].updatedAt = 900;
    EXPECT_FALSE(applyRemote({record("AAAAAAAA", 500, "F", "x"), record("AAAAAAAA", 800, "F", "y")}, f.doc, f.state));
    EXPECT_EQ(f.state.maxSeenUpdatedAt, 800);
}

TEST(RemoteApply, PlacesDeletesAndOrders)
{
    const QString n = section("NNNNNNNN", {"n"});
    const struct
    {
        const char *name;
        QList<DecryptedRecord> records;
        QString head;
        QStringList order;
    } cases[] = {
        {"tombstone removes the section", {record("AAAAAAAA", 200, "F", "", true)}, "top\n", {"BBBBBBBB"}},
        {"unknown live record lands at its key", {record("NNNNNNNN", 200, "K", n)}, "top\n", {"AAAAAAAA", "NNNNNNNN", "BBBBBBBB"}},
        {"deleted head empties the head", {record("head", 200, "0", "", true)}, "", {"AAAAAAAA", "BBBBBBBB"}},
        {"equal keys order by id", {record("NNNNNNNN", 200, "F", n), record("BBBBBBBB", 200, "F", section("BBBBBBBB", {"b"}))},
         "top\n", {"AAAAAAAA", "BBBBBBBB", "NNNNNNNN"}},
        {"a moved section follows its new key", {record("AAAAAAAA", 200, "Z", section("AAAAAAAA", {"a"}))}, "top\n",
         {"BBBBBBBB", "AAAAAAAA"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto result = applyRemote(c.records, f.doc, f.state);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->head, c.head);
        EXPECT_EQ(ids(*result), c.order);
    }
    Fixture f;
    applyRemote({record("AAAAAAAA", 200, "F", "", true)}, f.doc, f.state);
    EXPECT_EQ(f.state.shadow.at("AAAAAAAA"), (ShadowEntry{SyncBodyHash::emptyHash(), 200, "F", true}));
}

// Local text the shadow cannot account for stays in the note: a section no diff has seen
// yet (for instance one typed while the device was pairing) and an earlier copy of a
// repeated id. Only a remote tombstone removes a known section.
TEST(RemoteApply, KeepsSectionsTheShadowDoesNotKnow)
{
    Fixture f;
    const SyncSection fresh{"FFFFFFFF", section("FFFFFFFF", {"typed just now"})};
    const SyncSection early{"BBBBBBBB", section("BBBBBBBB", {"pasted copy"})};
    const SyncSection top{"TTTTTTTT", section("TTTTTTTT", {"first"})};
    f.doc.sections = {top, f.doc.sections[0], fresh, early, f.doc.sections[1]};
    f.state.shadow["GGGGGGGG"] = {SyncBodyHash::emptyHash(), 50, "M", true};
    f.doc.sections.append({"GGGGGGGG", section("GGGGGGGG", {"tombstoned"})});

    const auto result = applyRemote({record("NNNNNNNN", 200, "K", section("NNNNNNNN"))}, f.doc, f.state);
    ASSERT_TRUE(result);
    EXPECT_EQ(ids(*result), (QStringList{"TTTTTTTT", "AAAAAAAA", "FFFFFFFF", "BBBBBBBB", "NNNNNNNN", "BBBBBBBB"}));
    EXPECT_EQ(result->sections[2], fresh);
    EXPECT_EQ(result->sections[3], early);

    // With an empty shadow (a changed message while pairing) nothing local is dropped.
    SyncState empty;
    const SyncDocument local{"mine\n", {top, fresh}};
    const auto paired = applyRemote({record("NNNNNNNN", 200, "K", section("NNNNNNNN"))}, local, empty);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->head, "mine\n");
    EXPECT_EQ(ids(*paired), (QStringList{"TTTTTTTT", "FFFFFFFF", "NNNNNNNN"}));
}

// A section not yet known to the shadow that this very batch brings in: with the same body
// it is that record and shows once; with another body the local text stays beside it.
TEST(RemoteApply, UnknownSectionArrivingFromTheRelay)
{
    Fixture f;
    const QString text = section("NNNNNNNN", {"same on both"});
    f.doc.sections.append({"NNNNNNNN", text});
    const auto same = applyRemote({record("NNNNNNNN", 200, "K", text)}, f.doc, f.state);
    ASSERT_TRUE(same);
    EXPECT_EQ(ids(*same), (QStringList{"AAAAAAAA", "NNNNNNNN", "BBBBBBBB"}));

    Fixture g;
    const SyncSection local{"NNNNNNNN", section("NNNNNNNN", {"typed here"})};
    g.doc.sections.append(local);
    const auto differing = applyRemote({record("NNNNNNNN", 200, "K", section("NNNNNNNN", {"from the relay"}))},
                                       g.doc, g.state);
    ASSERT_TRUE(differing);
    EXPECT_EQ(ids(*differing), (QStringList{"AAAAAAAA", "NNNNNNNN", "BBBBBBBB", "NNNNNNNN"}));
    EXPECT_EQ(differing->sections[1].text, section("NNNNNNNN", {"from the relay"}));
    EXPECT_EQ(differing->sections[3], local);
}

// Two devices stamped the same millisecond: the relay kept the other one and refused
// ours. Taking its version back (merged with ours) is the only way both notes end up equal.
TEST(RemoteApply, RefusedPushTakesTheRelayVersionAtAnEqualStamp)
{
    Fixture f;
    const QString mine = section("AAAAAAAA", {"a", "mine"});
    const QString theirs = section("AAAAAAAA", {"a", "theirs"});
    f.doc.sections[0].text = mine;
    f.state.shadow["AAAAAAAA"] = {SyncBodyHash::hash(mine), 300, "F", false};
    EXPECT_FALSE(applyRemote({record("AAAAAAAA", 300, "F", theirs)}, f.doc, f.state, RemoteOrigin::Server));
    SyncEngineCore::RemoteApplyEffects effects;
    const auto result =
        applyRemote({record("AAAAAAAA", 300, "F", theirs)}, f.doc, f.state, RemoteOrigin::PushRejected, {}, &effects);
    ASSERT_TRUE(result);
    const QString merged = section("AAAAAAAA", {"a", "theirs", "mine"});
    EXPECT_EQ(result->sections[0].text, merged);
    ASSERT_EQ(effects.queued.size(), 1);
    EXPECT_EQ(effects.queued[0], (OutboxEntry{"AAAAAAAA", 301, "F", false, merged}));
    EXPECT_EQ(f.state.outbox, effects.queued);
    // Once merged, the same refusal changes nothing, and an older one never wins.
    EXPECT_FALSE(applyRemote({record("AAAAAAAA", 300, "F", theirs)}, *result, f.state, RemoteOrigin::PushRejected));
    EXPECT_FALSE(applyRemote({record("AAAAAAAA", 299, "F", theirs)}, *result, f.state, RemoteOrigin::PushRejected));

    // A refused move at the same stamp, with equal texts, is taken too.
    Fixture g;
    g.state.shadow["AAAAAAAA"].updatedAt = 300;
    const auto moved = applyRemote({record("AAAAAAAA", 300, "Z", g.doc.sections[0].text)}, g.doc, g.state,
                                   RemoteOrigin::PushRejected);
    ASSERT_TRUE(moved);
    EXPECT_EQ(ids(*moved), (QStringList{"BBBBBBBB", "AAAAAAAA"}));
}

// A version made here that the relay has not taken never loses its lines to a remote one,
// and an edit beats a concurrent deletion. Section A holds "a" at stamp 100 in the shadow.
TEST(RemoteApply, ConflictsKeepLocalText)
{
    const QString A = "AAAAAAAA";
    const QString mine = section(A, {"a", "mine"});
    const QString theirs = section(A, {"a", "theirs"});
    const std::optional<QString> noBase;
    const struct
    {
        const char *name;
        std::optional<QString> localText; // the note's text of A; none: deleted here
        qint64 pendingStamp;              // 0: nothing queued for A
        bool shadowDeleted;               // the shadow holds a tombstone of A at 150
        DecryptedRecord remote;
        std::optional<QString> base;
        std::optional<QString> expected; // A's text after the apply; none: A is gone
        bool queued;                     // a new local edit of A is queued
    } cases[] = {
        {"remote newer: both lines, remote first", mine, 120, false, record(A, 130, "F", theirs), noBase,
         section(A, {"a", "theirs", "mine"}), true},
        {"local newer: both lines, local first", mine, 140, false, record(A, 130, "F", theirs), noBase,
         section(A, {"a", "mine", "theirs"}), true},
        {"equal stamps: the remote one first", mine, 130, false, record(A, 130, "F", theirs), noBase,
         section(A, {"a", "theirs", "mine"}), true},
        {"three-way: a line removed here stays removed", section(A, {"x"}), 120, false,
         record(A, 130, "F", section(A, {"a", "x", "theirs"})), section(A, {"a", "x"}), section(A, {"x", "theirs"}), true},
        {"three-way: a line missing there stays (it may never have reached there)", section(A, {"a", "x", "mine"}), 120,
         false, record(A, 130, "F", section(A, {"x"})), section(A, {"a", "x"}), section(A, {"a", "x", "mine"}), true},
        {"nothing new here: the remote text is taken as is", section(A, {"a"}), 120, false, record(A, 130, "F", theirs),
         section(A, {"a"}), theirs, false},
        {"a remote deletion does not remove an unsent edit", mine, 120, false, record(A, 130, "F", "", true), noBase,
         mine, true},
        {"a newer unsent edit outlives an older deletion as queued", mine, 140, false, record(A, 130, "F", "", true), noBase,
         mine, false},
        {"an unsent deletion yields to a remote edit", std::nullopt, 140, true, record(A, 130, "F", theirs), noBase, theirs,
         true},
        {"an unsent deletion stands against a text seen here", std::nullopt, 140, true, record(A, 130, "F", theirs), theirs,
         std::nullopt, false},
        {"a sent deletion yields to an edit it never saw", std::nullopt, 0, true, record(A, 130, "F", theirs),
         section(A, {"a"}), theirs, true},
        {"a sent deletion stands against a text seen here", std::nullopt, 0, true, record(A, 130, "F", theirs), theirs,
         std::nullopt, false},
        {"a sent deletion stands without a known base", std::nullopt, 0, true, record(A, 130, "F", theirs), noBase,
         std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.localText)
            f.doc.sections[0].text = *c.localText;
        else
            f.doc.sections.removeFirst();
        if (c.shadowDeleted)
            f.state.shadow[A] = {SyncBodyHash::emptyHash(), 150, "F", true};
        else if (c.localText)
            f.state.shadow[A] = {SyncBodyHash::hash(*c.localText), c.pendingStamp ? c.pendingStamp : 100, "F", false};
        if (c.pendingStamp)
            f.state.outbox.append({A, c.pendingStamp, "F", !c.localText, c.localText.value_or(QString())});
        f.state.maxSeenUpdatedAt = 150;
        SyncEngineCore::RemoteApplyContext context{[&c](const QString &) { return c.base; }, 1000, {}};
        SyncEngineCore::RemoteApplyEffects effects;
        const auto result = applyRemote({c.remote}, f.doc, f.state, RemoteOrigin::Server, context, &effects);
        const SyncDocument doc = result.value_or(f.doc);
        const auto at = std::find_if(doc.sections.begin(), doc.sections.end(), [&](const SyncSection &s) { return s.id == A; });
        if (c.expected) {
            ASSERT_NE(at, doc.sections.end());
            EXPECT_EQ(at->text, *c.expected);
        } else {
            EXPECT_EQ(at, doc.sections.end());
        }
        ASSERT_EQ(effects.queued.size(), c.queued ? 1 : 0);
        if (c.queued) {
            // A fresh stamp after everything seen, the one entry of A in the queue.
            const OutboxEntry &q = effects.queued[0];
            EXPECT_EQ(q.updatedAt, 1000);
            EXPECT_EQ(q.plaintext, c.expected.value_or(QString()));
            EXPECT_EQ(f.state.outbox, QList<OutboxEntry>{q});
            EXPECT_EQ(f.state.shadow.at(A), (ShadowEntry{SyncBodyHash::hash(q.plaintext), 1000, q.orderKey, false}));
        } else if (c.expected == c.remote.plaintext) {
            EXPECT_TRUE(f.state.outbox.isEmpty()) << "nothing of this device is left to send";
        }
    }
}

// A version stored by the relay and then replaced by an accepted push of this device that
// never saw it, arriving afterwards in a changed message. This device holds A at 200 as
// agreed (its own accepted push); the older record's lines join the note's text, queued as
// a new edit; only this device's removals count, against the text its replaced push
// started from. Anything else takes the paths it took before.
TEST(RemoteApply, VersionReplacedUnseenIsMergedIn)
{
    const QString A = "AAAAAAAA";
    const std::optional<QString> none;
    const QString mine = section(A, {"x", "mine"}); // "a" removed here, "mine" added
    const QString theirs = section(A, {"a", "x", "theirs"});
    const QString replaced = section(A, {"a", "x"}); // what the push here started from
    const struct
    {
        const char *name;
        RemoteOrigin origin;
        DecryptedRecord remote;
        std::optional<QString> replacedBase;
        qint64 pendingStamp; // 0: nothing queued for A; else the note's text, queued
        std::optional<QString> expected; // A's text after the apply; none: unchanged
        bool queued;
    } cases[] = {
        {"its lines are kept, a line removed here stays removed", RemoteOrigin::Changed, record(A, 150, "F", theirs),
         replaced, 0, section(A, {"x", "mine", "theirs"}), true},
        {"without the replaced base every line of both is kept", RemoteOrigin::Changed, record(A, 150, "F", theirs), none,
         0, section(A, {"a", "x", "mine", "theirs"}), true},
        {"a version with nothing new changes nothing", RemoteOrigin::Changed, record(A, 150, "F", replaced), replaced, 0,
         none, false},
        {"the text held here changes nothing", RemoteOrigin::Changed, record(A, 150, "F", mine), replaced, 0, none, false},
        {"a deleted record is skipped as older", RemoteOrigin::Changed, record(A, 150, "F", "", true), replaced, 0, none,
         false},
        {"a records page holds current versions only: skipped as older", RemoteOrigin::Server,
         record(A, 150, "F", theirs), replaced, 0, none, false},
        {"a pending entry takes the merge of unsent text (agreed base, none here)", RemoteOrigin::Changed,
         record(A, 150, "F", theirs), replaced, 210, section(A, {"a", "x", "mine", "theirs"}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.doc.sections[0].text = mine;
        const qint64 stamp = c.pendingStamp ? c.pendingStamp : 200;
        f.state.shadow[A] = {SyncBodyHash::hash(mine), stamp, "F", false};
        if (c.pendingStamp)
            f.state.outbox.append({A, c.pendingStamp, "F", false, mine});
        f.state.maxSeenUpdatedAt = 300;
        std::optional<QString> replacedBase = c.replacedBase;
        const SyncEngineCore::RemoteApplyContext context{[](const QString &) { return std::optional<QString>(); }, 1000,
                                                         [&](const QString &) { return replacedBase; }};
        SyncEngineCore::RemoteApplyEffects effects;
        const auto result = applyRemote({c.remote}, f.doc, f.state, c.origin, context, &effects);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        const SyncDocument doc = result.value_or(f.doc);
        EXPECT_EQ(doc.sections[0].text, c.expected.value_or(mine));
        EXPECT_EQ(doc.sections[1].text, f.doc.sections[1].text);
        ASSERT_EQ(effects.queued.size(), c.queued ? 1 : 0);
        if (c.queued) {
            const OutboxEntry &q = effects.queued[0];
            EXPECT_EQ(q, (OutboxEntry{A, 1000, "F", false, *c.expected}));
            EXPECT_EQ(f.state.outbox, QList<OutboxEntry>{q});
            EXPECT_EQ(f.state.shadow.at(A), (ShadowEntry{SyncBodyHash::hash(q.plaintext), 1000, "F", false}));
        } else {
            EXPECT_EQ(f.state.shadow.at(A).updatedAt, stamp);
        }
        EXPECT_TRUE(effects.agreed.isEmpty()) << "the relay holds this device's version, not the older one";

        // The same record again (the replaced base now the merged version) does nothing more.
        if (effects.mergedUnseen.contains(A))
            replacedBase = effects.mergedUnseen.value(A);
        const SyncState before = f.state;
        SyncEngineCore::RemoteApplyEffects again;
        EXPECT_FALSE(applyRemote({c.remote}, doc, f.state, c.origin, context, &again));
        EXPECT_TRUE(again.queued.isEmpty());
        EXPECT_EQ(f.state.outbox, before.outbox);
        EXPECT_EQ(f.state.shadow, before.shadow);
    }
}

// This device pushed A (stamp 120, made from revision 5) and the answer never came back;
// the relay took it as revision 9. Another device then typed at the end of one of its
// lines (revision 18). The relay's own copy of the push, arriving in a records page,
// makes revision 9 this device's base, so the later version merges against the text it
// was made from: its changed line replaces the old form instead of standing beside it.
TEST(RemoteApply, OwnVersionFromAnUnansweredPushBecomesTheBase)
{
    const QString A = "AAAAAAAA";
    const QString agreed = section(A, {"a"});                  // revision 5
    const QString pushed = section(A, {"a", "x", "y"});        // revision 9, this device's
    const QString edited = section(A, {"a", "x +there", "y"}); // revision 18, made from 9
    Fixture f;
    f.doc.sections[0].text = pushed;
    f.state.shadow[A] = {SyncBodyHash::hash(pushed), 120, "F", false};
    f.state.outbox.append({A, 120, "F", false, pushed});
    f.state.baseRevs[A] = 5;
    QHash<QString, QString> bases{{A, agreed}};
    auto apply = [&](const DecryptedRecord &r, RemoteOrigin origin) {
        const SyncEngineCore::RemoteApplyContext context{
            [&bases](const QString &id) { return bases.contains(id) ? std::optional(bases.value(id)) : std::nullopt; },
            1000, {}};
        SyncEngineCore::RemoteApplyEffects effects;
        if (const auto doc = applyRemote({r}, f.doc, f.state, origin, context, &effects))
            f.doc = *doc;
        for (auto it = effects.agreed.cbegin(); it != effects.agreed.cend(); ++it)
            bases.insert(it.key(), it.value());
        return effects;
    };

    const auto own = apply(record(A, 120, "F", pushed, false, 9), RemoteOrigin::Server);
    EXPECT_EQ(f.state.baseRevs.at(A), 9);
    EXPECT_EQ(own.agreed.value(A), pushed);
    EXPECT_TRUE(f.state.outbox.isEmpty()) << "the relay holds it already";
    EXPECT_EQ(f.doc.sections[0].text, pushed);

    // A newer edit here, then the other device's version.
    const QString mine = section(A, {"a", "x", "y", "z"});
    f.doc.sections[0].text = mine;
    f.state.shadow[A] = {SyncBodyHash::hash(mine), 130, "F", false};
    f.state.outbox.append({A, 130, "F", false, mine});
    const auto later = apply(record(A, 140, "F", edited, false, 18), RemoteOrigin::Changed);
    EXPECT_TRUE(later.mergedWithoutBase.isEmpty());
    EXPECT_EQ(f.doc.sections[0].text, section(A, {"a", "x +there", "y", "z"}));
}

// The same push, but the relay's next version of A is already one made from it when this
// device hears again: nothing tells whether the relay took the push (the later version
// then holds its lines) or refused it. While a push that named the held base is
// unanswered, a merge with a later version is reported as made without a known base and
// keeps every line of both; once the base moved on, the merge is exact again.
TEST(RemoteApply, UnansweredPushMakesTheBaseUnknown)
{
    const QString A = "AAAAAAAA";
    const QString agreed = section(A, {"a"});                  // revision 5
    const QString pushed = section(A, {"a", "x", "y"});        // unanswered, named revision 5
    const QString edited = section(A, {"a", "x +there", "y"}); // revision 18
    const struct
    {
        const char *name;
        bool unanswered;
        bool exact;
    } cases[] = {
        {"a push that named the held base is unanswered", true, false},
        {"every push was answered", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.doc.sections[0].text = pushed;
        f.state.shadow[A] = {SyncBodyHash::hash(pushed), 120, "F", false};
        f.state.outbox.append({A, 120, "F", false, pushed});
        f.state.baseRevs[A] = 5;
        SyncEngineCore::RemoteApplyContext context{[&agreed](const QString &) { return std::optional(agreed); }, 1000, {}};
        context.unansweredPush = [&c, &f](const QString &id) { return c.unanswered && f.state.baseRevs.at(id) == 5; };
        SyncEngineCore::RemoteApplyEffects effects;
        const auto doc = applyRemote({record(A, 140, "F", edited, false, 18)}, f.doc, f.state, RemoteOrigin::Changed,
                                     context, &effects);
        ASSERT_TRUE(doc);
        const QStringList lines = doc->sections[0].text.split('\n');
        for (const char *line : {"a", "x", "x +there", "y"})
            EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
        EXPECT_EQ(effects.mergedWithoutBase.contains(A), !c.exact);
        EXPECT_EQ(f.state.baseRevs.at(A), 18) << "the relay's version is taken in either way";
    }
}

// The head of a new user is the whole journal: two devices adding to it at once keep both.
TEST(RemoteApply, HeadConflictKeepsBothLines)
{
    Fixture f;
    f.doc.head = "top\nmine\n";
    f.state.shadow["head"] = {SyncBodyHash::hash(f.doc.head), 120, "0", false};
    f.state.outbox.append({"head", 120, "0", false, f.doc.head});
    const auto result = applyRemote({record("head", 130, "0", "top\ntheirs\n")}, f.doc, f.state);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head, "top\ntheirs\nmine\n");
    ASSERT_EQ(f.state.outbox.size(), 1);
    EXPECT_EQ(f.state.outbox[0].plaintext, "top\ntheirs\nmine\n");
    EXPECT_GT(f.state.outbox[0].updatedAt, 130);
}

// Last writer wins by stamp whatever the order of arrival, and a second application of
// the same records changes nothing.
TEST(RemoteApply, OrderAndRepetitionDoNotMatter)
{
    SyncTest::Seeded random(9);
    const QStringList pool = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "head"};
    for (int round = 0; round < 300; ++round) {
        QList<DecryptedRecord> records;
        QSet<qint64> used;
        for (int i = 0; i < 12; ++i) {
            const QString id = pool.at(random.below(5));
            qint64 stamp = 101 + random.below(50);
            while (used.contains(stamp))
                ++stamp; // distinct stamps: the relay never holds two versions with one stamp
            used.insert(stamp);
            const bool deleted = random.chance(0.25);
            const QString key = id == "head" ? "0" : QString(QChar(OrderKey::kAlphabet.at(1 + random.below(60))));
            records.append(record(id, stamp, key, deleted ? "" : (id == "head" ? "h\n" : section(id, {QString::number(stamp)})),
                                  deleted));
        }
        Fixture base;
        Fixture once = base;
        const auto first = applyRemote(records, once.doc, once.state);
        ASSERT_TRUE(first);
        Fixture twice = once;
        EXPECT_FALSE(applyRemote(records, *first, twice.state));
        EXPECT_EQ(twice.state, once.state);

        for (int shuffle = 0; shuffle < 3; ++shuffle) {
            QList<DecryptedRecord> reordered = records;
            std::shuffle(reordered.begin(), reordered.end(), random.rng);
            Fixture other = base;
            // Applied one by one, as separate messages would be.
            SyncDocument doc = other.doc;
            for (const DecryptedRecord &r : reordered) {
                if (const auto next = applyRemote({r}, doc, other.state))
                    doc = *next;
            }
            ASSERT_EQ(doc, *first);
            ASSERT_EQ(other.state, once.state);
        }
    }
}

TEST(RollbackResend, RequeuesWhatTheRelayLacks)
{
    Fixture f;
    f.state.shadow["DDDDDDDD"] = {SyncBodyHash::emptyHash(), 90, "X", true};
    f.state.shadow["ZZZZZZZZ"] = {SyncBodyHash::hash("gone"), 0, "Y", false}; // never stamped
    const struct
    {
        const char *name;
        QHash<QString, qint64> server;
        QStringList queued;
    } cases[] = {
        {"relay holds everything at our stamps or newer",
         {{"head", 100}, {"AAAAAAAA", 100}, {"BBBBBBBB", 150}, {"DDDDDDDD", 90}, {"ZZZZZZZZ", 0}}, {}},
        {"relay lost everything", {}, {"AAAAAAAA", "BBBBBBBB", "DDDDDDDD", "head"}},
        {"relay holds an older A", {{"head", 100}, {"AAAAAAAA", 99}, {"BBBBBBBB", 100}, {"DDDDDDDD", 90}}, {"AAAAAAAA"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture g = f;
        const auto queued = SyncEngineCore::rollbackResend(c.server, g.doc, g.state);
        QStringList got;
        for (const OutboxEntry &e : queued) {
            got.append(e.id);
            EXPECT_EQ(e.updatedAt, g.state.shadow.at(e.id).updatedAt);
            EXPECT_EQ(e.orderKey, g.state.shadow.at(e.id).orderKey);
        }
        EXPECT_EQ(got, c.queued);
        EXPECT_EQ(g.state.outbox, queued);
        EXPECT_EQ(g.state.shadow, f.state.shadow);
    }

    // The tombstone goes out empty; an edited section and a pending one are left alone.
    Fixture g = f;
    g.doc.sections[1].text += "edited\n";
    g.state.outbox.append({"head", 120, "0", false, "top\n"});
    const auto queued = SyncEngineCore::rollbackResend({}, g.doc, g.state);
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0], (OutboxEntry{"AAAAAAAA", 100, "F", false, g.doc.sections[0].text}));
    EXPECT_EQ(queued[1], (OutboxEntry{"DDDDDDDD", 90, "X", true, ""}));
    EXPECT_EQ(g.state.outbox.size(), 3);
}

TEST(AdvanceAfterPushResult, RaisesOnly)
{
    SyncState s;
    s.maxAcceptedRev = 8;
    SyncEngineCore::advanceAfterPushResult({5, 9, 7}, s);
    EXPECT_EQ(s.maxAcceptedRev, 9);
    SyncEngineCore::advanceAfterPushResult({3}, s);
    EXPECT_EQ(s.maxAcceptedRev, 9);
    SyncEngineCore::advanceAfterPushResult({}, s);
    EXPECT_EQ(s.maxAcceptedRev, 9);
}

} // namespace
