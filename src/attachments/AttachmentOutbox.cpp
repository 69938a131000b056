/*
 * Implements the upload queue's rules as functions that take an entry list and return a new one,
 * leaving the argument untouched: enqueue and complete add or drop an id, deferAfterFailure pushes
 * an id back along the backoff table, and due and waitMs tell the uploader what to send now and
 * how long to wait. encode and decode turn the list into the queue file and back, and decode drops
 * any entry isValid refuses, so an id read from disk is checked before it becomes a file name.
 * Counts and times saturate instead of wrapping, and the integer reader keeps a saturated value
 * exact across a save and a load.
 */
#include "attachments/AttachmentOutbox.h"

#include "attachments/AttachmentId.h"
#include "foundation/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace AttachmentOutbox {

namespace {

// Clamps to the qint64 end in the direction of b, so a far-future time plus a delay, or a huge
// count plus one, stays at the maximum instead of wrapping to a negative value.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// A JSON number that is a whole number a qint64 holds exactly. Integers written without
// fraction or exponent are read exactly over the whole qint64 range (a saturated count or
// time must survive a save and a load); other forms only where a double is exact.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // When the number was parsed as an integer, toVariant gives a qint64, so even the largest
    // qint64 comes back exactly instead of rounded through a double.
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong)
        return exact.toLongLong();
    // Otherwise only a finite, whole double inside the exactly representable range is taken: 3.5
    // and 1e300 are refused, 2e3 gives 2000.
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// Serialises a one-element array and strips its brackets, leaving the JSON string literal with its
// quotes: for the text ab the array is ["ab"] and the result is "ab", quotes included.
QByteArray quoted(const QString &text)
{
    // QJsonDocument escapes exactly as JSON needs; ids and extensions are plain ASCII anyway.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The exact form contentDigest writes, 64 characters of 0-9 and a-f; an upper-case digest does not
// match, so decode leaves it out.
bool isDigest(const QString &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

} // namespace

Entries enqueue(const Entries &entries, const QString &id, const std::optional<QString> &ext,
                const std::optional<QString> &sha256)
{
    // Removing first keeps one entry per id: enqueuing an id already waiting resets its attempts
    // to 0 and moves it to the end of the queue.
    Entries out = complete(entries, id);
    out.append(AttachmentOutboxEntry{id, ext, 0, 0, sha256});
    return out;
}

QString contentDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(Crypto::sha256(bytes).toHex());
}

Entries complete(const Entries &entries, const QString &id)
{
    Entries out;
    for (const AttachmentOutboxEntry &entry : entries) {
        if (entry.id != id)
            out.append(entry);
    }
    return out;
}

Entries deferAfterFailure(const Entries &entries, const QString &id, qint64 nowMs)
{
    Entries out = entries;
    for (AttachmentOutboxEntry &entry : out) {
        if (entry.id != id)
            continue;
        // The attempt count picks the delay, clamped into the table: 0 attempts wait 5,000 ms, 2
        // attempts wait 60,000 ms, and 5 or more all reuse the last, 3,600,000 ms; a negative
        // count reads as 0.
        const qint64 index = qBound<qint64>(0, entry.attempts, qint64(kBackoffMs.size()) - 1);
        entry.nextAttemptAt = saturatingAdd(nowMs, kBackoffMs[size_t(index)]);
        // Counted only after the delay is chosen, so the first failure waits the first delay; a
        // negative stored count restarts at 1.
        entry.attempts = saturatingAdd(qMax<qint64>(entry.attempts, 0), 1);
    }
    return out;
}

Entries due(const Entries &entries, qint64 nowMs)
{
    Entries out;
    for (const AttachmentOutboxEntry &entry : entries) {
        // An entry due exactly now is included; a fresh entry, with nextAttemptAt 0, is due at any
        // nowMs of 0 or more.
        if (entry.nextAttemptAt <= nowMs)
            out.append(entry);
    }
    return out;
}

std::optional<qint64> waitMs(const Entries &entries, qint64 nowMs)
{
    if (entries.isEmpty())
        return std::nullopt;
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const AttachmentOutboxEntry &entry : entries)
        earliest = qMin(earliest, entry.nextAttemptAt);
    qint64 wait = 0;
    // Overflow needs extreme values: an earliest time far ahead saturates to the longest wait, one
    // far in the past gives 0. The result is then raised to kMinTimerMs, so an overdue entry gives
    // 1,000 ms, never 0 or a negative wait.
    if (qSubOverflow(earliest, nowMs, &wait))
        wait = earliest > nowMs ? std::numeric_limits<qint64>::max() : 0;
    return qMax(wait, kMinTimerMs);
}

bool isValid(const AttachmentOutboxEntry &entry)
{
    // The id later becomes a file name; an extension passes only when sanitizing leaves it
    // unchanged, so a stored extension is already in its final form.
    if (!AttachmentId::isValidId(entry.id))
        return false;
    return !entry.ext || AttachmentId::sanitizeExtension(*entry.ext) == entry.ext;
}

QByteArray encode(const Entries &entries)
{
    // Written by hand so that attempts and nextAttemptAt always appear as plain decimal integers,
    // the form integer() reads back exactly.
    QByteArray out = "[";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const AttachmentOutboxEntry &entry = entries[i];
        if (i > 0)
            out += ',';
        out += "{\"id\":" + quoted(entry.id);
        if (entry.ext)
            out += ",\"ext\":" + quoted(*entry.ext);
        out += ",\"attempts\":" + QByteArray::number(entry.attempts);
        out += ",\"nextAttemptAt\":" + QByteArray::number(entry.nextAttemptAt);
        if (entry.sha256)
            out += ",\"sha256\":" + quoted(*entry.sha256);
        out += '}';
    }
    out += ']';
    return out;
}

Entries decode(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return {};
    Entries out;
    for (const QJsonValue &value : document.array()) {
        // The fields are read before the object check; a non-object element gives an empty object
        // whose missing id fails the check below, so that element is skipped.
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue ext = object.value(QLatin1String("ext"));
        const std::optional<qint64> attempts = integer(object.value(QLatin1String("attempts")));
        const std::optional<qint64> next = integer(object.value(QLatin1String("nextAttemptAt")));
        if (!value.isObject() || !id.isString() || !(ext.isUndefined() || ext.isNull() || ext.isString())
            || !attempts || !next)
            continue;
        AttachmentOutboxEntry entry{id.toString(), std::nullopt, *attempts, *next};
        if (ext.isString())
            entry.ext = ext.toString();
        // A missing, malformed or upper-case digest only leaves sha256 absent; the entry itself is
        // still kept.
        const QString digest = object.value(QLatin1String("sha256")).toString();
        if (isDigest(digest))
            entry.sha256 = digest;
        // An entry with a bad id or an unsanitized extension is dropped alone; the rest of the
        // list still loads.
        if (isValid(entry))
            out.append(entry);
    }
    return out;
}

} // namespace AttachmentOutbox
