#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Writes the agent mirror: a read-only copy of the whole note for AI agents, as three
// files in a folder, each replaced atomically and only when its bytes differ. No other
// item of the folder is created, changed or removed, and the folder itself is never
// created: it must exist.
namespace AgentMirrorEngine {

QString noteFileName();   // "note.md"
QString agentsFileName(); // "AGENTS.md"
QString claudeFileName(); // "CLAUDE.md"

// The fixed explanation for agents (26 lines, UTF-8). Another installation mirroring into
// the same folder compares it byte for byte, so it never changes.
QByteArray agentsFileText();
// "@AGENTS.md" and a line feed.
QByteArray claudeFileText();

struct Result
{
    bool ok = false;
    bool noteWritten = false; // "note.md" was replaced
    QString error;            // the first failure; later files were not written
};

// Writes "AGENTS.md", "CLAUDE.md" and "note.md" (the text exactly as given), in this order,
// each only when different; a missing or changed "AGENTS.md"/"CLAUDE.md" is so restored.
// An empty text writes nothing. A symlink standing at a file's name is replaced by a
// regular file, never written through.
Result performMirror(const QString &content, const QString &folder);

// The items a mirror run into `folder` would overwrite, in the order "note.md",
// "AGENTS.md", "CLAUDE.md": any item of those names, folders and symlinks included. Empty
// when the folder's "AGENTS.md" is exactly our text: the folder already is a mirror.
QStringList conflictingFiles(const QString &folder);

// The modification time of the folder's "note.md"; invalid when there is none.
QDateTime lastMirrorDate(const QString &folder);

} // namespace AgentMirrorEngine
