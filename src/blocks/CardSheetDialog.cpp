#include "blocks/CardSheetDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QPushButton *titleButton(const QString &text, bool semibold, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // A default button would take a plain Return; the sheet must not confirm on it.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (semibold) {
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    return button;
}

} // namespace

CardSheetDialog::CardSheetDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);

    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    m_cancel = titleButton(QStringLiteral("キャンセル"), false, this);
    m_done = titleButton(QStringLiteral("完了"), true, this);
    m_title = new QLabel(title, this);
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    bar->addWidget(m_cancel);
    bar->addStretch(1);
    bar->addWidget(m_title);
    bar->addStretch(1);
    bar->addWidget(m_done);
    outer->addLayout(bar);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("sheet.note"));
    m_note->setWordWrap(true);
    m_note->hide();
    outer->addWidget(m_note);
    m_content = new QVBoxLayout;
    outer->addLayout(m_content, 1);

    connect(m_cancel, &QPushButton::clicked, this, &CardSheetDialog::requestCancel);
    connect(m_done, &QPushButton::clicked, this, &CardSheetDialog::confirm);
    // Window shortcuts fire while a multi-line editor inside has the focus: it takes
    // neither Ctrl+Return nor Ctrl+Enter.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &CardSheetDialog::confirm);
    }
}

QString CardSheetDialog::title() const
{
    return m_title->text();
}

void CardSheetDialog::showNote(const QString &text)
{
    m_note->setText(text);
    m_note->show();
}

void CardSheetDialog::finishByOwner()
{
    if (m_finished)
        return;
    m_finished = true;
    QDialog::reject();
    deleteLater();
}

void CardSheetDialog::reject()
{
    // Escape lands here; the owner decides when the sheet goes.
    if (!m_finished)
        requestCancel();
}

void CardSheetDialog::accept()
{
    if (!m_finished)
        confirm();
}

void CardSheetDialog::closeEvent(QCloseEvent *event)
{
    if (m_finished) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    requestCancel();
}

void CardSheetDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog clicks the default button on a plain Return; a sheet confirms only on
    // Ctrl+Return, which its shortcut handles.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CardSheetDialog::confirm()
{
    if (!m_finished && onDone)
        onDone();
}

void CardSheetDialog::requestCancel()
{
    if (!m_finished && onCancel)
        onCancel();
}
