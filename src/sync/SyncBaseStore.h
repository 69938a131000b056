#pragma once

#include <QHash>
#include <QSet>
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
    // Texts taken in from the relay: also forgets their replaced texts.
    void agree(const QHash<QString, QString> &texts);
    // Texts of pushes of this device that the relay accepted. The text such a push
    // replaces is kept as the record's replaced text, unless one is kept already (a run
    // of this device's pushes keeps the text the first one replaced).
    void agreePushed(const QHash<QString, QString> &texts);

    // The text the record's accepted pushes of this device started from: the base for a
    // version of another device that one of them replaced unseen. Read only for such a
    // version; a file of its own beside the agreed text ("<id>.replaced").
    std::optional<QString> replacedText(const QString &id);
    // Sets the replaced texts (versions merged in after being replaced unseen).
    void setReplaced(const QHash<QString, QString> &texts);
    // Forgets the texts of records whose deletion the relay and this device agreed on.
    void forget(const QSet<QString> &ids);
    // The bases named by this device's pushes that have no answer yet (SyncPushLedger's
    // text), in a file "unanswered-pushes" beside the texts (no record id looks like it);
    // nothing there removes the file.
    std::optional<QString> unansweredPushes();
    void setUnansweredPushes(const std::optional<QString> &text);

    // Forgets everything (a new sync space: its ids and head are another history).
    void clear();

    // "cloudsync-base" beside the state file; empty for an empty state path.
    static QString folderBeside(const QString &statePath);

private:
    QString pathOf(const QString &id) const;
    QString replacedPathOf(const QString &id) const;
    static std::optional<QString> readFile(const QString &path);
    void writeFile(const QString &path, const QString &text);

    QString m_folder;
    QHash<QString, std::optional<QString>> m_cache; // what was read or written, by id
    // Replaced texts known (read, written or removed); an id missing here may have a file.
    QHash<QString, std::optional<QString>> m_replaced;
    std::optional<std::optional<QString>> m_unansweredPushes; // once read or written
};
