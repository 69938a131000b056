/*
 * Keeps each record's agreed text, and its replaced text, as files in one owner-only folder. Each
 * file is a body hash, a newline, then the text. Two maps sit in front of the files and remember
 * every read, write and removal, absence included, so a file is read at most once. agree and
 * agreePushed write agreed texts. agreePushed first renames the agreed file to ".replaced" unless
 * a replaced text is already kept, while agree removes that file. An empty folder or an unusable
 * id gives an empty path, so only the maps are used.
 */
#include "sync/SyncBaseStore.h"

#include "foundation/Log.h"
#include "sync/SyncBodyHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Record ids become file names: only "head" and plain letters and digits do.
bool usableId(const QString &id)
{
    // The length cap and the letters-and-digits rule keep paths inside the folder. They also keep
    // an id from clashing with ".replaced", ".tmp" or "unanswered-pushes".
    if (id.isEmpty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

} // namespace

SyncBaseStore::SyncBaseStore(QString folder) : m_folder(std::move(folder)) {}

QString SyncBaseStore::folderBeside(const QString &statePath)
{
    if (statePath.isEmpty())
        return QString();
    return QFileInfo(statePath).absolutePath() + QStringLiteral("/cloudsync-base");
}

QString SyncBaseStore::pathOf(const QString &id) const
{
    if (m_folder.isEmpty() || !usableId(id))
        return QString();
    return m_folder + u'/' + id;
}

QString SyncBaseStore::replacedPathOf(const QString &id) const
{
    const QString path = pathOf(id);
    return path.isEmpty() ? path : path + QStringLiteral(".replaced");
}

std::optional<QString> SyncBaseStore::readFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString all = QString::fromUtf8(file.readAll());
    const qsizetype cut = all.indexOf(u'\n');
    // No newline, or an empty hash line (cut 0), means the file is not valid.
    if (cut <= 0)
        return std::nullopt;
    QString body = all.mid(cut + 1);
    // A text torn by a crash hashes differently, so it reads as missing.
    if (SyncBodyHash::hash(body) != QStringView(all).left(cut))
        return std::nullopt;
    return body;
}

void SyncBaseStore::writeFile(const QString &path, const QString &text)
{
    if (path.isEmpty())
        return;
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcCloudSync) << "[cloudsync] base folder not created:" << m_folder;
        return;
    }
    // Applied on every write, so a folder that already existed also becomes owner-only.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // No sync to disk: a text lost or torn by a crash fails its hash and the merge keeps
    // every line of both sides instead. A page of remote changes writes many of these
    // files, and waiting for the disk on each would stall the window.
    const QByteArray data = (SyncBodyHash::hash(text) + u'\n' + text).toUtf8();
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    // A leftover temporary file from a failed write is removed, because NewOnly refuses to open an
    // existing file.
    QFile::remove(temporary);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(data) == data.size() && file.flush();
    file.close();
    if (!written || !QFile::rename(temporary, path)) {
        // rename does not replace: the old file goes first.
        if (!written || !QFile::remove(path) || !QFile::rename(temporary, path)) {
            QFile::remove(temporary);
            qCWarning(lcCloudSync) << "[cloudsync] base text not written:" << path;
        }
    }
}

std::optional<QString> SyncBaseStore::text(const QString &id)
{
    // Absence is cached as nullopt, so a missing file is not opened again.
    if (const auto cached = m_cache.constFind(id); cached != m_cache.cend())
        return *cached;
    std::optional<QString> found = readFile(pathOf(id));
    m_cache.insert(id, found);
    return found;
}

void SyncBaseStore::agree(const QHash<QString, QString> &texts)
{
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        // A text from the relay ends any run of this device's pushes.
        if (const auto replaced = m_replaced.constFind(it.key()); replaced == m_replaced.cend() || *replaced) {
            const QString path = replacedPathOf(it.key());
            if (!path.isEmpty())
                QFile::remove(path);
            m_replaced.insert(it.key(), std::nullopt);
        }
        // A text equal to the cached one is neither rewritten nor re-cached.
        if (const auto cached = m_cache.constFind(it.key()); cached != m_cache.cend() && *cached == it.value())
            continue;
        m_cache.insert(it.key(), it.value());
        writeFile(pathOf(it.key()), it.value());
    }
}

