/*
 * Keeps, for each push id, what the push carried and which base revision each of its ops named,
 * and writes the union of in-flight and unanswered bases to the store whenever that set changes.
 * sent() records a push and writes before it returns, answered() hands back what the push carried
 * and drops its bases, and connectionRenewed() moves every in-flight base into the unanswered set,
 * keeping only those the device still holds. load() reads back only the unanswered set, since no
 * push is in flight at start. encode() and decode() are the store's text form.
 */
#include "sync/SyncPushLedger.h"

#include "sync/SyncBaseStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <iterator>
#include <utility>

namespace {

// `text` as a JSON string: quotes, backslashes and control characters escaped.
void appendJsonString(QString &out, const QString &text)
{
    out += u'"';
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
}

} // namespace

SyncPushLedger::SyncPushLedger(SyncBaseStore *store) : m_store(store) {}

void SyncPushLedger::load()
{
    m_inFlight.clear();
    m_inFlightBases.clear();
    // The in-flight maps start empty because a push of an earlier run cannot be answered on a new
    // connection, and its bases were already written into the stored set by persist().
    m_unanswered = m_store ? decode(m_store->unansweredPushes().value_or(QString())) : decltype(m_unanswered)();
}

void SyncPushLedger::sent(const QString &pushId, const QHash<QString, OutboxEntry> &carried,
                          const QHash<QString, std::optional<qint64>> &named)
{
    m_inFlight.insert(pushId, carried);
    m_inFlightBases.insert(pushId, named);
    // Runs after both inserts, so the stored set holds this push's bases before the caller sends
    // it.
    persist();
}

QHash<QString, OutboxEntry> SyncPushLedger::answered(const QString &pushId)
{
    // sent() fills both maps under the same push id, so this removal tells whether the id was sent
    // here; an unknown id returns an empty hash and writes nothing.
    const bool known = m_inFlightBases.remove(pushId) > 0;
    QHash<QString, OutboxEntry> carried = m_inFlight.take(pushId);
    if (known)
        persist();
    return carried;
}

void SyncPushLedger::connectionRenewed(const HeldBase &held)
{
    m_inFlight.clear();
    // Taken before the merge: with nothing in flight or unanswered, the stored set cannot change
    // and no write is made.
    const bool hadAny = !m_inFlightBases.isEmpty() || !m_unanswered.isEmpty();
    for (const auto &named : std::as_const(m_inFlightBases)) {
        for (auto it = named.cbegin(); it != named.cend(); ++it) {
            QList<std::optional<qint64>> &bases = m_unanswered[it.key()];
            // Two pushes naming the same base for one record leave it once: two pushes each naming
            // base 5 for "a" leave "a" with [5].
            if (!bases.contains(it.value()))
                bases.append(it.value());
        }
    }
    m_inFlightBases.clear();
    // Once the device agreed on a newer revision of another device, that one was made
    // after any push of its own the relay took.
    for (auto it = m_unanswered.begin(); it != m_unanswered.end();) {
        const std::optional<qint64> base = held(it.key());
        // Only the base equal to the held one survives: unanswered [3, 5] with held 5 leaves [5],
        // and with no held base only a null entry survives. A record whose list empties is erased,
        // so isUnanswered() then gives false for it.
        it->removeIf([&base](const std::optional<qint64> &named) { return named != base; });
        it = it->isEmpty() ? m_unanswered.erase(it) : std::next(it);
    }
    if (hadAny)
        persist();
}

bool SyncPushLedger::isUnanswered(const QString &id, const std::optional<qint64> &base) const
{
    // value() gives an empty list for an id with no entry, so such an id is never unanswered; a
    // null base matches a stored null.
    return m_unanswered.value(id).contains(base);
}

void SyncPushLedger::clear()
{
    m_inFlight.clear();
    m_inFlightBases.clear();
    m_unanswered.clear();
    m_refusalsInARow = 0;
    persist();
}

void SyncPushLedger::persist()
{
    if (!m_store)
        return;
    // The in-flight bases are written alongside the unanswered ones, so a run that quits before an
    // answer finds them unanswered at the next load().
    QHash<QString, QList<std::optional<qint64>>> all = m_unanswered;
    for (const auto &named : std::as_const(m_inFlightBases)) {
        for (auto it = named.cbegin(); it != named.cend(); ++it) {
            QList<std::optional<qint64>> &bases = all[it.key()];
            if (!bases.contains(it.value()))
                bases.append(it.value());
        }
    }
    // An empty union is written as nothing rather than as an empty object.
    m_store->setUnansweredPushes(all.isEmpty() ? std::nullopt : std::optional(encode(all)));
}

QString SyncPushLedger::encode(const QHash<QString, QList<std::optional<qint64>>> &bases)
{
    // Written straight out rather than through a QJsonObject, whose every insertion moves
    // the ones after it: the first push of a long journal names some 20 000 records.
    QString out;
    // About 24 characters per record plus the braces: 20 000 records reserve 480 002 characters, a
    // hint only.
    out.reserve(bases.size() * 24 + 2);
    out += u'{';
    bool first = true;
    for (auto it = bases.cbegin(); it != bases.cend(); ++it) {
        if (!first)
            out += u',';
        first = false;
        appendJsonString(out, it.key());
        out += QStringLiteral(":[");
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            if (i > 0)
                out += u',';
            const std::optional<qint64> &base = it.value()[i];
            // A push that named no base is written as null, which decode() reads back as an empty
            // optional.
            out += base ? QString::number(*base) : QStringLiteral("null");
        }
        out += u']';
    }
    out += u'}';
    return out;
}

QHash<QString, QList<std::optional<qint64>>> SyncPushLedger::decode(const QString &text)
{
    QHash<QString, QList<std::optional<qint64>>> out;
    // Text that does not parse as a JSON object gives an empty object and an empty result; array
    // entries that are neither null nor numbers are skipped, and a key whose array yields nothing
    // gets no entry.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonArray list = it.value().toArray();
        for (const QJsonValue &value : list) {
            if (value.isNull())
                out[it.key()].append(std::nullopt);
            else if (value.isDouble())
                out[it.key()].append(qint64(value.toDouble()));
        }
    }
    return out;
}
