#include "editor/EditorSearch.h"

#include "editor/QueryFinder.h"

#include "cards/CardFormat.h"
#include "cards/FormatTable.h"
#include "cards/ParagraphKeys.h"
#include "foundation/Text.h"
#include "markdown/AttributeKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Paragraph separators as line breaks, in one pass the compiler can vectorise.
void toLineBreaks(QString &text)
{
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i)
        units[i] = units[i] == char16_t(QChar::ParagraphSeparator) ? u'\n' : units[i];
}

} // namespace

namespace EditorSearch {

void warmUp()
{
    QueryFinder::warmUp();
}

QString trimmedQuery(QStringView query)
{
    return Text::trimWhitespaceNewlines(query);
}

QString editorString(const QTextDocument &document)
{
    // The raw text keeps every character as the cursor counts it; only the paragraph
    // separators change. The document's final separator is not part of the text.
    QString text = document.toRawText();
    const qsizetype length = qsizetype(document.characterCount()) - 1;
    if (text.size() > length)
        text.truncate(std::max<qsizetype>(length, 0));
    toLineBreaks(text);
    return text;
}

std::optional<QString> blockSearchText(const MdCard &card)
{
    return BlockCard::searchTextOf(card);
}

QList<qsizetype> findAll(QStringView text, QStringView query)
{
    QList<qsizetype> found;
    if (query.isEmpty())
        return found;
    const QueryFinder finder(query);
    const qsizetype step = std::max<qsizetype>(query.size(), 1);
    for (qsizetype at = finder.indexIn(text, 0); at >= 0; at = finder.indexIn(text, at + step))
        found.append(at);
    return found;
}

QList<RawSearchHit> cardHits(QStringView query, const SearchIndex &index)
{
    if (query.isEmpty())
        return {};
    const QueryFinder finder(query);
    const qsizetype step = std::max<qsizetype>(query.size(), 1);
    // All card texts in one search. A match is kept only inside one card's text; the search
    // goes on as it would inside that card alone (after a kept match, max(N, 1) further;
    // after a match that runs past the card's end, one further).
    QList<RawSearchHit> cardHits;
    const QStringView all = index.cardTexts;
    qsizetype cardIndex = 0;
    for (qsizetype at = finder.indexIn(all, 0); at >= 0;) {
        while (cardIndex < index.cards.size()
               && index.cards[cardIndex].offset + index.cards[cardIndex].length <= at)
            ++cardIndex;
        if (cardIndex == index.cards.size())
            break;
        const SearchIndex::Card &card = index.cards[cardIndex];
        if (at < card.offset) {
            at = finder.indexIn(all, card.offset);
            continue;
        }
        if (at + query.size() > card.offset + card.length) {
            at = finder.indexIn(all, at + 1);
            continue;
        }
        cardHits.append(RawSearchHit{card.position, 1, false, at, query.size()});
        at = finder.indexIn(all, at + step);
    }
    return cardHits;
}

QList<RawSearchHit> collectSearchHits(QStringView query, const SearchIndex &index)
{
    if (query.isEmpty())
        return {};
    // The search session lists its hits through SearchHitList, without keeping them; this
    // plain list of them all serves the one-off search of a document.
    const QList<qsizetype> offsets = findAll(index.text, query);
    const QList<RawSearchHit> cardHits = EditorSearch::cardHits(query, index);

    // Both are in text order; merging keeps a text hit before a card hit at the same
    // location and the hits of one card in their order.
    QList<RawSearchHit> hits;
    hits.reserve(offsets.size() + cardHits.size());
    auto card = cardHits.cbegin();
    for (const qsizetype at : offsets) {
        for (; card != cardHits.cend() && card->location < at; ++card)
            hits.append(*card);
        hits.append(RawSearchHit{at, query.size(), true, -1, 0});
    }
    for (; card != cardHits.cend(); ++card)
        hits.append(*card);
    return hits;
}

QList<std::optional<QDateTime>> entryDates(const SearchIndex &index, const QList<qsizetype> &locations)
{
    QList<std::optional<QDateTime>> dates;
    dates.reserve(locations.size());
    const qsizetype length = index.text.size();
    // The hits ascend, so the date of the last dated paragraph starting at or before a hit
    // is carried forward from one hit to the next.
    qsizetype next = 0;
    std::optional<QDateTime> carried;
    for (const qsizetype location : locations) {
        if (length <= 0) {
            dates.append(std::nullopt);
            continue;
        }
        const qsizetype position = std::clamp<qsizetype>(location, 0, length - 1);
        while (next < index.dates.size() && index.dates[next].position <= position)
            carried = index.dates[next++].date;
        dates.append(carried);
    }
    return dates;
}

std::optional<QDateTime> entryDate(const SearchIndex &index, qsizetype location)
{
    const qsizetype length = index.text.size();
    if (length <= 0)
        return std::nullopt;
    const qsizetype position = std::clamp<qsizetype>(location, 0, length - 1);
    // The first dated paragraph starting after the position; the one before it holds it.
    const auto after = std::upper_bound(index.dates.cbegin(), index.dates.cend(), position,
                                        [](qsizetype at, const SearchIndex::Dated &dated) { return at < dated.position; });
    if (after == index.dates.cbegin())
        return std::nullopt;
    return std::prev(after)->date;
}

EditorSearchHit hitRow(const QList<RawSearchHit> &hits, qsizetype row, const SearchIndex &index)
{
    if (row < 0 || row >= hits.size())
        return EditorSearchHit{-1, QString(), 0, 0, std::nullopt};
    return hitRow(hits[row], row, index);
}

EditorSearchHit hitRow(const RawSearchHit &hit, qsizetype row, const SearchIndex &index)
{
    SearchSnippet::Window window;
    if (hit.isInline) {
        window = SearchSnippet::contextWindow(index.text, hit.location, hit.end());
    } else {
        // The card whose text holds the match: the last one starting at or before it.
        const auto after = std::upper_bound(index.cards.cbegin(), index.cards.cend(), hit.cardMatch,
                                            [](qsizetype at, const SearchIndex::Card &card) { return at < card.offset; });
        if (after != index.cards.cbegin()) {
            const SearchIndex::Card &card = *std::prev(after);
            const qsizetype inCard = hit.cardMatch - card.offset;
            window = SearchSnippet::contextWindow(index.cardText(card), inCard, inCard + hit.cardMatchLength);
        }
    }
    return EditorSearchHit{int(row), window.context, window.matchStart, window.matchEnd,
                           entryDate(index, hit.location)};
}

QList<EditorSearchHit> results(const QList<RawSearchHit> &hits, const SearchIndex &index)
{
    QList<EditorSearchHit> rows;
    rows.reserve(hits.size());
    for (qsizetype i = 0; i < hits.size(); ++i)
        rows.append(hitRow(hits, i, index));
    return rows;
}

QList<EditorSearchHit> searchResults(const QTextDocument &document, QStringView query)
{
    const QString trimmed = trimmedQuery(query);
    if (trimmed.isEmpty())
        return {};
    const SearchIndex index = SearchIndex::build(document);
    return results(collectSearchHits(trimmed, index), index);
}

int wrappedIndex(int index, int count)
{
    if (count <= 0)
        return 0;
    return ((index % count) + count) % count;
}

} // namespace EditorSearch

