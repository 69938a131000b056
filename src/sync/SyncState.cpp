/*
 * Turns SyncState into the JSON kept on disk and back. toJson writes the bytes by hand through
 * appendJsonString, with keys in the sorted order of QJsonDocument's compact form. fromJson parses
 * with QJsonDocument and checks each field through StrictJson, building entries with
 * shadowFromJson and outboxFromJson. Decoding is all or nothing: a missing or mistyped required
 * field at any depth makes fromJson return nullopt rather than a partial state.
 */
#include "sync/SyncState.h"

#include "sync/StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Reads one shadow value. All four fields must be present with the right type, or the entry, and
// so the whole file, is rejected; keys other than these four are not looked at.
std::optional<ShadowEntry> shadowFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto bodyHash = StrictJson::string(o.value(QLatin1String("bodyHash")));
    const auto updatedAt = StrictJson::int64(o.value(QLatin1String("updatedAt")));
    const auto orderKey = StrictJson::string(o.value(QLatin1String("orderKey")));
    const auto deleted = StrictJson::boolean(o.value(QLatin1String("deleted")));
    if (!bodyHash || !updatedAt || !orderKey || !deleted)
        return std::nullopt;
    return ShadowEntry{*bodyHash, *updatedAt, *orderKey, *deleted};
}

// The same rule as shadowFromJson, for the five outbox fields; plaintext must be a string even for
// a tombstone, where it is "".
std::optional<OutboxEntry> outboxFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = StrictJson::string(o.value(QLatin1String("id")));
    const auto updatedAt = StrictJson::int64(o.value(QLatin1String("updatedAt")));
    const auto orderKey = StrictJson::string(o.value(QLatin1String("orderKey")));
    const auto deleted = StrictJson::boolean(o.value(QLatin1String("deleted")));
    const auto plaintext = StrictJson::string(o.value(QLatin1String("plaintext")));
    if (!id || !updatedAt || !orderKey || !deleted || !plaintext)
        return std::nullopt;
    return OutboxEntry{*id, *updatedAt, *orderKey, *deleted, *plaintext};
}

// `text` as a JSON string: UTF-8, with the quote, the backslash and control characters
// escaped the way QJsonDocument writes them.
void appendJsonString(QByteArray &out, const QString &text)
{
    // Ids, hashes and order keys are plain ASCII: copied as they are.
    const bool plainAscii = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        // A character outside 0x20..0x7f, or a quote or backslash, sends the whole text down the
        // escaping path below.
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
    });
    if (plainAscii) {
        const qsizetype at = out.size();
        // Each ASCII QChar is one byte, so the text needs its length plus two for the quotes: "ab"
        // takes 4 bytes.
        out.resize(at + text.size() + 2);
        char *to = out.data() + at;
        *to++ = '"';
        for (const QChar c : text)
            *to++ = char(c.unicode());
        *to = '"';
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    qsizetype plainFrom = 0;
    // Walks the UTF-8 bytes, copying each run of unescaped bytes with one append; bytes from 0x80
    // up (parts of multi-byte characters) never need escaping and stay in the run.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = uchar(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.constData() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    // Flushes the run after the last escaped byte, or the whole text when nothing needed escaping.
    out.append(utf8.constData() + plainFrom, utf8.size() - plainFrom);
    out += '"';
}

} // namespace

