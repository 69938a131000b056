#pragma once

#include "cards/DocumentAdapter.h"
#include "markdown/MdDoc.h"

#include <QColor>
#include <QMimeData>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>

class NoteStyle;
class QTextDocument;

// What the note view puts on and takes from the clipboard and drags.
//
// Out: a selection holding a card leaves as the Markdown of the selected text and nothing
// else, so a card travels as its block and never as a bare U+FFFC; any other selection
// leaves as its text (stand-ins restored) plus HTML for bold and italic. In: plain text
// only, one paragraph per line, with the characters a block cannot hold as stand-ins.
namespace NoteClipboard {

// The paragraphs of the selection [start, end): each touched block read through the
// document adapter and cut to the selected part (a card whose character is not selected is
// not part of it). A selection that ends at a block's start took the line break before it
// and ends with an empty paragraph, so its text ends with "\n" as the selected text does.
MdDoc selectionDoc(const QTextDocument &document, int start, int end);

// True when a card character lies in [start, end).
bool selectionHasCard(const QTextDocument &document, int start, int end);

// The Markdown lines of the selection, joined with "\n".
QString selectionMarkdown(const QTextDocument &document, int start, int end);

// The selected text as the note holds it: stand-ins give back their characters, paragraphs
// are joined with "\n".
QString selectionText(const QTextDocument &document, int start, int end);

// True for drags that can bring files or images: a local file among the URLs, an image, or
// any "image/" format.
bool canImport(const QMimeData *mime);

// True when the data holds plain text of its own. Qt also answers "has text" for a bare
// list of addresses, which is no text the user copied.
bool hasPlainText(const QMimeData *mime);

// `format` without what only a card, a stand-in or a list glyph may carry, so text typed or
// pasted beside one of them is plain text of the paragraph.
QTextCharFormat textFormat(QTextCharFormat format);

// The format text typed or pasted at `cursor` takes: the character's before it (or after it
// at a paragraph's start) as `textFormat` makes it, and beside a card its paragraph's look.
QTextCharFormat typingFormat(const QTextCursor &cursor);

// The format typing at `caret` takes, the view's format there being `current`: text typed
// next to a card, a stand-in or a list glyph is plain text of the paragraph; after a glyph,
// in the item's text look of `style` rather than the glyph's grey.
QTextCharFormat caretFormat(const QTextCursor &caret, const QTextCharFormat &current, const NoteStyle &style);

// Text typed over a selection that ends on a list glyph would take the glyph's format and
// go with the broken prefix; typed here it replaces the selection in the typing format
// the caret has once the selection is gone, as one edit step. False (nothing changed)
// when the selection does not end on a glyph.
bool typeOverGlyph(QTextCursor &cursor, const QString &text, const NoteStyle &style);

// Inserts `text` at `cursor` (replacing its selection) as plain text in `format`. Each of
// "\r\n", "\r", "\n" and U+2029 starts a new paragraph; the characters a block cannot hold
// otherwise (U+FFFC, U+FDD0, U+FDD1) go in as stand-ins in `standInColor` that keep the
// original character. The cursor ends after the text.
void insertPlainText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format,
                     const QColor &standInColor);

// Gives every card character in [start, end) whose card also stands elsewhere in the
// document (or earlier in the range) a card of its own made by `makeCard` (the
// application's card kinds when empty) from the same model and source, so one card
// object never stands twice. Answers how many were replaced.
int makeCardsUnique(QTextDocument &document, int start, int end, const DocumentAdapter::CardMaker &makeCard);

// Gives every card in the blocks that [start, end) touches a block of its own wherever two
// cards came to share one (a card dropped beside another): a block break goes in before
// each card after the first, and the new block carries that card's kind. A block holds at
// most one card; a second one would be read back as a bare U+FFFC and lost. Answers how
// many blocks were split.
int separateCards(QTextDocument &document, int start, int end);

} // namespace NoteClipboard

// The data the note view gives for a copy, a cut or a drag. Besides its formats it carries
// the selected fragment and a cursor on the selection, which only a drop back into the very
// view it came from uses: such a move keeps every style and card, which the text form
// cannot.
class NoteFragmentMime : public QMimeData
{
    Q_OBJECT
public:
    NoteFragmentMime(const QObject *origin, const QTextCursor &selection);

    const QObject *origin() const { return m_origin; }
    const QTextDocumentFragment &fragment() const { return m_fragment; }
    // Follows later edits of the document, so after any change it still spans the
    // selection that was dragged.
    const QTextCursor &selection() const { return m_selection; }

private:
    QPointer<const QObject> m_origin;
    QTextCursor m_selection;
    QTextDocumentFragment m_fragment;
};
