/*
 * Builds the settings window: a tab bar, a divider and a stack of five pages, one per entry of
 * kTabs, in the order of the Tab enum. The constructor first fills in missing services (a reveal
 * function, a folder chooser of its own) and lends the chooser to the backup and mirror managers;
 * the destructor takes it back. The tab bar drives the page stack and the window title through
 * currentChanged, and the theme service drives the palette through themeChanged. A missing manager
 * or cloud-sync factory gives an empty placeholder page, so page indexes still line up with the
 * tabs.
 */
#include "settings/SettingsWindow.h"

#include "foundation/AppSettings.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "settings/AgentMirrorSettingsTab.h"
#include "settings/BackupSettingsTab.h"
#include "settings/FolderDialogChooser.h"
#include "settings/PageHeightFit.h"
#include "settings/SettingsDivider.h"
#include "settings/SettingsTabBar.h"
#include "settings/ThemeTab.h"
#include "settings/ToolbarTab.h"
#include "theme/ThemeService.h"

#include <QDesktopServices>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

struct TabLook
{
    const char16_t *title;
    const char *symbol;
};

// Titles and symbol names of the tabs. Their order must match the pages added in the constructor
// and the Tab enum, since tab index i selects page i.
constexpr TabLook kTabs[] = {
    {u"テーマ", "paintpalette"},
    {u"ツールバー", "slider.horizontal.3"},
    {u"バックアップ", "externaldrive.badge.timemachine"},
    {u"クラウド同期", "icloud"},
    {u"AI連携", "sparkles"},
};

// Stands in for a tab whose service is not there.
QWidget *placeholder(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("settings.placeholder"));
    return page;
}

} // namespace

SettingsWindow::SettingsWindow(Services services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_services(std::move(services))
{
    Q_ASSERT(m_services.settings && m_services.themes);
    setObjectName(QStringLiteral("settings.window"));
    setFixedWidth(kWidth);
    // An empty reveal falls back to opening the folder's file URL with the desktop's handler; the
    // returned bool reports whether that could be started.
    if (!m_services.reveal)
        m_services.reveal = [](const QString &folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    if (!m_services.chooser) {
        // The window's own chooser is owned by m_ownChooser and m_services.chooser only points at
        // it, so both managers get one chooser either way.
        m_ownChooser = std::make_unique<FolderDialogChooser>(this);
        m_services.chooser = m_ownChooser.get();
    }
    if (m_services.backups)
        m_services.backups->setChooser(m_services.chooser);
    if (m_services.mirror)
        m_services.mirror->setChooser(m_services.chooser);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabBar = new SettingsTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("settings.tabs"));
    layout->addWidget(m_tabBar);
    layout->addWidget(new SettingsDivider(this));
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    AppSettings &settings = *m_services.settings;
    m_pages->addWidget(new ThemeTab(settings, m_pages));
    m_pages->addWidget(new ToolbarTab(settings, m_pages));
    m_pages->addWidget(m_services.backups ? new BackupSettingsTab(*m_services.backups, m_services.reveal, m_pages)
                                          : placeholder(m_pages));
    m_pages->addWidget(m_services.makeCloudSyncTab ? m_services.makeCloudSyncTab(m_pages) : placeholder(m_pages));
    m_pages->addWidget(m_services.mirror
                           ? new AgentMirrorSettingsTab(*m_services.mirror, settings, m_services.reveal, m_pages)
                           : placeholder(m_pages));
    // An error line that shows in a tab makes the window taller rather than hiding the
    // tab's last rows behind a scroll bar.
    new PageHeightFit(*this, *m_pages, kHeight);
    for (const TabLook &tab : kTabs)
        m_tabBar->addTab(QString::fromUtf16(tab.title), QString::fromLatin1(tab.symbol));

    // This is connected only after the tabs are added, so any currentChanged emitted while adding
    // them reaches no handler here; the updateTitle call at the end sets the first title.
    connect(m_tabBar, &SettingsTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        updateTitle();
    });
    connect(m_services.themes, &ThemeService::themeChanged, this, &SettingsWindow::applyTheme);
    // applyTheme runs once now for the palette at opening; the connection above covers later theme
    // changes.
    applyTheme();
    updateTitle();
}

SettingsWindow::~SettingsWindow()
{
    // The managers outlive the window; they must not reach for its dialogs.
    if (m_services.backups)
        m_services.backups->setChooser(nullptr);
    if (m_services.mirror)
        m_services.mirror->setChooser(nullptr);
}

void SettingsWindow::present()
{
    // Only the minimized bit is cleared: a window that was minimized while maximized,
    // Minimized|Maximized, comes back maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void SettingsWindow::applyTheme()
{
    setPalette(m_services.themes->theme().applicationPalette());
}

void SettingsWindow::updateTitle()
{
    // The title is the current tab's title, e.g. バックアップ when index 2 is current.
    setWindowTitle(m_tabBar->tabTitle(m_tabBar->currentIndex()));
}

int SettingsWindow::currentTab() const
{
    return m_tabBar->currentIndex();
}

void SettingsWindow::setCurrentTab(int tab)
{
    m_tabBar->setCurrentIndex(tab);
}

QWidget *SettingsWindow::tabPage(int tab) const
{
    // The index follows the Tab enum; an index outside 0–4 gives nullptr from QStackedWidget.
    return m_pages->widget(tab);
}
