/*
 * Checks a ledger that, for each push id, keeps the base revision each carried record named, and
 * saves it to a file in the base store's folder. The calls run in this order: load, then sent for
 * each push, then answered when a push result comes. On each new connection, connectionRenewed
 * keeps only the bases that are still held, and isUnanswered then says whether a held base belongs
 * to a push that never got its answer. When nothing is left, or clear is called, the file is
 * removed.
 */
#include "support/TestSupport.h"
#include "sync/SyncBaseStore.h"
#include "sync/SyncPushLedger.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A held-base lookup that holds nothing, so no recorded base survives connectionRenewed.
std::optional<qint64> heldNone(const QString &) { return std::nullopt; }

// What a push carried: each id's queued version.
QHash<QString, OutboxEntry> versions(std::initializer_list<QString> ids)
{
    QHash<QString, OutboxEntry> carried;
    // Every entry gets the same stamp, so two of these maps compare by id and text alone.
    for (const QString &id : ids)
        carried.insert(id, OutboxEntry{id, 100, QStringLiteral("m"), false, QStringLiteral("text of ") + id});
    return carried;
}

} // namespace

// The bases of pushes without an answer outlive the process that sent them; an answered
// push, a base no longer held and a new space take them off.
TEST(SyncPushLedger, UnansweredBasesOutliveARunUntilAnsweredOrNoLongerHeld)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("ledger")) + QStringLiteral("/cloudsync-base");
    const QString file = folder + QStringLiteral("/unanswered-pushes");
    QHash<QString, qint64> held{{"A", 5}, {"B", 7}};
    const auto heldBase = [&held](const QString &id) -> std::optional<qint64> {
        return held.contains(id) ? std::optional(held.value(id)) : std::nullopt;
    };
    {
        SyncBaseStore store(folder);
        SyncPushLedger ledger(&store);
        ledger.load();
        ledger.sent("p1", versions({"A", "B"}), {{"A", 5}, {"B", 7}});
        ledger.sent("p2", versions({"C"}), {{"C", std::nullopt}});
        EXPECT_TRUE(QFileInfo::exists(file)) << "on disk before the push goes out";
        // Until connectionRenewed runs, a push sent on the current connection does not count as
        // unanswered.
        EXPECT_FALSE(ledger.isUnanswered("A", 5)) << "still coming on this connection";
        EXPECT_EQ(ledger.answered("p2"), versions({"C"}));
        EXPECT_EQ(ledger.answered("p2"), (QHash<QString, OutboxEntry>{})) << "answered once";
    } // quit with p1 unanswered

    SyncBaseStore store(folder);
    SyncPushLedger ledger(&store);
    ledger.load();
    // The ledger noted 7 for B, so once B's held base is 9 the renewal drops B, while A's 5 still
    // matches.
    held["B"] = 9; // B's base moved on before the new connection
    ledger.connectionRenewed(heldBase);
    EXPECT_TRUE(ledger.isUnanswered("A", 5));
    // Only the exact base the push named counts.
    EXPECT_FALSE(ledger.isUnanswered("A", 6));
    EXPECT_FALSE(ledger.isUnanswered("B", 7));
    EXPECT_FALSE(ledger.isUnanswered("C", std::nullopt)) << "its answer came";

    held.remove("A");
    // With no base held, the last entries go and the ledger removes its file.
    ledger.connectionRenewed(heldNone);
    EXPECT_FALSE(ledger.isUnanswered("A", 5));
    EXPECT_FALSE(QFileInfo::exists(file)) << "nothing left to keep";

    ledger.sent("p3", versions({"A"}), {{"A", std::nullopt}});
    // clear drops p3 before any renewal, so a relaunch reads nothing back.
    ledger.clear();
    EXPECT_FALSE(QFileInfo::exists(file));
    SyncBaseStore again(folder);
    SyncPushLedger relaunched(&again);
    relaunched.load();
    relaunched.connectionRenewed(heldNone);
    EXPECT_FALSE(relaunched.isUnanswered("A", std::nullopt));
}

TEST(SyncPushLedger, FileFormRoundTripsAndBadTextReadsAsNothing)
{
    // Keys with quotes, a backslash, a newline, a control character and CJK text, plus a missing
    // base and a large value, must all survive encoding.
    const QHash<QString, QList<std::optional<qint64>>> bases{
        {"A", {5, std::nullopt}}, {"head", {9007199254740991}}, {QStringLiteral("q\"b\\s\n\u0001日"), {0}}};
    EXPECT_EQ(SyncPushLedger::decode(SyncPushLedger::encode(bases)), bases);
    // Text that is empty, a top-level array, not JSON, a bare number where a list belongs, or a
    // list holding a string all decode to an empty map.
    for (const char *bad : {"", "[]", "not json", "{\"A\":5}", "{\"A\":[\"x\"]}"})
        EXPECT_TRUE(SyncPushLedger::decode(QString::fromLatin1(bad)).isEmpty()) << bad;
}
