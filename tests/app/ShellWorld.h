#pragma once

#include "app/NarveloApplication.h"
#include "foundation/AppSettings.h"
#include "model/NoteStore.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "output/OutputEnvironment.h"
#include "theme/ThemeService.h"

#include <memory>

// The shell's services over one folder of their own: settings, the note store, the
// backups and the mirror; nothing of the user's is read or written.
struct ShellWorld
{
    explicit ShellWorld(const QString &folder)
        : root(folder), settings(folder + QStringLiteral("/settings.ini")), themes(settings)
    {
    }
    ~ShellWorld() { shell.reset(); }

    QString storePath() const { return root + QStringLiteral("/notes.sqlite"); }

    // Opens the store (unless a test made its own) and fresh outputs, and hands them out.
    NarveloApplication::Services services()
    {
        if (!store)
            store = std::make_unique<NoteStore>(storePath());
        OutputEnvironment env;
        env.settings = &settings;
        env.defaultBackupFolder = root + QStringLiteral("/DefaultBackups");
        backups = std::make_unique<BackupManager>(env);
        mirror = std::make_unique<AgentMirrorManager>(env);

        NarveloApplication::Services made;
        made.store = store.get();
        made.settings = &settings;
        made.themes = &themes;
        made.backups = backups.get();
        made.mirror = mirror.get();
        return made;
    }

    QString root;
    AppSettings settings;
    ThemeService themes;
    std::unique_ptr<NoteStore> store;
    std::unique_ptr<BackupManager> backups;
    std::unique_ptr<AgentMirrorManager> mirror;
    std::unique_ptr<NarveloApplication> shell;
};
