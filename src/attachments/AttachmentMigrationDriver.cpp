/*
 * Migrates the engine's note away from legacy file references. When the id key and blob store are
 * available, it reads the note, backs it up, has the migrator plan new content, queues the
 * migrated blobs for upload, and only then writes the rewritten note and announces it. A failing
 * step logs its reason and stops the run. Dependencies left unset fall back to the shared
 * services.
 */
#include "attachments/AttachmentMigrationDriver.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentMigration.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "sync/CloudSyncEngine.h"

namespace {

void logLine(const QString &text)
{
    qCInfo(lcAttachment).noquote() << QStringLiteral("[attachment] ") + text;
}

} // namespace

AttachmentMigrationDriver::AttachmentMigrationDriver(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // Unlike the other dependencies, backup has no default, and run calls it whenever legacy
    // references are found.
    Q_ASSERT(m_deps.backup);
    if (!m_deps.idKey)
        m_deps.idKey = [] { return AttachmentDownloader::currentIdKey(); };
    if (!m_deps.store)
        m_deps.store = [] { return AttachmentCache::shared(); };
    if (!m_deps.plan)
        m_deps.plan = [](const QString &content, const QByteArray &idKey, const AttachmentBlobStore &store) {
            return AttachmentMigrator::plan(content, idKey, store);
        };
}

void AttachmentMigrationDriver::run(CloudSyncEngine &engine) const
{
    const std::optional<QByteArray> idKey = m_deps.idKey();
    if (!idKey) {
        logLine(QStringLiteral("移行スキップ: 認証情報が読めない(未ペアリング or Keychain 不可)"));
        return;
    }
    const std::optional<AttachmentBlobStore> store = m_deps.store();
    if (!store) {
        logLine(QStringLiteral("移行スキップ: キャッシュ用ディレクトリを用意できない"));
        return;
    }

    // From here to the write nothing waits for the event loop: an edit typed in between
    // would be overwritten by the rewritten text.
    const QString content = engine.readNoteForRewrite();
    const QStringList references = AttachmentMigration::legacyReferences(content);
    if (references.isEmpty()) {
        // The count is taken only when the line is logged (qCInfo evaluates lazily).
        qCInfo(lcAttachment).noquote()
            << QStringLiteral("[attachment] 移行不要: 旧参照なし(本文 %1 文字)").arg(Text::graphemeCount(content));
        return;
    }
    logLine(QStringLiteral("移行開始: 旧参照 %1 件").arg(references.size()));

    // The backups taken before still point at the legacy copies, which therefore stay.
    if (!m_deps.backup(content)) {
        logLine(QStringLiteral("移行を中断: バックアップ失敗"));
        return;
    }

    // Any failure reported by the plan stops the whole run, while unreadable references are only
    // logged and do not stop it.
    const AttachmentMigrator::Result result = m_deps.plan(content, *idKey, *store);
    if (!result.failures.isEmpty()) {
        logLine(QStringLiteral("移行を中断: ") + result.failures.join(QStringLiteral(" / ")));
        return;
    }
    if (!result.unreadable.isEmpty())
        logLine(QStringLiteral("読めなかった参照を据え置き: %1 件").arg(result.unreadable.size()));
    // When the plan yields no rewritten content, there is nothing to upload or write.
    if (!result.content)
        return;

    QList<AttachmentId::Reference> uploads;
    for (const AttachmentMigrator::Migrated &migrated : result.migrated)
        uploads.append(AttachmentId::Reference{migrated.id, migrated.ext});
    // The upload queue is saved before the note is written; the reverse order could leave new
    // references in the note with no upload queued for their blobs.
    AttachmentUploader &uploader = m_deps.uploader ? *m_deps.uploader : AttachmentUploader::shared();
    if (!uploader.enqueueAll(uploads)) {
        logLine(QStringLiteral("移行を中断: アップロード待ちを保存できない"));
        return;
    }
    if (!engine.writeRewrittenNote(*result.content)) {
        logLine(QStringLiteral("移行を中断: 本文を書き込めない"));
        return;
    }
    logLine(QStringLiteral("移行完了: %1 件").arg(result.migrated.size()));
    // The engine is notified last, and only after a successful write, with the same text that was
    // written.
    engine.noteContentDidChange(*result.content);
}
