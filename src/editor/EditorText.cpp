/*
 * Text-document helpers for the editor that need no widget. The raw text and the caret restore
 * work on plain strings, and splitRule decides the paragraph keys after Return. Stamping runs from
 * stamp through JournalStorage::stampParagraphs into a DocumentParagraphMeta, whose block-format
 * writes share one undo step: it opens with the first write and closes when the meta object is
 * destroyed. The tear-line scan reads block kinds straight from the block formats.
 */
#include "editor/EditorText.h"

#include "cards/ParagraphKeys.h"

#include "markdown/AttributeKeys.h"
#include "markdown/BlockKind.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace EditorText {

QString rawText(const QTextDocument &document)
{
    QString text = document.toRawText();
    // toRawText keeps every character as stored, with QChar::ParagraphSeparator between blocks;
    // only that separator becomes a line feed.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// Example: old "abcXXXdef" (9), new "abcYdef" (7), caret 5 inside "XXX": head p = 3, tail s = 3, t
// = 4 > s, so the result is min(7 - 3, 5) = 4, just after "Y". With the caret at 7 instead, t = 2
// ≤ s and it lands at 7 - 2 = 5, still before "ef".
int restoredCaretLocation(const QString &oldText, const QString &newText, int oldCaret)
{
    const qsizetype oldLength = oldText.size();
    const qsizetype newLength = newText.size();
    const qsizetype m = std::min(oldLength, newLength);
    qsizetype p = 0;
    while (p < m && oldText.at(p) == newText.at(p))
        ++p;
    // Backing off a head that ends on a high surrogate keeps a changed low half from leaving its
    // pair split between the head and the changed region.
    if (p >= 1 && oldText.at(p - 1).isHighSurrogate())
        --p;
    qsizetype s = 0;
    // The tail may only take what the head left (s ≤ m - p), so head and tail never overlap in the
    // shorter text.
    while (s < m - p && oldText.at(oldLength - 1 - s) == newText.at(newLength - 1 - s))
        ++s;
    if (s >= 1 && oldText.at(oldLength - s).isLowSurrogate())
        --s;
    const qsizetype c = std::clamp<qsizetype>(oldCaret, 0, oldLength);
    qsizetype result;
    if (c <= p) {
        result = c;
    } else {
        const qsizetype t = oldLength - c;
        result = s >= t ? newLength - t : std::min(newLength - s, c);
    }
    // A position between the halves of a pair would let typing split the character.
    if (result > 0 && result < newLength && newText.at(result - 1).isHighSurrogate()
        && newText.at(result).isLowSurrogate())
        --result;
    return int(result);
}

SplitRule splitRule(qsizetype offset, qsizetype length, bool wasLast)
{
    // The new separator takes the typing format, so a paragraph split at its start keeps
    // its keys below; an empty last paragraph has nothing that could carry them.
    if (offset <= 0)
        return {SplitKeys::base, length == 0 && wasLast ? SplitKeys::base : SplitKeys::keep};
    // A split at the end: the lower half is the new empty line, which keeps date and id but not
    // heading or kind; after the last paragraph it becomes a plain one.
    if (offset >= length)
        return {SplitKeys::keep, wasLast ? SplitKeys::base : SplitKeys::resetStructure};
    return {SplitKeys::keep, SplitKeys::keep};
}

DocumentParagraphMeta::DocumentParagraphMeta(QTextDocument &document)
    : m_document(document)
    , m_writer(&document)
{
}

// The edit block is open only once a first write has joined the previous step, so closing it here
// ends the one undo step that every write shared.
DocumentParagraphMeta::~DocumentParagraphMeta()
{
    if (m_writes > 0)
        m_writer.endEditBlock();
}

qsizetype DocumentParagraphMeta::count() const
{
    return m_document.blockCount();
}

// An empty paragraph counts as blank, as do no-break and other Unicode space separators; line
// breaks do not.
bool DocumentParagraphMeta::isBlank(qsizetype paragraph) const
{
    const QString text = m_document.findBlockByNumber(int(paragraph)).text();
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

std::optional<QDateTime> DocumentParagraphMeta::date(qsizetype paragraph) const
{
    const QVariant date = ParagraphKeys::of(m_document.findBlockByNumber(int(paragraph))).date;
    if (!date.isValid())
        return std::nullopt;
    // Stored as a double of milliseconds since the epoch and read back as UTC.
    return QDateTime::fromMSecsSinceEpoch(qint64(date.toDouble()), Qt::UTC);
}

std::optional<QString> DocumentParagraphMeta::id(qsizetype paragraph) const
{
    const QVariant id = ParagraphKeys::of(m_document.findBlockByNumber(int(paragraph))).id;
    if (!id.isValid())
        return std::nullopt;
    return id.toString();
}

void DocumentParagraphMeta::setDate(qsizetype paragraph, const QDateTime &date)
{
    // Milliseconds in a double, as the document adapter keeps them.
    setProperty(paragraph, NoteKeys::noteDate.property, double(date.toMSecsSinceEpoch()));
}

void DocumentParagraphMeta::setId(qsizetype paragraph, const QString &id)
{
    setProperty(paragraph, NoteKeys::noteSectionId.property, id);
}

void DocumentParagraphMeta::setProperty(qsizetype paragraph, int property, const QVariant &value)
{
    const QTextBlock block = m_document.findBlockByNumber(int(paragraph));
    if (!block.isValid())
        return;
    // A paragraph dated like the one above gets its keys in full first.
    QTextBlockFormat format = ParagraphKeys::expanded(block);
    // An equal value writes nothing, so an unchanged stamp leaves the undo history as it was.
    if (format.hasProperty(property) && format.property(property) == value)
        return;
    format.setProperty(property, value);
    // Only the first write joins the document's last edit step; that block stays open, so later
    // writes land in it until the destructor ends it.
    if (m_writes == 0)
        m_writer.joinPreviousEditBlock();
    m_writer.setPosition(block.position());
    m_writer.setBlockFormat(format);
    ++m_writes;
}

int stamp(QTextDocument &document, TextRange range, const QDateTime &now,
          const std::function<QString()> &generator)
{
    // characterCount includes the final paragraph separator, hence the minus one. Example in
    // "hello\nworld": range {0, 5} gives last = 4, so only paragraph 0 is stamped, while an empty
    // range stamps the paragraph holding start; max(…, 0) keeps an invalid block's -1 out.
    const qsizetype textLength = std::max(document.characterCount() - 1, 0);
    const qsizetype start = std::clamp<qsizetype>(range.start, 0, textLength);
    const qsizetype end = std::clamp<qsizetype>(range.end(), start, textLength);
    const qsizetype last = end > start ? end - 1 : start;
    const int first = document.findBlock(int(start)).blockNumber();
    const int lastBlock = document.findBlock(int(last)).blockNumber();
    DocumentParagraphMeta meta(document);
    JournalStorage::stampParagraphs(meta, std::max(first, 0), std::max(lastBlock, 0), now, generator);
    return meta.writes();
}

QList<TextRange> tearLineParagraphRanges(const QTextDocument &document)
{
    QList<TextRange> ranges;
    const int tearLine = int(BlockKind::tearLine);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Lengths exclude the paragraph separator; an empty tear-line paragraph is left out.
        const int length = block.length() - 1;
        if (length < 1)
            continue;
        const QVariant kind = block.blockFormat().property(NoteKeys::blockKind.property);
        if (kind.isValid() && kind.toInt() == tearLine)
            ranges.append({block.position(), length});
    }
    return ranges;
}

} // namespace EditorText
