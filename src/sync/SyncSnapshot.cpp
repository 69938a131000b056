#include "sync/SyncSnapshot.h"

#include "sync/MarkerMemo.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncIncrementalCut.h"

#include "model/TearLine.h"

#include <QHash>
#include <QMap>

#include <optional>

namespace SyncSnapshot {

namespace {

std::optional<QString> lineId(QStringView line)
{
    return MarkerMemo::tearLineId(line);
}

} // namespace

SyncDocument split(const QString &content)
{
    // A journal is split again after every edit: the cut follows the last one on this thread.
    thread_local SyncIncrementalCut last;
    last.cut(content);
    return last.document();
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
