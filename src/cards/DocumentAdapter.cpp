#include "cards/DocumentAdapter.h"

#include "cards/CardFactory.h"
#include "cards/CardFormat.h"
#include "cards/CardObjectHandler.h"
#include "cards/FormatTable.h"
#include "cards/ParagraphKeys.h"
#include "foundation/OwnCopy.h"
#include "markdown/AttributeKeys.h"
#include "theme/NoteStyle.h"

#include <QPointer>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextFrame>

#include <unordered_map>

namespace DocumentAdapter {

namespace {

enum RunFlag : int { codeFlag = 1, boldFlag = 2, italicFlag = 4, strikeFlag = 8, glyphFlag = 16 };

int flagsOf(const MdRun &run)
{
    return (run.code ? codeFlag : 0) | (run.bold ? boldFlag : 0) | (run.italic ? italicFlag : 0)
        | (run.strike ? strikeFlag : 0) | (run.glyph ? glyphFlag : 0);
}

Qt::Alignment qtAlignment(ImageAlignment alignment)
{
    switch (alignment) {
    case ImageAlignment::center:
        return Qt::AlignHCenter;
    case ImageAlignment::right:
        return Qt::AlignRight;
    case ImageAlignment::left:
        break;
    }
    return Qt::AlignLeft;
}

// needsStandIn, with an ordinary character (nearly all of a note) told by one comparison.
inline bool mayNeedStandIn(QChar c)
{
    const char16_t unit = c.unicode();
    return unit < 0x0E ? unit == u'\r' || unit == u'\n' : unit >= 0x2029 && needsStandIn(c);
}

// The card's one character, shared by every card run instead of a string made per run.
const QString &cardCharacter()
{
    static const QString character{QChar(kCardCharacter)};
    return character;
}

// Whether the run's text is the card's one character, without making a string to compare.
inline bool isCardCharacter(const QString &text)
{
    return text.size() == 1 && text.front().unicode() == kCardCharacter;
}

// Writes paragraphs at a cursor, taking every look from the note style. Formats are made
// once per paragraph look and set of marks, so a long note builds a handful of formats.
// Each new block format and card format goes into the document's format table with what
// the paragraph says of it, which the writer has in hand; and the whole document as the
// search reads it (FormatTable::AsBuilt) is recorded as it goes in.
class Writer
{
public:
    Writer(const NoteStyle &style, CardMaker makeCard, QTextDocument &document, ParagraphKeys::Keeper *keeper)
        : m_style(style)
        , m_makeCard(std::move(makeCard))
        , m_document(document)
        , m_table(FormatTable::install(document))
        , m_keeper(keeper)
    {
    }

    // The next paragraph holds its keys in full: an appended slice starts after a paragraph
    // that may have been edited meanwhile.
    void startSlice() { m_continuesRun = false; }

    void append(QTextCursor &cursor, const MdParagraph &paragraph, bool first)
    {
        const bool empty = paragraph.isEmpty();
        const int kind = !empty && paragraph.kind ? rawValue(*paragraph.kind) : -1;
        const int heading = !empty ? paragraph.headingLevel : 0;
        const ImageAlignment alignment = paragraph.alignment();
        const int lookKey = ((kind + 1) * 8 + std::clamp(heading, 0, 3)) * 4 + int(alignment);
        const NoteStyle::Paragraph &look = lookFor(lookKey, kind, heading, alignment);

        const QTextBlockFormat blockFormat = blockFormatFor(paragraph, lookKey, look, empty);
        const bool likeAbove = m_likeAbove;
        const auto held = m_blockChars.find(lookKey);
        const QTextCharFormat &blockChar = held != m_blockChars.end() ? held->second : look.text;
        const int formatsBefore = formatCount();
        if (first) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(blockChar);
        } else {
            cursor.insertBlock(blockFormat, blockChar);
            m_record.text.append(u'\n');
        }
        // From now on the format collection's own copy goes in: looking up the very format
        // it holds ends at the first comparison, where an equal copy has all its properties
        // compared.
        if (held == m_blockChars.end())
            m_blockChars.emplace(lookKey, cursor.block().charFormat());
        std::optional<QTextBlockFormat> added;
        if (formatCount() != formatsBefore)
            added = noteBlockFormat(formatsBefore, paragraph, kind);
        if (!m_heldBlock)
            (likeAbove ? m_aboveBlocks : m_runBlocks)
                .push_back(HeldBlock{lookKey, heading, rawBlockOf(paragraph, empty),
                                     added ? *added : cursor.block().blockFormat()});
        m_continuesRun = m_keeper != nullptr;
        Q_ASSERT(!added || *added == cursor.block().blockFormat());
        // The date as a reader finds it in the block format's properties.
        if (m_run.date)
            m_record.dates.append(FormatTable::AsBuilt::Dated{m_record.text.size(), m_runDate});
        const bool tearLine = kind == rawValue(BlockKind::tearLine);

