#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "sync/SyncState.h"

#include <functional>
#include <optional>

class SyncBaseStore;

// What this device's pushes carried and which base revision each op named, from the moment
// a push goes out until its answer comes. A push whose connection drops first may still
// have been taken by the relay, and a later version of another device made from it: while
// such a push named the base this device still holds, that base is not known to be the
// text both sides came from (see RemoteApplyContext::unansweredPush).
//
// The bases named by pushes without an answer are kept with the merge bases, written
// before the push goes out: a push unanswered when the application quits is as uncertain
// at the next launch as after a dropped connection.
//
// It also counts the pushes refused in a row, which space out the retries of a refused
// push (SyncCompareAndSet::retryWaitMs).
class SyncPushLedger
{
public:
    using HeldBase = std::function<std::optional<qint64>(const QString &id)>;

    // `store` null: kept in memory only.
    explicit SyncPushLedger(SyncBaseStore *store = nullptr);

    // Takes in what the last run left: every base its pushes named without an answer.
    void load();

    // A push going out: each record's queued version it carries, and the base revision
    // each op names. The bases are kept on disk before it returns.
    void sent(const QString &pushId, const QHash<QString, OutboxEntry> &carried,
              const QHash<QString, std::optional<qint64>> &named);
    // The answer of a push came: what it carried (empty for a push id not sent here).
    QHash<QString, OutboxEntry> answered(const QString &pushId);
    // A new connection: the pushes of the old one never get their answers. Their bases
    // join the unanswered ones; a base the device no longer holds (`held`) is dropped, as
    // it cannot be named again.
    void connectionRenewed(const HeldBase &held);
    // Whether a push that named `base` for the record may have been taken unseen.
    bool isUnanswered(const QString &id, const std::optional<qint64> &base) const;
    // A new space, or the state forgotten: nothing is in flight or unanswered.
    void clear();

    int refusalsInARow() const { return m_refusalsInARow; }
    // An answer with refused ops counts one more; one without, or a new edit or
    // connection, starts again.
    void countAnswer(bool refused) { m_refusalsInARow = refused ? m_refusalsInARow + 1 : 0; }
    void resetRefusals() { m_refusalsInARow = 0; }

    // The file's form: {"<id>":[<base or null>, ...], ...}, every base of the in-flight
    // and unanswered pushes.
    static QString encode(const QHash<QString, QList<std::optional<qint64>>> &bases);
    static QHash<QString, QList<std::optional<qint64>>> decode(const QString &text);

private:
    void persist();

    SyncBaseStore *m_store;
    // What each push of this connection carried: push id -> (record id -> the queued
    // version). A result removes only the queued versions it covers, and an accepted one
    // is the record's base even once a newer edit has taken its place in the queue.
    QHash<QString, QHash<QString, OutboxEntry>> m_inFlight;
    // The base revision each op of those pushes named: push id -> (record id -> base).
    QHash<QString, QHash<QString, std::optional<qint64>>> m_inFlightBases;
    // The bases named by pushes that lost their connection (or their run) before the
    // answer came: record id -> bases.
    QHash<QString, QList<std::optional<qint64>>> m_unanswered;
    int m_refusalsInARow = 0;
};
