#include "editor/NoteTextView.h"

#include "cards/ParagraphKeys.h"

#include "attachments/AttachmentCache.h"
#include "cards/CardFactory.h"
#include "editor/AccentCaret.h"
#include "editor/CardRowTyping.h"
#include "editor/EditCommandTexts.h"
#include "editor/ImagePreviewWindow.h"
#include "editor/NoteClipboard.h"
#include "editor/NotePaintPlan.h"
#include "editor/TextHitTest.h"
#include "editor/ThemeRecolor.h"
#include "theme/SystemColors.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTransform>

#include <memory>
#include <variant>

namespace {

QString rawText(const QTextDocumentFragment &fragment)
{
    QString text = fragment.toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

} // namespace

NoteTextView::NoteTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The overlay indicator replaces the scroll bars; they keep value and range for it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every format that comes in is ours to read; nothing is inserted as rich text.
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    viewport()->setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setAppearance(ColorScheme::light);
    // The input method places its candidate list at the caret: it hears of every move of
    // the caret on screen, scrolling included.
    connect(this, &QTextEdit::cursorPositionChanged, this, &NoteTextView::followInputItem);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &NoteTextView::followInputItem);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &NoteTextView::followInputItem);
}

void NoteTextView::followInputItem()
{
    if (!hasFocus())
        return;
    // The toolkit maps the view into its window again only when the view itself moves or
    // is resized; the editor's column moves the view's parent (a window resize centres it,
    // the width setting changes it), which would leave the candidate list where the view
    // used to be.
    QInputMethod *method = QGuiApplication::inputMethod();
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    const QTransform transform = QTransform::fromTranslate(origin.x(), origin.y());
    if (method->inputItemTransform() != transform) {
        method->setInputItemTransform(transform);
        method->setInputItemRectangle(rect());
    }
    updateMicroFocus(Qt::ImCursorRectangle);
}

void NoteTextView::setShowsGutter(bool shows)
{
    if (m_showsGutter == shows)
        return;
    m_showsGutter = shows;
    viewport()->update();
}

void NoteTextView::setGutterColor(const QColor &color)
{
    m_gutterColor = color;
    viewport()->update();
}

void NoteTextView::setAppearance(ColorScheme scheme)
{
    if (scheme != m_scheme) {
        m_scheme = scheme;
        m_recolors = true;
    }
    m_gutterColor = SystemColors::color(SemanticColor::tertiaryLabel, scheme);
    m_standInColor = m_gutterColor;
    m_listRunColor = SystemColors::color(SemanticColor::quaternaryFill, scheme);
    viewport()->update();
}

void NoteTextView::undo()
{
    if (!undoHandler || m_inUndoHook) {
        QTextEdit::undo();
        return;
    }
    const QScopedValueRollback inHook(m_inUndoHook, true);
    undoHandler();
}

void NoteTextView::redo()
{
    if (!redoHandler || m_inUndoHook) {
        QTextEdit::redo();
        return;
    }
    const QScopedValueRollback inHook(m_inUndoHook, true);
    redoHandler();
}

