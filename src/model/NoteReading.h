#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Reads the newest note record of a database file on a thread of its own, with a connection
// of its own, from the moment it is made: at 10 MB the read (SQLite walking some 2,500 pages
// and the UTF-8 decode) is the largest part of the start before the window can show, and it
// runs beside the rest of the application's setup. The record is read within one read
// transaction, from a mapping of the file, its text through SQLite's incremental blob
// reading a chunk at a time, decoded as it comes into the note's string.
//
// It reads only: whatever it cannot do (no file, no note table or record, a file whose text
// is stored as UTF-16, any SQLite error) it leaves to the store's own read, by handing over
// nothing. What it reads is what the store's own read would: QString::fromUtf8's reading
// of the stored bytes.
class NoteReading
{
public:
    struct Record
    {
        qint64 id = 0;
        QString title;
        QString content;
        qint64 updatedMs = 0;
        qint64 readingMs = 0; // how long the reading took on its thread
    };

    explicit NoteReading(const QString &databasePath);
    // Waits for the thread.
    ~NoteReading();

    NoteReading(const NoteReading &) = delete;
    NoteReading &operator=(const NoteReading &) = delete;

    // Waits for the reading and hands it over (once; nothing after that).
    std::optional<Record> take();

    // The text is read and decoded this many bytes at a time.
    static constexpr int kChunkBytes = 256 * 1024;

    // What the thread does, on the calling thread (for the tests: `chunkBytes` small, so
    // that characters are cut between chunks).
    static std::optional<Record> read(const QString &databasePath, int chunkBytes = kChunkBytes);

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::optional<Record> m_record;
    std::thread m_thread;
};
