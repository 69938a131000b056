#include "model/NoteReading.h"

#include "foundation/Log.h"
#include "foundation/HugePages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace {

struct CloseConnection
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct FinishStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
struct CloseBlob
{
    void operator()(sqlite3_blob *blob) const { sqlite3_blob_close(blob); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinishStatement>;

Statement prepared(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(statement);
}

QString textOf(sqlite3_stmt *statement, int column)
{
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

bool continuesACharacter(char byte)
{
    return (uchar(byte) & 0xc0) == 0x80;
}

// The text's UTF-8 read a chunk at a time into one small buffer and decoded piece by piece
// straight into the note's string, whose pages are asked to be huge ones: at 10 MB reading
// the bytes into a buffer of their own and decoding that cost some 7,000 page faults (2 MB
// pages: some 900), which on a virtual machine took longer than the decoding itself. Each
// piece ends before a byte that starts a character (or is no part of one), so it decodes as
// it does within the whole text: the result is QString::fromUtf8's, valid UTF-8 or not.
// (QStringDecoder would take cut characters across chunks, but its decode takes a third
// more instructions than fromUtf8's.)
std::optional<QString> decoded(sqlite3_blob *blob, int chunkBytes)
{
    const int size = sqlite3_blob_bytes(blob);
    // A byte of UTF-8 never makes more than one UTF-16 unit.
    QString text(size, Qt::Uninitialized);
    HugePages::advise(text.constData(), size_t(size) * sizeof(QChar));
    QChar *const begin = text.data();
    QChar *end = begin;
    const auto append = [&](QByteArrayView piece, bool textStart) {
        // fromUtf8 drops a byte-order mark at the start of what it is given, which is the
        // text's start only for the first piece.
        const bool mark = !textStart && piece.startsWith("\xef\xbb\xbf");
        const QString part = QString::fromUtf8(mark ? piece.sliced(3) : piece);
        if (part.size() + (mark ? 1 : 0) > text.size() - (end - begin))
            return false;
        if (mark)
            *end++ = QChar(0xfeff);
        std::copy(part.cbegin(), part.cend(), end);
        end += part.size();
        return true;
    };
    QByteArray pending;
    pending.reserve(qsizetype(std::min(size, chunkBytes)) + 4);
    bool textStart = true;
    for (int at = 0; at < size; at += chunkBytes) {
        const int length = std::min(chunkBytes, size - at);
        const qsizetype kept = pending.size();
        pending.resize(kept + length);
        if (sqlite3_blob_read(blob, pending.data() + kept, length, at) != SQLITE_OK)
            return std::nullopt;
        qsizetype cut = pending.size();
        if (at + length < size) {
            // The last character's start and what follows wait for the next chunk.
            cut = pending.size() - 1;
            while (cut > 0 && continuesACharacter(pending[cut]))
                --cut;
            if (cut == 0)
                continue;
        }
        if (!append(QByteArrayView(pending.constData(), cut), textStart))
            return std::nullopt;
        textStart = false;
        pending.remove(0, cut);
    }
    text.truncate(end - begin);
    // A note only read would otherwise keep up to twice its size in spare room (Japanese
    // takes three bytes a unit) for as long as it is kept; shrinking a block this large
    // hands its pages back without copying the text.
    text.squeeze();
    return text;
}

// The record within the read transaction already begun on `db`.
std::optional<NoteReading::Record> readRecord(sqlite3 *db, int chunkBytes)
{
    {
        // A file made elsewhere may hold its text as UTF-16: the store's own read knows it.
        const Statement encoding = prepared(db, "PRAGMA encoding");
        if (!encoding || sqlite3_step(encoding.get()) != SQLITE_ROW
            || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(encoding.get(), 0)), "UTF-8") != 0)
            return std::nullopt;
    }
    NoteReading::Record record;
    {
        // The newest record as the store picks it; with the store's index on these two the
        // text's pages are not walked to find it.
        const Statement newest = prepared(db, "SELECT id, updated_at FROM note ORDER BY updated_at DESC, id DESC LIMIT 1");
        if (!newest || sqlite3_step(newest.get()) != SQLITE_ROW)
            return std::nullopt;
        record.id = sqlite3_column_int64(newest.get(), 0);
        record.updatedMs = sqlite3_column_int64(newest.get(), 1);
    }
    {
        const Statement title = prepared(db, "SELECT title FROM note WHERE id = ?");
        if (!title || sqlite3_bind_int64(title.get(), 1, record.id) != SQLITE_OK
            || sqlite3_step(title.get()) != SQLITE_ROW)
            return std::nullopt;
        record.title = textOf(title.get(), 0);
    }
    sqlite3_blob *opened = nullptr;
    if (sqlite3_blob_open(db, "main", "note", "content", record.id, 0, &opened) != SQLITE_OK) {
        sqlite3_blob_close(opened);
        return std::nullopt;
    }
    const std::unique_ptr<sqlite3_blob, CloseBlob> blob(opened);
    std::optional<QString> content = decoded(blob.get(), chunkBytes);
    if (!content)
        return std::nullopt;
    record.content = std::move(*content);
    return record;
}

} // namespace

std::optional<NoteReading::Record> NoteReading::read(const QString &databasePath, int chunkBytes)
{
    const QFileInfo file(databasePath);
    if (!file.isFile())
        return std::nullopt;
    sqlite3 *opened = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &opened,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const Connection db(opened);
    if (status != SQLITE_OK)
        return std::nullopt;
    // The file's pages are read from a mapping of it, without a system call and a copy for
    // each of them.
    const QByteArray mapping = "PRAGMA mmap_size=" + QByteArray::number(file.size() + (1 << 20));
    sqlite3_exec(db.get(), mapping.constData(), nullptr, nullptr, nullptr);
    if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<Record> record = readRecord(db.get(), chunkBytes);
    const int code = sqlite3_errcode(db.get());
    if (!record && code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        qCInfo(lcStore).noquote() << "[store] the note is read the usual way:" << sqlite3_errmsg(db.get());
    sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    return record;
}

NoteReading::NoteReading(const QString &databasePath)
{
    try {
        m_thread = std::thread([this, databasePath] {
            QElapsedTimer timer;
            timer.start();
            std::optional<Record> record = read(databasePath);
            if (record)
                record->readingMs = timer.elapsed();
            {
                std::lock_guard lock(m_mutex);
                m_record = std::move(record);
                m_finished = true;
            }
            m_done.notify_all();
        });
    } catch (const std::system_error &) {
        // No thread to be had (a process at its limit): nothing is handed over, and the
        // store reads the note itself, as after any other failure of this reading.
        m_finished = true;
    }
}

NoteReading::~NoteReading()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<NoteReading::Record> NoteReading::take()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_finished; });
    return std::exchange(m_record, std::nullopt);
}