        bool cardPlaced = false;
        for (const MdRun &run : paragraph.runs) {
            if (run.card && paragraph.card && !cardPlaced && isCardCharacter(run.text)) {
                cardPlaced = true;
                const BlockCardPtr card = m_makeCard(*paragraph.card, paragraph.cardSource);
                const int cardFormat = formatCount();
                cursor.insertText(cardCharacter(), CardFormat::forCard(card));
                // The insert looked up one format: when it is new, it is the card's. (A card
                // whose format was there already keeps no entry and is read when searched.)
                const QString text = card ? card->searchText().value_or(QString()) : QString();
                if (formatCount() == cardFormat + 1)
                    m_table.setCardText(cardFormat, text);
                // A tear-line's card has nothing to search.
                if (!text.isEmpty() && !tearLine) {
                    m_record.cards.append(FormatTable::AsBuilt::Card{m_record.text.size(), m_record.cardTexts.size(),
                                                                     text.size()});
                    m_record.cardTexts.append(text);
                    m_record.cardTexts.append(u'\n');
                }
                m_record.text.append(QChar(kCardCharacter));
                continue;
            }
            RunFormat &format = runFormat(lookKey, look, run.card ? 0 : flagsOf(run));
            // The format as the document holds it comes back with its hash worked out, so
            // every later insert of it starts from that rather than hashing it afresh.
            if (insertText(cursor, run.text, format.format) && !format.settled) {
                Q_ASSERT(cursor.charFormat() == format.format);
                format.format = cursor.charFormat();
                format.settled = true;
            }
        }
    }