namespace {

// Reads the character format at a position with one lookup in the document's fragment
// tree; a paragraph's fragment iterator takes three. It is a layout only in name, to reach
// the layout's format lookup: it is never installed on the document, draws and measures
// nothing, and is the document's child only while it reads, which is how a layout finds
// its document.
class FormatReader final : public QAbstractTextDocumentLayout
{
public:
    explicit FormatReader(const QTextDocument &document)
        : QAbstractTextDocumentLayout(const_cast<QTextDocument *>(&document))
    {
    }

    int at(qsizetype position) { return formatIndex(int(position)); }

    // A layout's duties, which nothing asks of a reader that is not the document's layout.
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 0; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

// The searchable text of the card a character format holds; empty for a format that holds
// no card and for a card with nothing to search.
QString cardSearchText(const QTextFormat &format)
{
    // As CardFormat::cardOf, without copying the card's pointer twice.
    if (format.objectType() != CardFormat::kCardObjectType)
        return QString();
    const QVariant value = format.property(NoteKeys::cardRef.property);
    if (value.metaType() != QMetaType::fromType<BlockCardPtr>())
        return QString();
    const BlockCard *card = static_cast<const BlockCardPtr *>(value.constData())->get();
    return card ? card->searchText().value_or(QString()) : QString();
}

// Reads cards and paragraphs of a document for its search index. A card's text and a block
// format's date and kind come from the document's format table; what is not in it is read
// from the format once and stored. A document made otherwise gets a table for this reading
// alone.
class IndexReader
{
public:
    explicit IndexReader(const QTextDocument &document)
        : m_document(document)
        , m_formats(document.allFormats())
        , m_table(FormatTable::of(document))
    {
        if (!m_table)
            m_table = &m_scratch.emplace();
    }

