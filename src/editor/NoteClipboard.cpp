#include "editor/NoteClipboard.h"

#include "cards/CardFactory.h"

#include "cards/CardFormat.h"
#include "cards/ParagraphKeys.h"
#include "markdown/AttributeKeys.h"
#include "markdown/MarkdownWriter.h"
#include "theme/NoteStyle.h"

#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace NoteClipboard {

namespace {

// Calls `visit(position, card)` for every card character in [start, end).
template<typename Visit>
void forEachCard(const QTextDocument &document, int start, int end, Visit visit)
{
    // Blocks from the one holding start until one starts at or past end; within them only
    // card-formatted fragments that overlap the range, and only their card characters inside
    // [start, end), are visited.
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.position() >= end ||
                fragment.position() + fragment.length() <= start)
                continue;
            const BlockCardPtr card = CardFormat::cardOf(fragment.charFormat());
            if (!card)
                continue;
            const QString text = fragment.text();
            for (int i = 0; i < text.size(); ++i) {
                const int position = fragment.position() + i;
                if (position >= start && position < end && text.at(i) == QChar(kCardCharacter))
                    visit(position, card);
            }
        }
    }
}

void insertLine(QTextCursor &cursor, QStringView line, const QTextCharFormat &format, const QColor &standInColor)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (!DocumentAdapter::needsStandIn(line.at(i)))
            continue;
        if (i > from)
            cursor.insertText(line.mid(from, i - from).toString(), format);
        QTextCharFormat standIn = format;
        standIn.setProperty(NoteKeys::rawChar.property, QString(line.at(i)));
        standIn.setForeground(standInColor);
        cursor.insertText(QString(QChar(DocumentAdapter::kStandIn)), standIn);
        from = i + 1;
    }
    if (from < line.size())
        cursor.insertText(line.mid(from).toString(), format);
}

} // namespace

// Example: in "ab\ncd", [1, 3) keeps "b" from block 0 (to = 2, from = 1); end 3 is not inside
// block 0's length of 3, so the loop goes on, block 1 starts at 3 ≥ end, and an empty paragraph is
// added. For [1, 2) the loop stops inside block 0 with just "b".
MdDoc selectionDoc(const QTextDocument &document, int start, int end)
{
    MdDoc doc;
    if (end <= start)
        return doc;
    for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next()) {
        const int blockStart = block.position();
        if (blockStart >= end) {
            // The selection took the line break before this block: the text ends with it.
            doc.paragraphs.append(MdParagraph());
            break;
        }
        MdParagraph paragraph = DocumentAdapter::readBlock(block);
        const qsizetype length = paragraph.length();
        const qsizetype to = std::clamp<qsizetype>(end - blockStart, 0, length);
        const qsizetype from = std::clamp<qsizetype>(start - blockStart, 0, length);
        // The tail is cut first, so from still counts from the paragraph's start.
        paragraph.remove({to, length - to});
        paragraph.remove({0, from});
        doc.paragraphs.append(std::move(paragraph));
        if (end < blockStart + block.length())
            break; // the selection ends inside this block, before its line break
    }
    return doc;
}

bool selectionHasCard(const QTextDocument &document, int start, int end)
{
    bool found = false;
    forEachCard(document, start, end, [&](int, const BlockCardPtr &) { found = true; });
    return found;
}

QString selectionMarkdown(const QTextDocument &document, int start, int end)
{
    return MarkdownAppKit::markdownLines(selectionDoc(document, start, end)).join(u'\n');
}

QString selectionText(const QTextDocument &document, int start, int end)
{
    return selectionDoc(document, start, end).text();
}

// Local file URLs, a decoded image, or any "image/" format count; remote URLs alone do not, and
// null is false.
bool canImport(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        if (std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); }))
            return true;
    }
    if (mime->hasImage())
        return true;
    const QStringList formats = mime->formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString &format) { return format.startsWith(QLatin1String("image/")); });
}

// A prefix match, so "text/plain;charset=utf-8" counts as well.
bool hasPlainText(const QMimeData *mime)
{
    if (!mime)
        return false;
    const QStringList formats = mime->formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString &format) { return format.startsWith(QLatin1String("text/plain")); });
}

QTextCharFormat textFormat(QTextCharFormat format)
{
    if (format.objectType() != 0)
        format.clearProperty(QTextFormat::ObjectType);
    for (const int property : {NoteKeys::cardRef.property, CardFormat::kCardSerial, NoteKeys::rawChar.property,
                               NoteKeys::glyph.property})
        format.clearProperty(property);
    return format;
}

