#pragma once

#include "blocks/BlockFormats.h"
#include "blocks/CardSheetDialog.h"
#include "cards/BlockCard.h"
#include "cards/DocumentAdapter.h"
#include "editor/EditorCoordinator.h"
#include "markdown/MdDoc.h"
#include "model/InsertBlock.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class NoteTextView;
class QTextCursor;
class TearLineAttachment;

// The editing of blocks in the note text: typing shortcuts ("# ", "- ", "[ ] ", "> "...),
// Return in lists and quotes, the to-do flip, block insertion from the slash menu, a new
// dated note at the top, and the card write path with its editor sheets.
//
// Every change it makes is one programmatic edit of the coordinator's document: the
// coordinator's reformatting flag is held for its whole length (so the change handler does
// not take it for typing; the flag is restored, not cleared, so nested edits stay guarded),
// the text changes inside one edit block, which is one undo step (named when the change has
// a name), the caret and the typing format are set, in journal mode the edited range is
// stamped into that same step, and the pending flag and the save follow. A read-only view
// refuses the text change; a card commit still moves the caret there.
//
// A card is never changed in place: a new card of the new model takes the old card's
// character, found by the card's identity, and keeps the paragraph's journal date and id.
class BlockEditor : public QObject
{
    Q_OBJECT
public:
    // `environment` gives the clock, the section-id source and the card maker (the same
    // the coordinator was given); empty fields take the real ones.
    explicit BlockEditor(EditorCoordinator &coordinator, EditorEnvironment environment = {},
                         QObject *parent = nullptr);
    ~BlockEditor() override;

    // A block editor installed on `coordinator` as its child (the editor host's hook).
    static BlockEditor *installOn(EditorCoordinator &coordinator, const EditorEnvironment &environment);

    // Takes the coordinator's shortcut, Return, insertion and new-note hooks and the view's
    // to-do box clicks.
    void install();

    EditorCoordinator *coordinator() const { return m_coordinator; }
    // The block editor that lives as a child of `coordinator`, when there is one.
    static BlockEditor *of(const EditorCoordinator &coordinator);

    // Typing shortcuts and lists ------------------------------------------------------

    // Converts a typed block mark at the start of the caret's plain paragraph: "# " to
    // "### " into a heading, "[x] ", "[ ] ", "[] " into a box, "- " and "* " into a bullet,
    // "> " into a quote. Called by the change handler, which holds the reformatting flag;
    // the conversion joins the keystroke's undo step.
    void applyBlockShortcut(NoteTextView &view);
    // Return in a list item or quote: continues it on a new line (the next number, an open
    // box), or turns an empty item into an empty plain line. False when the caret's
    // paragraph is neither, so the caller inserts a plain line break.
    bool handleNewline(NoteTextView &view);
    // Flips the box of the to-do paragraph holding `location` through the Markdown writer
    // and reader, keeping the item's text, marks, date and id.
    void toggleTodo(int location);

    // Insertion ---------------------------------------------------------------------

    // Puts `block` at the caret (the slash menu has already removed what was typed).
    void insert(InsertBlock block);
    // A new dated note at the top with the caret on its empty title line; only moves the
    // caret there when the top note is still empty. Nothing while an input method composes.
    void newNote();
    // The divider line (13 em dashes written back as "---") on a line of its own.
    void insertDivider();
    // `card` on a paragraph of its own at the caret (or at `dropIndex`), the caret on the
    // line below; the inserted card, or null when nothing was inserted.
    BlockCardPtr insertAttachmentBlock(const MdCard &card, std::optional<int> dropIndex = std::nullopt);
    // Pasted or dropped Markdown as styled text with its cards: it replaces a blank caret
    // paragraph (or the one at `dropIndex`) or goes on new lines below it; the caret ends
    // after it. The view keeps the keyboard focus where it was.
    void insertMarkdown(const QString &markdown, std::optional<int> dropIndex = std::nullopt);

    // Opens the table sheet for a table card just inserted; the table sheet installs it.
    std::function<void(const BlockCardPtr &table)> presentTableEditor;
    // Open the code, toggle and task sheets for a card in the text (its context menu); the
    // sheets install them.
    std::function<void(const BlockCardPtr &code)> presentCodeEditor;
    std::function<void(const BlockCardPtr &toggle)> presentToggleEditor;
    std::function<void(const BlockCardPtr &task)> presentTaskEditor;
    // Opens the editor of another inserted card (code, toggle, task, wish, schedule); the
    // inline sessions install it.
    std::function<void(InsertBlock block, const BlockCardPtr &card)> openInsertedCard;
    // Opens the image or file picker of the attachment import.
    std::function<void(bool image)> presentAttachmentPicker;

    // The card write path ---------------------------------------------------------------