    // What went in, as the search reads it.
    FormatTable::AsBuilt takeRecord()
    {
        // It lives as long as the document is unchanged: no room for growth.
        m_record.text.squeeze();
        m_record.cards.squeeze();
        m_record.dates.squeeze();
        // The card texts are the format table's too (it took each as its card went in), so
        // the two share one buffer when they agree, as they do unless a card's format was
        // there already or something else put texts into the table meanwhile.
        if (!m_table.shareCardTexts(m_record.cardTexts))
            m_record.cardTexts.squeeze();
        return std::move(m_record);
    }

private:
    static QString nonNull(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

    static std::optional<QString> rawBlockOf(const MdParagraph &paragraph, bool empty)
    {
        if (empty || !paragraph.rawBlock)
            return std::nullopt;
        return nonNull(*paragraph.rawBlock);
    }

    // Which of its keys a paragraph's block format holds, one bit each, in the order they are
    // set: kind, heading level, raw line, date, id.
    enum KeyBit : int { kindBit = 1, headingBit = 2, rawBit = 4, dateBit = 8, idBit = 16 };

    static int keyBitsOf(const MdParagraph &paragraph, bool empty)
    {
        int bits = 0;
        if (!empty) {
            bits |= paragraph.kind ? kindBit : 0;
            bits |= paragraph.headingLevel != 0 ? headingBit : 0;
            bits |= paragraph.rawBlock ? rawBit : 0;
        }
        bits |= paragraph.date && paragraph.date->isValid() ? dateBit : 0;
        bits |= paragraph.sectionId ? idBit : 0;
        return bits;
    }

    // The look's block format holding the keys of `bits`, each at a stand-in value of its
    // type, in the order a paragraph's keys are set. Setting a key the format already holds
    // changes its value in place, so a paragraph's format made from this one costs a single
    // copy of the property list, at its exact size, and no growth of it.
    const QTextBlockFormat &keyedLook(int lookKey, const NoteStyle::Paragraph &look, int bits)
    {
        const int key = lookKey * 32 + bits;
        auto it = m_keyedLooks.find(key);
        if (it != m_keyedLooks.end())
            return it->second;
        QTextBlockFormat format = look.block;
        if (bits & kindBit)
            format.setProperty(NoteKeys::blockKind.property, 0);
        if (bits & headingBit)
            format.setProperty(NoteKeys::headingLevel.property, 0);
        if (bits & rawBit)
            format.setProperty(NoteKeys::rawBlock.property, QStringLiteral(""));
        if (bits & dateBit)
            format.setProperty(NoteKeys::noteDate.property, 0.0);
        if (bits & idBit)
            format.setProperty(NoteKeys::noteSectionId.property, QStringLiteral(""));
        return m_keyedLooks.emplace(key, std::move(format)).first->second;
    }

    // The look with the paragraph's kind, heading level and raw line, as `bits` name them.
    // A format keeps its strings for as long as the note is open: copies of its own
    // (OwnCopy), as a long note's paragraphs are read on another thread.
    QTextBlockFormat lookFormat(const MdParagraph &paragraph, int lookKey, const NoteStyle::Paragraph &look, int bits)
    {
        QTextBlockFormat blockFormat = keyedLook(lookKey, look, bits);
        if (bits & kindBit)
            blockFormat.setProperty(NoteKeys::blockKind.property, rawValue(*paragraph.kind));
        if (bits & headingBit)
            blockFormat.setProperty(NoteKeys::headingLevel.property, paragraph.headingLevel);
        if (bits & rawBit)
            blockFormat.setProperty(NoteKeys::rawBlock.property, OwnCopy::of(nonNull(*paragraph.rawBlock)));
        return blockFormat;
    }

    // The paragraph's block format: its look, its kind, heading level and raw line, and the
    // date and id of the dated run it is in. Dated paragraphs each have a format of their
    // own, which the document keeps as long as it lives: its property list is a copy made
    // at its size (see keyedLook).
    QTextBlockFormat makeBlockFormat(const MdParagraph &paragraph, int lookKey, const NoteStyle::Paragraph &look,
                                     bool empty)
    {
        const int bits = keyBitsOf(paragraph, empty);
        QTextBlockFormat blockFormat = lookFormat(paragraph, lookKey, look, bits);
        // Dates are kept as milliseconds in a double: Qt hashes a format by its values only
        // for a few types, and a date-time is not one of them.
        if (bits & dateBit)
            blockFormat.setProperty(NoteKeys::noteDate.property, double(paragraph.date->toMSecsSinceEpoch()));
        if (bits & idBit)
            blockFormat.setProperty(NoteKeys::noteSectionId.property, m_runId);
        return blockFormat;
    }

    // A paragraph dated like the one above: its look, kind, heading level and raw line, and
    // the mark in place of the date and id.
    QTextBlockFormat makeLikeAboveFormat(const MdParagraph &paragraph, int lookKey, const NoteStyle::Paragraph &look,
                                         bool empty)
    {
        const int bits = keyBitsOf(paragraph, empty) & ~(dateBit | idBit);
        QTextBlockFormat blockFormat = lookFormat(paragraph, lookKey, look, bits);
        blockFormat.setProperty(NoteKeys::keysAbove.property, true);
        return blockFormat;
    }

    // A dated run's paragraphs share its date and id, so within a run each look needs its
    // block format made once: after that the document's own copy goes in, which the
    // format collection finds without hashing or comparing a property. Made afresh, every
    // paragraph cost its format's properties set twice, hashed and compared.
    QTextBlockFormat blockFormatFor(const MdParagraph &paragraph, int lookKey, const NoteStyle::Paragraph &look,
                                    bool empty)
    {
        // Compared where they are: nearly every paragraph is of the run before.
        std::optional<qint64> date;
        if (paragraph.date && paragraph.date->isValid())
            date = paragraph.date->toMSecsSinceEpoch();
        const bool dated = date || paragraph.sectionId;
        const bool sameRun = date == m_run.date && paragraph.sectionId == m_run.id;
        m_likeAbove = m_continuesRun && dated && sameRun
                      && m_likeAboveInRow < ParagraphKeys::Keeper::kMostLikeAboveInRow;
        m_likeAboveInRow = m_likeAbove ? m_likeAboveInRow + 1 : 0;
        if (!sameRun) {
            m_run = RunKey{date, paragraph.sectionId};
            m_runBlocks.clear();
            if (m_run.date)
                m_runDate = QDateTime::fromMSecsSinceEpoch(qint64(double(*m_run.date)), Qt::UTC);
            m_runId = m_run.id ? OwnCopy::of(nonNull(*m_run.id)) : QString();
        }
        const int heading = !empty ? paragraph.headingLevel : 0;
        // The raw line as the held formats keep it (rawBlockOf), without a copy: a null
        // string compares equal to an empty one.
        static const std::optional<QString> noRaw;
        const std::optional<QString> &raw = empty ? noRaw : paragraph.rawBlock;
        m_heldBlock = nullptr;
        for (const HeldBlock &held : m_likeAbove ? m_aboveBlocks : m_runBlocks) {
            if (held.lookKey == lookKey && held.heading == heading && held.raw == raw) {
                m_heldBlock = &held;
                break;
            }
        }
        if (!m_heldBlock)
            return m_likeAbove ? makeLikeAboveFormat(paragraph, lookKey, look, empty)
                               : makeBlockFormat(paragraph, lookKey, look, empty);
        Q_ASSERT(m_heldBlock->format
                 == (m_likeAbove ? makeLikeAboveFormat(paragraph, lookKey, look, empty)
                                 : makeBlockFormat(paragraph, lookKey, look, empty)));
        return m_heldBlock->format;
    }

    // Copying the list only shares it.
    int formatCount() const { return int(m_document.allFormats().size()); }

    // The formats from `from` on are the ones setting the paragraph's formats added: at most
    // its block format and its character format. The block format gets the paragraph's date
    // and kind, exactly as a reader finds them in its properties. Returns the block format as
    // the collection holds it (the block's own), when one was added.
    std::optional<QTextBlockFormat> noteBlockFormat(int from, const MdParagraph &paragraph, int kind)
    {
        std::optional<QTextBlockFormat> added;
        const QList<QTextFormat> formats = m_document.allFormats();
        for (int i = from; i < formats.size(); ++i) {
            // The format's type is kept beside its properties: this reads no property.
            if (!formats.at(i).isBlockFormat())
                continue;
            std::optional<QDateTime> date;
            if (paragraph.date && paragraph.date->isValid() && !m_likeAbove)
                date = QDateTime::fromMSecsSinceEpoch(qint64(double(paragraph.date->toMSecsSinceEpoch())), Qt::UTC);
            m_table.setBlock(i, date, kind == rawValue(BlockKind::tearLine), m_likeAbove);
            added = formats.at(i).toBlockFormat();
        }
        return added;
    }

    const NoteStyle::Paragraph &lookFor(int key, int kind, int heading, ImageAlignment alignment)
    {
        auto it = m_looks.find(key);
        if (it == m_looks.end())
            it = m_looks.emplace(key, m_style.paragraph(kind, heading, qtAlignment(alignment))).first;
        return it->second;
    }

    // A run's format, and whether it is the document's own copy yet (see append).
    struct RunFormat
    {
        QTextCharFormat format;
        bool settled = false;
    };

    RunFormat &runFormat(int lookKey, const NoteStyle::Paragraph &look, int flags)
    {
        const int key = lookKey * 32 + flags;
        auto it = m_runs.find(key);
        if (it != m_runs.end())
            return it->second;
        QTextCharFormat format = (flags & glyphFlag) ? look.prefix : look.text;
        if ((flags & strikeFlag) && !format.fontStrikeOut()) {
            format.setFontStrikeOut(true);
            format.setForeground(m_style.color(SemanticColor::secondaryLabel));
        }
        if (flags & codeFlag)
            format = m_style.inlineCode(format);
        if (flags & boldFlag)
            format = NoteStyle::withBold(format);
        if (flags & italicFlag)
            format = NoteStyle::withItalic(format);
        const std::pair<int, const AttributeKey *> marks[] = {
            {codeFlag, &NoteKeys::inlineCode}, {boldFlag, &NoteKeys::bold},   {italicFlag, &NoteKeys::italic},
            {strikeFlag, &NoteKeys::strike},   {glyphFlag, &NoteKeys::glyph},
        };
        for (const auto &[flag, attribute] : marks) {
            if (flags & flag)
                format.setProperty(attribute->property, true);
        }
        return m_runs.emplace(key, RunFormat{format}).first->second;
    }

    // Whether the text's last character went in in `format` (not as a stand-in).
    bool insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!mayNeedStandIn(text.at(i)))
                continue;
            if (i > start)
                cursor.insertText(text.mid(start, i - start), format);
            QTextCharFormat standIn = format;
            standIn.setProperty(NoteKeys::rawChar.property, QString(text.at(i)));
            standIn.setForeground(m_style.color(SemanticColor::tertiaryLabel));
            cursor.insertText(QString(QChar(kStandIn)), standIn);
            start = i + 1;
        }
        if (start == 0)
            cursor.insertText(text, format);
        else if (start < text.size())
            cursor.insertText(text.mid(start), format);
        // The same characters, each stand-in in its character's place.
        if (start == 0) {
            m_record.text.append(text);
        } else {
            const qsizetype at = m_record.text.size();
            m_record.text.append(text);
            QChar *units = m_record.text.data() + at;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (mayNeedStandIn(units[i]))
                    units[i] = QChar(kStandIn);
            }
        }
        return !text.isEmpty() && !mayNeedStandIn(text.back());
    }

    const NoteStyle &m_style;
    CardMaker m_makeCard;
    const QTextDocument &m_document;
    FormatTable &m_table;
    std::unordered_map<int, NoteStyle::Paragraph> m_looks;
    // Per paragraph look and set of keys, its block format holding those keys (keyedLook).
    std::unordered_map<int, QTextBlockFormat> m_keyedLooks;
    std::unordered_map<int, RunFormat> m_runs;
    // Per paragraph look, its block character format as the document's collection holds it.
    std::unordered_map<int, QTextCharFormat> m_blockChars;
    // The dated run being written and its paragraphs' block formats as the document holds
    // them, one per look, heading level and raw line (see blockFormatFor).
    struct RunKey
    {
        std::optional<qint64> date;
        std::optional<QString> id;
        bool operator==(const RunKey &) const = default;
    };
    struct HeldBlock
    {
        int lookKey = 0;
        int heading = 0;
        std::optional<QString> raw;
        QTextBlockFormat format;
    };
    RunKey m_run;
    // The run's date as a reader finds it in the block format's properties.
    QDateTime m_runDate;
    // The run's id as its block formats hold it: one copy a run, of its own (OwnCopy).
    QString m_runId;
    std::vector<HeldBlock> m_runBlocks;
    // The same for paragraphs dated like the one above, whatever their run.
    std::vector<HeldBlock> m_aboveBlocks;
    const HeldBlock *m_heldBlock = nullptr;
    ParagraphKeys::Keeper *m_keeper = nullptr;
    // Whether the next paragraph follows one of this slice (keys on run starts only).
    bool m_continuesRun = false;
    // The paragraph being written is dated like the one above.
    bool m_likeAbove = false;
    // Paragraphs dated like the one above since the last holding its keys. A reader of a
    // paragraph's keys walks up to the nearest paragraph holding them, on every keystroke
    // and paint, so a long run (a note of thousands of lines) has its keys written out in
    // full every so often (the keeper does the same for paragraphs put in later); those
    // paragraphs share the run's format for their look, so the document holds no more
    // formats for it.
    int m_likeAboveInRow = 0;
    FormatTable::AsBuilt m_record;
};

