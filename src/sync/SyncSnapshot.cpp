#include "sync/SyncSnapshot.h"

#include "sync/MarkerMemo.h"
#include "sync/SyncBodyHash.h"

#include "model/TearLine.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <cstring>
#include <optional>

namespace SyncSnapshot {

namespace {

std::optional<QString> lineId(QStringView line)
{
    return MarkerMemo::tearLineId(line);
}

// The cut of the last note split on this thread. A journal is taken in again after every
// edit, and an edit changes one place: the sections before and after it are the same
// texts as last time. So each split compares the note with the last one from both ends
// (one pass at memory speed), takes the sections that lie wholly in the equal ends from
// the last cut (sharing their texts rather than copying them) and cuts only the middle.
// The cut is a walk from the top in which every decision depends only on the text above
// and on the line at hand, so a walk resumed where the last one stood at an equal place
// makes the same decisions. The memo keeps the last note and its cut alive; both share
// their characters with the caller's copies, so it costs little while those live.
struct LastCut
{
    QString content;
    SyncDocument doc;
    // Per section: where it starts, and where the line after its opening line starts (one
    // past the content's end when that line has no "\n").
    QList<qsizetype> starts;
    QList<qsizetype> bodyFrom;
};

qsizetype commonPrefix(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *x = a.utf16();
    const char16_t *y = b.utf16();
    // Blocks keep the comparison vectorised; only the block that differs is walked.
    constexpr qsizetype kBlock = 256;
    qsizetype i = 0;
    while (i + kBlock <= n && std::memcmp(x + i, y + i, kBlock * sizeof(char16_t)) == 0)
        i += kBlock;
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

// Equal characters at the ends, at most `limit` of them.
qsizetype commonSuffix(QStringView a, QStringView b, qsizetype limit)
{
    const char16_t *x = a.utf16() + a.size(); // one past the last character
    const char16_t *y = b.utf16() + b.size();
    constexpr qsizetype kBlock = 256;
    qsizetype i = 0;
    while (i + kBlock <= limit && std::memcmp(x - i - kBlock, y - i - kBlock, kBlock * sizeof(char16_t)) == 0)
        i += kBlock;
    while (i < limit && x[-1 - i] == y[-1 - i])
        ++i;
    return i;
}

// A string the memo may keep: one that owns its characters. A string over borrowed
// characters (QString::fromRawData) would dangle once its owner frees them.
bool ownsCharacters(const QString &s)
{
    return s.data_ptr().isMutable();
}

LastCut &lastCut()
{
    thread_local LastCut cut;
    return cut;
}

} // namespace

SyncDocument split(const QString &content)
{
    if (content.isEmpty())
        return {};
    LastCut &last = lastCut();
    const QStringView all(content);
    const QStringView before(last.content);

    const qsizetype prefix = commonPrefix(before, all);
    if (prefix == all.size() && prefix == before.size())
        return last.doc; // the same text: the same cut

    // Resume after the opening line of the last section whose opening line (with its
    // "\n") lies in the equal start: the head and the sections above it are unchanged.
    const qsizetype resumeAt =
        std::upper_bound(last.bodyFrom.cbegin(), last.bodyFrom.cend(), prefix) - last.bodyFrom.cbegin() - 1;
    // Where the equal end starts, in the new text; the old text is `delta` shorter.
    const qsizetype suffix = commonSuffix(before, all, std::min(before.size(), all.size()) - prefix);
    const qsizetype suffixFrom = all.size() - suffix;
    const qsizetype delta = all.size() - before.size();

    SyncDocument doc;
    QList<qsizetype> starts;
    QList<qsizetype> bodyFrom;
    std::optional<QString> chunkId;
    qsizetype chunkStart = 0;
    std::optional<QString> previousId; // id of the last tear-line with an id
    qsizetype previousEnd = -1;         // where the line after it begins
    qsizetype from = 0;
    if (resumeAt >= 0) {
        doc.head = last.doc.head;
        doc.sections = last.doc.sections.first(resumeAt);
        starts = last.starts.first(resumeAt + 1);
        bodyFrom = last.bodyFrom.first(resumeAt + 1);
        chunkId = last.doc.sections[resumeAt].id;
        chunkStart = last.starts[resumeAt];
        previousId = chunkId;
        previousEnd = last.bodyFrom[resumeAt];
        from = previousEnd;
    }
    const qsizetype expected = std::max(doc.sections.size(), last.doc.sections.size()) + 1;
    doc.sections.reserve(expected);
    starts.reserve(expected);
    bodyFrom.reserve(expected);
    // The old section that a section opening at `at` (in the equal end) stands for, when
    // the old cut opened one at the same place: from there on the cuts agree.
    auto sameAsBefore = [&](qsizetype at) -> qsizetype {
        if (suffix == 0 || at < suffixFrom)
            return -1;
        const auto it = std::lower_bound(last.starts.cbegin(), last.starts.cend(), at - delta);
        return it != last.starts.cend() && *it == at - delta ? it - last.starts.cbegin() : -1;
    };

    auto closeChunk = [&](qsizetype end) {
        QString text = all.sliced(chunkStart, end - chunkStart).toString();
        if (chunkId)
            doc.sections.append({*chunkId, std::move(text)});
        else
            doc.head = std::move(text);
    };

    // Only lines that begin like a tear-line can carry an id, so the walk jumps from one
    // such line to the next instead of visiting every line: the other lines never open a
    // chunk, and "the previous line carries this id" holds exactly when the previous such
    // line carried it and ended where this one begins.
    qsizetype rejoin = -1; // the old section the rest of the cut is taken from
    while (from < all.size()) {
        const qsizetype at = all.indexOf(u'<', from);
        if (at < 0)
            break;
        if ((at > 0 && all[at - 1] != u'\n') || !all.sliced(at).startsWith(TearLine::kOpening)) {
            from = at + 1; // not a tear-line at the start of a line
            continue;
        }
        const qsizetype nl = all.indexOf(u'\n', at);
        const qsizetype lineEnd = nl < 0 ? all.size() : nl;
        const qsizetype next = nl < 0 ? all.size() : nl + 1;
        const std::optional<QString> id = MarkerMemo::tearLineId(all.sliced(at, lineEnd - at));
        if (id) {
            const bool continuesRun = previousId && previousEnd == at && *previousId == *id;
            if (!chunkId || *id != *chunkId || !continuesRun) {
                if (at > 0) // the chunk so far holds at least one line
                    closeChunk(at);
                if (const qsizetype old = sameAsBefore(at); old >= 0) {
                    rejoin = old;
                    break;
                }
                chunkId = id;
                chunkStart = at;
                starts.append(at);
                bodyFrom.append(nl < 0 ? all.size() + 1 : next);
            }
            previousId = id;
            previousEnd = next;
        }
        from = next;
    }
    if (rejoin >= 0) {
        for (qsizetype i = rejoin; i < last.doc.sections.size(); ++i) {
            doc.sections.append(last.doc.sections[i]);
            starts.append(last.starts[i] + delta);
            bodyFrom.append(last.bodyFrom[i] + delta);
        }
    } else {
        closeChunk(all.size());
    }

    if (ownsCharacters(content))
        last = LastCut{content, doc, std::move(starts), std::move(bodyFrom)};
    else
        last = LastCut{};
    return doc;
}

QString join(const SyncDocument &doc)
{
    qsizetype total = doc.head.size() + 1;
    for (const SyncSection &s : doc.sections)
        total += s.text.size() + 1;
    QString out;
    out.reserve(total);
    auto append = [&out](const QString &piece) {
        if (piece.isEmpty())
            return;
        if (!out.isEmpty() && !out.endsWith(u'\n'))
            out.append(u'\n');
        out.append(piece);
    };
    append(doc.head);
    for (const SyncSection &s : doc.sections)
        append(s.text);
    return out;
}

QString renamedSection(const QString &text, const QString &oldId, const QString &newId)
{
    const QString from = QLatin1String(" id:") + oldId;
    const QString to = QLatin1String(" id:") + newId;
    QString out;
    out.reserve(text.size() + 16);
    qsizetype pos = 0;
    bool first = true;
    bool headerRun = false;
    while (pos < text.size()) {
        const qsizetype nl = text.indexOf(u'\n', pos);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        const QStringView line = QStringView(text).sliced(pos, (nl < 0 ? text.size() : nl) - pos);
        const bool header = lineId(line) == oldId;
        if (first)
            headerRun = header;
        else if (!headerRun || !header)
            break;
        out += line.toString().replace(from, to);
        out += QStringView(text).sliced(pos + line.size(), end - pos - line.size());
        pos = end;
        first = false;
    }
    out += QStringView(text).sliced(pos);
    return out;
}

namespace {

// The positions of every id that occurs more than once, in note order; the ids in sorted
// order, so that a repair is the same on every run. The note's ids are looked at through a
// hash: a sorted map of every id cost the half-second poll of a 10 MB note (some 14 000
// sections) about 8 ms.
QMap<QString, QList<qsizetype>> repeatedIdPositions(const SyncDocument &doc)
{
    QHash<QString, qsizetype> first;
    first.reserve(doc.sections.size());
    QMap<QString, QList<qsizetype>> repeated;
    for (qsizetype i = 0; i < doc.sections.size(); ++i) {
        const QString &id = doc.sections[i].id;
        const auto seen = first.constFind(id);
        if (seen == first.cend()) {
            first.insert(id, i);
            continue;
        }
        QList<qsizetype> &at = repeated[id];
        if (at.isEmpty())
            at.append(*seen);
        at.append(i);
    }
    return repeated;
}

} // namespace

bool hasRepeatedIds(const SyncDocument &doc)
{
    return !repeatedIdPositions(doc).isEmpty();
}

Repair resolveDuplicateIds(const SyncDocument &doc, const QHash<QString, QString> &shadowHashes,
                           const std::function<QString()> &generate)
{
    const QMap<QString, QList<qsizetype>> positions = repeatedIdPositions(doc);
    Repair result{doc, false};
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        const QList<qsizetype> &at = it.value();
        const QString &id = it.key();
        qsizetype keeper = at.first();
        const auto shadow = shadowHashes.constFind(id);
        if (shadow != shadowHashes.cend()) {
            for (qsizetype p : at) {
                if (SyncBodyHash::hash(doc.sections[p].text) == *shadow) {
                    keeper = p;
                    break;
                }
            }
        }
        for (qsizetype p : at) {
            if (p == keeper)
                continue;
            const QString newId = generate();
            SyncSection &section = result.doc.sections[p];
            section.text = renamedSection(section.text, id, newId);
            section.id = newId;
        }
        result.changed = true;
    }
    return result;
}

} // namespace SyncSnapshot