    // The position of the character that holds this very card (not an equal one).
    std::optional<int> positionOfCard(const BlockCard *card) const;
    // Replaces the card's character by a new card of `replacement` as one undo step named
    // `actionName`, keeping the paragraph's journal date and id. Nothing when `isEqual` or
    // when the card is no longer in the text. Answers whether the text changed.
    bool commitCard(bool isEqual, const BlockCard *card, const MdCard &replacement, const QString &actionName);
    // Removes the line that holds this very card, with its line end, as one undo step named
    // `actionName` (undo brings the line back with its card); the caret goes where the line
    // was, at the end of the text for the last line. Nothing is stamped. Nothing when the
    // card is no longer in the text. Answers whether the text changed.
    bool deleteCardLine(const BlockCard *card, const QString &actionName);

    // Moves a tear-line to the picked day (held to `bounds`), keeping its time of day, id
    // and tags; noon for an undated one.
    void commitTearLineDate(const TearLineAttachment &card, QDate picked,
                            const std::optional<BlockFormats::DayBounds> &bounds);
    // Sets a dated tear-line's tags (normalised); nothing for an undated one.
    void commitTearLineTags(const TearLineAttachment &card, const QStringList &tags);

    // Lays the card's line out and draws it again. No edit: nothing is stamped, marked
    // pending or saved.
    void refreshCard(const BlockCard *card);

    // Editor sheets -------------------------------------------------------------------

    // Shows `sheet` window-modal on the editor's window for `card`. On done, `result` gives
    // the new model (none: nothing to commit), which is committed under `undoName` while the
    // sheet is still up to the card followed since the sheet opened, then the sheet ends;
    // when that card is gone, nothing is written, a beep and a note in the sheet say so, and
    // the sheet stays up with its text. On cancel it just ends. The sheet is deleted
    // when it ends, or at once when there is no window to show it on.
    void presentEditorSheet(CardSheetDialog *sheet, const BlockCardPtr &card, const QString &undoName,
                            std::function<std::optional<MdCard>()> result);
    // Ends the shown sheet and gives the keyboard focus back to the text.
    void endEditorSheet();
    CardSheetDialog *editorSheetWindow() const { return m_sheet; }

    std::function<void()> beep;
    // Shows a short note to the user near the caret (an edit that could not be written).
    std::function<void(const QString &)> notice;
    // The editor's clock (the environment's, so tests can set it).
    QDateTime now() const;

    // Paragraph summaries for the top-note rules: a paragraph's block kind and text.
    struct ParagraphInfo
    {
        std::optional<BlockKind> kind;
        QString text;
    };
    // Whether the first paragraph is a tear-line card.
    static bool startsWithTearLine(const QList<ParagraphInfo> &paragraphs);
    // Whether the top note (after a leading tear-line, up to the next one; or the unfiled
    // text before the first) holds nothing but spaces and tabs. A card counts as content.
    static bool topNoteIsEmpty(const QList<ParagraphInfo> &paragraphs);
    static QList<ParagraphInfo> paragraphInfos(const QTextDocument &document);

private:
    // Runs an editor, picker or sheet an insertion opens, or holds it back while the slash
    // menu's insertion step is still open.
    void openEditor(std::function<void()> open);
    void openHeldEditors();

    struct Finish
    {
        int caret = -1;
        BlockLook typing;
        std::optional<TextRange> stamp;
    };

    NoteStyle style() const;
    QTextDocument *document() const;
    NoteTextView *view() const;
    bool canEdit() const;
    // Runs `change` as one edit block; false when the view refuses edits.
    bool edit(const std::function<void(QTextCursor &)> &change);
    // Caret, typing format, stamp, redraw, pending flag and save after an edit; names the
    // step when `undoName` is set and the edit happened.
    void finish(const Finish &finish, bool edited, const QString &undoName = {});
    void setCaret(int position);
    // Gives an empty caret paragraph the look typing will continue in (only what differs).
    void styleEmptyBlock(QTextCursor &cursor, int position, const BlockLook &look);
    BlockCardPtr makeCard(const MdCard &card) const;
    QTextCharFormat cardFormat(const BlockCardPtr &card) const;
    QTextBlockFormat cardBlockFormat(const MdCard &card) const;
    QString newTearLineMarker() const;
    int caretPosition() const;
    void insertTextBlock(InsertBlock block);
    void insertLineBlock(const QString &text, const QTextCharFormat &format, const QTextBlockFormat &blockFormat);
    bool commitCardAt(int position, const MdCard &replacement, const QString &actionName);

    QPointer<EditorCoordinator> m_coordinator;
    EditorEnvironment m_environment;
    QPointer<CardSheetDialog> m_sheet;
    int m_stepStart = 0;
    // The paragraph look the next text typed into an empty line takes (a new note's title):
    // only the typing look changes until then, so placing the caret is no edit and no undo
    // step of its own.
    struct TypingBlock
    {
        QPointer<QTextDocument> document;
        int blockNumber = -1;
        BlockLook look;
    };
    std::optional<TypingBlock> m_typingBlock;
    bool applyTypingBlock();
    bool m_holdEditors = false;
    std::vector<std::function<void()>> m_heldEditors;
};
