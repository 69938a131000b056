#include "app/FirstWindow.h"

#include "model/Note.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "model/NoteStore.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QVBoxLayout>

FirstWindow::FirstWindow(NoteStore &store, Note &note, QWidget *parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_note(note)
    , m_editor(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Narvelo"));
    setMinimumSize(480, 360);
    resize(900, 700);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!m_store.isHealthy()) {
        auto *banner = new QLabel(central);
        banner->setWordWrap(true);
        banner->setStyleSheet(QStringLiteral("padding: 8px;"));
        banner->setText(m_store.isPersistent()
                            ? QStringLiteral("ノートを読み込めませんでした。既存のノートを守るため、この間の変更は保存されません。")
                            : QStringLiteral("ノートの保存場所を開けませんでした。この間の変更はアプリを終了すると失われます。"));
        layout->addWidget(banner);
    }
    m_editor->setPlainText(m_note.content());
    // The plain view breaks lines at "\r", U+2029 and a few other characters the note may
    // hold inside a line; saving its text would rewrite them all. When the view cannot show
    // the note exactly, it is shown read-only so nothing is changed behind the user's back.
    if (editorText() != m_note.content()) {
        m_editor->setReadOnly(true);
        auto *notice = new QLabel(central);
        notice->setWordWrap(true);
        notice->setStyleSheet(QStringLiteral("padding: 8px;"));
        notice->setText(QStringLiteral("このノートには、この画面では正しく表示できない文字（改行コードなど）が含まれています。内容を守るため、この画面では編集できません。"));
        layout->addWidget(notice);
    }
    layout->addWidget(m_editor);
    setCentralWidget(central);

    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(300);
    connect(&m_saveTimer, &QTimer::timeout, this, &FirstWindow::flushPendingSave);
    connect(m_editor->document(), &QTextDocument::contentsChange, this, [this] {
        m_pending = true;
        m_saveTimer.start();
    });

    if (!m_store.isHealthy())
        QTimer::singleShot(0, this, &FirstWindow::showStoreWarning);

    BackupManager::shared().noteChanged(m_note.content());
    AgentMirrorManager::shared().noteChanged(m_note.content());
}

QString FirstWindow::editorText() const
{
    // toPlainText() would turn no-break spaces into spaces; the raw text keeps them.
    QString text = m_editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void FirstWindow::showStoreWarning()
{
    const QString reason = m_store.isPersistent() ? m_store.lastError() : m_store.openError();
    QMessageBox::warning(this, QStringLiteral("Narvelo"),
                         m_store.isPersistent()
                             ? QStringLiteral("ノートを読み込めませんでした。既存のノートを守るため、変更は保存されません。\n\n理由: %1").arg(reason)
                             : QStringLiteral("ノートの保存場所を開けませんでした。変更はアプリを終了すると失われます。\n\n理由: %1").arg(reason));
}

void FirstWindow::flushPendingSave()
{
    m_saveTimer.stop();
    if (!m_pending)
        return;
    m_pending = false;
    const QString text = editorText();
    if (text == m_note.content())
        return;
    m_note.setContent(text);
    m_note.setUpdatedAt(QDateTime::currentDateTimeUtc());
    QString error;
    if (!m_store.save(&error) && m_store.isPersistent() && !m_store.fetchFailed())
        statusBar()->showMessage(QStringLiteral("保存できませんでした: %1").arg(error));
    BackupManager::shared().noteChanged(text);
    AgentMirrorManager::shared().noteChanged(text);
}

void FirstWindow::quit()
{
    // The last edit reaches the store first, then the backup and the mirror.
    flushPendingSave();
    BackupManager::shared().flushPendingBackup();
    AgentMirrorManager::shared().flushPendingMirror();
}

void FirstWindow::closeEvent(QCloseEvent *event)
{
    quit();
    event->accept();
}
