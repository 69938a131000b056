#include "settings/SettingsWindow.h"

#include "foundation/AppSettings.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "settings/AgentMirrorSettingsTab.h"
#include "settings/BackupSettingsTab.h"
#include "settings/FolderDialogChooser.h"
#include "settings/SettingsStyle.h"
#include "settings/SymbolIcon.h"
#include "settings/ThemeTab.h"
#include "settings/ToolbarTab.h"
#include "theme/ThemeService.h"

#include <QDesktopServices>
#include <QEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

struct TabLook
{
    const char16_t *title;
    const char *symbol;
};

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

// Recolours the tab icons when the window's palette changes.
class PaletteWatcher : public QObject
{
public:
    PaletteWatcher(QWidget *watched, std::function<void()> onChange)
        : QObject(watched), m_onChange(std::move(onChange))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            m_onChange();
        return false;
    }

private:
    std::function<void()> m_onChange;
};

} // namespace

SettingsWindow::SettingsWindow(Services services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_services(std::move(services))
{
    Q_ASSERT(m_services.settings && m_services.themes);
    setObjectName(QStringLiteral("settings.window"));
    setFixedSize(kWidth, kHeight);
    if (!m_services.reveal)
        m_services.reveal = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    if (!m_services.chooser) {
        m_ownChooser = std::make_unique<FolderDialogChooser>(this);
        m_services.chooser = m_ownChooser.get();
    }
    if (m_services.backups)
        m_services.backups->setChooser(m_services.chooser);
    if (m_services.mirror)
        m_services.mirror->setChooser(m_services.chooser);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settings.tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(14, 14));
    m_tabs->tabBar()->setExpanding(true);
    m_tabs->tabBar()->setDrawBase(true);
    layout->addWidget(m_tabs);

    AppSettings &settings = *m_services.settings;
    m_tabs->addTab(new ThemeTab(settings, m_tabs), QString());
    m_tabs->addTab(new ToolbarTab(settings, m_tabs), QString());
    m_tabs->addTab(m_services.backups ? new BackupSettingsTab(*m_services.backups, m_services.reveal, m_tabs)
                                      : placeholder(m_tabs),
                   QString());
    m_tabs->addTab(m_services.makeCloudSyncTab ? m_services.makeCloudSyncTab(m_tabs) : placeholder(m_tabs), QString());
    m_tabs->addTab(m_services.mirror
                       ? new AgentMirrorSettingsTab(*m_services.mirror, settings, m_services.reveal, m_tabs)
                       : placeholder(m_tabs),
                   QString());
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabText(i, QString::fromUtf16(kTabs[i].title));

    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::updateTitle);
    connect(m_services.themes, &ThemeService::themeChanged, this, &SettingsWindow::applyTheme);
    new PaletteWatcher(this, [this] { recolorTabIcons(); });
    applyTheme();
    recolorTabIcons();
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
    setWindowTitle(m_tabs->tabText(m_tabs->currentIndex()));
}

void SettingsWindow::recolorTabIcons()
{
    const QColor color = SettingsStyle::color(this, SemanticColor::label);
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabIcon(i, SymbolIcon::icon(QString::fromLatin1(kTabs[i].symbol), 14, color, devicePixelRatioF()));
}
