#include "blocks/InlineEditSession.h"

#include "blocks/BlockEditor.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>

InlineEditSession::InlineEditSession(BlockEditor &blocks, BlockCardPtr card)
    : m_blocks(&blocks)
    , m_card(std::move(card))
{
}

InlineEditSession::~InlineEditSession()
{
    delete m_editor.data();
}

bool InlineEditSession::canOpen(const BlockEditor &blocks)
{
    const EditorCoordinator *coordinator = blocks.coordinator();
    return coordinator && coordinator->textView() && !coordinator->textView()->isReadOnly();
}

NoteTextView *InlineEditSession::view() const
{
    return m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
}

std::optional<QRectF> InlineEditSession::cardViewRect() const
{
    NoteTextView *text = view();
    if (!text || !m_blocks)
        return std::nullopt;
    const std::optional<int> position = m_blocks->positionOfCard(m_card.get());
    if (!position)
        return std::nullopt;
    const QRectF rect = TextHitTest::cardRect(*text->document(), *position);
    if (rect.isNull())
        return std::nullopt;
    return rect.translated(-text->horizontalScrollBar()->value(), -text->verticalScrollBar()->value());
}

void InlineEditSession::place()
{
    if (m_finished || !m_editor)
        return;
    if (const std::optional<QRectF> rect = cardViewRect())
        m_editor->setGeometry(frameOver(*rect).toRect());
}

void InlineEditSession::start(QWidget *editor)
{
    NoteTextView *text = view();
    m_editor = editor;
    editor->setParent(text->viewport());
    editor->installEventFilter(this);
    text->viewport()->installEventFilter(this);
    // The card moves when the note scrolls, lays out again (a card above grows) or is
    // resized; the editor goes with it once the layout has settled.
    connect(text->verticalScrollBar(), &QScrollBar::valueChanged, this, &InlineEditSession::place,
            Qt::QueuedConnection);
    connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &InlineEditSession::place, Qt::QueuedConnection);
    place();
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
}

void InlineEditSession::closeEditor()
{
    m_finished = true;
    if (NoteTextView *text = view())
        text->viewport()->removeEventFilter(this);
    if (QWidget *editor = m_editor) {
        editor->removeEventFilter(this);
        // Hiding moves the focus away and sends a focus-out the finished flag ignores.
        editor->hide();
        editor->deleteLater();
    }
    m_editor = nullptr;
    if (NoteTextView *text = view(); text && !text->hasFocus())
        text->setFocus(Qt::OtherFocusReason);
}

void InlineEditSession::refreshCard()
{
    m_card->dropDrawing();
    if (m_blocks)
        m_blocks->refreshCard(m_card.get());
}

bool InlineEditSession::eventFilter(QObject *watched, QEvent *event)
{
    if (m_finished)
        return QObject::eventFilter(watched, event);
    if (watched != m_editor) {
        if (event->type() == QEvent::Resize)
            QMetaObject::invokeMethod(this, &InlineEditSession::place, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Escape and the field keys belong to the session, never to a window shortcut.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape)
            event->accept();
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (key->key() == Qt::Key_Escape) {
            if (onEnd)
                onEnd(true, FieldMovement::none);
            return true;
        }
        if (!isField() || !plain)
            break;
        // Tab is caught here: the widget would otherwise move the focus before the key
        // reaches it.
        FieldMovement movement = FieldMovement::none;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            movement = FieldMovement::returnKey;
        else if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
            movement = FieldMovement::backtab;
        else if (key->key() == Qt::Key_Tab)
            movement = FieldMovement::tab;
        if (movement != FieldMovement::none) {
            if (onEnd)
                onEnd(false, movement);
            return true;
        }
        break;
    }
    case QEvent::FocusOut: {
        // The window losing the focus or a popup (a context menu, an input method's list)
        // taking it leaves the session open; a click elsewhere ends it.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            break;
        if (onEnd)
            onEnd(false, FieldMovement::none);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
