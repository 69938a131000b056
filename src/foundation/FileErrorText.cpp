/*
 * Maps errno values to Japanese reasons grouped by what the user can do about them, and appends
 * the system's technical text when one is given.
 */
#include "foundation/FileErrorText.h"

#include <cerrno>

namespace FileErrorText {

QString reason(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("フォルダに書き込めません");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("ディスクがいっぱいです");
    case ENOTDIR:
    case EISDIR:
    case EEXIST:
        return QStringLiteral("保存先に同じ名前のファイルかフォルダがあります");
    case ENOENT:
        return QStringLiteral("保存先のフォルダがありません");
    case EIO:
        return QStringLiteral("ディスクの読み書きに失敗しました");
    default:
        return QStringLiteral("ファイルを保存できません");
    }
}

QString describe(int code, const QString &technical)
{
    const QString why = reason(code);
    // An empty technical text gives the bare reason: describe(ENOSPC, "") returns only the
    // disk-full text.
    if (technical.isEmpty())
        return why;
    return why + QStringLiteral("(詳細: ") + technical + u')';
}

} // namespace FileErrorText
