/*
 * Returns the fixed Japanese user-facing texts for the mirror and backup features: dialog labels
 * and messages, three destination warnings for each policy, and error descriptions. Each function
 * builds a new QString; those that take arguments insert them with join or QString::arg.
 */
#include "output/OutputTexts.h"

namespace OutputTexts {

QString mirrorFolderAccept()
{
    return QStringLiteral("連携フォルダに設定");
}

QString mirrorFolderMessage()
{
    return QStringLiteral("AI エージェントに読ませるフォルダを選択してください（note.md / AGENTS.md / CLAUDE.md を書き出します）");
}

QString overwriteMessage()
{
    return QStringLiteral("既存のファイルを上書きします");
}

// Conflicting names are joined with " / " between them; an empty list leaves nothing between the
// surrounding phrases.
QString overwriteInformative(const QStringList &conflicts)
{
    return QStringLiteral("選択したフォルダには ") + conflicts.join(QStringLiteral(" / "))
        + QStringLiteral(" が既にあります。")
        + QStringLiteral("連携フォルダに設定すると Narvelo の内容で上書きされ、元の内容は失われます。");
}

QString overwriteAccept()
{
    return QStringLiteral("上書きして設定");
}

QString overwriteReject()
{
    return QStringLiteral("キャンセル");
}

// Ends with a colon and a space, so a failure's description can be appended directly.
QString mirrorFolderFailedPrefix()
{
    return QStringLiteral("連携フォルダを設定できませんでした: ");
}

// One mirror text per reason a chosen folder is refused: in a trash, lost access, or unresolved.
QString mirrorInTrash()
{
    return QStringLiteral("連携フォルダがゴミ箱にあるため、ミラーを停止しています。フォルダを設定し直してください。");
}

QString mirrorNoAccess()
{
    return QStringLiteral("連携フォルダへのアクセス権が失効したため、ミラーを停止しています。フォルダを設定し直してください。");
}

QString mirrorUnresolved()
{
    return QStringLiteral("連携フォルダを解決できないため、ミラーを停止しています。ドライブを接続するか、フォルダを設定し直してください。");
}

QString backupFolderAccept()
{
    return QStringLiteral("バックアップ先に設定");
}

QString backupFolderMessage()
{
    return QStringLiteral("自動バックアップの保存先フォルダを選択してください");
}

QString backupFolderFailedPrefix()
{
    return QStringLiteral("保存先を設定できませんでした: ");
}

QString backupNowButton()
{
    return QStringLiteral("今すぐバックアップ");
}

QString resetDestinationButton()
{
    return QStringLiteral("既定に戻す");
}

// The backup counterparts of the three mirror texts, for the fallback to the default folder.
QString backupInTrash()
{
    return QStringLiteral("指定の保存先がゴミ箱にあるため、既定の保存先へ保存しています。保存先を設定し直してください。");
}

QString backupNoAccess()
{
    return QStringLiteral("指定の保存先へのアクセス権が失効したため、既定の保存先へ保存しています。保存先を設定し直してください。");
}

QString backupUnresolved()
{
    return QStringLiteral("指定の保存先を解決できないため、既定の保存先へ保存しています。ドライブを接続するか、保存先を設定し直してください。");
}

QString folderMissing(const QString &path)
{
    // The path fills %1 exactly as the caller passes it.
    return QStringLiteral("フォルダが見つかりません（%1）").arg(path);
}

QString notAFolder(const QString &path)
{
    return QStringLiteral("フォルダではありません（%1）").arg(path);
}

QString writeFailed(const QString &fileName, const QString &detail)
{
    // The two-argument arg fills %1 and %2 in one pass, so a file name containing "%2" is not
    // substituted again.
    return QStringLiteral("「%1」を書き込めませんでした（%2）").arg(fileName, detail);
}

QString defaultFolderUnavailable()
{
    return QStringLiteral("既定の保存先フォルダを用意できませんでした");
}

QString nameTaken()
{
    return QStringLiteral("同じ名前の項目があります");
}

} // namespace OutputTexts
