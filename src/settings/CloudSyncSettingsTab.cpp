/*
 * Builds the cloud sync settings tab as two widget groups, one for the unpaired state (enable and
 * join cards) and one for the paired state (switch, pairing sheet, discard, status and attachment
 * usage), of which refresh shows exactly one. User input goes straight to the model through the
 * fields' edits and the buttons' clicks. The model answers with `changed`, and refresh then copies
 * every text, notice and state back into the widgets. The discard goes through a confirmer that
 * may answer later, and the attachment usage is recomputed each time the tab is shown.
 */
#include "settings/CloudSyncSettingsTab.h"

#include "settings/CloudSyncSettingsModel.h"
#include "settings/ConcealedClipboard.h"
#include "settings/NoticeLabel.h"
#include "settings/OutputTabParts.h"
#include "settings/PairingSheet.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsCardBackground.h"
#include "settings/SettingsStyle.h"
#include "settings/StatusDot.h"
#include "settings/SwitchToggle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The default confirmer returns at once. `confirmed` runs later, from the button signal, and only
// when the destructive button was the one clicked.
void defaultConfirm(QWidget *parent, std::function<void()> confirmed)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Narvelo"), CloudSyncSettingsTab::kConfirmTitle,
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("cloudSync.confirmDiscard"));
    box->setWindowModality(Qt::WindowModal);
    // Opened with open() rather than exec(), so the box deletes itself on close instead of being
    // freed by a caller waiting on it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *discard = box->addButton(QStringLiteral("破棄する"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return or Escape never discards by
    // accident.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box is the context object, so the connection ends with the box. The captured `discard`
    // pointer is compared only while the box and its buttons exist.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [discard, confirmed](QAbstractButton *button) {
        if (button == discard)
            confirmed();
    });
    box->open();
}

// A field that takes only ASCII (a URL, a pairing string): the input method is asked for
// Latin letters, and what it still sends in full-width forms is folded by the model.
QLineEdit *monoField(const QString &placeholder, const QString &name, QWidget *parent)
{
    // The clear button is left off, so the only way to empty the field is by editing, which
    // reaches the model through textEdited.
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFont(SettingsStyle::monoFont(12));
    field->setClearButtonEnabled(false);
    // ImhSensitiveData asks the input method not to learn or suggest from what is typed, since the
    // pairing string carries credentials.
    field->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase
                               | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    return field;
}

QVBoxLayout *groupColumn(QWidget *group)
{
    // Zero margins, because the enclosing column already pads. The 12 pixels separate the cards
    // stacked in a group.
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

// A thin wrapper so both builders add their cards to a group's column the same way.
QVBoxLayout *card(QVBoxLayout *column, int spacing, const QString &name)
{
    return OutputTabParts::addCard(column, spacing, name);
}

} // namespace