MdRun marksOf(const QTextCharFormat &format)
{
    MdRun run;
    run.code = format.hasProperty(NoteKeys::inlineCode.property);
    run.bold = format.boolProperty(NoteKeys::bold.property);
    run.italic = format.boolProperty(NoteKeys::italic.property);
    run.strike = format.boolProperty(NoteKeys::strike.property);
    run.glyph = format.boolProperty(NoteKeys::glyph.property);
    return run;
}

} // namespace

class GrowingBuild::State
{
public:
    explicit State(const BuildOptions &options)
        : options(options)
        , style(options.logicalDpi > 0 ? NoteStyle(options.theme, options.logicalDpi) : NoteStyle(options.theme))
    {
    }

    BuildOptions options;
    NoteStyle style;
    QPointer<QTextDocument> document;
    std::unique_ptr<Writer> writer;
};

GrowingBuild::GrowingBuild(const BuildOptions &options)
    : m_state(std::make_unique<State>(options))
{
}

GrowingBuild::~GrowingBuild() = default;

std::unique_ptr<QTextDocument> GrowingBuild::start(const MdDoc &head, CardObjectHandler **handler)
{
    const BuildOptions &options = m_state->options;
    auto document = std::make_unique<QTextDocument>();
    if (options.installLayout)
        options.installLayout(*document);
    document->setDefaultFont(m_state->style.textFont());
    document->setUndoRedoEnabled(false);
    // A null page size keeps the layout, once it exists, from laying anything out before
    // the card handler is registered. Until then the document has no layout at all, so
    // inserting a block costs no layout work.
    document->setPageSize(QSizeF(0, 0));
    if (options.frameMargins) {
        document->setDocumentMargin(0);
        QTextFrameFormat frame = document->rootFrame()->frameFormat();
        frame.setLeftMargin(options.frameMargins->left());
        frame.setRightMargin(options.frameMargins->right());
        frame.setTopMargin(options.frameMargins->top());
        frame.setBottomMargin(options.frameMargins->bottom());
        document->rootFrame()->setFrameFormat(frame);
    }

    CardMaker makeCard = options.makeCard;
    if (!makeCard)
        makeCard = CardFactory::maker();
    ParagraphKeys::Keeper *keeper = options.keysOnRunStart ? &ParagraphKeys::Keeper::install(*document) : nullptr;
    m_state->writer = std::make_unique<Writer>(m_state->style, std::move(makeCard), *document, keeper);
    QTextCursor cursor(document.get());
    if (keeper)
        keeper->setBuilding(true);
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < head.paragraphs.size(); ++i)
        m_state->writer->append(cursor, head.paragraphs.at(i), i == 0);
    cursor.endEditBlock();
    if (keeper) {
        keeper->setBuilding(false);
        keeper->readFrom(0);
    }

    CardObjectHandler *installed =
        CardObjectHandler::install(*document, options.theme, options.clock ? *options.clock : Clock::system());
    if (handler)
        *handler = installed;
    // The one layout pass.
    document->setTextWidth(options.textWidth);
    document->setModified(false);
    m_state->document = document.get();
    return document;
}

