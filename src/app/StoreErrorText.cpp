/*
 * Turns a store problem kind into text for the user. reason maps each recognised kind to a fixed
 * Japanese sentence. describe joins that sentence and the store's technical text on a new line, or
 * falls back to whichever of the two is non-empty.
 */
#include "app/StoreErrorText.h"

namespace StoreErrorText {

QString reason(NoteStore::Problem problem)
{
    switch (problem) {
    case NoteStore::Problem::NotAFile:
        return QStringLiteral("保存先にファイルではないもの（同じ名前のフォルダなど）があります。");
    case NoteStore::Problem::NoPermission:
        return QStringLiteral("保存先のファイルまたはフォルダを読み書きする権限がありません。");
    case NoteStore::Problem::Corrupt:
        return QStringLiteral("保存ファイルが壊れているか、Narvelo のノートではありません。");
    case NoteStore::Problem::NewerVersion:
        return QStringLiteral("新しいバージョンの Narvelo で保存されたファイルです。アプリを更新してください。");
    case NoteStore::Problem::DiskFull:
        return QStringLiteral("ディスクの空き容量が足りません。");
    // None and Other fall through to the empty string, so describe returns the technical text
    // alone for them.
    case NoteStore::Problem::None:
    case NoteStore::Problem::Other:
        break;
    }
    return QString();
}

QString describe(NoteStore::Problem problem, const QString &technical)
{
    const QString why = reason(problem);
    if (why.isEmpty())
        return technical;
    if (technical.isEmpty())
        return why;
    return why + QStringLiteral("\n詳細: ") + technical;
}

} // namespace StoreErrorText
