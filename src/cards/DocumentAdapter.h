#pragma once

#include "cards/BlockCard.h"
#include "foundation/Clock.h"
#include "markdown/MdDoc.h"
#include "theme/NarveloTheme.h"

#include <QMarginsF>
#include <QTextBlock>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>

class CardObjectHandler;

// The editor document for an MdDoc and the MdDoc of an editor document, one the exact
// inverse of the other.
//
// One paragraph is one QTextBlock. Its keys (kind, heading level, raw line, journal date
// and run id) are user properties of the block format; its marks (code, bold, italic,
// strike, glyph) are user properties of the character formats, beside the look the note
// style gives them for the theme. A card is one U+FFFC with the card object type and a
// shared pointer to its BlockCard, which keeps the model and the source the reader found.
//
// Characters a block cannot hold ("\r", "\n", U+2029, U+FDD0, U+FDD1, which Qt takes as
// block or frame breaks, and a U+FFFC that is no card, which Qt would take for an object)
// go in as a visible stand-in, U+FFFD, whose format keeps the original character; reading
// restores it, so no text is lost or shifted.
//
// An empty block carries no structure keys (kind, heading level, raw line): a new block
// inherits its neighbour's format, and an empty paragraph is an empty line whatever it
// carries. It keeps its journal date and run id, which say where the blank line belongs.
namespace DocumentAdapter {

inline constexpr char16_t kStandIn = u'\uFFFD';

// True for a character that travels as a stand-in (U+FFFC only when it is not the
// paragraph's card). Inline: the builder asks it of every character past U+2029 (every
// kana and kanji of a Japanese note).
inline bool needsStandIn(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
    case u'\n':
    case 0x2029: // paragraph separator
    case 0xFDD0: // Qt's frame start
    case 0xFDD1: // Qt's frame end
    case kCardCharacter:
        return true;
    default:
        return false;
    }
}

using CardMaker = std::function<BlockCardPtr(const MdCard &card, const std::optional<QString> &source)>;

struct BuildOptions
{
    // Colours of the text and the cards.
    NarveloTheme theme;
    // The wrap width; negative for none.
    qreal textWidth = -1;
    // The DPI the document is laid out at (the note style's default when 0).
    qreal logicalDpi = 0;
    // Makes the card of a card paragraph; when empty, CardFactory::make gives the card of
    // its kind with the application's attachment services.
    CardMaker makeCard;
    // The clock the cards take today's day from.
    const Clock *clock = nullptr;
    // The root frame's margins, with the document margin 0; none keeps Qt's document
    // margin. Set here rather than afterwards: a frame format set on the built document
    // is a change of it, which lays the whole document out again and drops the builder's
    // record for the search (FormatTable::AsBuilt).
    std::optional<QMarginsF> frameMargins;
    // Gives the new document its layout before anything goes in (Qt's layout when empty).
    // The builder makes no child frame and no table: a layout for one root frame of
    // paragraphs places all it builds.
    std::function<void(QTextDocument &document)> installLayout;
    // Writes a dated run's date and id on its first paragraph only (and on the first
    // paragraph of each appended slice), the paragraphs after it being dated like the one
    // above (ParagraphKeys); the document then keeps its keys with a ParagraphKeys::Keeper,
    // which whoever edits it settles after each change. Off, every dated paragraph holds
    // its keys in full (documents made to be copied from).
    bool keysOnRunStart = false;
};

// A new document holding `doc`. The content goes in before the document has a layout,
// with undo off; then the card handler is registered and the whole document is laid out
// once. The result has undo on and an empty undo stack, and its format table holds the
// builder's record for the search (valid until its first change). `handler`, when given,
// receives the registered handler (owned by the document).
std::unique_ptr<QTextDocument> build(const MdDoc &doc, const BuildOptions &options,
                                     CardObjectHandler **handler = nullptr);

// A document built in two steps: its first paragraphs at once, the rest appended at its end
// later, a slice at a time, so that the beginning of a long note is on screen before the
// whole of it has gone in. The document is the one build() makes for the same paragraphs,
// except that undo stays off until finish(): an append is no step the user could undo.
class GrowingBuild
{
public:
    explicit GrowingBuild(const BuildOptions &options);
    ~GrowingBuild();
    GrowingBuild(const GrowingBuild &) = delete;
    GrowingBuild &operator=(const GrowingBuild &) = delete;

    // The document holding `head`, laid out as build() leaves it.
    std::unique_ptr<QTextDocument> start(const MdDoc &head, CardObjectHandler **handler = nullptr);
    // Paragraphs [from, to) of `doc` go in at the end of the document start() made, in one
    // edit block (one change signal, one layout update). When `more` is given it is asked
    // every few paragraphs whether to go on; the append then stops early. Returns the index
    // of the first paragraph not appended (`to` when all went in).
    qsizetype append(const MdDoc &doc, qsizetype from, qsizetype to, const std::function<bool()> &more = {});
    // Undo on. `untouched`: nothing but this builder changed the document, so its record
    // for the search describes it.
    void finish(bool untouched);

private:
    class State;
    std::unique_ptr<State> m_state;
};

// The paragraph of one block.
MdParagraph readBlock(const QTextBlock &block);

// The whole document, one paragraph per block. Never uses the document's plain-text
// export, which rewrites no-break spaces.
MdDoc read(const QTextDocument &document);

} // namespace DocumentAdapter
