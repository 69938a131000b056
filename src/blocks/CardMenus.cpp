/*
 * Builds the right-click menus of image, code, table, toggle and task cards and hands them to the
 * text view through callbacks set in install(). Items capture a QPointer to this object and
 * re-check at click time that the editor still exists and the card is still in the text. Items
 * that open a modal editor first commit the card's inline session through afterInlineCommit() and
 * then open the editor on the card that replaced it. Image items do not capture their card: they
 * take it from the pending image edit stored when the menu was built.
 */
#include "blocks/CardMenus.h"

#include "attachments/AttachmentCache.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "blocks/CardClickZones.h"
#include "blocks/InlineSessions.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"
#include "markdown/MdCard.h"

#include <QAction>
#include <QMenu>

namespace {

struct SizeChoice
{
    const char *title;
    double ratio;
};
// The size items, each with the width ratio it sets on an image.
const SizeChoice kSizes[] = {{"小", 0.35}, {"中", 0.55}, {"大", 0.75}, {"フル幅", 1.0}};

struct AlignmentChoice
{
    const char *title;
    ImageAlignment alignment;
};
const AlignmentChoice kAlignments[] = {
    {"左寄せ", ImageAlignment::left}, {"中央", ImageAlignment::center}, {"右寄せ", ImageAlignment::right}};

QAction *addItem(QMenu *menu, const QString &title, std::function<void()> action)
{
    QAction *item = menu->addAction(title);
    // The menu is the connection's context, so the connection ends when the menu is deleted; the
    // action is moved into the slot.
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

void addHeader(QMenu *menu, const QString &title)
{
    // A disabled item serves as a section label.
    menu->addAction(title)->setEnabled(false);
}

} // namespace

// Parented to the editor so that of() can find it; the QPointer members read null once the editor
// or the actions object is destroyed.
CardMenus::CardMenus(BlockEditor &blocks, CardActions &actions)
    : QObject(&blocks), m_blocks(&blocks), m_actions(&actions)
{
}

CardMenus *CardMenus::of(const BlockEditor &blocks)
{
    // Only direct children are searched; the result is null when none was made for this editor.
    return blocks.findChild<CardMenus *>(QString(), Qt::FindDirectChildrenOnly);
}

void CardMenus::install()
{
    NoteTextView *view = m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
    if (!view)
        return;
    // The view may call these callbacks after this object is gone; through the QPointer they then
    // return no menu.
    QPointer<CardMenus> self(this);
    // The int argument from the view is not used.
    view->onImageContextMenu = [self](const BlockCardPtr &card, int, const QRect &screenRect) -> QMenu * {
        return self ? self->imageContextMenu(card, screenRect) : nullptr;
    };
    // Wraps a builder member function as a view callback with the same null guard.
    const auto ask = [self](QMenu *(CardMenus::*build)(const BlockCardPtr &)) {
        return [self, build](const BlockCardPtr &card) -> QMenu * { return self ? (self->*build)(card) : nullptr; };
    };
    view->onCodeContextMenu = ask(&CardMenus::codeContextMenu);
    view->onTableContextMenu = ask(&CardMenus::tableContextMenu);
    view->onToggleContextMenu = ask(&CardMenus::toggleContextMenu);
    view->onTaskContextMenu = ask(&CardMenus::taskContextMenu);
}

BlockCardPtr CardMenus::afterInlineCommit(const BlockCardPtr &card, const std::function<void()> &endSession)
{
    // The place is looked up before the session ends, because the commit replaces the card object
    // and the old pointer would no longer be found.
    const std::optional<int> position = m_blocks && card ? m_blocks->positionOfCard(card.get()) : std::nullopt;
    // A card that is not in the text ends no session and yields null.
    if (!position)
        return nullptr;
    endSession();
    if (!m_blocks || !m_blocks->coordinator() || !m_blocks->coordinator()->textView())
        return nullptr;
    const BlockCardPtr now = TextHitTest::cardAt(*m_blocks->coordinator()->textView()->document(), *position);
    // The card now at that place counts only when its model's index() equals the old card's;
    // otherwise a different card sits there and null is returned.
    return now && now->model().index() == card->model().index() ? now : nullptr;
}

// Code, table, toggle and task -------------------------------------------------------------

QMenu *CardMenus::codeContextMenu(const BlockCardPtr &code)
{
    if (!code || !std::holds_alternative<CodeModel>(code->model()))
        return nullptr;
    auto *menu = new QMenu;
    QPointer<CardMenus> self(this);
    addItem(menu, QStringLiteral("その場で編集"), [self, code] {
        // Checked at click time, because the text can have changed since the menu was built.
        if (self && self->m_blocks && self->m_blocks->positionOfCard(code.get()))
            if (InlineSessions *sessions = InlineSessions::of(*self->m_blocks))
                sessions->beginInlineCodeEdit(code);
    });
    addItem(menu, QStringLiteral("モーダルで編集…（言語の変更）"), [self, code] {
        if (!self || !self->m_blocks)
            return;
        InlineSessions *sessions = InlineSessions::of(*self->m_blocks);
        // The code session is ended with true only when one is open; the modal editor then opens
        // on the card the commit left behind.
        const BlockCardPtr now = self->afterInlineCommit(code, [sessions] {
            if (sessions && sessions->inlineCodeEdit())
                sessions->endInlineCodeEdit(true);
        });
        if (now && self && self->m_blocks && self->m_blocks->presentCodeEditor)
            self->m_blocks->presentCodeEditor(now);
    })->setEnabled(bool(m_blocks && m_blocks->presentCodeEditor));
    return menu;
}

QMenu *CardMenus::tableContextMenu(const BlockCardPtr &table)
{
    if (!table || !std::holds_alternative<TableModel>(table->model()))
        return nullptr;
    auto *menu = new QMenu;
    QPointer<CardMenus> self(this);
    addItem(menu, QStringLiteral("レイアウトを編集…（行・列の追加/削除）"), [self, table] {
        if (!self || !self->m_blocks)
            return;
        InlineSessions *sessions = InlineSessions::of(*self->m_blocks);
        const BlockCardPtr now = self->afterInlineCommit(table, [sessions] {
            // Unlike the code and toggle items, this ends the table cell session whenever sessions
            // exist, without checking that one is open.
            if (sessions)
                sessions->endInlineTableCellEdit(false, FieldMovement::none);
        });
        if (now && self && self->m_blocks && self->m_blocks->presentTableEditor)
            self->m_blocks->presentTableEditor(now);
    })->setEnabled(bool(m_blocks && m_blocks->presentTableEditor));
    return menu;
}

QMenu *CardMenus::toggleContextMenu(const BlockCardPtr &toggle)
{
    if (!toggle || !std::holds_alternative<ToggleModel>(toggle->model()))
        return nullptr;
    auto *menu = new QMenu;
    QPointer<CardMenus> self(this);
    addItem(menu, QStringLiteral("その場で編集"), [self, toggle] {
        if (self && self->m_blocks && self->m_blocks->positionOfCard(toggle.get()))
            if (InlineSessions *sessions = InlineSessions::of(*self->m_blocks))
                sessions->beginInlineToggleEdit(toggle);
    });
    addItem(menu, QStringLiteral("モーダルで編集…"), [self, toggle] {
        if (!self || !self->m_blocks)
            return;
        InlineSessions *sessions = InlineSessions::of(*self->m_blocks);
        const BlockCardPtr now = self->afterInlineCommit(toggle, [sessions] {
            if (sessions && sessions->inlineToggleEdit())
                sessions->endInlineToggleEdit(true);
        });
        if (now && self && self->m_blocks && self->m_blocks->presentToggleEditor)
            self->m_blocks->presentToggleEditor(now);
    })->setEnabled(bool(m_blocks && m_blocks->presentToggleEditor));
    return menu;
}

QMenu *CardMenus::taskContextMenu(const BlockCardPtr &task)
{
    // get_if yields null for a card that is not a task, so one test covers both a null card and a
    // card of the wrong kind.
    const auto *model = task ? std::get_if<TaskModel>(&task->model()) : nullptr;
    if (!model)
        return nullptr;
    auto *menu = new QMenu;
    QPointer<CardMenus> self(this);
    addItem(menu, QStringLiteral("編集…（タイトル・完了・期限）"), [self, task] {
        if (!self || !self->m_blocks)
            return;
        InlineSessions *sessions = InlineSessions::of(*self->m_blocks);
        const BlockCardPtr now = self->afterInlineCommit(task, [sessions] {
            if (sessions)
                sessions->endInlineTaskTitleEdit(false);
        });
        if (now && self && self->m_blocks && self->m_blocks->presentTaskEditor)
            self->m_blocks->presentTaskEditor(now);
    })->setEnabled(bool(m_blocks && m_blocks->presentTaskEditor));
    if (model->due) {
        addItem(menu, QStringLiteral("期限をクリア"), [self, task] {
            if (!self || !self->m_blocks)
                return;
            // The model is read again at click time, so a due day cleared elsewhere since the menu
            // was built leaves hadNoDue true.
            TaskModel cleared = std::get<TaskModel>(task->model());
            const bool hadNoDue = !cleared.due;
            cleared.due.reset();
            // As in replaceImage, the first argument is true when the edit leaves the card as it
            // was.
            self->m_blocks->commitCard(hadNoDue, task.get(), cleared, QStringLiteral("タスクの期限をクリア"));
        });
    }
    return menu;
}

// Image ------------------------------------------------------------------------------------

std::optional<CardMenus::PendingImageEdit> CardMenus::takePendingImage()
{
    // Moving from an optional leaves it engaged, so it is reset to let only the first taker get
    // the edit.
    std::optional<PendingImageEdit> pending = std::move(m_pendingImageEdit);
    m_pendingImageEdit.reset();
    return pending;
}

QMenu *CardMenus::imageContextMenu(const BlockCardPtr &image, const QRect &screenRect)
{
    const auto *model = image ? std::get_if<ImageCard>(&image->model()) : nullptr;
    if (!model)
        return nullptr;
    // Overwrites any earlier pending edit; every item below reads this one rather than capturing
    // the image.
    m_pendingImageEdit = PendingImageEdit{image, screenRect};
    // Computed once to enable the reveal item; the items look the URL up again when chosen.
    const std::optional<QUrl> local = AttachmentCache::localUrl(model->url);
    auto *menu = new QMenu;
    QPointer<CardMenus> self(this);

    addItem(menu, QStringLiteral("プレビュー"), [self] {
        if (!self)
            return;
        const std::optional<PendingImageEdit> pending = self->takePendingImage();
        NoteTextView *view = self->m_blocks && self->m_blocks->coordinator() ? self->m_blocks->coordinator()->textView()
                                                                             : nullptr;
        // A preview needs the view and the card still in the text; an image with no local URL
        // shows nothing.
        if (!pending || !view || !self->m_blocks->positionOfCard(pending->image.get()))
            return;
        const ImageCard &image = std::get<ImageCard>(pending->image->model());
        if (const std::optional<QUrl> url = AttachmentCache::localUrl(image.url))
            view->openImagePreview(*url, pending->screenRect, image.title);
    });
    addItem(menu, QStringLiteral("ファイルマネージャで表示"), [self] {
        if (!self)
            return;
        const std::optional<PendingImageEdit> pending = self->takePendingImage();
        if (!pending || !self->m_blocks || !self->m_blocks->positionOfCard(pending->image.get()) || !self->m_actions)
            return;
        const std::optional<QUrl> url = AttachmentCache::localUrl(std::get<ImageCard>(pending->image->model()).url);
        // Only a local file path can be revealed, and only when the reveal service is set.
        if (url && url->isLocalFile() && self->m_actions->services.revealFile)
            self->m_actions->services.revealFile(url->toLocalFile());
    })->setEnabled(local && local->isLocalFile());
    addItem(menu, QStringLiteral("画像を置き換え…"), [self] {
        if (!self)
            return;
        const std::optional<PendingImageEdit> pending = self->takePendingImage();
        if (!pending || !self->m_blocks || !self->m_actions || !self->m_actions->services.pickImage)
            return;
        NoteTextView *view = self->m_blocks->coordinator() ? self->m_blocks->coordinator()->textView() : nullptr;
        if (!view || !self->m_blocks->positionOfCard(pending->image.get()))
            return;
        const BlockCardPtr image = pending->image;
        // The picker does not block, so the card is checked again when a path comes back; the text
        // may have changed in the meantime.
        self->m_actions->services.pickImage(view->window(), [self, image](const QString &path) {
            if (self && self->m_blocks && self->m_blocks->positionOfCard(image.get()) && self->replaceImageFile)
                self->replaceImageFile(image, path);
        });
    })->setEnabled(bool(replaceImageFile));

    menu->addSeparator();
    addHeader(menu, QStringLiteral("サイズ"));
    for (const SizeChoice &size : kSizes) {
        // A size item keeps the image's current alignment, read when the item is chosen.
        QAction *item = addItem(menu, QString::fromUtf8(size.title), [self, ratio = size.ratio] {
            if (!self)
                return;
            if (const std::optional<PendingImageEdit> pending = self->takePendingImage())
                self->replaceImage(pending->image, ratio, std::get<ImageCard>(pending->image->model()).alignment);
        });
        // The ratio as a whole percent: 0.35 gives 35, and 1.0 gives 100.
        item->setData(qRound(size.ratio * 100));
        item->setCheckable(true);
        // Checked when the image's ratio is within 0.03 of the choice: a ratio of 0.53 checks the
        // 0.55 item.
        item->setChecked(CardClickZones::sizeMatches(model->widthRatio, size.ratio));
    }

    menu->addSeparator();
    addHeader(menu, QStringLiteral("配置"));
    for (const AlignmentChoice &choice : kAlignments) {
        // An alignment item keeps the image's current width ratio.
        QAction *item = addItem(menu, QString::fromUtf8(choice.title), [self, alignment = choice.alignment] {
            if (!self)
                return;
            if (const std::optional<PendingImageEdit> pending = self->takePendingImage())
                self->replaceImage(pending->image, std::get<ImageCard>(pending->image->model()).widthRatio, alignment);
        });
        item->setData(QString(rawValue(choice.alignment)));
        item->setCheckable(true);
        item->setChecked(model->alignment == choice.alignment);
    }
    return menu;
}

void CardMenus::replaceImage(const BlockCardPtr &image, double widthRatio, ImageAlignment alignment)
{
    if (!m_blocks || !image)
        return;
    // Copies the card's current model, so fields other than size and alignment are kept.
    ImageCard changed = std::get<ImageCard>(image->model());
    changed.widthRatio = widthRatio;
    changed.alignment = alignment;
    // Found by identity: after a reload or an edit the card is gone and nothing changes.
    m_blocks->commitCard(MdCard(changed) == image->model(), image.get(), changed, QString());
}