// An empty `confirm` or `copy` falls back to the message box and the shared concealed clipboard.
// Tests pass their own so that no dialog or real clipboard is involved.
CloudSyncSettingsTab::CloudSyncSettingsTab(CloudSyncSettingsModel &model, Confirmer confirm, Copier copy,
                                           QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_confirm(confirm ? std::move(confirm) : Confirmer(defaultConfirm))
    , m_copy(copy ? std::move(copy) : Copier([](const QString &s) { ConcealedClipboard::shared().copy(s); }))
{
    setObjectName(QStringLiteral("settings.cloudSyncTab"));
    // Both groups are built without a parent and then moved under the column's content widget, so
    // their labels and fields are owned by the tab.
    QVBoxLayout *column = OutputTabParts::makeColumn(this);
    QWidget *content = column->parentWidget();
    m_unpaired = buildUnpaired();
    m_unpaired->setParent(content);
    column->addWidget(m_unpaired);
    m_paired = buildPaired();
    m_paired->setParent(content);
    column->addWidget(m_paired);
    column->addStretch(1);

    // The connection is made only after both groups exist, because refresh touches widgets from
    // both.
    connect(&m_model, &CloudSyncSettingsModel::changed, this, &CloudSyncSettingsTab::refresh);
    // refresh decides which group is visible, so without this call both would show until the
    // model's first `changed`.
    refresh();
    // The discard button must exist before this call, because recolor does nothing while it is
    // null.
    recolor();
}

CloudSyncSettingsTab *CloudSyncSettingsTab::make(CloudSyncEngine &engine, CloudSyncKeychain &keychain,
                                                 AppSettings &settings, AttachmentUploader *uploader,
                                                 AttachmentDownloader *downloader, QWidget *parent)
{
    // The model is made without a parent and told to follow the engine, uploader, keychain and
    // downloader before the tab exists, so announcements from then on reach it.
    auto *model = new CloudSyncSettingsModel(CloudSyncSettingsModel::wiredTo(engine, keychain, settings, uploader));
    model->follow(&engine, uploader, &keychain, downloader);
    auto *tab = new CloudSyncSettingsTab(*model, {}, {}, parent);
    // The tab becomes the model's parent, so the model is deleted with the tab that holds a
    // reference to it.
    model->setParent(tab);
    return tab;
}

QWidget *CloudSyncSettingsTab::buildUnpaired()
{
    auto *group = new QWidget();
    group->setObjectName(QStringLiteral("cloudSync.unpaired"));
    QVBoxLayout *column = groupColumn(group);

    // A failed discard leaves the tab unpaired when only the keychain item stayed behind, so the
    // error has a notice in this group as well as in the paired one.
    m_discardNoticeUnpaired = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, group);
    m_discardNoticeUnpaired->setObjectName(QStringLiteral("cloudSync.discardErrorUnpaired"));
    column->addWidget(m_discardNoticeUnpaired);

    QVBoxLayout *enable = card(column, 9, QStringLiteral("cloudSync.enableCard"));
    enable->addWidget(OutputTabParts::heading(QStringLiteral("クラウド同期(ベータ)"), group));
    enable->addWidget(new SettingsCaption(
        QStringLiteral("はじめての端末はこちら。E2E暗号化でリレーサーバ上の自分専用領域に同期します。"
                       "サーバは本文を読めません。有効化後の手動設定は不要です。"),
        group));
    // The endpoint field starts with the model's value. The join field starts empty and gets its
    // text from refresh.
    m_endpoint = monoField(QStringLiteral("wss://…/v1/sync"), QStringLiteral("cloudSync.endpoint"), group);
    m_endpoint->setText(m_model.endpoint());
    // textEdited fires only on user edits, not on setText, so refresh writing the model's text
    // back does not echo into the model again.
    connect(m_endpoint, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setEndpoint(text); });
    enable->addWidget(m_endpoint);
    auto *enableButton = new QPushButton(QStringLiteral("同期を有効化(鍵とトークンを生成)"), group);
    enableButton->setObjectName(QStringLiteral("cloudSync.enable"));
    connect(enableButton, &QPushButton::clicked, this, [this] { m_model.enableSync(); });
    enable->addWidget(enableButton, 0, Qt::AlignLeft);
    m_enableError = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, group);
    m_enableError->setObjectName(QStringLiteral("cloudSync.enableError"));
    enable->addWidget(m_enableError);

    QVBoxLayout *join = card(column, 9, QStringLiteral("cloudSync.joinCard"));
    join->addWidget(OutputTabParts::heading(QStringLiteral("既存の同期に参加"), group));
    join->addWidget(new SettingsCaption(
        QStringLiteral("すでに同期中の端末がある場合はこちら。もう一方の端末の「ペアリング文字列をコピー」で取得した"
                       "文字列を貼り付けてください。この端末のノートは失われず、両方の内容が統合されます。"),
        group));
    m_join = monoField(QStringLiteral("narvelo-sync://v1?ep=…"), QStringLiteral("cloudSync.joinString"), group);
    connect(m_join, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setJoinString(text); });
    join->addWidget(m_join);
    auto *joinButton = new QPushButton(QStringLiteral("参加(この端末を追加)"), group);
    joinButton->setObjectName(QStringLiteral("cloudSync.join"));
    connect(joinButton, &QPushButton::clicked, this, [this] { m_model.joinSync(); });
    join->addWidget(joinButton, 0, Qt::AlignLeft);
    m_joinError = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, group);
    m_joinError->setObjectName(QStringLiteral("cloudSync.joinError"));
    join->addWidget(m_joinError);
    return group;
}

