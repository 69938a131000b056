/*
 * Carries out block-level edits on the note's text document for the editor coordinator: Markdown
 * prefix shortcuts, newlines in lists and quotes, checkbox toggling, inserting text, lines, cards
 * and Markdown, new-note layout, and writing edited cards back. installOn makes it a child of the
 * coordinator, wires the coordinator's hooks to it and then installs its helper objects. Each
 * change runs through edit(), which notes the undo count and wraps the change in one edit block,
 * then finish(), which stamps, names the step, places the caret and typing format and schedules a
 * save. Card editors requested during an insert wait for openHeldEditors.
 */
#include "blocks/BlockEditor.h"

#include "cards/ParagraphKeys.h"

#include "blocks/AttachmentImporter.h"
#include "blocks/CardActions.h"
#include "blocks/EditorSheets.h"
#include "blocks/FollowedCard.h"
#include "blocks/InlineSessions.h"
#include "blocks/JournalKeys.h"
#include "blocks/RowRepairs.h"
#include "blocks/ScheduleCardEditor.h"
#include "blocks/WishCardEditor.h"
#include "cards/CardFactory.h"
#include "cards/CardFormat.h"
#include "cards/MediaCards.h"
#include "editor/NoteTextView.h"
#include "editor/PendingEdits.h"
#include "editor/ReformatScope.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "markdown/AttributeKeys.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "model/SectionId.h"
#include "model/TableModel.h"
#include "model/TearLine.h"

#include <QApplication>
#include <QToolTip>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

std::optional<BlockKind> kindOf(const QTextBlock &block)
{
    // The kind is whatever the block format's kind property holds; blocks without it have no kind.
    return blockKindFromVariant(block.blockFormat().property(NoteKeys::blockKind.property));
}

bool isBlank(const QString &text)
{
    // A line is blank when nothing is left after Text::trimSpacesTabs.
    return Text::trimSpacesTabs(text).isEmpty();
}

int textLength(const QTextDocument &document)
{
    // characterCount counts the document's final paragraph separator, so this is the last valid
    // caret position: an empty document gives 0.
    return document.characterCount() - 1;
}

// One paragraph as the document adapter builds it: its content as a fragment, its formats
// and its length.
struct Rendered
{
    QTextDocumentFragment content;
    QTextBlockFormat block;
    QTextCharFormat blockChar;
    // Characters of the first block only, without its separator.
    int length = 0;
};

// Builds a throwaway one-paragraph document, takes all of it as a fragment, and reads the formats
// and length from its first block.
Rendered render(const MdParagraph &paragraph, const NarveloTheme &theme, const DocumentAdapter::CardMaker &makeCard,
                const Clock *clock)
{
    DocumentAdapter::BuildOptions options;
    options.theme = theme;
    options.makeCard = makeCard;
    options.clock = clock;
    const std::unique_ptr<QTextDocument> built = DocumentAdapter::build(MdDoc{{paragraph}}, options);
    QTextCursor all(built.get());
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QTextBlock first = built->begin();
    return {QTextDocumentFragment(all), first.blockFormat(), first.charFormat(), first.length() - 1};
}

MdParagraph firstParagraph(const QString &markdown)
{
    const MdDoc doc = MarkdownAppKit::toAttributed(markdown);
    // Markdown with no paragraphs yields a default paragraph rather than failing.
    return doc.paragraphs.isEmpty() ? MdParagraph{} : doc.paragraphs.first();
}

} // namespace

