#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class AgentMirrorManager;
class AppSettings;
class BackupManager;
class DestinationChooser;
class QStackedWidget;
class SettingsTabBar;
class ThemeService;

// The settings window: five tabs (テーマ, ツールバー, バックアップ, クラウド同期, AI連携) in
// a window 440 wide and 420 tall, titled after the current tab; it grows taller only while
// the current tab's content needs more (an error line showing), up to the screen's height. Every control acts at once; there
// is no OK step. The window takes the chosen theme's light or dark palette and accent.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        AppSettings *settings = nullptr;
        ThemeService *themes = nullptr;
        // The tabs of the outputs are placeholders without their manager.
        BackupManager *backups = nullptr;
        AgentMirrorManager *mirror = nullptr;
        // The folder dialogs; the window's own (modal to it) when empty. Installed on the
        // managers while the window exists.
        DestinationChooser *chooser = nullptr;
        // Opens a folder in the file manager; QDesktopServices when empty.
        // Opens a folder in the file manager; false when none could be started.
        std::function<bool(const QString &folder)> reveal;
        // Builds the cloud sync tab's content; a placeholder page when empty.
        std::function<QWidget *(QWidget *parent)> makeCloudSyncTab;
    };

    enum Tab { themeTab, toolbarTab, backupTab, cloudSyncTab, agentMirrorTab };

    static constexpr int kWidth = 440;
    static constexpr int kHeight = 420;

    explicit SettingsWindow(Services services, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    SettingsTabBar &tabBar() const { return *m_tabBar; }
    int currentTab() const;
    void setCurrentTab(int tab);
    QWidget *tabPage(int tab) const;

    // Shows the window, or raises and activates it when it is already open.
    void present();

private:
    void applyTheme();
    void updateTitle();

    Services m_services;
    std::unique_ptr<DestinationChooser> m_ownChooser;
    SettingsTabBar *m_tabBar = nullptr;
    QStackedWidget *m_pages = nullptr;
};
