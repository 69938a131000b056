#pragma once

#include <QString>

// The words of the cloud sync engine that more than one of its files says. Internal to
// narvelo_sync.
namespace CloudSyncEngineTexts {

inline const QString kEnabledKey = QStringLiteral("sync.cloud.enabled");

inline const QString kUnhealthyStore =
    QStringLiteral("ローカルデータベースを開けないため、データ保護のため同期を停止しています");
inline const QString kNoCredentials = QStringLiteral("認証情報がありません(同期を有効化し直してください)");
inline const QString kTokenRefused = QStringLiteral("認証トークンが一致しません(再ペアリングしてください)");
inline const QString kUpdateNeeded = QStringLiteral("アプリの更新が必要です");
inline const QString kKeyMismatch = QStringLiteral("暗号鍵が一致しません");
inline const QString kTampered = QStringLiteral("サーバ上のデータが改変されている可能性があります");

inline const QString kStateFileUnwritable = QStringLiteral("同期の状態を保存できません。変更は送信されずに待っています: ");

inline QString connectionErrorText(int status)
{
    return QStringLiteral("接続エラー(HTTP %1)").arg(status);
}

inline QString tooLargeText(const QString &id)
{
    return QStringLiteral("1MB を超えるセクションは同期できません(id: %1)").arg(id);
}

} // namespace CloudSyncEngineTexts