qsizetype GrowingBuild::append(const MdDoc &doc, qsizetype from, qsizetype to, const std::function<bool()> &more)
{
    QTextDocument *document = m_state->document;
    to = std::min(to, doc.paragraphs.size());
    if (!document || !m_state->writer || from >= to)
        return from;
    // Paragraphs between two questions to `more`: a few hundred microseconds of work.
    constexpr qsizetype kAsked = 16;
    QTextCursor cursor(document);
    // The edit block first: a cursor moved outside one asks the layout for the line it lands
    // on, which lays the last block out once per slice for nothing.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    m_state->writer->startSlice();
    ParagraphKeys::Keeper *keeper = ParagraphKeys::Keeper::of(*document);
    const int lastBefore = document->blockCount() - 1;
    if (keeper)
        keeper->setBuilding(true);
    qsizetype i = from;
    while (i < to) {
        const qsizetype end = more ? std::min(to, i + kAsked) : to;
        for (; i < end; ++i)
            m_state->writer->append(cursor, doc.paragraphs.at(i), false);
        if (more && i < to && !more())
            break;
    }
    cursor.endEditBlock();
    if (keeper) {
        keeper->setBuilding(false);
        keeper->readFrom(lastBefore);
    }
    return i;
}

void GrowingBuild::finish(bool untouched)
{
    QTextDocument *document = m_state->document;
    if (!document || !m_state->writer)
        return;
    document->setUndoRedoEnabled(true);
    if (untouched) {
        document->setModified(false);
        // Last, so that it describes the document as the caller receives it.
        FormatTable::install(*document).setAsBuilt(m_state->writer->takeRecord());
    }
    m_state->writer.reset();
}