QPointF NoteTextView::documentPoint(QPointF viewportPoint) const
{
    return viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRect NoteTextView::screenRect(const QRectF &documentRect) const
{
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect local = documentRect.translated(-scroll).toAlignedRect();
    return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

// Painting ---------------------------------------------------------------------------

void NoteTextView::setUnderlay(std::function<void(QPainter &)> underlay)
{
    m_underlay = std::move(underlay);
    viewport()->update();
}

void NoteTextView::recolorShownBlocks()
{
    const qreal top = verticalScrollBar()->value();
    // Walks start where this paint's list runs were found, near the top of the view, so
    // the first switch in a long note does not walk to the view from the note's start.
    NotePaintPlan::BlockHint hint = m_paintHint;
    const QTextBlock first = NotePaintPlan::blockAt(*document(), top, &hint);
    const QTextBlock last = NotePaintPlan::blockAt(*document(), top + viewport()->height(), &hint);
    const QList<ExtraSelection> overrides = ThemeRecolor::overrides(first, last, m_scheme);
    std::vector<std::array<quint64, 4>> keys;
    keys.reserve(size_t(overrides.size()));
    for (const ExtraSelection &selection : overrides) {
        keys.push_back({quint64(selection.cursor.anchor()), quint64(selection.cursor.position()),
                        selection.format.foreground().color().rgba64(), selection.format.background().color().rgba64()});
    }
    // Setting them asks for a repaint; only a change does, so the next paint stops here.
    if (keys == m_recolored)
        return;
    m_recolored = std::move(keys);
    setExtraSelections(overrides);
}

void NoteTextView::paintEvent(QPaintEvent *event)
{
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRectF dirty = QRectF(event->rect()).translated(scroll);
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-scroll);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_listRunColor);
        for (const QRectF &run : NotePaintPlan::listRuns(*document(), dirty, &m_paintHint))
            painter.drawRoundedRect(run, NotePaintPlan::kListRunRadius, NotePaintPlan::kListRunRadius);
    }
    if (m_underlay) {
        QPainter painter(viewport());
        // The underlay paints what lies inside the clip alone.
        painter.setClipRect(event->rect());
        m_underlay(painter);
    }
    if (m_recolors)
        recolorShownBlocks();
    QTextEdit::paintEvent(event);
    if (!m_showsGutter)
        return;
    QPainter painter(viewport());
    painter.translate(-scroll);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(NotePaintPlan::kGutterFontPixels);
    painter.setFont(font);
    painter.setPen(m_gutterColor);
    const QRectF visible = QRectF(viewport()->rect()).translated(scroll);
    const QFontMetricsF metrics(font);
    for (const NotePaintPlan::GutterLabel &label : NotePaintPlan::gutterLabels(*document(), visible, &m_paintHint)) {
        const QRectF box(label.topLeft, QSizeF(metrics.horizontalAdvance(label.text) + 2, metrics.height()));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, label.text);
    }
}

// Hit testing and clicks -------------------------------------------------------------

std::optional<NoteTextView::CardHit> NoteTextView::attachmentHitTest(QPointF point)
{
    const int index = TextHitTest::charIndexAt(*document(), point);
    BlockCardPtr card = TextHitTest::cardAt(*document(), index);
    if (!card)
        return std::nullopt;
    CardHit hit;
    hit.card = std::move(card);
    hit.position = index;
    hit.rect = TextHitTest::cardRect(*document(), index);
    // The nearest character may be a card on a line the point is only beside (right of a
    // narrow card, past its end): that is no click on the card.
    if (!hit.rect.contains(point))
        return std::nullopt;
    hit.screenRect = screenRect(hit.rect);
    return hit;
}

bool NoteTextView::toggleTodoIfGlyphClicked(QPointF point)
{
    const std::optional<int> paragraph = TextHitTest::todoBoxAt(*document(), TextHitTest::charIndexAt(*document(), point));
    if (!paragraph)
        return false;
    if (onToggleTodo)
        onToggleTodo(*paragraph);
    return true;
}

