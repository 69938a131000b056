#pragma once

#include <QWidget>

#include <functional>

class AgentMirrorManager;
class AppSettings;
class ElidedLabel;
class NoticeLabel;
class QLabel;
class QPushButton;
class SettingsCaption;
class SwitchToggle;

// The agent mirror tab: the switch, the mirror folder ("未設定" before one is chosen) with
// its buttons, an update by hand (only while the switch is on) with the time of the
// folder's "note.md", and the manager's warning and error. It keeps nothing of its own.
class AgentMirrorSettingsTab : public QWidget
{
    Q_OBJECT
public:
    // False when no file manager could be started.
    using Reveal = std::function<bool(const QString &folder)>;

    // `reveal` opens a folder in the file manager.
    AgentMirrorSettingsTab(AgentMirrorManager &mirror, AppSettings &settings, Reveal reveal,
                           QWidget *parent = nullptr);

    static QString captionText();

private:
    void refresh();

    AgentMirrorManager &m_mirror;
    Reveal m_reveal;
    NoticeLabel *m_revealError = nullptr; // no file manager could be started
    SwitchToggle *m_switch = nullptr;
    ElidedLabel *m_path = nullptr;
    QLabel *m_unset = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_revealButton = nullptr;
    QPushButton *m_now = nullptr;
    SettingsCaption *m_status = nullptr;
    NoticeLabel *m_warning = nullptr;
    NoticeLabel *m_error = nullptr;
};
