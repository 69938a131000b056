#pragma once

#include "model/NoteStore.h"
#include "model/NoteWriteWatch.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Writes note records into the database file on a thread of its own, with a connection of
// its own, so that writing a long note (about 15 ms for 10 MB with its disk sync) never
// holds up the window. Records are written in the order they are handed over; a record
// handed over while an older version of the same note still waits takes that version's
// place, so a burst of saves costs one write.
class NoteRecordWriter
{
public:
    struct Record
    {
        qint64 id = 0;
        QString content;
        qint64 updatedMs = 0;
        quint64 version = 0; // the note's change count when it was handed over
    };
    struct Outcome
    {
        Record record;
        QString error; // empty when the record was written
        NoteStore::Problem problem = NoteStore::Problem::None;
    };

    // `written` runs on the writer's thread after each write (or failed write); it should
    // only post a call to the owner's thread, which then takes the outcomes.
    // `watch`, when given, learns how each write ended before `written` runs.
    NoteRecordWriter(const QString &databasePath, std::function<void()> written,
                     std::shared_ptr<NoteWriteWatch> watch = nullptr);
    // Writes what was handed over, then stops.
    ~NoteRecordWriter();

    NoteRecordWriter(const NoteRecordWriter &) = delete;
    NoteRecordWriter &operator=(const NoteRecordWriter &) = delete;

    void write(Record record);
    // Returns once everything handed over so far is written (or failed).
    void waitUntilIdle();
    // What was written since the last call, oldest first.
    QList<Outcome> takeOutcomes();

private:
    void run();
    Outcome writeOne(Record record);

    const QString m_path;
    const QString m_connection;
    const std::function<void()> m_written;
    const std::shared_ptr<NoteWriteWatch> m_watch;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Record> m_waiting;
    QList<Outcome> m_outcomes;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_opened = false;
    std::thread m_thread;
};
