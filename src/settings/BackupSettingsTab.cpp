/*
 * Builds the backup tab in the same three-card layout as the mirror tab and reflects the
 * BackupManager through one refresh run on each of its six change signals. Unlike the mirror, a
 * folder is always shown: the default folder carries the "既定" badge, a custom one shows the reset
 * button instead, and the backup-now button is always enabled. There is no AppSettings listener
 * here, so the switch follows only the manager's enabledChanged. Reveal failures go to their own
 * notice, which refresh leaves alone.
 */
#include "settings/BackupSettingsTab.h"

#include "output/BackupManager.h"
#include "settings/CapsuleBadge.h"
#include "settings/ElidedLabel.h"
#include "settings/NoticeLabel.h"
#include "settings/OutputTabParts.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsStyle.h"
#include "settings/SwitchToggle.h"
#include "settings/TitledSymbolButton.h"
#include "settings/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

BackupSettingsTab::BackupSettingsTab(BackupManager &backup, Reveal reveal, QWidget *parent)
    : QWidget(parent), m_backup(backup), m_reveal(std::move(reveal))
{
    setObjectName(QStringLiteral("settings.backupTab"));
    QVBoxLayout *column = OutputTabParts::makeColumn(this);
    QWidget *content = column->parentWidget();

    // The switch.
    QVBoxLayout *card = OutputTabParts::addCard(column, 6, QStringLiteral("backup.switchCard"));
    auto *switchRow = new QHBoxLayout();
    switchRow->addWidget(OutputTabParts::heading(QStringLiteral("自動バックアップ"), content));
    switchRow->addStretch(1);
    m_switch = new SwitchToggle(SwitchToggle::Size::small, content);
    m_switch->setObjectName(QStringLiteral("backup.enabled"));
    m_switch->setAccessibleName(QStringLiteral("自動バックアップ"));
    // The manager's stored state, not the clicked value, decides what the toggle shows, so a
    // refused switch flips back at once.
    connect(m_switch, &SwitchToggle::clicked, this, [this](bool on) {
        m_backup.setEnabled(on);
        m_switch->showState(m_backup.isEnabled());
    });
    switchRow->addWidget(m_switch);
    card->addLayout(switchRow);
    card->addWidget(new SettingsCaption(captionText(), content));

    // The folder.
    card = OutputTabParts::addCard(column, 8, QStringLiteral("backup.folderCard"));
    card->addWidget(OutputTabParts::heading(QStringLiteral("保存先"), content));
    auto *pathRow = new QHBoxLayout();
    pathRow->setSpacing(6);
    pathRow->addWidget(new SymbolLabel(QStringLiteral("folder"), 11, SemanticColor::secondaryLabel, content));
    m_path = new ElidedLabel(content);
    m_path->setObjectName(QStringLiteral("backup.path"));
    m_path->setFont(SettingsStyle::monoFont(11));
    pathRow->addWidget(m_path);
    // The badge and the reset button are never visible together: refresh shows the badge exactly
    // when no custom destination is in use and the reset button exactly when one is.
    m_badge = new CapsuleBadge(QStringLiteral("既定"), content);
    m_badge->setObjectName(QStringLiteral("backup.defaultBadge"));
    pathRow->addWidget(m_badge);
    pathRow->addStretch(1);
    card->addLayout(pathRow);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The change, reveal and backup-now buttons stay local variables because refresh never alters
    // them.
    auto *change = new TitledSymbolButton(QStringLiteral("変更…"), QString(), content);
    change->setObjectName(QStringLiteral("backup.change"));
    connect(change, &QPushButton::clicked, this, [this] { m_backup.chooseDestination(); });
    buttons->addWidget(change);
    m_reset = new TitledSymbolButton(QStringLiteral("既定に戻す"), QString(), content);
    m_reset->setObjectName(QStringLiteral("backup.reset"));
    // After a reset the default folder's path and the badge arrive through
    // destinationDisplayPathChanged and usesCustomDestinationChanged, both connected below.
    connect(m_reset, &QPushButton::clicked, this, [this] { m_backup.resetDestination(); });
    buttons->addWidget(m_reset);
    auto *revealButton = new TitledSymbolButton(QStringLiteral("ファイルマネージャで表示"), QString(), content);
    revealButton->setObjectName(QStringLiteral("backup.reveal"));
    connect(revealButton, &QPushButton::clicked, this, [this] {
        // An empty folder from the manager means there is nothing to show, so neither the callback
        // nor the notice is touched.
        const QString folder = m_backup.revealDestination();
        if (!folder.isEmpty() && m_reveal)
            m_revealError->setMessage(OutputTabParts::revealNotice(m_reveal(folder), folder));
    });
    buttons->addWidget(revealButton);
    buttons->addStretch(1);
    card->addLayout(buttons);

    // The status.
    card = OutputTabParts::addCard(column, 6, QStringLiteral("backup.statusCard"));
    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(10);
    // Always enabled, so a backup by hand can be asked for even while the automatic switch is off.
    auto *now = new TitledSymbolButton(QStringLiteral("今すぐバックアップ"), QStringLiteral("arrow.down.doc"), content);
    now->setObjectName(QStringLiteral("backup.now"));
    connect(now, &QPushButton::clicked, this, [this] { m_backup.backupNow(); });
    statusRow->addWidget(now);
    statusRow->addStretch(1);
    m_status = new SettingsCaption(QString(), content);
    m_status->setObjectName(QStringLiteral("backup.status"));
    m_status->setWordWrap(false);
    statusRow->addWidget(m_status);
    card->addLayout(statusRow);
    m_revealError = new NoticeLabel(QStringLiteral("exclamationmark.circle.fill"), SemanticColor::orange, content);
    m_revealError->setObjectName(QStringLiteral("backup.revealError"));
    card->addWidget(m_revealError);
    m_warning = new NoticeLabel(QStringLiteral("exclamationmark.circle.fill"), SemanticColor::orange, content);
    m_warning->setObjectName(QStringLiteral("backup.warning"));
    card->addWidget(m_warning);
    m_error = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, content);
    m_error->setObjectName(QStringLiteral("backup.error"));
    card->addWidget(m_error);
    column->addStretch(1);

    // Each signal reruns the full refresh, so the badge, the reset button and the path change
    // together.
    connect(&m_backup, &BackupManager::enabledChanged, this, &BackupSettingsTab::refresh);
    connect(&m_backup, &BackupManager::destinationDisplayPathChanged, this, &BackupSettingsTab::refresh);
    connect(&m_backup, &BackupManager::usesCustomDestinationChanged, this, &BackupSettingsTab::refresh);
    connect(&m_backup, &BackupManager::lastBackupDateChanged, this, &BackupSettingsTab::refresh);
    connect(&m_backup, &BackupManager::destinationWarningChanged, this, &BackupSettingsTab::refresh);
    connect(&m_backup, &BackupManager::lastErrorChanged, this, &BackupSettingsTab::refresh);
    refresh();
}

// The number of generations comes from BackupManager::keepCount, so the caption follows that
// constant; were it 10, the caption would read "最新 10 世代を保持し".
QString BackupSettingsTab::captionText()
{
    return QStringLiteral("内容の変更から約 1 分後にノート全文（Markdown）を自動保存します。最新 ")
           + QString::number(BackupManager::keepCount)
           + QStringLiteral(" 世代を保持し、古いものから自動削除します。");
}

void BackupSettingsTab::refresh()
{
    m_switch->showState(m_backup.isEnabled());
    // No visibility switch is needed here, unlike the mirror tab: the manager always has a path to
    // show, default or custom.
    m_path->setFullText(m_backup.destinationDisplayPath());
    m_badge->setVisible(!m_backup.usesCustomDestination());
    m_reset->setVisible(m_backup.usesCustomDestination());
    // The fallback "まだバックアップはありません" is shown when the manager has no date of a last backup.
    m_status->setText(OutputTabParts::lastRunText(m_backup.lastBackupDate(), QStringLiteral("まだバックアップはありません")));
    m_warning->setMessage(m_backup.destinationWarning());
    m_error->setMessage(m_backup.lastError());
}