bool NoteTextView::handleAttachmentClick(QPointF point)
{
    const std::optional<CardHit> hit = attachmentHitTest(point);
    if (!hit)
        return false;
    const MdCard &model = hit->card->model();
    if (const auto *image = std::get_if<ImageCard>(&model)) {
        openImagePreview(AttachmentCache::localUrl(image->url).value_or(QUrl()), hit->screenRect, image->title);
        return true;
    }
    if (std::holds_alternative<TableModel>(model)) {
        if (onTableCellClick)
            onTableCellClick(hit->card, point);
        return true;
    }
    if (std::holds_alternative<TearLineCard>(model)) {
        const QRectF zone = TextHitTest::tearLineDateZone(hit->rect);
        if (zone.contains(point)) {
            if (onTearLineDateClick)
                onTearLineDateClick(hit->card, hit->position, screenRect(zone));
        } else if (onTearLineTagsClick) {
            onTearLineTagsClick(hit->card, hit->position, hit->screenRect);
        }
        return true;
    }
    if (std::holds_alternative<ToggleModel>(model)) {
        if (onToggleClick)
            onToggleClick(hit->card, point, hit->rect);
        return true;
    }
    if (std::holds_alternative<TaskModel>(model)) {
        if (onTaskClick)
            onTaskClick(hit->card, point, hit->rect, hit->screenRect);
        return true;
    }
    if (std::holds_alternative<WishModel>(model)) {
        if (onWishClick)
            onWishClick(hit->card, point, hit->rect);
        return true;
    }
    if (std::holds_alternative<ScheduleModel>(model)) {
        if (onScheduleClick)
            onScheduleClick(hit->card, point, hit->rect, hit->screenRect);
        return true;
    }
    return onClickAttachment && onClickAttachment(hit->card, hit->position, hit->screenRect);
}

bool NoteTextView::handlePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QPointF point = documentPoint(event->position());
    if (isReadOnly()) {
        const std::optional<CardHit> hit = attachmentHitTest(point);
        const auto *image = hit ? std::get_if<ImageCard>(&hit->card->model()) : nullptr;
        if (!image)
            return false;
        openImagePreview(AttachmentCache::localUrl(image->url).value_or(QUrl()), hit->screenRect, image->title);
        return true;
    }
    return toggleTodoIfGlyphClicked(point) || handleAttachmentClick(point);
}

void NoteTextView::mousePressEvent(QMouseEvent *event)
{
    m_pressTaken = handlePress(event);
    if (m_pressTaken) {
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

// The second press of a double click already came as a press of its own; the double click
// that follows it must not select the word under a box or card that press took.
void NoteTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_pressTaken) {
        event->accept();
        return;
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

QMenu *NoteTextView::menuForPoint(QPointF point)
{
    if (isReadOnly())
        return nullptr;
    const std::optional<CardHit> hit = attachmentHitTest(point);
    if (!hit)
        return nullptr;
    const MdCard &model = hit->card->model();
    const auto ask = [&](const std::function<QMenu *(const BlockCardPtr &)> &callback) -> QMenu * {
        return callback ? callback(hit->card) : nullptr;
    };
    if (std::holds_alternative<ImageCard>(model))
        return onImageContextMenu ? onImageContextMenu(hit->card, hit->position, hit->screenRect) : nullptr;
    if (std::holds_alternative<CodeModel>(model))
        return ask(onCodeContextMenu);
    if (std::holds_alternative<TableModel>(model))
        return ask(onTableContextMenu);
    if (std::holds_alternative<ToggleModel>(model))
        return ask(onToggleContextMenu);
    if (std::holds_alternative<TaskModel>(model))
        return ask(onTaskContextMenu);
    if (std::holds_alternative<WishModel>(model))
        return ask(onWishContextMenu);
    if (std::holds_alternative<ScheduleModel>(model))
        return ask(onScheduleContextMenu);
    return nullptr;
}

QMenu *NoteTextView::contextMenuAt(QPoint viewportPoint)
{
    if (QMenu *menu = menuForPoint(documentPoint(viewportPoint)))
        return menu;
    QMenu *menu = createStandardContextMenu(viewportPoint);
    // The standard entries step the document directly; through this view's slots an
    // editor that owns the view sees them as undo and redo.
    const std::pair<const char *, void (NoteTextView::*)()> steps[] = {{"edit-undo", &NoteTextView::undo},
                                                                        {"edit-redo", &NoteTextView::redo}};
    for (const auto &[name, slot] : steps) {
        if (QAction *action = menu->findChild<QAction *>(QLatin1String(name))) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, slot);
        }
    }
    // The menu bar's names for the same commands, whatever the toolkit's translation says;
    // the key shown after the tab stays.
    const std::pair<const char *, QString (*)()> names[] = {
        {"edit-undo", EditCommandTexts::undo},   {"edit-redo", EditCommandTexts::redo},
        {"edit-cut", EditCommandTexts::cut},     {"edit-copy", EditCommandTexts::copy},
        {"edit-paste", EditCommandTexts::paste}, {"edit-delete", EditCommandTexts::erase},
        {"select-all", EditCommandTexts::selectAll},
    };
    for (const auto &[name, text] : names) {
        if (QAction *action = menu->findChild<QAction *>(QLatin1String(name))) {
            const qsizetype tab = action->text().indexOf(u'\t');
            action->setText(tab < 0 ? text() : text() + action->text().mid(tab));
        }
    }
    return menu;
}

void NoteTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // Shown without waiting on it: the save, the sync and a reload keep running while it is
    // open, and its items find their cards when chosen.
    if (QMenu *menu = contextMenuAt(event->pos())) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
    event->accept();
}

// Preview ----------------------------------------------------------------------------

void NoteTextView::openImagePreview(const QUrl &url, const QRect &sourceRect, const QString &title)
{
    if (!url.isLocalFile())
        return;
    if (!ImagePreviewWindow::shared()->preview(url.toLocalFile(), title, sourceRect, this))
        return;
    m_previewURL = url;
    m_previewSourceRect = sourceRect;
}

// Clipboard --------------------------------------------------------------------------

QMimeData *NoteTextView::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto *mime = new NoteFragmentMime(this, selection);
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    if (NoteClipboard::selectionHasCard(*document(), start, end)) {
        mime->setText(NoteClipboard::selectionMarkdown(*document(), start, end));
    } else {
        mime->setText(NoteClipboard::selectionText(*document(), start, end));
        mime->setHtml(mime->fragment().toHtml());
    }
    return mime;
}

bool NoteTextView::canInsertFromMimeData(const QMimeData *source) const
{
    if (isReadOnly() || !source)
        return false;
    return NoteClipboard::hasPlainText(source) || source->hasHtml() || NoteClipboard::canImport(source);
}

void NoteTextView::insertPlainText(QTextCursor &cursor, const QString &text)
{
    QTextCharFormat format = NoteClipboard::typingFormat(cursor);
    // One step: the selection replaced, a line opened off a card's row, the text.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    if (leaveCardRow(cursor))
        format = NoteClipboard::typingFormat(cursor);
    NoteClipboard::insertPlainText(cursor, text, format, m_standInColor);
    cursor.endEditBlock();
}

bool NoteTextView::leaveCardRow(QTextCursor &cursor)
{
    if (!onTextOnCardRow || !CardRowTyping::isOnCardRow(cursor))
        return false;
    onTextOnCardRow(cursor);
    return true;
}

void NoteTextView::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source)
        return;
    // A drop reaches this point only with data that is neither this view's own drag nor
    // taken by the importer; a paste asks the importer first.
    if (!m_inDrop && onPaste && onPaste(source))
        return;
    QTextCursor cursor = textCursor();
    if (NoteClipboard::hasPlainText(source))
        insertPlainText(cursor, source->text());
    else if (source->hasHtml())
        insertPlainText(cursor, rawText(QTextDocumentFragment::fromHtml(source->html())));
    else
        return;
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Drag and drop ----------------------------------------------------------------------

bool NoteTextView::canImport(const QMimeData *mime)
{
    return NoteClipboard::canImport(mime);
}

int NoteTextView::dropCharacterIndex(QPointF viewportPoint) const
{
    return cursorForPosition(viewportPoint.toPoint()).position();
}