// Runs as one edit block, so the paste undoes in one step, and the selection goes first. "\n",
// "\r", "\r\n" and U+2029 each start a new block, "\r\n" only once: "a\r\nb\rc" gives three
// paragraphs. The loop runs to i == size to insert the last line, so a trailing break leaves an
// empty last paragraph.
void insertPlainText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format,
                     const QColor &standInColor)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype from = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i <= size; ++i) {
        const bool end = i == size;
        const QChar c = end ? QChar() : text.at(i);
        if (!end && c != u'\n' && c != u'\r' && c != QChar::ParagraphSeparator)
            continue;
        insertLine(cursor, QStringView(text).mid(from, i - from), format, standInColor);
        if (end)
            break;
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
            ++i;
        cursor.insertBlock();
        from = i + 1;
    }
    cursor.endEditBlock();
}

QTextCharFormat typingFormat(const QTextCursor &cursor)
{
    const QTextCharFormat format = cursor.charFormat();
    // A card's format holds no look of its own: the paragraph's is its block's.
    if (CardFormat::isCardFormat(format))
        return textFormat(cursor.block().charFormat());
    return textFormat(format);
}

// Typing at a glyph takes the paragraph style's text format for the block's kind (-1 when the
// block has none) instead of the glyph's own.
QTextCharFormat caretFormat(const QTextCursor &caret, const QTextCharFormat &current, const NoteStyle &style)
{
    if (!current.boolProperty(NoteKeys::glyph.property))
        return typingFormat(caret);
    const QVariant kind = caret.block().blockFormat().property(NoteKeys::blockKind.property);
    return style.paragraph(kind.isValid() ? kind.toInt() : -1).text;
}

// False, with nothing changed, unless a selection exists and the cursor's format is a glyph;
// otherwise the selection is replaced by `text` in one edit block.
bool typeOverGlyph(QTextCursor &cursor, const QString &text, const NoteStyle &style)
{
    if (!cursor.hasSelection() || !cursor.charFormat().boolProperty(NoteKeys::glyph.property))
        return false;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertText(text, caretFormat(cursor, cursor.charFormat(), style));
    cursor.endEditBlock();
    return true;
}

// Cards are told apart by object identity. Every card outside [start, end) is seen first; inside
// the range the first use of an unseen card stays, and any later or outside-shared use is a twin.
// Example: a card pasted twice that also stands earlier in the note gives two twins, and 2 is
// answered.
int makeCardsUnique(QTextDocument &document, int start, int end, const DocumentAdapter::CardMaker &makeCard)
{
    QSet<const BlockCard *> seen;
    forEachCard(document, 0, start, [&](int, const BlockCardPtr &card) { seen.insert(card.get()); });
    forEachCard(document, end, document.characterCount(), [&](int, const BlockCardPtr &card) {
        seen.insert(card.get());
    });
    QList<std::pair<int, BlockCardPtr>> twins;
    forEachCard(document, start, end, [&](int position, const BlockCardPtr &card) {
        if (seen.contains(card.get()))
            twins.append({position, card});
        else
            seen.insert(card.get());
    });
    // Only a character's format changes, so the positions gathered for the twins stay valid.
    for (const auto &[position, card] : twins) {
        // Without a maker the application's own one, so the copy keeps its card kind.
        const BlockCardPtr copy = makeCard ? makeCard(card->model(), card->source())
                                           : CardFactory::make(card->model(), card->source());
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(CardFormat::forCard(copy));
    }
    return int(twins.size());
}

// For each block from start's to one starting at end, the block is split before its second card
// character; forEachCard stops before the block separator. A paragraph with three cards becomes
// three and counts 2 splits.
int separateCards(QTextDocument &document, int start, int end)
{
    int splits = 0;
    QTextBlock block = document.findBlock(start);
    while (block.isValid() && block.position() <= end) {
        int count = 0;
        int second = -1;
        BlockCardPtr card;
        forEachCard(document, block.position(), block.position() + block.length() - 1,
                    [&](int position, const BlockCardPtr &found) {
                        if (++count == 2) {
                            second = position;
                            card = found;
                        }
                    });
        if (second < 0) {
            block = block.next();
            continue;
        }
        // The new block takes the card's kind and drops heading level and raw block, so it reads
        // as the card's own paragraph.
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(NoteKeys::blockKind.property, rawValue(card->kind()));
        format.clearProperty(NoteKeys::headingLevel.property);
        format.clearProperty(NoteKeys::rawBlock.property);
        QTextCursor cursor(&document);
        cursor.setPosition(second);
        cursor.insertBlock(format, typingFormat(cursor));
        ++splits;
        // The inserted separator shifts the range's end by one, so the last block is still
        // reached.
        ++end;
        block = cursor.block(); // it may hold a third card
    }
    return splits;
}

} // namespace NoteClipboard

// The fragment is taken from the selection once, when the data is made, alongside the origin and
// the cursor.
NoteFragmentMime::NoteFragmentMime(const QObject *origin, const QTextCursor &selection)
    : m_origin(origin)
    , m_selection(selection)
    , m_fragment(ParagraphKeys::fragment(selection))
{
}
