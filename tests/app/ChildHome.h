/*
 * Gives each run of the real binary its own tree of folders under `root`, and reads back what the
 * run left there. The tests build a ChildHome, write the settings and the note first, then start
 * the child with environment(). After the child exits they read storedNote() and newestBackup().
 * Every path is derived from `root`, so two homes never share a file.
 */
#pragma once

// The real application binary run as a child process over folders of its own.

#include "AppTestSupport.h"
#include "support/OwnHome.h"

#include "model/Note.h"
#include "model/NoteStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

// One user's folders for one run of the binary.
struct ChildHome
{
    explicit ChildHome(const QString &root)
        : root(root)
    {
        // mkpath also creates `root` itself when it does not exist yet.
        for (const char *sub : {"data", "config", "cache", "runtime", "backups", "mirror"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        // The runtime folder is restricted to its owner, the mode a runtime folder is expected to
        // have.
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString dataFolder() const { return root + QStringLiteral("/data/Narvelo"); }
    QString storePath() const { return dataFolder() + QStringLiteral("/notes.sqlite"); }
    QString backups() const { return root + QStringLiteral("/backups"); }
    QString mirrorNote() const { return root + QStringLiteral("/mirror/note.md"); }

    void writeSettings() const
    {
        QSettings ini(root + QStringLiteral("/config/Narvelo/Narvelo.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("backup.enabled"), QStringLiteral("true"));
        ini.setValue(QStringLiteral("backup.bookmark"), backups());
        ini.setValue(QStringLiteral("agentMirror.enabled"), QStringLiteral("true"));
        ini.setValue(QStringLiteral("agentMirror.bookmark"), root + QStringLiteral("/mirror"));
        ini.sync();
    }

    void writeNote(const QString &content) const
    {
        NoteStore store(storePath());
        store.loadOrCreate()->setContent(content);
        ASSERT_TRUE(store.save());
    }

    QString storedNote() const
    {
        NoteStore store(storePath());
        return store.loadOrCreate()->content();
    }

    // The last file in name order is taken, and an empty string is returned when the backups
    // folder holds no files.
    QString newestBackup() const
    {
        const QStringList files = QDir(backups()).entryList(QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QString::fromUtf8(TestSupport::readAll(backups() + u'/' + files.last()));
    }

    QProcessEnvironment environment() const
    {
        // Callers may still replace entries, as the clipboard test swaps the offscreen platform
        // for xcb.
        QProcessEnvironment env = OwnHome::environment(root);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NARVELO_TYPE_FROM_STDIN"), QStringLiteral("1"));
        return env;
    }

    QString root;
};

// Reads the child's standard output until a line starting with `prefix` arrives.
inline bool waitForLine(QProcess &child, const QByteArray &prefix, int timeoutMs)
{
    // Only whether such a line arrived is kept; the matching line itself is dropped.
    return OwnHome::waitForLine(child, prefix, timeoutMs).has_value();
}

