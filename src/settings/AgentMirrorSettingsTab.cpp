/*
 * Builds the agent mirror tab as three cards (switch, folder, status) in a column made by
 * OutputTabParts, and wires each control straight to the AgentMirrorManager. The tab stores no
 * setting itself: each of the six manager signals connected below, and an AppSettings change of
 * the "agentMirror.enabled" key, runs refresh, which rereads every value from the manager and sets
 * each widget's text, visibility and enabled state. Clicks only call the manager, and their
 * visible outcome returns through those signals. The reveal callback's result is the one thing
 * held outside the manager, in a notice that refresh never touches.
 */
#include "settings/AgentMirrorSettingsTab.h"

#include "foundation/AppSettings.h"
#include "output/AgentMirrorManager.h"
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

AgentMirrorSettingsTab::AgentMirrorSettingsTab(AgentMirrorManager &mirror, AppSettings &settings, Reveal reveal,
                                               QWidget *parent)
    : QWidget(parent), m_mirror(mirror), m_reveal(std::move(reveal))
{
    setObjectName(QStringLiteral("settings.mirrorTab"));
    QVBoxLayout *column = OutputTabParts::makeColumn(this);
    // Every widget below is parented to the widget that holds the column, not to the tab itself,
    // so the column's owner also owns them.
    QWidget *content = column->parentWidget();

    // The switch.
    QVBoxLayout *card = OutputTabParts::addCard(column, 6, QStringLiteral("mirror.switchCard"));
    auto *switchRow = new QHBoxLayout();
    switchRow->addWidget(OutputTabParts::heading(QStringLiteral("AI エージェント連携（フォルダミラー）"), content));
    switchRow->addStretch(1);
    m_switch = new SwitchToggle(SwitchToggle::Size::small, content);
    m_switch->setObjectName(QStringLiteral("mirror.enabled"));
    m_switch->setAccessibleName(QStringLiteral("AI エージェント連携（フォルダミラー）"));
    connect(m_switch, &SwitchToggle::clicked, this, [this](bool on) {
        // The toggle has already flipped visually on click, so the call below resets it to the
        // manager's answer; a refused switch-on therefore springs back to off.
        m_mirror.setEnabled(on);
        // Switching on may have opened the folder dialog instead: show what is stored.
        m_switch->showState(m_mirror.isEnabled());
    });
    switchRow->addWidget(m_switch);
    card->addLayout(switchRow);
    card->addWidget(new SettingsCaption(captionText(), content));

    // The folder.
    card = OutputTabParts::addCard(column, 8, QStringLiteral("mirror.folderCard"));
    card->addWidget(OutputTabParts::heading(QStringLiteral("連携フォルダ"), content));
    auto *pathRow = new QHBoxLayout();
    pathRow->setSpacing(6);
    pathRow->addWidget(new SymbolLabel(QStringLiteral("folder"), 11, SemanticColor::secondaryLabel, content));
    // The path label and the "未設定" caption are shown alternately: refresh makes exactly one of
    // them visible, depending on hasDestination.
    m_path = new ElidedLabel(content);
    m_path->setObjectName(QStringLiteral("mirror.path"));
    m_path->setFont(SettingsStyle::monoFont(11));
    pathRow->addWidget(m_path);
    m_unset = new SettingsCaption(QStringLiteral("未設定"), content);
    m_unset->setObjectName(QStringLiteral("mirror.unset"));
    m_unset->setWordWrap(false);
    pathRow->addWidget(m_unset);
    pathRow->addStretch(1);
    card->addLayout(pathRow);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The title starts empty on purpose; refresh sets it to "変更…" when a folder is stored and to
    // "フォルダを選択…" when none is.
    m_choose = new TitledSymbolButton(QString(), QString(), content);
    m_choose->setObjectName(QStringLiteral("mirror.choose"));
    // The tab gets no result from this call: it learns of a newly chosen folder only through the
    // manager signals connected below, which rerun refresh.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_mirror.chooseDestination(false); });
    buttons->addWidget(m_choose);
    m_revealButton = new TitledSymbolButton(QStringLiteral("ファイルマネージャで表示"), QString(), content);
    m_revealButton->setObjectName(QStringLiteral("mirror.reveal"));
    // The manager returns the folder to show, or an empty string when there is none. Only then,
    // and only if a reveal callback was passed, the file manager is started and its success or
    // failure becomes the text of m_revealError. That notice is assigned further down in this
    // constructor, before any click can run this lambda.
    connect(m_revealButton, &QPushButton::clicked, this, [this] {
        const QString folder = m_mirror.revealDestination();
        if (!folder.isEmpty() && m_reveal)
            m_revealError->setMessage(OutputTabParts::revealNotice(m_reveal(folder), folder));
    });
    buttons->addWidget(m_revealButton);
    buttons->addStretch(1);
    card->addLayout(buttons);

    // The status.
    card = OutputTabParts::addCard(column, 6, QStringLiteral("mirror.statusCard"));
    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(10);
    // Enabled only while the manager reports the mirror as on; refresh sets this on each change.
    m_now = new TitledSymbolButton(QStringLiteral("今すぐ更新"), QStringLiteral("arrow.triangle.2.circlepath"), content);
    m_now->setObjectName(QStringLiteral("mirror.now"));
    connect(m_now, &QPushButton::clicked, this, [this] { m_mirror.mirrorNow(); });
    statusRow->addWidget(m_now);
    statusRow->addStretch(1);
    m_status = new SettingsCaption(QString(), content);
    m_status->setObjectName(QStringLiteral("mirror.status"));
    m_status->setWordWrap(false);
    statusRow->addWidget(m_status);
    card->addLayout(statusRow);
    // Three notices stack under the status row: the reveal failure and the manager's warning in
    // orange, the manager's last error in red.
    m_revealError = new NoticeLabel(QStringLiteral("exclamationmark.circle.fill"), SemanticColor::orange, content);
    m_revealError->setObjectName(QStringLiteral("mirror.revealError"));
    card->addWidget(m_revealError);
    m_warning = new NoticeLabel(QStringLiteral("exclamationmark.circle.fill"), SemanticColor::orange, content);
    m_warning->setObjectName(QStringLiteral("mirror.warning"));
    card->addWidget(m_warning);
    m_error = new NoticeLabel(QStringLiteral("exclamationmark.triangle.fill"), SemanticColor::red, content);
    m_error->setObjectName(QStringLiteral("mirror.error"));
    card->addWidget(m_error);
    column->addStretch(1);

    // Every manager change, whatever it is, reruns the whole refresh rather than updating one
    // widget, so no widget can fall out of step with another.
    connect(&m_mirror, &AgentMirrorManager::enabledChanged, this, &AgentMirrorSettingsTab::refresh);
    connect(&m_mirror, &AgentMirrorManager::hasDestinationChanged, this, &AgentMirrorSettingsTab::refresh);
    connect(&m_mirror, &AgentMirrorManager::destinationDisplayPathChanged, this, &AgentMirrorSettingsTab::refresh);
    connect(&m_mirror, &AgentMirrorManager::lastMirrorDateChanged, this, &AgentMirrorSettingsTab::refresh);
    connect(&m_mirror, &AgentMirrorManager::destinationWarningChanged, this, &AgentMirrorSettingsTab::refresh);
    connect(&m_mirror, &AgentMirrorManager::lastErrorChanged, this, &AgentMirrorSettingsTab::refresh);
    // Another writer of the switch (the key is the manager's, read afresh each time).
    connect(&settings, &AppSettings::changed, this, [this](const QString &key) {
        // This key string must match the one the manager stores the switch under; if the two
        // differ, a change made elsewhere would not reach the toggle until another manager signal
        // fires.
        if (key == QLatin1String("agentMirror.enabled"))
            refresh();
    });
    // Fills every widget once before the tab is shown; until this runs the choose button has no
    // title and the status caption is empty.
    refresh();
}