    // Reads the paragraphs from `block` (starting at `start`) up to and including the one
    // that holds `until`: their dates, and the cards at the ascending U+FFFC positions
    // [firstCard, lastCard), as `readCard` does.
    void readParagraphs(QTextBlock block, qsizetype start, qsizetype until, const qsizetype *firstCard,
                        const qsizetype *lastCard, QList<SearchIndex::Card> &cards, QString &cardTexts,
                        QList<SearchIndex::Dated> &dates)
    {
        // With only the root frame, a paragraph starts where the one before it ends; summing
        // the lengths spares a position lookup per paragraph.
        const bool flat = m_document.rootFrame()->childFrames().isEmpty();
        const qsizetype *nextCard = firstCard;
        // The date of the paragraph above, for one dated like it (ParagraphKeys).
        std::optional<QDateTime> above;
        if (block.isValid() && block.previous().isValid()) {
            const QVariant date = ParagraphKeys::of(block.previous()).date;
            if (date.isValid())
                above = QDateTime::fromMSecsSinceEpoch(qint64(date.toDouble()), Qt::UTC);
        }
        for (; block.isValid() && start <= until; block = block.next()) {
            if (!flat)
                start = block.position();
            const qsizetype end = start + block.length() - 1;
            const int formatIndex = block.blockFormatIndex();
            const quint8 info = blockInfo(formatIndex);
            if (info & FormatTable::dated)
                above = m_table->date(formatIndex);
            else if (!(info & FormatTable::likeAbove))
                above.reset();
            if (above)
                dates.append(SearchIndex::Dated{start, *above});
            for (; nextCard != lastCard && *nextCard < end; ++nextCard) {
                // A tear-line paragraph's card has nothing to search.
                if (!(info & FormatTable::tearLine))
                    readCard(*nextCard, cards, cardTexts);
            }
            start = end + 1;
        }
    }

private:
    // Appends the card at `position` to `cards` and its text, followed by "\n", to
    // `cardTexts`, when it has a text to search.
    void readCard(qsizetype position, QList<SearchIndex::Card> &cards, QString &cardTexts)
    {
        if (!m_reader)
            m_reader.emplace(m_document);
        const int cardFormat = m_reader->at(position);
        if (cardFormat < 0 || cardFormat >= m_formats.size())
            return;
        const qsizetype offset = cardTexts.size();
        if (const std::optional<QStringView> known = m_table->cardText(cardFormat)) {
            cardTexts.append(*known);
        } else {
            const QString text = cardSearchText(m_formats[cardFormat]);
            m_table->setCardText(cardFormat, text);
            cardTexts.append(text);
        }
        const qsizetype length = cardTexts.size() - offset;
        if (length > 0) {
            cardTexts.append(u'\n');
            cards.append(SearchIndex::Card{position, offset, length});
        }
    }

    // The FormatTable bits of a block format.
    quint8 blockInfo(int formatIndex)
    {
        if (formatIndex < 0 || formatIndex >= m_formats.size())
            return FormatTable::knownBlock;
        const quint8 known = m_table->blockFlags(formatIndex);
        if (known != 0)
            return known;
        const QTextFormat &format = m_formats[formatIndex];
        std::optional<QDateTime> date;
        const bool likeAbove = ParagraphKeys::isLikeAbove(format);
        if (format.hasProperty(NoteKeys::noteDate.property))
            date = QDateTime::fromMSecsSinceEpoch(qint64(format.doubleProperty(NoteKeys::noteDate.property)),
                                                  Qt::UTC);
        m_table->setBlock(formatIndex, date,
                          format.intProperty(NoteKeys::blockKind.property) == rawValue(BlockKind::tearLine),
                          likeAbove);
        return m_table->blockFlags(formatIndex);
    }