BlockEditor::BlockEditor(EditorCoordinator &coordinator, EditorEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_coordinator(&coordinator)
    , m_environment(std::move(environment))
{
    // Missing environment parts are filled with the defaults here, so later calls never check
    // them.
    if (!m_environment.makeSectionId)
        m_environment.makeSectionId = [] { return SectionId::generate(); };
    if (!m_environment.makeCard)
        m_environment.makeCard = CardFactory::maker();
    beep = [] { QApplication::beep(); };
    QPointer<EditorCoordinator> watched(&coordinator);
    // The coordinator is watched through a QPointer: once it is gone, or while the view is hidden,
    // a notice shows nothing; otherwise it is a tooltip at the bottom-left of the caret rectangle.
    notice = [watched](const QString &text) {
        NoteTextView *view = watched ? watched->textView() : nullptr;
        if (view && view->isVisible())
            QToolTip::showText(view->viewport()->mapToGlobal(view->cursorRect().bottomLeft()), text, view);
    };
}

BlockEditor::~BlockEditor()
{
    // A sheet still open when the editor goes is finished by its owner first.
    if (m_sheet)
        m_sheet->finishByOwner();
}

BlockEditor *BlockEditor::of(const EditorCoordinator &coordinator)
{
    // Only direct children are searched, matching installOn, which parents the editor to the
    // coordinator.
    return coordinator.findChild<BlockEditor *>(QString(), Qt::FindDirectChildrenOnly);
}

BlockEditor *BlockEditor::installOn(EditorCoordinator &coordinator, const EditorEnvironment &environment)
{
    // The editor's own hooks go in first; each helper is then created with it and installs its
    // own.
    auto *blocks = new BlockEditor(coordinator, environment, &coordinator);
    blocks->install();
    (new InlineSessions(*blocks))->install();
    (new EditorSheets(*blocks))->install();
    (new CardActions(*blocks))->install();
    (new AttachmentImporter(*blocks))->install();
    (new ScheduleCardEditor(*blocks))->install();
    (new WishCardEditor(*blocks))->install();
    return blocks;
}

void BlockEditor::install()
{
    // Without a coordinator no hook is installed.
    if (!m_coordinator)
        return;
    // Every hook captures a QPointer, so a hook that outlives the editor does nothing
    // (handleNewline then answers false).
    QPointer<BlockEditor> self(this);
    m_coordinator->insertBlock = [self](InsertBlock block) {
        if (!self)
            return;
        // Inserting through the coordinator holds editors: any card editor or picker the insert
        // opens waits until openHeldEditors runs.
        self->m_holdEditors = true;
        self->insert(block);
    };
    m_coordinator->openHeldEditors = [self] {
        if (self)
            self->openHeldEditors();
    };
    m_coordinator->applyBlockShortcut = [self](NoteTextView &view) {
        if (self)
            self->applyBlockShortcut(view);
    };
    m_coordinator->handleNewline = [self](NoteTextView &view) { return self && self->handleNewline(view); };
    m_coordinator->startNewNote = [self] {
        if (self)
            self->newNote();
    };
    if (NoteTextView *text = view()) {
        text->onToggleTodo = [self](int paragraphStart) {
            if (self)
                self->toggleTodo(paragraphStart);
        };
    }
}

void BlockEditor::openEditor(std::function<void()> open)
{
    // While held, openers queue in request order; otherwise they run at once.
    if (m_holdEditors)
        m_heldEditors.push_back(std::move(open));
    else
        open();
}

void BlockEditor::openHeldEditors()
{
    m_holdEditors = false;
    // Holding ends and the queue is moved out before any opener runs, so an opener that asks for
    // another editor runs it directly instead of adding to the list being walked; clear leaves the
    // moved-from vector empty.
    const std::vector<std::function<void()>> held = std::move(m_heldEditors);
    m_heldEditors.clear();
    for (const std::function<void()> &open : held)
        open();
}

// Common steps ------------------------------------------------------------------------

NoteStyle BlockEditor::style() const
{
    return NoteStyle(m_coordinator->inputs().theme);
}

QTextDocument *BlockEditor::document() const
{
    return m_coordinator ? m_coordinator->document() : nullptr;
}

NoteTextView *BlockEditor::view() const
{
    return m_coordinator ? m_coordinator->textView() : nullptr;
}

bool BlockEditor::canEdit() const
{
    // Edits need a view that shows this very document; the public entry points check this first.
    return view() && document() && view()->document() == document();
}

bool BlockEditor::edit(const std::function<void(QTextCursor &)> &change)
{
    // A read-only view leaves the document untouched and reports no edit, which finish then treats
    // as unedited.
    if (view()->isReadOnly())
        return false;
    // The undo count before the step, so finish can name the step this edit adds.
    m_stepStart = document()->availableUndoSteps();
    QTextCursor cursor(document());
    // The whole change is one edit block and so one undo step.
    cursor.beginEditBlock();
    change(cursor);
    cursor.endEditBlock();
    return true;
}

void BlockEditor::finish(const Finish &finish, bool edited, const QString &undoName)
{
    // Stamping and naming happen only for a real edit; caret, typing format, pending-edit flag and
    // the scheduled save follow in every case.
    if (edited && finish.stamp)
        m_coordinator->stampProgrammaticEdit(*finish.stamp);
    if (edited && !undoName.isEmpty())
        m_coordinator->undoNames().nameLastStep(*document(), m_stepStart, undoName);
    setCaret(finish.caret);
    view()->setCurrentCharFormat(finish.typing.text);
    // In journal mode the whole viewport is repainted.
    if (m_coordinator->journalMode())
        view()->viewport()->update();
    m_coordinator->setHasPendingLocalEdits(true);
    m_coordinator->scheduleSave();
}

void BlockEditor::setCaret(int position)
{
    QTextCursor caret(document());
    // Out-of-range positions are clamped to the document, e.g. 50 in a 20-character text becomes
    // 20.
    caret.setPosition(std::clamp(position, 0, textLength(*document())));
    view()->setTextCursor(caret);
}

int BlockEditor::caretPosition() const
{
    // The start of the selection, clamped to the text length.
    return std::min(view()->textCursor().selectionStart(), textLength(*document()));
}

void BlockEditor::styleEmptyBlock(QTextCursor &cursor, int position, const BlockLook &look)
{
    const QTextBlock block = document()->findBlock(position);
    // Only an empty line (length 1, just its separator) is restyled.
    if (!block.isValid() || block.length() != 1)
        return;
    // The look's block format is merged with the line's existing one through
    // JournalKeys::carriedOver; each format is set only when it differs.
    const QTextBlockFormat wanted = JournalKeys::carriedOver(look.block, block.blockFormat());
    cursor.setPosition(block.position());
    if (block.blockFormat() != wanted)
        cursor.setBlockFormat(wanted);
    if (block.charFormat() != look.text)
        cursor.setBlockCharFormat(look.text);
}

BlockCardPtr BlockEditor::makeCard(const MdCard &card) const
{
    // Cards are made without the optional second argument.
    return m_environment.makeCard(card, std::nullopt);
}

QTextCharFormat BlockEditor::cardFormat(const BlockCardPtr &card) const
{
    return CardFormat::forCard(card);
}

QTextBlockFormat BlockEditor::cardBlockFormat(const MdCard &card) const
{
    const BlockKind kind = cardKind(card);
    Qt::Alignment alignment = Qt::AlignLeft;
    // Image alignment maps to block alignment: center to AlignHCenter, right to AlignRight,
    // anything else left; other cards are left-aligned.
    if (const auto *image = std::get_if<ImageCard>(&card)) {
        if (image->alignment == ImageAlignment::center)
            alignment = Qt::AlignHCenter;
        else if (image->alignment == ImageAlignment::right)
            alignment = Qt::AlignRight;
    }
    QTextBlockFormat format = style().paragraph(rawValue(kind), 0, alignment).block;
    // The kind property is what kindOf reads back later.
    format.setProperty(NoteKeys::blockKind.property, rawValue(kind));
    return format;
}

QDateTime BlockEditor::now() const
{
    // The environment's clock when set, else the system clock.
    return (m_environment.clock ? *m_environment.clock : Clock::system()).now();
}

QString BlockEditor::newTearLineMarker() const
{
    // A marker for now, with a fresh section id and no tags.
    return TearLine::marker(now(), m_environment.makeSectionId(), {});
}

// Typing shortcuts ----------------------------------------------------------------------

bool BlockEditor::applyTypingBlock()
{
    // The pending look is taken and cleared in one step, so it is applied at most once: after any
    // keystroke it is gone.
    const std::optional<TypingBlock> pending = std::exchange(m_typingBlock, std::nullopt);
    // A look registered for another document is dropped.
    if (!pending || pending->document != document())
        return false;
    const QTextBlock block = document()->findBlock(caretPosition());
    // Anything but text typed into that line (the caret moved on, the line went) ends it.
    if (!block.isValid() || block.blockNumber() != pending->blockNumber || block.length() <= 1)
        return false;
    // Joined to the keystroke's own undo step.
    const ReformatScope reformatting(*m_coordinator);
    QTextCursor cursor(document());
    // joinPreviousEditBlock merges the format change into the undo step of the keystroke just
    // typed.
    cursor.joinPreviousEditBlock();
    cursor.setPosition(block.position());
    cursor.setBlockFormat(JournalKeys::carriedOver(pending->look.block, block.blockFormat()));
    cursor.endEditBlock();
    return true;
}

void BlockEditor::applyBlockShortcut(NoteTextView &view)
{
    // Steps run in a fixed order: a pending typing look, row repairs, then the Markdown prefixes;
    // the first that applies ends the call.
    if (!canEdit() || &view != this->view() || view.isReadOnly())
        return;
    if (applyTypingBlock())
        return;
    QTextDocument &doc = *document();
    const int caret = caretPosition();
    const QTextBlock block = doc.findBlock(caret);
    if (!block.isValid())
        return;
    // When a row repair applies, nothing else is tried for this keystroke.
    if (RowRepairs::apply(*m_coordinator, view, caret, style(), [this](const MdCard &card) { return cardBlockFormat(card); }))
        return;
    const QTextBlockFormat current = block.blockFormat();
    // A heading or a block paragraph is never converted again.
    if (current.hasProperty(NoteKeys::headingLevel.property) || current.hasProperty(NoteKeys::blockKind.property))
        return;
    const QString text = block.text();
    // The line carries a trailing newline only when another block follows; the prefix checks below
    // compare only its start.
    const QString line = block.next().isValid() ? text + u'\n' : text;
    const int start = block.position();
    const NoteStyle look = style();
    const ReformatScope reformatting(*m_coordinator);

    // Joined to the keystroke's own undo step.
    QTextCursor cursor(&doc);
    // Selects the block's first `length` characters and removes them, or replaces them with `with`
    // in `format`.
    auto replacePrefix = [&](int length, const QString &with, const QTextCharFormat &format) {
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        if (with.isEmpty())
            cursor.removeSelectedText();
        else
            cursor.insertText(with, format);
    };
    // The block is looked up again because the prefix change moved positions; it selects from
    // `from` to the end of the block's content.
    auto restOfBlock = [&](int from) {
        const QTextBlock changed = doc.findBlock(start);
        cursor.setPosition(from);
        cursor.setPosition(changed.position() + changed.length() - 1, QTextCursor::KeepAnchor);
    };

    if (const std::optional<int> level = MarkdownAppKit::headingMarkerLevel(line)) {
        // The marker is the hash signs plus their space: "## Title" has level 2 and loses 3
        // characters.
        const int marker = *level + 1;
        const BlockLook heading = BlockFormats::heading(look, *level);
        // Only family, size and weight are merged into the text, so its other character properties
        // stay.
        QTextCharFormat font;
        font.setFontFamilies(heading.text.fontFamilies().toStringList());
        font.setFontPointSize(heading.text.fontPointSize());
        font.setFontWeight(heading.text.fontWeight());
        cursor.joinPreviousEditBlock();
        replacePrefix(marker, QString(), {});
        restOfBlock(start);
        cursor.mergeCharFormat(font);
        cursor.setBlockFormat(JournalKeys::carriedOver(heading.block, current));
        cursor.mergeBlockCharFormat(font);
        cursor.endEditBlock();
        // The caret moves back by the marker but never before the block: a caret 5 characters into
        // "## Ti" ends 2 characters in.
        setCaret(std::max(caret - marker, start));
        view.setCurrentCharFormat(heading.text);
        return;
    }

    struct Box
    {
        QLatin1String prefix;
        BlockKind kind;
    };
    for (const Box &box : {Box{QLatin1String("[x] "), BlockKind::checkboxChecked},
                           Box{QLatin1String("[ ] "), BlockKind::checkbox},
                           Box{QLatin1String("[] "), BlockKind::checkbox}}) {
        if (!line.startsWith(box.prefix))
            continue;
        QTextBlockFormat list = look.listBlock();
        list.setProperty(NoteKeys::blockKind.property, rawValue(box.kind));
        cursor.joinPreviousEditBlock();
        // The typed prefix becomes the kind's glyph prefix in the item-marker format.
        replacePrefix(int(box.prefix.size()), NoteStyle::glyphPrefix(rawValue(box.kind)),
                      BlockFormats::itemMarker(look));
        cursor.setBlockFormat(JournalKeys::carriedOver(list, current));
        cursor.endEditBlock();
        // The caret moves back by the prefix length minus two: "[ ] " or "[x] " moves it 2 back,
        // "[] " 1 back, never before the block start.
        setCaret(std::max(caret - (int(box.prefix.size()) - 2), start));
        // Typing goes on in the text's look, not in the grey of the glyph before the caret.
        // (A ticked box's text is struck through only from the next build.)
        view.setCurrentCharFormat(BlockFormats::list(look, box.kind).text);
        return;
    }

    if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
        const BlockLook list = BlockFormats::list(look, BlockKind::bullet);
        cursor.joinPreviousEditBlock();
        // The two typed characters become the bullet glyph prefix; the caret keeps its position.
        replacePrefix(2, NoteStyle::glyphPrefix(NoteStyle::bullet), BlockFormats::itemMarker(look));
        cursor.setBlockFormat(JournalKeys::carriedOver(list.block, current));
        cursor.endEditBlock();
        setCaret(caret);
        view.setCurrentCharFormat(list.text);
        return;
    }

    if (line.startsWith(QLatin1String("> "))) {
        const BlockLook quote = BlockFormats::quote(look);
        QTextCharFormat colour;
        colour.setForeground(quote.text.foreground());
        cursor.joinPreviousEditBlock();
        replacePrefix(2, QString(), {});
        restOfBlock(start);
        // Only the quote's text colour is merged into the remaining text; the block's char format
        // takes the full quote look for new typing.
        cursor.mergeCharFormat(colour);
        cursor.setBlockFormat(JournalKeys::carriedOver(quote.block, current));
        cursor.setBlockCharFormat(quote.text);
        cursor.endEditBlock();
        setCaret(std::max(caret - 2, start));
        view.setCurrentCharFormat(quote.text);
    }
}

