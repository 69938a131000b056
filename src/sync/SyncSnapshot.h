#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// One synced section: the id on the tear-line that opens it (also its record id) and its
// Markdown from that tear-line on, each line with its "\n" (the note's last line keeps
// none when the note has none).
struct SyncSection
{
    QString id;
    QString text;

    bool operator==(const SyncSection &) const = default;
};

// The note cut for syncing: the head (everything above the first tear-line that carries
// an id, synced as the record "head") and the sections in note order. Ids are normally
// unique; split does not enforce it.
struct SyncDocument
{
    QString head;
    QList<SyncSection> sections;

    bool operator==(const SyncDocument &) const = default;
};

namespace SyncSnapshot {

// Cuts at "\n" only. A line opens a new section when it is a tear-line with an id and it
// does not simply continue a run of tear-lines with that same id: two adjacent tear-lines
// with id X stay one section, while X, Y, X gives three sections. A tear-line without an
// id is ordinary text. Lines ending in "\r" are no tear-lines, so a CR LF note is all head.
SyncDocument split(const QString &content);

// The head and the section texts in order, with "\n" put between two pieces where the
// first does not end in one. join(split(c)) == c for every text c.
QString join(const SyncDocument &doc);

struct Repair
{
    SyncDocument doc;
    bool changed = false;
};

// The section text under a new id: " id:" + old id becomes " id:" + new id in its header,
// that is the first line and every directly following tear-line that carries the old id
// (adjacent tear-lines with one id form one section). Renaming only the first of them
// would leave the others to open a section with the old id at the next split. The rest
// of the text is untouched.
QString renamedSection(const QString &text, const QString &oldId, const QString &newId);

// Gives every copy of a repeated section id but one a fresh id from `generate` (see
// renamedSection). The copy that keeps the id is the first whose body hash equals
// `shadowHashes[id]`, else the first copy. Without repeats `generate` is never called.
Repair resolveDuplicateIds(const SyncDocument &doc, const QHash<QString, QString> &shadowHashes,
                           const std::function<QString()> &generate);
// Whether some section id occurs more than once: the only case resolveDuplicateIds()
// changes anything, and the only one worth gathering the shadow's hashes for.
bool hasRepeatedIds(const SyncDocument &doc);

} // namespace SyncSnapshot