    const QTextDocument &m_document;
    // The document's formats by index: reading a format through it copies nothing.
    const QList<QTextFormat> m_formats;
    std::optional<FormatTable> m_scratch;
    FormatTable *m_table = nullptr;
    std::optional<FormatReader> m_reader;
};

// The editor text of `document` (see EditorSearch::editorString) and the positions of its
// U+FFFC characters. Every one is a card's place: a stray one in the note travels as a
// stand-in.
QString readText(const QTextDocument &document, std::vector<qsizetype> &cardCharacters)
{
    QString text = EditorSearch::editorString(document);
    const QStringView view(text);
    for (qsizetype at = view.indexOf(QChar::ObjectReplacementCharacter); at >= 0;
         at = view.indexOf(QChar::ObjectReplacementCharacter, at + 1))
        cardCharacters.push_back(at);
    return text;
}

} // namespace

SearchIndex SearchIndex::build(const QTextDocument &document)
{
    if (const FormatTable *table = FormatTable::of(document)) {
        if (const FormatTable::AsBuilt *record = table->asBuilt()) {
            // Shared, not copied: the first edit of the index copies what it changes.
            SearchIndex index;
            index.text = record->text;
            index.cards = record->cards;
            index.cardTexts = record->cardTexts;
            index.dates = record->dates;
            return index;
        }
    }
    return read(document);
}

SearchIndex SearchIndex::read(const QTextDocument &document)
{
    SearchIndex index;
    std::vector<qsizetype> cardCharacters;
    index.text = readText(document, cardCharacters);
    index.cards.reserve(qsizetype(cardCharacters.size()));
    if (const FormatTable *table = FormatTable::of(document))
        index.cardTexts.reserve(table->cardTextsLength());
    IndexReader(document).readParagraphs(document.begin(), 0, index.text.size(), cardCharacters.data(),
                                         cardCharacters.data() + cardCharacters.size(), index.cards,
                                         index.cardTexts, index.dates);
    return index;
}

bool SearchIndex::update(const QTextDocument &document, qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype oldLength = text.size();
    const qsizetype newLength = qsizetype(document.characterCount()) - 1;
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldLength
        || oldLength - removed + added != newLength)
        return false;
    const qsizetype delta = added - removed;

    // The text: the changed stretch read from the document, paragraph breaks as "\n".
    QString piece;
    if (added > 0) {
        // A cursor only reads here; the selection's text is the raw text of the stretch.
        QTextCursor cursor(const_cast<QTextDocument *>(&document));
        cursor.setPosition(int(position));
        cursor.setPosition(int(position + added), QTextCursor::KeepAnchor);
        piece = cursor.selectedText();
        toLineBreaks(piece);
        if (piece.size() != added)
            return false;
    }
    text.replace(position, removed, piece);

    // The paragraphs the change touched are read again: from the one holding `position`
    // to the one holding the end of the new stretch. Entries before them stay, entries
    // after them move by the change in length.
    const QTextBlock first = document.findBlock(int(position));
    const qsizetype firstStart = first.isValid() ? first.position() : position;
    const qsizetype oldStretchEnd = position + removed;

    std::vector<qsizetype> cardCharacters;
    for (qsizetype at = piece.indexOf(QChar::ObjectReplacementCharacter); at >= 0;
         at = piece.indexOf(QChar::ObjectReplacementCharacter, at + 1))
        cardCharacters.push_back(position + at);

    auto byPosition = [](const auto &entry, qsizetype at) { return entry.position < at; };
    QList<Card> newCards;
    QString newCardTexts;
    QList<Dated> newDates;
    IndexReader(document).readParagraphs(first, firstStart, position + added, cardCharacters.data(),
                                         cardCharacters.data() + cardCharacters.size(), newCards, newCardTexts,
                                         newDates);

    // Cards: only those whose character lies inside the stretch changed; their texts are
    // one stretch of `cardTexts`, replaced by the new cards' texts.
    {
        auto from = std::lower_bound(cards.begin(), cards.end(), position, byPosition);
        auto to = std::lower_bound(from, cards.end(), oldStretchEnd, byPosition);
        const qsizetype textsFrom = from != cards.end() ? from->offset : cardTexts.size();
        const qsizetype textsTo = to != cards.end() ? to->offset : cardTexts.size();
        const qsizetype textsDelta = newCardTexts.size() - (textsTo - textsFrom);
        // A change that reached no card leaves the texts as they are, still shared with the
        // format table's (an empty replace would copy them all the same).
        if (textsTo > textsFrom || !newCardTexts.isEmpty())
            cardTexts.replace(textsFrom, textsTo - textsFrom, newCardTexts);
        for (auto it = to; it != cards.end(); ++it) {
            it->position += delta;
            it->offset += textsDelta;
        }
        for (Card &card : newCards)
            card.offset += textsFrom;
        const qsizetype at = from - cards.begin();
        cards.erase(from, to);
        cards.insert(at, newCards.size(), Card{});
        std::move(newCards.begin(), newCards.end(), cards.begin() + at);
    }
    // Dates: every paragraph start from the first touched paragraph to the old stretch's
    // end (inclusive: the paragraph starting right there was read again too).
    {
        auto from = std::lower_bound(dates.begin(), dates.end(), firstStart, byPosition);
        auto to = std::lower_bound(from, dates.end(), oldStretchEnd + 1, byPosition);
        for (auto it = to; it != dates.end(); ++it)
            it->position += delta;
        const qsizetype at = from - dates.begin();
        dates.erase(from, to);
        dates.insert(at, newDates.size(), Dated{});
        std::move(newDates.begin(), newDates.end(), dates.begin() + at);
    }
    return true;
}