bool BlockEditor::handleNewline(NoteTextView &view)
{
    // Answers true only when the newline was handled here.
    if (!canEdit() || &view != this->view() || view.isReadOnly())
        return false;
    QTextDocument &doc = *document();
    const int caret = view.textCursor().selectionStart();
    if (caret > textLength(doc))
        return false;
    const QTextBlock block = doc.findBlock(caret);
    const std::optional<BlockKind> kind = kindOf(block);
    // Only blocks with a kind whose raw value is at most quote's are handled; plain text answers
    // false.
    if (!block.isValid() || !kind || rawValue(*kind) > rawValue(BlockKind::quote))
        return false;
    QString content = block.text();
    // For all but quotes, only the text after the first tab counts as the item's content.
    if (*kind != BlockKind::quote && content.contains(u'\t'))
        content = content.mid(content.indexOf(u'\t') + 1);
    const NoteStyle look = style();
    const ReformatScope reformatting(*m_coordinator);

    if (isBlank(content)) {
        // An empty item ends the list or quote: the line stays, plain and empty.
        const BlockLook plain = BlockFormats::plain(look);
        const int start = block.position();
        const bool edited = edit([&](QTextCursor &cursor) {
            cursor.setPosition(start);
            cursor.setPosition(start + block.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(JournalKeys::carriedOver(plain.block, block.blockFormat()));
            cursor.setBlockCharFormat(plain.text);
        });
        // The caret stays at the start of the now plain line, with no stamp.
        finish({start, plain, std::nullopt}, edited);
        return true;
    }

    // A numbered item's next marker comes from the current line's number; other kinds get no
    // number.
    const QString marker =
        BlockFormats::nextItemMarker(*kind, *kind == BlockKind::numbered ? BlockFormats::currentNumber(block.text())
                                                                           : std::nullopt);
    const BlockLook typing = BlockFormats::typingLook(look, kind);
    const bool edited = edit([&](QTextCursor &cursor) {
        // The selection stays: the text after its start moves into the new item.
        cursor.setPosition(caret);
        // The new block splits the line at the caret.
        cursor.insertBlock(typing.block, typing.text);
        if (!marker.isEmpty())
            cursor.insertText(marker, BlockFormats::itemMarker(look));
    });
    // One separator plus the marker: a 3-character marker makes 4, so the caret lands at caret + 4
    // and the stamp covers those 4 characters.
    const int inserted = 1 + int(marker.size());
    finish({caret + inserted, typing, TextRange{caret, inserted}}, edited);
    return true;
}

void BlockEditor::toggleTodo(int location)
{
    if (!canEdit())
        return;
    QTextDocument &doc = *document();
    // Positions before the text or at or past its end are ignored.
    if (location < 0 || location >= textLength(doc))
        return;
    const QTextBlock block = doc.findBlock(location);
    const std::optional<BlockKind> kind = kindOf(block);
    if (kind != BlockKind::checkbox && kind != BlockKind::checkboxChecked)
        return;
    // The paragraph is written back to Markdown without its date and section id; only lines
    // starting with "- [ ] " or "- [x] " are flipped by swapping those 6 characters, and any other
    // shape is left as it is.
    MdParagraph paragraph = DocumentAdapter::readBlock(block);
    paragraph.date.reset();
    paragraph.sectionId.reset();
    const QString markdown = MarkdownAppKit::markdownLines(MdDoc{{paragraph}}).join(u'\n');
    QString flipped;
    if (markdown.startsWith(QLatin1String("- [ ] ")))
        flipped = QStringLiteral("- [x] ") + markdown.mid(6);
    else if (markdown.startsWith(QLatin1String("- [x] ")))
        flipped = QStringLiteral("- [ ] ") + markdown.mid(6);
    else
        return;
    const ReformatScope reformatting(*m_coordinator);
    // The flipped Markdown is rebuilt into a formatted paragraph just as the document adapter
    // builds one.
    const Rendered rendered =
        render(firstParagraph(flipped), m_coordinator->inputs().theme, m_environment.makeCard, m_environment.clock);
    const int start = block.position();
    const QTextBlockFormat oldFormat = block.blockFormat();
    const bool edited = edit([&](QTextCursor &cursor) {
        cursor.setPosition(start);
        cursor.setPosition(start + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.insertFragment(rendered.content);
        // The rebuilt format is merged with the old one, so the line's journal keys carry over.
        cursor.setBlockFormat(JournalKeys::carriedOver(rendered.block, oldFormat));
        cursor.setBlockCharFormat(rendered.blockChar);
    });
    // The caret goes after the rebuilt text and the stamp covers all of it.
    finish({start + rendered.length, BlockFormats::plain(style()), TextRange{start, rendered.length}}, edited);
}

// Insertion -----------------------------------------------------------------------------

void BlockEditor::insert(InsertBlock block)
{
    if (!canEdit())
        return;
    switch (block.kind()) {
    case InsertBlock::tearLine: {
        const BlockCardPtr card = makeCard(TearLineCard{newTearLineMarker()});
        // A tear-line is one card character on a line of its own.
        insertLineBlock(QString(QChar(kCardCharacter)), cardFormat(card), cardBlockFormat(card->model()));
        return;
    }
    case InsertBlock::divider:
        insertDivider();
        return;
    case InsertBlock::image:
    case InsertBlock::file:
        // The picker opens through openEditor, so after a coordinator insert it waits for
        // openHeldEditors.
        openEditor([this, image = block.kind() == InsertBlock::image] {
            if (presentAttachmentPicker)
                presentAttachmentPicker(image);
        });
        return;
    case InsertBlock::table: {
        // The table model is parsed from the snippet's lines.
        const BlockCardPtr card = insertAttachmentBlock(TableModel::parse(block.snippet().split(u'\n')));
        if (card)
            openEditor([this, card] {
                if (presentTableEditor)
                    presentTableEditor(card);
            });
        return;
    }
    case InsertBlock::code:
    case InsertBlock::toggle:
    case InsertBlock::task:
    case InsertBlock::wish:
    case InsertBlock::schedule: {
        MdCard model;
        switch (block.kind()) {
        case InsertBlock::code:
            model = BlockFormats::codeModelFromSnippet(block.snippet());
            break;
        case InsertBlock::toggle:
            model = ToggleModel{QString(), QString(), true};
            break;
        case InsertBlock::task:
            model = TaskModel{};
            break;
        case InsertBlock::wish:
            model = WishModel{};
            break;
        default:
            // A schedule starts dated today in local time.
            model = ScheduleModel{TaskModel::formatDay(now().toLocalTime().date()), {}};
            break;
        }
        const BlockCardPtr card = insertAttachmentBlock(model);
        // An editor opens only when the card actually went in.
        if (card)
            openEditor([this, block, card] {
                if (openInsertedCard)
                    openInsertedCard(block, card);
            });
        return;
    }
    case InsertBlock::heading1:
    case InsertBlock::heading2:
    case InsertBlock::text:
    case InsertBlock::bullet:
    case InsertBlock::numbered:
    case InsertBlock::todo:
    case InsertBlock::quote:
        insertTextBlock(block);
        return;
    }
}

void BlockEditor::insertTextBlock(InsertBlock block)
{
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    const QTextBlock paragraph = doc.findBlock(caretPosition());
    const int start = paragraph.position();
    const int contentEnd = start + paragraph.length() - 1;
    // A blank current line is replaced by the new block; otherwise the block goes in after the
    // line.
    const bool blank = isBlank(paragraph.text());
    const Rendered rendered =
        render(firstParagraph(block.snippet()), m_coordinator->inputs().theme, m_environment.makeCard,
               m_environment.clock);
    const std::optional<BlockKind> kind = BlockFormats::insertKind(block);
    const NoteStyle look = style();
    const BlockLook typing = BlockFormats::insertLook(look, block, kind);
    const std::optional<BlockLook> emptyLook = BlockFormats::emptyBlockLook(look, block);

    TextRange edited;
    int caret = 0;
    if (blank) {
        edited = {start, rendered.length};
        caret = start + rendered.length;
    } else {
        // Not blank: the range starts at the line's end and also covers the new separator. A line
        // "abc" at 10 ends at 13; a 5-character render gives range {13, 6} and caret 19.
        edited = {contentEnd, 1 + rendered.length};
        caret = contentEnd + 1 + rendered.length;
    }
    const bool changed = edit([&](QTextCursor &cursor) {
        if (blank) {
            const QTextBlockFormat old = paragraph.blockFormat();
            cursor.setPosition(start);
            cursor.setPosition(contentEnd, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            // The replaced line's format is merged with the rendered one, so its journal keys
            // stay.
            cursor.setBlockFormat(JournalKeys::carriedOver(rendered.block, old));
            cursor.setBlockCharFormat(rendered.blockChar);
        } else {
            cursor.setPosition(contentEnd);
            cursor.insertBlock(rendered.block, rendered.blockChar);
        }
        cursor.insertFragment(rendered.content);
        // Heading and quote snippets render to nothing: the empty line shows the look.
        if (rendered.length == 0 && emptyLook)
            styleEmptyBlock(cursor, caret, *emptyLook);
    });
    finish({caret, typing, edited}, changed);
}

void BlockEditor::insertDivider()
{
    if (!canEdit())
        return;
    const NoteStyle look = style();
    QTextBlockFormat block = look.paragraph(NoteStyle::divider).block;
    block.setProperty(NoteKeys::blockKind.property, rawValue(BlockKind::divider));
    // The raw "---" is stored so the divider can be written back as it was typed.
    block.setProperty(NoteKeys::rawBlock.property, QStringLiteral("---"));
    insertLineBlock(NoteStyle::dividerGlyphs(), look.dividerText(), block);
}

void BlockEditor::insertLineBlock(const QString &text, const QTextCharFormat &format,
                                  const QTextBlockFormat &blockFormat)
{
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    const QTextBlock paragraph = doc.findBlock(caretPosition());
    const int start = paragraph.position();
    const int contentEnd = start + paragraph.length() - 1;
    const bool blank = isBlank(paragraph.text());
    // The line takes the entry date of the paragraph it goes into; it is not stamped.
    // Its keys in full: the empty line that keeps them goes below the new line, whose keys
    // differ.
    const QTextBlockFormat original = ParagraphKeys::expanded(paragraph);
    const QVariant date = original.property(NoteKeys::noteDate.property);
    const BlockLook plain = BlockFormats::plain(style());
    // The new line loses keysAbove and the section id and takes only the paragraph's date, or no
    // date.
    auto dated = [&](QTextBlockFormat format) {
        format.clearProperty(NoteKeys::keysAbove.property);
        format.clearProperty(NoteKeys::noteSectionId.property);
        if (date.isValid())
            format.setProperty(NoteKeys::noteDate.property, date);
        else
            format.clearProperty(NoteKeys::noteDate.property);
        return format;
    };
    const int length = int(text.size());
    // The caret ends at the start of the empty line below. For a blank line at 10 with a
    // 1-character text it is 12; after "abc" at 10 it is 13 + 1 + 2 = 16.
    const int caret = blank ? start + length + 1 : contentEnd + length + 2;
    const bool edited = edit([&](QTextCursor &cursor) {
        if (blank) {
            cursor.setPosition(start);
            cursor.setPosition(contentEnd, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(dated(blockFormat));
            cursor.setBlockCharFormat(plain.text);
        } else {
            cursor.setPosition(contentEnd);
            cursor.insertBlock(dated(blockFormat), plain.text);
        }
        cursor.insertText(text, format);
        // The empty line below ends with the paragraph's own line end: its keys stay.
        cursor.insertBlock(JournalKeys::carriedOver(plain.block, original), plain.text);
    });
    finish({caret, plain, std::nullopt}, edited);
}

BlockCardPtr BlockEditor::insertAttachmentBlock(const MdCard &model, std::optional<int> dropIndex)
{
    if (!canEdit())
        return nullptr;
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    // A drop index, clamped to the text, first moves the caret there.
    if (dropIndex)
        setCaret(std::clamp(*dropIndex, 0, textLength(doc)));
    const QTextBlock paragraph = doc.findBlock(caretPosition());
    const int start = paragraph.position();
    const int contentEnd = start + paragraph.length() - 1;
    const bool blank = isBlank(paragraph.text());
    const BlockCardPtr card = makeCard(model);
    const QTextBlockFormat cardBlock = cardBlockFormat(model);
    const BlockLook plain = BlockFormats::plain(style());
    // A blank line is replaced by card character and separator (2); otherwise a separator, the
    // card and a separator follow the line (3). Either way the caret ends at the range's end, on
    // the empty plain line below.
    const TextRange inserted = blank ? TextRange{start, 2} : TextRange{contentEnd, 3};
    const bool edited = edit([&](QTextCursor &cursor) {
        if (blank) {
            const QTextBlockFormat old = paragraph.blockFormat();
            cursor.setPosition(start);
            cursor.setPosition(contentEnd, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(JournalKeys::carriedOver(cardBlock, old));
            cursor.setBlockCharFormat(plain.text);
        } else {
            cursor.setPosition(contentEnd);
            cursor.insertBlock(cardBlock, plain.text);
        }
        cursor.insertText(QString(QChar(kCardCharacter)), cardFormat(card));
        cursor.insertBlock(plain.block, plain.text);
    });
    finish({int(inserted.end()), plain, inserted}, edited);
    // Focus returns to the view.
    view()->setFocus(Qt::OtherFocusReason);
    // No card is returned when nothing was edited, e.g. in a read-only view.
    return edited ? card : nullptr;
}

void BlockEditor::insertMarkdown(const QString &markdown, std::optional<int> dropIndex)
{
    if (!canEdit())
        return;
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    if (dropIndex)
        setCaret(std::clamp(*dropIndex, 0, textLength(doc)));
    DocumentAdapter::BuildOptions options;
    options.theme = m_coordinator->inputs().theme;
    options.makeCard = m_environment.makeCard;
    options.clock = m_environment.clock;
    const std::unique_ptr<QTextDocument> built = DocumentAdapter::build(MarkdownAppKit::toAttributed(markdown), options);
    const QTextBlock paragraph = doc.findBlock(caretPosition());
    const int start = paragraph.position();
    const int contentEnd = start + paragraph.length() - 1;
    const bool blank = isBlank(paragraph.text());
    // Blocks are copied one by one: the first replaces a blank current line, otherwise everything
    // goes after it.
    const int from = blank ? start : contentEnd + 1;
    int end = from;
    const bool edited = edit([&](QTextCursor &cursor) {
        for (QTextBlock block = built->begin(); block.isValid(); block = block.next()) {
            if (block == built->begin() && blank) {
                const QTextBlockFormat old = paragraph.blockFormat();
                cursor.setPosition(start);
                cursor.setPosition(contentEnd, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                cursor.setBlockFormat(JournalKeys::carriedOver(block.blockFormat(), old));
                cursor.setBlockCharFormat(block.charFormat());
            } else {
                if (block == built->begin())
                    cursor.setPosition(contentEnd);
                cursor.insertBlock(block.blockFormat(), block.charFormat());
            }
            QTextCursor content(built.get());
            content.setPosition(block.position());
            // Each block's content without its separator; an empty block brings only its formats.
            content.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            if (content.hasSelection())
                cursor.insertFragment(QTextDocumentFragment(content));
        }
        // The caret and the stamp's range end where the last copied block ends.
        end = cursor.position();
    });
    finish({end, BlockFormats::plain(style()), TextRange{from, end - from}}, edited);
}

QList<BlockEditor::ParagraphInfo> BlockEditor::paragraphInfos(const QTextDocument &document)
{
    QList<ParagraphInfo> infos;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        infos.append({kindOf(block), block.text()});
    return infos;
}

bool BlockEditor::startsWithTearLine(const QList<ParagraphInfo> &paragraphs)
{
    // True when the first paragraph is a tear-line with text.
    return !paragraphs.isEmpty() && !paragraphs.first().text.isEmpty()
        && paragraphs.first().kind == BlockKind::tearLine;
}

// The top note runs until the second tear-line: skipping empty lines and a leading tear-line, any
// non-blank text makes it non-empty. E.g. tear-line, "", "  ", tear-line, "x" is empty; "x" before
// any later tear-line is not.
bool BlockEditor::topNoteIsEmpty(const QList<ParagraphInfo> &paragraphs)
{
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const ParagraphInfo &paragraph = paragraphs.at(i);
        if (paragraph.text.isEmpty())
            continue;
        if (paragraph.kind == BlockKind::tearLine) {
            if (i != 0)
                return true;
            continue;
        }
        if (!isBlank(paragraph.text))
            return false;
    }
    return true;
}

void BlockEditor::newNote()
{
    if (!canEdit())
        return;
    // Open card editors are committed first; during input-method composition nothing happens.
    PendingEdits::commitCardEditors(*m_coordinator);
    NoteTextView &text = *view();
    QTextDocument &doc = *document();
    const QTextLayout *layout = text.textCursor().block().layout();
    if (text.isComposing() || (layout && !layout->preeditAreaText().isEmpty()))
        return;
    const NoteStyle look = style();
    const BlockLook heading = BlockFormats::heading(look, 1);
    const QList<ParagraphInfo> infos = paragraphInfos(doc);
    const bool leading = startsWithTearLine(infos);
    const ReformatScope reformatting(*m_coordinator);

    if (topNoteIsEmpty(infos)) {
        text.setFocus(Qt::OtherFocusReason);
        // After a leading tear-line the caret goes to the second line: a card character plus
        // separator gives 2.
        const int caret = std::min(leading ? doc.begin().length() : 0, textLength(doc));
        // Only the typing look changes: no text, no undo step, nothing to save. An empty
        // title line becomes a heading with the first text typed into it.
        setCaret(caret);
        const QTextBlock target = doc.findBlock(caret);
        // Only an empty non-heading line gets the pending heading look, which applyTypingBlock
        // applies to the first text typed.
        if (target.length() == 1 && !target.blockFormat().hasProperty(NoteKeys::headingLevel.property))
            m_typingBlock = TypingBlock{&doc, target.blockNumber(), heading};
        text.setCurrentCharFormat(heading.text);
        text.verticalScrollBar()->setValue(0);
        return;
    }

    const BlockLook plain = BlockFormats::plain(look);
    struct NewParagraph
    {
        QString text;
        QTextCharFormat format;
        QTextBlockFormat block;
        QTextCharFormat blockChar;
    };
    QList<NewParagraph> paragraphs;
    auto tearLine = [&] {
        const BlockCardPtr card = makeCard(TearLineCard{newTearLineMarker()});
        paragraphs.append({QString(QChar(kCardCharacter)), cardFormat(card), cardBlockFormat(card->model()), plain.text});
    };
    tearLine();
    // The new note is a tear-line and an empty heading; unless the document already began with a
    // tear-line, a second tear-line follows.
    paragraphs.append({QString(), heading.text, heading.block, heading.text});
    // Unfiled text at the top becomes a note of its own under a second tear-line.
    if (!leading)
        tearLine();

    const bool edited = edit([&](QTextCursor &cursor) {
        const QTextBlock first = doc.begin();
        const QTextBlockFormat oldBlock = first.blockFormat();
        const QTextCharFormat oldChar = first.charFormat();
        // Split off empty blocks above the old first line; it keeps its own formats.
        cursor.setPosition(0);
        // Inserting N separators at 0 makes N empty blocks above the old first line, each with its
        // old formats; each then gets its new paragraph's formats and text.
        for (qsizetype i = 0; i < paragraphs.size(); ++i)
            cursor.insertBlock(oldBlock, oldChar);
        QTextBlock block = doc.begin();
        for (const NewParagraph &paragraph : paragraphs) {
            cursor.setPosition(block.position());
            cursor.setBlockFormat(paragraph.block);
            cursor.setBlockCharFormat(paragraph.blockChar);
            if (!paragraph.text.isEmpty())
                cursor.insertText(paragraph.text, paragraph.format);
            block = cursor.block().next();
        }
    });
    // The caret goes to 2, the heading line just below the tear-line's card character and
    // separator.
    finish({2, heading, std::nullopt}, edited);
    text.setFocus(Qt::OtherFocusReason);
    text.verticalScrollBar()->setValue(0);
}

// The card write path ---------------------------------------------------------------

std::optional<int> BlockEditor::positionOfCard(const BlockCard *card) const
{
    const QTextDocument *doc = document();
    if (!doc || !card)
        return std::nullopt;
    // Walks every fragment in the document for one whose card is this very object and returns its
    // card character's position.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (CardFormat::cardOf(fragment.charFormat()).get() != card)
                continue;
            const qsizetype offset = fragment.text().indexOf(QChar(kCardCharacter));
            if (offset >= 0)
                return fragment.position() + int(offset);
        }
    }
    return std::nullopt;
}

bool BlockEditor::commitCard(bool isEqual, const BlockCard *card, const MdCard &replacement,
                             const QString &actionName)
{
    // An unchanged card writes nothing.
    if (!canEdit() || isEqual)
        return false;
    const std::optional<int> position = positionOfCard(card);
    if (!position)
        return false;
    return commitCardAt(*position, replacement, actionName);
}

bool BlockEditor::commitCardAt(int position, const MdCard &replacement, const QString &actionName)
{
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    const QTextBlock block = doc.findBlock(position);
    QTextBlockFormat format = cardBlockFormat(replacement);
    // In journal mode the line's keys carry over to the new format.
    if (m_coordinator->journalMode())
        format = JournalKeys::carriedOver(format, block.blockFormat());
    const BlockCardPtr made = makeCard(replacement);
    const bool edited = edit([&](QTextCursor &cursor) {
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        // The one card character is replaced by one for a newly made card; the block format is
        // changed only when it differs.
        cursor.insertText(QString(QChar(kCardCharacter)), cardFormat(made));
        if (block.blockFormat() != format)
            cursor.setBlockFormat(format);
    });
    // Marking the character dirty relays it out with the new card.
    if (edited)
        doc.markContentsDirty(position, 1);
    finish({position + 1, BlockFormats::plain(style()), TextRange{position, 1}}, edited, actionName);
    return edited;
}

bool BlockEditor::deleteCardLine(const BlockCard *card, const QString &actionName)
{
    if (!canEdit())
        return false;
    const std::optional<int> position = positionOfCard(card);
    if (!position)
        return false;
    const ReformatScope reformatting(*m_coordinator);
    QTextDocument &doc = *document();
    const QTextBlock line = doc.findBlock(*position);
    const QTextBlock next = line.next();
    const int start = line.position();
    const BlockLook plain = BlockFormats::plain(style());
    const bool edited = edit([&](QTextCursor &cursor) {
        cursor.setPosition(start);
        if (next.isValid()) {
            // The line and its line end go; the line below moves up with its own look.
            cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else {
            // The last line has no line end of its own: it stays as an empty plain line.
            cursor.setPosition(start + line.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(plain.block);
            cursor.setBlockCharFormat(plain.text);
        }
    });
    finish({std::min(start, textLength(doc)), plain, std::nullopt}, edited, actionName);
    return edited;
}

void BlockEditor::commitTearLineDate(const TearLineAttachment &card, QDate picked,
                                     const std::optional<BlockFormats::DayBounds> &bounds)
{
    // The picked day is clamped to the bounds; a date that cannot be moved there changes nothing.
    const QDate day = BlockFormats::clampDay(picked, bounds);
    const std::optional<QDateTime> date = BlockFormats::movedToDay(day, card.date());
    if (!date)
        return;
    const bool isEqual = card.date() && *card.date() == *date;
    const std::optional<TearLine::Parsed> parsed = TearLine::parse(card.marker());
    // The marker's existing id is kept; the tags stay as they are.
    const std::optional<QString> id = parsed ? parsed->id : std::nullopt;
    commitCard(isEqual, &card, TearLineCard{TearLine::marker(*date, id, card.tags())},
               QStringLiteral("切り取り線の日付を変更"));
}

void BlockEditor::commitTearLineTags(const TearLineAttachment &card, const QStringList &tags)
{
    const QStringList normalized = TearLine::normalizedTags(tags);
    // A card without a date is left unchanged.
    if (!card.date())
        return;
    const bool isEqual = card.tags() == normalized;
    const QDateTime date = *card.date();
    const std::optional<TearLine::Parsed> parsed = TearLine::parse(card.marker());
    const std::optional<QString> id = parsed ? parsed->id : std::nullopt;
    commitCard(isEqual, &card, TearLineCard{TearLine::marker(date, id, normalized)},
               QStringLiteral("タグを編集"));
}

// Only relays out and repaints the card: no edit, no undo step, no save.
void BlockEditor::refreshCard(const BlockCard *card)
{
    const std::optional<int> position = positionOfCard(card);
    if (!position || !canEdit())
        return;
    const ReformatScope reformatting(*m_coordinator);
    document()->markContentsDirty(*position, 1);
    view()->viewport()->update();
}

// Editor sheets -------------------------------------------------------------------------

void BlockEditor::presentEditorSheet(CardSheetDialog *sheet, const BlockCardPtr &card, const QString &undoName,
                                     std::function<std::optional<MdCard>()> result)
{
    // A null sheet is ignored; without a window or a card position in the document it is deleted
    // unshown.
    if (!sheet)
        return;
    QWidget *window = canEdit() ? view()->window() : nullptr;
    const std::optional<int> position = card ? positionOfCard(card.get()) : std::nullopt;
    if (!window || !position) {
        delete sheet;
        return;
    }
    // The sheet is made a dialog of the view's window.
    if (sheet->parentWidget() != window)
        sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    QPointer<BlockEditor> self(this);
    QPointer<CardSheetDialog> shown(sheet);
    // FollowedCard keeps track of the card from its current position and is parented to the sheet,
    // so it goes with it.
    auto *followed = new FollowedCard(*m_coordinator, card, *position, sheet);
    sheet->onDone = [self, shown, followed, undoName, result = std::move(result)] {
        if (!self || !shown)
            return;
        if (const std::optional<MdCard> model = result()) {
            // When the card is gone the sheet stays open with a beep and a note, and the editor
            // keeps it as its sheet.
            if (followed->commit(*self, *model, undoName) == FollowedCard::Commit::gone) {
                // Written nowhere else, and the sheet stays up with what was typed in it.
                if (self->beep)
                    self->beep();
                shown->showNote(FollowedCard::goneNote());
                return;
            }
        }
        if (self)
            self->endEditorSheet();
    };
    sheet->onCancel = [self] {
        if (self)
            self->endEditorSheet();
    };
    // A different sheet still open is finished before this one replaces it.
    if (m_sheet && m_sheet != sheet)
        m_sheet->finishByOwner();
    m_sheet = sheet;
    sheet->open();
    sheet->activateWindow();
}

void BlockEditor::endEditorSheet()
{
    if (!m_sheet)
        return;
    CardSheetDialog *sheet = m_sheet;
    // The sheet is cleared before finishByOwner, so a call that comes back here finds none; focus
    // then returns to the view.
    m_sheet = nullptr;
    sheet->finishByOwner();
    if (NoteTextView *text = view(); text && text->window())
        text->setFocus(Qt::OtherFocusReason);
}