void NoteTextView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isReadOnly() && canImport(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void NoteTextView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!isReadOnly() && canImport(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void NoteTextView::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!isReadOnly()) {
        const int index = dropCharacterIndex(event->position());
        const auto *own = qobject_cast<const NoteFragmentMime *>(mime);
        const bool fromHere = own && own->origin() == this;
        if (!fromHere && onDropPasteboard && onDropPasteboard(mime, index)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
        if (!fromHere && NoteClipboard::hasPlainText(mime)) {
            QTextCursor cursor(document());
            cursor.setPosition(index);
            insertPlainText(cursor, mime->text());
            setTextCursor(cursor);
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
        if (fromHere && dropOwnFragment(event))
            return;
    }
    m_inDrop = true;
    QTextEdit::dropEvent(event);
    m_inDrop = false;
}

// A drag within the view inserts the dragged fragment itself, never its text: styles and
// cards stay. A move removes the source in the same undo step; a copy gives every card it
// duplicates a card of its own; a card that lands beside another gets a line of its own.
bool NoteTextView::dropOwnFragment(QDropEvent *event)
{
    const auto *own = qobject_cast<const NoteFragmentMime *>(event->mimeData());
    QTextCursor source = own->selection();
    const bool sameDocument = source.document() == document() && source.hasSelection();
    const bool move = sameDocument && (event->possibleActions() & Qt::MoveAction) &&
                      event->dropAction() != Qt::CopyAction;
    const int index = dropCharacterIndex(event->position());
    if (move && index > source.selectionStart() && index < source.selectionEnd()) {
        event->ignore(); // dropped onto itself
        return true;
    }
    QTextCursor cursor(document());
    cursor.setPosition(index);
    cursor.beginEditBlock();
    if (move) {
        // The paragraph below the moved text and the one it goes into may be dated like the
        // one above: with text taken away above them, they hold their keys themselves.
        QTextCursor keys(document());
        ParagraphKeys::writeOut(keys, document()->findBlock(source.selectionEnd()).next());
        ParagraphKeys::writeOut(keys, document()->findBlock(index));
        source.removeSelectedText();
    }
    leaveCardRow(cursor);
    const int start = cursor.position();
    cursor.insertFragment(own->fragment());
    NoteClipboard::makeCardsUnique(*document(), start, cursor.position(),
                                   cardMaker ? cardMaker : CardFactory::maker());
    NoteClipboard::separateCards(*document(), start, cursor.position());
    const int end = cursor.position();
    cursor.endEditBlock();

    QTextCursor selection(document());
    selection.setPosition(start);
    selection.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(selection);
    event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    return true;
}

// Composition ------------------------------------------------------------------------

QVariant NoteTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    QVariant answer = QTextEdit::inputMethodQuery(query);
    if (query != Qt::ImCursorRectangle && query != Qt::ImAnchorRectangle)
        return answer;
    // The toolkit's caret is off (the accent caret is drawn in its place), so the toolkit
    // names a rectangle without width; an input method takes an empty rectangle for no
    // answer and leaves its candidate list wherever it last was. The caret as drawn.
    QRectF rect = answer.toRectF();
    if (rect.isNull())
        return answer;
    rect.setWidth(std::max<qreal>(rect.width(), AccentCaret::kWidth));
    return rect;
}

void NoteTextView::inputMethodEvent(QInputMethodEvent *event)
{
    followInputItem();
    const bool preedit = !event->preeditString().isEmpty();
    const bool began = preedit && !m_composing;
    if (began) {
        m_composing = true;
        m_compositionFormat = NoteClipboard::typingFormat(textCursor());
    }
    if (!event->commitString().isEmpty() && m_compositionFormat && !textCursor().hasSelection())
        setCurrentCharFormat(*m_compositionFormat);
    {
        const bool preeditOnly = event->commitString().isEmpty() && event->replacementLength() == 0;
        const QScopedValueRollback updating(m_updatingPreeditOnly, preeditOnly);
        QTextEdit::inputMethodEvent(event);
    }
    if (began)
        emit compositionChanged(true);
    if (!preedit && m_composing) {
        m_composing = false;
        m_compositionFormat.reset();
        emit compositionChanged(false);
    }
}
