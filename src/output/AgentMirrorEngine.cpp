/*
 * Writes the three mirror files into a folder that already exists. Each file is compared with its
 * bytes on disk first, and an unchanged file is left as it is. performMirror writes the agents
 * text, then the one-line file naming AGENTS.md, then the note, and it stops at the first failure.
 * conflictingFiles lets a caller check a folder before using it. lastMirrorDate reports when the
 * note was last written. Comparing and replacing files is left to OutputFiles.
 */
#include "output/AgentMirrorEngine.h"

#include "output/OutputFiles.h"
#include "output/OutputTexts.h"

#include <QFileInfo>

namespace AgentMirrorEngine {

namespace {

// Kept byte for byte: the blanks that open lines 17, 18 and 20 belong to the text.
const char kAgentsText[] =
    "# Narvelo ノートミラー\n"
    "\n"
    "このフォルダのファイルは、メモアプリ Narvelo (macOS) が自動生成する**読み取り専用ミラー**です。\n"
    "\n"
    "- `note.md` — ノート全文（Markdown）。Narvelo 側の変更から数秒以内に自動で上書き更新される\n"
    "- このフォルダ内のファイルを編集しないこと。アプリが常に上書きするため変更は失われ、Narvelo 本体には一切反映されない\n"
    "- ノートへの書き込みが必要な場合は、ユーザーに Narvelo アプリでの操作を依頼する\n"
    "\n"
    "## note.md の読み方\n"
    "\n"
    "Narvelo は「1枚の長いノート」に書き殴るスタイルのメモアプリで、`note.md` はその全文。\n"
    "**新しい内容ほどファイルの上部**にある。\n"
    "\n"
    "本文中の HTML コメントはアプリのメタデータ:\n"
    "\n"
    "- `<!-- tear-line:<ISO8601> id:XXXXXXXX tags=a,b -->`\n"
    "  ノートの区切り線（見出し）。**直下の**ノート本文の作成日時とタグを保持する。\n"
    "  `id:` と `tags=` は無い場合がある。タグはカンマ区切り\n"
    "- `<!-- note-break:<ISO8601> id:XXXXXXXX -->`\n"
    "  保存時に自動生成される時刻メタデータの区切り（ノートの区切りではない）\n"
    "- 最初の tear-line より前の領域は、区切り前の最新の書きかけメモ\n"
    "\n"
    "その他の記法:\n"
    "\n"
    "- タスク: `- [ ] 未完` / `- [x] 完了`\n"
    "- 添付画像: `narvelo://att/<ID>` 形式の参照。画像本体はこのミラーに含まれない\n";

// The outcome of one file. When written is false and the error is empty, the file already held the
// bytes.
struct Written
{
    bool written = false;
    QString error;
};

Written writeIfChanged(const QString &folder, const QString &name, const QByteArray &bytes)
{
    // The bytes are unchanged, so nothing is written and there is no error.
    if (OutputFiles::holdsExactly(folder + QLatin1Char('/') + name, bytes))
        return {};
    const QString error = OutputFiles::replace(folder, name, bytes);
    // replace reports failure with a non-empty message, so written is true only when it returns an
    // empty one.
    return {error.isEmpty(), error};
}

} // namespace

QString noteFileName()
{
    return QStringLiteral("note.md");
}

QString agentsFileName()
{
    return QStringLiteral("AGENTS.md");
}

QString claudeFileName()
{
    return QStringLiteral("CLAUDE.md");
}

QByteArray agentsFileText()
{
    // Subtracting 1 from sizeof drops the array's terminating NUL, so the file does not end in a
    // zero byte.
    return QByteArray(kAgentsText, sizeof(kAgentsText) - 1);
}

QByteArray claudeFileText()
{
    return QByteArrayLiteral("@AGENTS.md\n");
}

Result performMirror(const QString &content, const QString &folder)
{
    // An empty text succeeds without looking at the folder at all, even when the folder is
    // missing.
    if (content.isEmpty())
        return {true, false, QString()};
    // This fails both for a missing path and for a path that is a plain file.
    if (!QFileInfo(folder).isDir())
        return {false, false, OutputTexts::folderMissing(folder)};

    // A failure on either fixed file returns before the note is touched.
    const Written agents = writeIfChanged(folder, agentsFileName(), agentsFileText());
    if (!agents.error.isEmpty())
        return {false, false, agents.error};
    const Written claude = writeIfChanged(folder, claudeFileName(), claudeFileText());
    if (!claude.error.isEmpty())
        return {false, false, claude.error};
    // The note's UTF-8 is made a piece at a time for the comparison and the write.
    Written note;
    // The note is compared and written as a view. When the note is unchanged, `note` keeps its
    // defaults: not written, no error.
    if (!OutputFiles::holdsExactly(folder + QLatin1Char('/') + noteFileName(), QStringView(content))) {
        const QString error = OutputFiles::replace(folder, noteFileName(), QStringView(content));
        note = {error.isEmpty(), error};
    }
    if (!note.error.isEmpty())
        return {false, false, note.error};
    // noteWritten reports only the note; restoring the fixed files does not set it.
    return {true, note.written, QString()};
}

QStringList conflictingFiles(const QString &folder)
{
    // When AGENTS.md matches exactly, an existing note.md is not reported as a conflict.
    if (OutputFiles::holdsExactly(folder + QLatin1Char('/') + agentsFileName(), agentsFileText()))
        return {};
    QStringList conflicts;
    // The order of this list fixes the order of the result.
    for (const QString &name : {noteFileName(), agentsFileName(), claudeFileName()}) {
        if (OutputFiles::itemExists(folder + QLatin1Char('/') + name))
            conflicts << name;
    }
    return conflicts;
}

QDateTime lastMirrorDate(const QString &folder)
{
    const QFileInfo info(folder + QLatin1Char('/') + noteFileName());
    // A missing note.md gives an invalid QDateTime.
    return info.exists() ? info.lastModified() : QDateTime();
}

} // namespace AgentMirrorEngine