QString AgentMirrorSettingsTab::captionText()
{
    return QStringLiteral(
        "ノート全文（note.md）と説明ファイル（AGENTS.md / CLAUDE.md）を指定フォルダへ自動書き出しします。"
        "Claude Code・Codex などの AI エージェントや Claude アプリにこのフォルダを読ませると、"
        "ノートを検索・参照できます（読み取り専用・変更から約 2 秒後に反映）。");
}

// Reads the manager fresh on each call and overwrites every widget it touches, so calling it twice
// in a row changes nothing.
void AgentMirrorSettingsTab::refresh()
{
    const bool enabled = m_mirror.isEnabled();
    const bool has = m_mirror.hasDestination();
    m_switch->showState(enabled);
    // With no destination the path text is cleared as well as hidden, so an old path cannot
    // reappear when the label is shown again.
    m_path->setFullText(has ? m_mirror.destinationDisplayPath() : QString());
    m_path->setVisible(has);
    m_unset->setVisible(!has);
    m_choose->setText(has ? QStringLiteral("変更…") : QStringLiteral("フォルダを選択…"));
    m_revealButton->setVisible(has);
    m_now->setEnabled(enabled);
    // lastRunText gets the fallback "まだ書き出していません" for when the manager has no date of a last
    // mirror.
    m_status->setText(OutputTabParts::lastRunText(m_mirror.lastMirrorDate(), QStringLiteral("まだ書き出していません")));
    m_warning->setMessage(m_mirror.destinationWarning());
    m_error->setMessage(m_mirror.lastError());
}
