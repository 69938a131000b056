#pragma once

#include <QWidget>

#include <functional>

class BackupManager;
class CapsuleBadge;
class ElidedLabel;
class NoticeLabel;
class QPushButton;
class SettingsCaption;
class SwitchToggle;

// The backup tab: the switch, the folder in use (with the "既定" badge for the default one)
// and its buttons, a backup by hand with the time of the newest backup, and the manager's
// warning and error. It keeps nothing of its own: it shows the manager and calls it.
class BackupSettingsTab : public QWidget
{
    Q_OBJECT
public:
    // False when no file manager could be started.
    using Reveal = std::function<bool(const QString &folder)>;

    // `reveal` opens a folder in the file manager.
    BackupSettingsTab(BackupManager &backup, Reveal reveal, QWidget *parent = nullptr);

    static QString captionText();

private:
    void refresh();

    BackupManager &m_backup;
    Reveal m_reveal;
    NoticeLabel *m_revealError = nullptr; // no file manager could be started
    SwitchToggle *m_switch = nullptr;
    ElidedLabel *m_path = nullptr;
    CapsuleBadge *m_badge = nullptr;
    QPushButton *m_reset = nullptr;
    SettingsCaption *m_status = nullptr;
    NoticeLabel *m_warning = nullptr;
    NoticeLabel *m_error = nullptr;
};
