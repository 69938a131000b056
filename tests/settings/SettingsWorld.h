#pragma once

#include "output/OutputFixture.h"
#include "support/TestSupport.h"

#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "settings/SettingsWindow.h"
#include "theme/ThemeService.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// The settings window over private settings and real output managers in a temporary
// folder (the home folder is the fixture's root), with a fake folder dialog and a record of
// the folders shown in the file manager.
struct SettingsWorld : OutputFixture
{
    SettingsWorld() : themes(settings) {}

    SettingsWindow &open(int tab = SettingsWindow::themeTab)
    {
        if (!backups)
            backups = std::make_unique<BackupManager>(environment());
        if (!mirror)
            mirror = std::make_unique<AgentMirrorManager>(environment());
        SettingsWindow::Services services;
        services.settings = &settings;
        services.themes = &themes;
        services.backups = backups.get();
        services.mirror = mirror.get();
        services.chooser = &chooser;
        services.reveal = [this](const QString &folder) {
            revealed << folder;
            return fileManagerStarts;
        };
        window = std::make_unique<SettingsWindow>(services);
        window->setCurrentTab(tab);
        window->present();
        return *window;
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    void click(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(window.get())) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

    ThemeService themes;
    std::unique_ptr<BackupManager> backups;
    std::unique_ptr<AgentMirrorManager> mirror;
    FakeChooser chooser;
    QStringList revealed;
    bool fileManagerStarts = true; // what the file manager's start answers
    std::unique_ptr<SettingsWindow> window; // last: goes before the managers
};
