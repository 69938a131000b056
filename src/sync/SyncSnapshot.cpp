#include "sync/SyncSnapshot.h"

#include "sync/MarkerMemo.h"
#include "sync/SyncBodyHash.h"

#include "model/TearLine.h"

#include <QMap>
#include <QStringMatcher>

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
    SyncDocument doc;
    if (content.isEmpty())
        return doc;

    // Only lines that begin like a tear-line can carry an id, so the walk jumps from one
    // such line to the next instead of visiting every line: the other lines never open a
    // chunk, and "the previous line carries this id" holds exactly when the previous such
    // line carried it and ended where this one begins.
    static const QString opening = QString(TearLine::kOpening);
    thread_local const QStringMatcher matcher(opening);
    const QStringView all(content);
    std::optional<QString> chunkId;
    qsizetype chunkStart = 0;
    std::optional<QString> previousId; // id of the last tear-line with an id
    qsizetype previousEnd = -1;         // where the line after it begins

    auto closeChunk = [&](qsizetype end) {
        QString text = all.sliced(chunkStart, end - chunkStart).toString();
        if (chunkId)
            doc.sections.append({*chunkId, std::move(text)});
        else
            doc.head = std::move(text);
    };

    qsizetype from = 0;
    while (from < all.size()) {
        const qsizetype at = matcher.indexIn(all, from);
        if (at < 0)
            break;
        if (at > 0 && all[at - 1] != u'\n') {
            from = at + 1; // not at the start of a line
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
                chunkId = id;
                chunkStart = at;
            }
            previousId = id;
            previousEnd = next;
        }
        from = next;
    }
    closeChunk(all.size());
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

Repair resolveDuplicateIds(const SyncDocument &doc, const QHash<QString, QString> &shadowHashes,
                           const std::function<QString()> &generate)
{
    // Positions of every id, in note order; ids in sorted order so the repair is the same
    // on every run.
    QMap<QString, QList<qsizetype>> positions;
    for (qsizetype i = 0; i < doc.sections.size(); ++i)
        positions[doc.sections[i].id].append(i);

    Repair result{doc, false};
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        const QList<qsizetype> &at = it.value();
        if (at.size() < 2)
            continue;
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
