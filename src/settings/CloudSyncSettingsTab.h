#pragma once

#include "settings/PairingSheet.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppSettings;
class AttachmentDownloader;
class AttachmentUploader;
class CloudSyncEngine;
class CloudSyncKeychain;
class CloudSyncSettingsModel;
class NoticeLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsCaption;
class StatusDot;
class SwitchToggle;

// The クラウド同期 tab. Unpaired: the enable card (endpoint, 同期を有効化) and the join card
// (pairing string, 参加). Paired: the switch, the pairing sheet and the discard with its
// confirmation, the status row and the attachment usage. The model holds the state; the
// view follows its `changed` and computes the usage when shown, not on every paint.
class CloudSyncSettingsTab : public QWidget
{
    Q_OBJECT
public:
    // Asks before discarding; calls `confirmed` only when the user agrees. The default is
    // a window-modal message box opened without an event loop of its own.
    using Confirmer = std::function<void(QWidget *parent, std::function<void()> confirmed)>;
    using Copier = std::function<void(const QString &secret)>;

    static inline const QString kConfirmTitle = QStringLiteral("認証情報を破棄しますか?(クラウド上のデータは残ります)");

    // `copy` is the concealed clipboard's when empty.
    CloudSyncSettingsTab(CloudSyncSettingsModel &model, Confirmer confirm = {}, Copier copy = {},
                         QWidget *parent = nullptr);

    // The tab over the application's engine and keychain, with a model of its own.
    // `uploader` and `downloader` may be null.
    static CloudSyncSettingsTab *make(CloudSyncEngine &engine, CloudSyncKeychain &keychain, AppSettings &settings,
                                      AttachmentUploader *uploader, AttachmentDownloader *downloader, QWidget *parent);

    CloudSyncSettingsModel &model() const { return m_model; }
    // The pairing sheet while it is open.
    PairingSheet *pairingSheet() const { return m_sheet; }
    void showPairingSheet();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildUnpaired();
    QWidget *buildPaired();
    void confirmDiscard();
    void refresh();
    void recolor();

    CloudSyncSettingsModel &m_model;
    Confirmer m_confirm;
    Copier m_copy;
    QWidget *m_unpaired = nullptr;
    QWidget *m_paired = nullptr;
    QPointer<PairingSheet> m_sheet; // deletes itself when closed

    QLineEdit *m_endpoint = nullptr;
    NoticeLabel *m_enableError = nullptr;
    QLineEdit *m_join = nullptr;
    NoticeLabel *m_joinError = nullptr;

    NoticeLabel *m_discardNoticeUnpaired = nullptr;
    NoticeLabel *m_discardNoticePaired = nullptr;
    QPushButton *m_discard = nullptr;
    SwitchToggle *m_switch = nullptr;
    StatusDot *m_dot = nullptr;
    QLabel *m_state = nullptr;
    SettingsCaption *m_lastSync = nullptr;
    NoticeLabel *m_lastError = nullptr;
    QLabel *m_cache = nullptr;
    SettingsCaption *m_quota = nullptr;
    SettingsCaption *m_pending = nullptr;
};