void SyncBaseStore::agreePushed(const QHash<QString, QString> &texts)
{
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QString &id = it.key();
        const QString replacedPath = replacedPathOf(id);
        const auto replaced = m_replaced.constFind(id);
        // Kept means a replaced text is known in memory, or, when nothing is known, its file
        // exists on disk.
        const bool kept = replaced != m_replaced.cend() ? replaced->has_value()
                                                        : !replacedPath.isEmpty() && QFileInfo::exists(replacedPath);
        if (!kept) {
            // The agreed text becomes the replaced one: a rename, no read.
            const auto cached = m_cache.constFind(id);
            // The text being replaced is the cached agreed text. When it is not cached, it exists
            // only on disk, which the rename below covers.
            const std::optional<QString> current = cached != m_cache.cend() ? *cached : std::nullopt;
            // Memory-only store or unusable id: the cached text, possibly absent, becomes the
            // replaced one.
            if (replacedPath.isEmpty()) {
                m_replaced.insert(id, current);
            } else if (QFile::rename(pathOf(id), replacedPath)) {
                if (cached != m_cache.cend())
                    m_replaced.insert(id, current);
                else
                    m_replaced.remove(id); // read when needed
            } else {
                // A failed rename, as when no agreed file exists yet, leaves the record with no
                // replaced text.
                m_replaced.insert(id, std::nullopt);
            }
        }
        if (const auto cached = m_cache.constFind(id); cached != m_cache.cend() && *cached == it.value())
            continue;
        m_cache.insert(id, it.value());
        writeFile(pathOf(id), it.value());
    }
}

std::optional<QString> SyncBaseStore::replacedText(const QString &id)
{
    if (const auto known = m_replaced.constFind(id); known != m_replaced.cend())
        return *known;
    std::optional<QString> found = readFile(replacedPathOf(id));
    m_replaced.insert(id, found);
    return found;
}

void SyncBaseStore::setReplaced(const QHash<QString, QString> &texts)
{
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        // A replaced text that is already known and equal is not written again.
        if (const auto known = m_replaced.constFind(it.key()); known != m_replaced.cend() && *known == it.value())
            continue;
        m_replaced.insert(it.key(), it.value());
        writeFile(replacedPathOf(it.key()), it.value());
    }
}

void SyncBaseStore::forget(const QSet<QString> &ids)
{
    for (const QString &id : ids) {
        // Marked absent rather than erased, so later lookups do not try to read the removed files.
        m_cache.insert(id, std::nullopt);
        m_replaced.insert(id, std::nullopt);
        for (const QString &path : {pathOf(id), replacedPathOf(id)}) {
            if (!path.isEmpty())
                QFile::remove(path);
        }
    }
}

std::optional<QString> SyncBaseStore::unansweredPushes()
{
    // The outer optional records whether the file was loaded; the inner one records whether it
    // holds text.
    if (!m_unansweredPushes)
        m_unansweredPushes = m_folder.isEmpty() ? std::nullopt : readFile(m_folder + QStringLiteral("/unanswered-pushes"));
    return *m_unansweredPushes;
}

void SyncBaseStore::setUnansweredPushes(const std::optional<QString> &text)
{
    // Only a change from the known value is written or removed.
    if (m_unansweredPushes && *m_unansweredPushes == text)
        return;
    m_unansweredPushes = text;
    if (m_folder.isEmpty())
        return;
    const QString path = m_folder + QStringLiteral("/unanswered-pushes");
    if (text)
        writeFile(path, *text);
    else
        QFile::remove(path);
}

void SyncBaseStore::clear()
{
    m_cache.clear();
    m_replaced.clear();
    // Back to not loaded, so the next read goes to the folder, which is gone by then.
    m_unansweredPushes = std::optional<QString>();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}