std::unique_ptr<QTextDocument> build(const MdDoc &doc, const BuildOptions &options, CardObjectHandler **handler)
{
    GrowingBuild growing(options);
    std::unique_ptr<QTextDocument> document = growing.start(doc, handler);
    growing.finish(true);
    return document;
}

namespace {
MdParagraph readBlockUnder(const QTextBlock &block, const ParagraphKeys::Keys &keys);
}

MdParagraph readBlock(const QTextBlock &block)
{
    return readBlockUnder(block, ParagraphKeys::of(block));
}

namespace {
MdParagraph readBlockUnder(const QTextBlock &block, const ParagraphKeys::Keys &keys)
{
    MdParagraph paragraph;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QString text = fragment.text();
        const QTextCharFormat format = fragment.charFormat();
        MdRun marks = marksOf(format);
        const BlockCardPtr card = CardFormat::cardOf(format);
        const QVariant raw = format.property(NoteKeys::rawChar.property);
        const bool hasRaw = raw.typeId() == QMetaType::QString;
        if (!card && !hasRaw) {
            marks.text = text;
            MdRuns::append(paragraph.runs, std::move(marks));
            continue;
        }
        QString pending;
        const auto flush = [&] {
            MdRun run = marks;
            run.text = pending;
            MdRuns::append(paragraph.runs, std::move(run));
            pending.clear();
        };
        for (const QChar c : text) {
            if (card && c == kCardCharacter && !paragraph.card) {
                flush();
                MdRun cardRun;
                cardRun.text = QString(QChar(kCardCharacter));
                cardRun.card = true;
                MdRuns::append(paragraph.runs, std::move(cardRun));
                paragraph.card = card->model();
                paragraph.cardSource = card->source();
            } else if (hasRaw && c == kStandIn) {
                pending += raw.toString();
            } else {
                pending += c;
            }
        }
        flush();
    }

    const QTextBlockFormat format = block.blockFormat();
    if (!paragraph.isEmpty()) {
        paragraph.kind = blockKindFromVariant(format.property(NoteKeys::blockKind.property));
        if (format.hasProperty(NoteKeys::headingLevel.property))
            paragraph.headingLevel = format.intProperty(NoteKeys::headingLevel.property);
        if (format.hasProperty(NoteKeys::rawBlock.property))
            paragraph.rawBlock = format.stringProperty(NoteKeys::rawBlock.property);
    }
    if (keys.date.isValid()) {
        const qint64 ms = qint64(keys.date.toDouble());
        paragraph.date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    if (keys.id.isValid())
        paragraph.sectionId = keys.id.toString();
    return paragraph;
}
} // namespace

MdDoc read(const QTextDocument &document)
{
    MdDoc out;
    out.paragraphs.reserve(document.blockCount());
    ParagraphKeys::Keys keys;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        keys = ParagraphKeys::next(block.blockFormat(), keys);
        out.paragraphs.append(readBlockUnder(block, keys));
    }
    return out;
}

} // namespace DocumentAdapter