// The file is written after every change of the state, which at 10 MB of note holds some
// 20 000 sections: built through QJsonObject it took about 45 ms a write, so it is written
// directly, byte for byte as QJsonDocument's compact form (keys in sorted order).
QByteArray SyncState::toJson() const
{
    // A capacity guess only: 160 bytes per shadow entry and per outbox entry's fixed part, three
    // per plaintext UTF-16 unit (the most UTF-8 needs for one), and 256 for the top level; escapes
    // can exceed it, and the appends then grow the array.
    qsizetype expected = qsizetype(shadow.size()) * 160 + 256;
    for (const OutboxEntry &entry : outbox)
        expected += entry.plaintext.size() * 3 + 160;
    QByteArray out;
    out.reserve(expected);
    out += "{\"baseRevs\":{";
    bool firstRev = true;
    // std::map yields ids in ascending order, so two writes of the same state give the same bytes.
    for (const auto &[id, rev] : baseRevs) {
        if (!firstRev)
            out += ',';
        firstRev = false;
        appendJsonString(out, id);
        out += ':';
        out += QByteArray::number(rev);
    }
    out += "},\"baseRevsPartial\":";
    out += baseRevsPartial ? "true" : "false";
    out += ",\"lastServerRev\":";
    out += QByteArray::number(lastServerRev);
    out += ",\"maxAcceptedRev\":";
    out += QByteArray::number(maxAcceptedRev);
    out += ",\"maxSeenUpdatedAt\":";
    out += QByteArray::number(maxSeenUpdatedAt);
    out += ",\"outbox\":[";
    bool first = true;
    for (const OutboxEntry &entry : outbox) {
        // Only the first object is written without a leading comma; its keys follow in sorted
        // order as well.
        out += first ? "{\"deleted\":" : ",{\"deleted\":";
        first = false;
        out += entry.deleted ? "true" : "false";
        out += ",\"id\":";
        appendJsonString(out, entry.id);
        out += ",\"orderKey\":";
        appendJsonString(out, entry.orderKey);
        out += ",\"plaintext\":";
        appendJsonString(out, entry.plaintext);
        out += ",\"updatedAt\":";
        out += QByteArray::number(entry.updatedAt);
        out += '}';
    }
    out += "],\"shadow\":{";
    first = true;
    for (const auto &[id, entry] : shadow) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, id);
        out += ":{\"bodyHash\":";
        appendJsonString(out, entry.bodyHash);
        out += ",\"deleted\":";
        out += entry.deleted ? "true" : "false";
        out += ",\"orderKey\":";
        appendJsonString(out, entry.orderKey);
        out += ",\"updatedAt\":";
        out += QByteArray::number(entry.updatedAt);
        out += '}';
    }
    out += "}}";
    return out;
}

std::optional<SyncState> SyncState::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Malformed JSON, or a root that is not an object, fails the whole read.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();

    const QJsonValue shadowValue = root.value(QLatin1String("shadow"));
    const QJsonValue outboxValue = root.value(QLatin1String("outbox"));
    const auto lastServerRev = StrictJson::int64(root.value(QLatin1String("lastServerRev")));
    const auto maxSeenUpdatedAt = StrictJson::int64(root.value(QLatin1String("maxSeenUpdatedAt")));
    // These four are required in every file; the optional keys below are checked only when
    // present.
    if (!shadowValue.isObject() || !outboxValue.isArray() || !lastServerRev || !maxSeenUpdatedAt)
        return std::nullopt;

    SyncState state;
    state.lastServerRev = *lastServerRev;
    state.maxSeenUpdatedAt = *maxSeenUpdatedAt;
    // An absent maxAcceptedRev keeps the default 0; a present one that does not read as int64
    // rejects the file.
    if (!StrictJson::isAbsent(root, QStringLiteral("maxAcceptedRev"))) {
        const auto maxAcceptedRev = StrictJson::int64(root.value(QLatin1String("maxAcceptedRev")));
        if (!maxAcceptedRev)
            return std::nullopt;
        state.maxAcceptedRev = *maxAcceptedRev;
    }

    // Without baseRevs the state is marked partial with no revisions; with it, baseRevsPartial
    // must also be a boolean and every revision an int64.
    if (StrictJson::isAbsent(root, QStringLiteral("baseRevs"))) {
        state.baseRevsPartial = true;
    } else {
        const QJsonValue revsValue = root.value(QLatin1String("baseRevs"));
        const auto partial = StrictJson::boolean(root.value(QLatin1String("baseRevsPartial")));
        if (!revsValue.isObject() || !partial)
            return std::nullopt;
        state.baseRevsPartial = *partial;
        const QJsonObject revs = revsValue.toObject();
        for (auto it = revs.constBegin(); it != revs.constEnd(); ++it) {
            const auto rev = StrictJson::int64(it.value());
            if (!rev)
                return std::nullopt;
            state.baseRevs.emplace(it.key(), *rev);
        }
    }

    const QJsonObject shadowObject = shadowValue.toObject();
    for (auto it = shadowObject.constBegin(); it != shadowObject.constEnd(); ++it) {
        const auto entry = shadowFromJson(it.value());
        if (!entry)
            return std::nullopt;
        state.shadow.emplace(it.key(), *entry);
    }
    const QJsonArray outboxArray = outboxValue.toArray();
    // The outbox keeps the array order, which is the push order; one bad entry rejects everything.
    for (const QJsonValue &value : outboxArray) {
        const auto entry = outboxFromJson(value);
        if (!entry)
            return std::nullopt;
        state.outbox.append(*entry);
    }
    return state;
}