QWidget *CloudSyncSettingsTab::buildPaired()
{
    auto *group = new QWidget();
    group->setObjectName(QStringLiteral("cloudSync.paired"));
    QVBoxLayout *column = groupColumn(group);

    QVBoxLayout *switchCard = card(column, 7, QStringLiteral("cloudSync.switchCard"));
    auto *switchRow = new QHBoxLayout();
    switchRow->addWidget(OutputTabParts::heading(QStringLiteral("クラウド同期(ベータ)"), group));
    switchRow->addStretch(1);
    m_switch = new SwitchToggle(SwitchToggle::Size::small, group);
    m_switch->setObjectName(QStringLiteral("cloudSync.enabled"));
    m_switch->setAccessibleName(QStringLiteral("クラウド同期(ベータ)"));
    // clicked carries only the user's toggle. showState in refresh updates the switch without
    // emitting it, so the model is not called back.
    connect(m_switch, &SwitchToggle::clicked, this, [this](bool on) { m_model.setSwitch(on); });
    switchRow->addWidget(m_switch);
    switchCard->addLayout(switchRow);
    switchCard->addWidget(new SettingsCaption(QStringLiteral("E2E暗号化で同期します。サーバは本文を読めません。"), group));

    QVBoxLayout *pairCard = card(column, 9, QStringLiteral("cloudSync.pairCard"));
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    auto *showQR = new QPushButton(QStringLiteral("ペアリングQRを表示"), group);
    showQR->setObjectName(QStringLiteral("cloudSync.showQR"));
    // The QR button opens or raises the pairing sheet. Its pairing string is taken from the model
    // when the sheet is opened.
    connect(showQR, &QPushButton::clicked, this, &CloudSyncSettingsTab::showPairingSheet);
    buttons->addWidget(showQR);
    buttons->addStretch(1);
    m_discard = new QPushButton(QStringLiteral("認証情報を破棄"), group);
    m_discard->setObjectName(QStringLiteral("cloudSync.discard"));
    connect(m_discard, &QPushButton::clicked, this, &CloudSyncSettingsTab::confirmDiscard);
    buttons->addWidget(m_discard);
    pairCard->addLayout(buttons);
    pairCard->addWidget(new SettingsCaption(
        QStringLiteral("サーバへの手動登録は不要です。破棄すると新しい同期領域が作られるため、"
                       "Android側の再ペアリングが必要になります。"),
        group));
    m_discardNoticePaired = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, group);
    m_discardNoticePaired->setObjectName(QStringLiteral("cloudSync.discardError"));
    pairCard->addWidget(m_discardNoticePaired);

    QVBoxLayout *statusCard = card(column, 7, QStringLiteral("cloudSync.statusCard"));
    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(7);
    m_dot = new StatusDot(group);
    m_dot->setObjectName(QStringLiteral("cloudSync.dot"));
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_state = OutputTabParts::heading(QString(), group);
    m_state->setObjectName(QStringLiteral("cloudSync.state"));
    statusRow->addWidget(m_state);
    statusRow->addStretch(1);
    m_lastSync = new SettingsCaption(QString(), group);
    m_lastSync->setObjectName(QStringLiteral("cloudSync.lastSync"));
    // The last sync time stays on one line beside the state text instead of wrapping under it.
    m_lastSync->setWordWrap(false);
    statusRow->addWidget(m_lastSync);
    statusCard->addLayout(statusRow);
    m_lastError = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, group);
    m_lastError->setObjectName(QStringLiteral("cloudSync.lastError"));
    statusCard->addWidget(m_lastError);

    auto *usage = new QVBoxLayout();
    usage->setSpacing(6);
    usage->setContentsMargins(0, 0, 0, 0);
    usage->addWidget(OutputTabParts::heading(QStringLiteral("添付"), group));
    m_cache = new QLabel(group);
    m_cache->setObjectName(QStringLiteral("cloudSync.cache"));
    // Plain text, so any markup characters in the model's usage text are shown as they are.
    m_cache->setTextFormat(Qt::PlainText);
    m_cache->setFont(SettingsStyle::font(11));
    usage->addWidget(m_cache);
    m_quota = new SettingsCaption(QString(), group);
    m_quota->setObjectName(QStringLiteral("cloudSync.quota"));
    usage->addWidget(m_quota);
    m_pending = new SettingsCaption(QString(), group);
    m_pending->setObjectName(QStringLiteral("cloudSync.pending"));
    usage->addWidget(m_pending);
    usage->addWidget(new SettingsCaption(
        QStringLiteral("本文から参照されなくなった添付は、全端末が追いついてから 30 日後に自動で回収されます。"
                       "手動の削除操作は不要です。"),
        group));
    // The usage block is a plain layout in the group's column, not a card of its own.
    column->addLayout(usage);
    return group;
}

void CloudSyncSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The usage is computed each time the tab appears rather than in refresh, which runs on every
    // model change.
    m_model.refreshUsage();
}

void CloudSyncSettingsTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only palette changes matter here, because the button's red depends on the current color
    // scheme.
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void CloudSyncSettingsTab::recolor()
{
    // The destructive action reads red in either scheme.
    if (!m_discard)
        return;
    const QColor red = SettingsStyle::color(this, SemanticColor::red);
    // This skips the call when the button already carries the current red in a palette of its own,
    // so a repeated palette change sets nothing new.
    if (m_discard->testAttribute(Qt::WA_SetPalette) && m_discard->palette().color(QPalette::ButtonText) == red)
        return;
    // A fresh palette with only ButtonText set, so the button's other roles still come from its
    // style.
    QPalette palette;
    palette.setColor(QPalette::ButtonText, red);
    m_discard->setPalette(palette);
}

void CloudSyncSettingsTab::showPairingSheet()
{
    // m_sheet is a QPointer that goes null when the sheet deletes itself on close, so a second
    // click while the sheet is open only raises it.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    m_sheet = new PairingSheet(m_model.pairingString(), m_copy, this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void CloudSyncSettingsTab::confirmDiscard()
{
    // The confirmer may call back after a window-modal box is dismissed. By then the tab may be
    // gone, so the callback checks the guarded pointer first.
    QPointer<CloudSyncSettingsTab> self(this);
    m_confirm(this, [self] {
        if (self)
            self->m_model.discardCredentials();
    });
}

void CloudSyncSettingsTab::refresh()
{
    const bool paired = m_model.isPaired();
    // The group that goes holds the button just pressed: the focus moves to the first
    // control of the group that comes, before the old one hides (hiding the focus would
    // hand it to the window's next control, the tab bar).
    QWidget *going = paired ? m_unpaired : m_paired;
    QWidget *coming = paired ? m_paired : m_unpaired;
    const QWidget *focus = QApplication::focusWidget();
    const bool focusGoes = focus && !going->isHidden() && going->isAncestorOf(focus);
    coming->setVisible(true);
    if (focusGoes)
        (paired ? static_cast<QWidget *>(m_switch) : static_cast<QWidget *>(m_endpoint))->setFocus(Qt::OtherFocusReason);
    going->setVisible(false);

    // setText moves the cursor to the end, so the field is rewritten only when the model's text
    // differs. Otherwise each keystroke would move the cursor.
    if (m_endpoint->text() != m_model.endpoint())
        m_endpoint->setText(m_model.endpoint());
    if (m_join->text() != m_model.joinString())
        m_join->setText(m_model.joinString());
    m_enableError->setMessage(m_model.enableError());
    m_joinError->setMessage(m_model.joinError());
    m_discardNoticeUnpaired->setMessage(m_model.discardError());
    // Both notices get the same message, because only the visible group's notice is seen.
    m_discardNoticePaired->setMessage(m_model.discardError());

    m_switch->showState(m_model.isSwitchOn());
    const CloudSyncEngine::State state = m_model.state();
    // Syncing shows green and Error red. Any other state gets the secondary label color.
    m_dot->setRole(state == CloudSyncEngine::State::Syncing ? SemanticColor::green
                   : state == CloudSyncEngine::State::Error ? SemanticColor::red
                                                            : SemanticColor::secondaryLabel);
    m_state->setText(CloudSyncSettingsModel::stateText(state));
    m_lastSync->setText(m_model.lastSyncText());
    // The last sync caption is hidden when empty, so no blank gap is left in the status row before
    // a first sync.
    m_lastSync->setVisible(!m_model.lastSyncText().isEmpty());
    m_lastError->setMessage(m_model.lastError());
    m_cache->setText(m_model.cacheText());
    m_quota->setText(m_model.quotaText());
    m_pending->setText(m_model.pendingText());
    // The pending line is hidden when the model's text is empty, meaning no upload is waiting.
    m_pending->setVisible(!m_model.pendingText().isEmpty());
}
