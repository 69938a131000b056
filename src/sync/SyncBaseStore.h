#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The last text of each record that this device and the relay agreed on (a remote version
// taken in, or a push of this device the relay accepted): the base of the three-way merge
// when both sides changed a section. Kept apart from the state file, which is rewritten
// after every change: one small owner-only file per record in a folder of its own,
// written only when a remote change is applied or a push is accepted, read only when a
// conflict is merged. A file is "<body hash>\n<text>"; one whose hash does not match its
// text counts as missing (the merge then keeps every line of both sides).
class SyncBaseStore
{
public:
    // `folder` empty: kept in memory only.
    explicit SyncBaseStore(QString folder = QString());

    std::optional<QString> text(const QString &id);
    void agree(const QHash<QString, QString> &texts);
    // Forgets everything (a new sync space: its ids and head are another history).
    void clear();

    // "cloudsync-base" beside the state file; empty for an empty state path.
    static QString folderBeside(const QString &statePath);

private:
    QString pathOf(const QString &id) const;

    QString m_folder;
    QHash<QString, std::optional<QString>> m_cache; // what was read or written, by id
};
