#include "editor/EditorSearch.h"

#include "cards/CardFormat.h"
#include "foundation/Text.h"
#include "markdown/AttributeKeys.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <iterator>
#include <vector>
#include <type_traits>

namespace EditorSearch {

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
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

std::optional<QString> blockSearchText(const MdCard &card)
{
    return std::visit(
        [](const auto &model) -> std::optional<QString> {
            using T = std::decay_t<decltype(model)>;
            if constexpr (std::is_same_v<T, ToggleModel>) {
                return model.title + u'\n' + model.body;
            } else if constexpr (std::is_same_v<T, TaskModel> || std::is_same_v<T, WishModel>
                                 || std::is_same_v<T, FileCard> || std::is_same_v<T, ImageCard>) {
                return model.title;
            } else if constexpr (std::is_same_v<T, CodeModel>) {
                return model.text;
            } else if constexpr (std::is_same_v<T, TableModel>) {
                QStringList rows;
                rows.reserve(model.rows.size());
                for (const QStringList &row : model.rows)
                    rows.append(row.join(u'\t'));
                return rows.join(u'\n');
            } else if constexpr (std::is_same_v<T, ScheduleModel>) {
                // The day is shown in the card's header, not searched.
                QStringList rows;
                rows.reserve(model.rows.size());
                for (const ScheduleModel::Row &row : model.rows)
                    rows.append(row.time + u' ' + row.text);
                return rows.join(u'\n');
            } else {
                return std::nullopt;
            }
        },
        card);
}

QList<qsizetype> findAll(QStringView text, QStringView query)
{
    QList<qsizetype> found;
    if (query.isEmpty())
        return found;
    const qsizetype step = std::max<qsizetype>(query.size(), 1);
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + step, Qt::CaseInsensitive)) {
        found.append(at);
    }
    return found;
}

QList<RawSearchHit> collectSearchHits(QStringView query, const SearchIndex &index)
{
    if (query.isEmpty())
        return {};

    QList<RawSearchHit> textHits;
    for (const qsizetype at : findAll(index.text, query))
        textHits.append(RawSearchHit{at, query.size(), true, std::nullopt});

    // All card texts in one search. A match is kept only inside one card's text; the search
    // goes on as it would inside that card alone (after a kept match, max(N, 1) further;
    // after a match that runs past the card's end, one further).
    QList<RawSearchHit> cardHits;
    const QStringView all = index.cardTexts;
    const qsizetype step = std::max<qsizetype>(query.size(), 1);
    qsizetype cardIndex = 0;
    for (qsizetype at = all.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;) {
        while (cardIndex < index.cards.size()
               && index.cards[cardIndex].offset + index.cards[cardIndex].text.size() <= at)
            ++cardIndex;
        if (cardIndex == index.cards.size())
            break;
        const SearchIndex::Card &card = index.cards[cardIndex];
        if (at < card.offset) {
            at = all.indexOf(query, card.offset, Qt::CaseInsensitive);
            continue;
        }
        if (at + query.size() > card.offset + card.text.size()) {
            at = all.indexOf(query, at + 1, Qt::CaseInsensitive);
            continue;
        }
        const qsizetype inCard = at - card.offset;
        cardHits.append(RawSearchHit{card.position, 1, false,
                                     SearchSnippet::contextWindow(card.text, inCard, inCard + query.size())});
        at = all.indexOf(query, at + step, Qt::CaseInsensitive);
    }
    if (cardHits.isEmpty())
        return textHits;

    // Both lists are in text order; merging keeps a text hit before a card hit at the
    // same location and the hits of one card in their order.
    QList<RawSearchHit> hits;
    hits.reserve(textHits.size() + cardHits.size());
    std::merge(textHits.cbegin(), textHits.cend(), cardHits.cbegin(), cardHits.cend(), std::back_inserter(hits),
               [](const RawSearchHit &a, const RawSearchHit &b) { return a.location < b.location; });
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

QList<EditorSearchHit> results(const QList<RawSearchHit> &hits, const SearchIndex &index)
{
    QList<qsizetype> locations;
    locations.reserve(hits.size());
    for (const RawSearchHit &hit : hits)
        locations.append(hit.location);
    const QList<std::optional<QDateTime>> dates = entryDates(index, locations);

    QList<EditorSearchHit> rows;
    rows.reserve(hits.size());
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const RawSearchHit &hit = hits[i];
        const SearchSnippet::Window window =
            hit.context ? *hit.context : SearchSnippet::contextWindow(index.text, hit.location, hit.end());
        rows.append(EditorSearchHit{int(i), window.context, window.matchStart, window.matchEnd, dates[i]});
    }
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

const QString &SearchCardCache::textFor(const QList<QTextFormat> &formats, int formatIndex)
{
    static const QString none;
    if (formatIndex < 0 || formatIndex >= formats.size())
        return none;
    if (m_entries.size() < size_t(formats.size()))
        m_entries.resize(size_t(formats.size()));
    Entry &entry = m_entries[size_t(formatIndex)];
    const QTextFormat &format = formats[formatIndex];
    if (!entry.known || !(entry.format == format)) {
        const BlockCardPtr card = CardFormat::cardOf(format);
        entry.text = card ? EditorSearch::blockSearchText(card->model()).value_or(QString()) : QString();
        entry.format = format;
        entry.known = true;
    }
    return entry.text;
}

namespace {

// Reads the paragraphs from `block` (starting at `start`) up to and including the one that
// holds `until`: their dates, and the cards among `text`'s U+FFFC from `firstCard` on that
// lie before `cardsUntil`. Appends to `cards` and `dates` in text order.
void readParagraphs(const QTextDocument &document, QTextBlock block, qsizetype start, qsizetype until,
                    QStringView text, qsizetype firstCard, qsizetype cardsUntil, SearchCardCache &cache,
                    QList<SearchIndex::Card> &cards, QList<SearchIndex::Dated> &dates)
{
    // The document's formats by index: reading a block's or fragment's format through it
    // copies nothing, which matters at a hundred thousand paragraphs.
    const QList<QTextFormat> formats = document.allFormats();
    const QTextFormat none;
    auto formatAt = [&](int i) -> const QTextFormat & { return i >= 0 && i < formats.size() ? formats[i] : none; };
    // With only the root frame, a paragraph starts where the one before it ends; summing the
    // lengths spares a position lookup per paragraph.
    const bool flat = document.rootFrame()->childFrames().isEmpty();
    // Paragraphs share block formats: each format's date is read once.
    std::vector<qint8> dateKnown(size_t(formats.size()), 0); // 0 unread, 1 none, 2 dated
    std::vector<qint64> dateMs(size_t(formats.size()), 0);

    auto nextCardFrom = [&](qsizetype from) {
        const qsizetype at = text.indexOf(QChar::ObjectReplacementCharacter, from);
        return at >= 0 && at < cardsUntil ? at : -1;
    };
    // Every U+FFFC in the editor text is a card: a stray one travels as a stand-in.
    qsizetype nextCard = nextCardFrom(firstCard);
    for (; block.isValid() && start <= until; block = block.next()) {
        if (!flat)
            start = block.position();
        const qsizetype end = start + block.length() - 1;
        const int formatIndex = block.blockFormatIndex();
        if (formatIndex >= 0 && size_t(formatIndex) < dateKnown.size()) {
            if (dateKnown[formatIndex] == 0) {
                const QTextFormat &format = formats[formatIndex];
                const bool dated = format.hasProperty(NoteKeys::noteDate.property);
                dateKnown[formatIndex] = dated ? 2 : 1;
                if (dated)
                    dateMs[formatIndex] = qint64(format.doubleProperty(NoteKeys::noteDate.property));
            }
            if (dateKnown[formatIndex] == 2)
                dates.append(SearchIndex::Dated{start, QDateTime::fromMSecsSinceEpoch(dateMs[formatIndex], Qt::UTC)});
        }
        // A tear-line paragraph's card has nothing to search.
        const bool searchable = nextCard >= 0 && nextCard < end
            && formatAt(formatIndex).intProperty(NoteKeys::blockKind.property) != rawValue(BlockKind::tearLine);
        if (searchable) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd() && nextCard >= 0 && nextCard < end; ++it) {
                const QTextFragment fragment = it.fragment();
                const qsizetype fragmentEnd = fragment.position() + fragment.length();
                if (nextCard >= fragmentEnd)
                    continue;
                const QString &cardText = cache.textFor(formats, fragment.charFormatIndex());
                for (; nextCard >= 0 && nextCard < fragmentEnd; nextCard = nextCardFrom(nextCard + 1)) {
                    if (!cardText.isEmpty())
                        cards.append(SearchIndex::Card{nextCard, cardText, 0});
                }
            }
        }
        while (nextCard >= 0 && nextCard < end)
            nextCard = nextCardFrom(nextCard + 1);
        start = end + 1;
    }
}

} // namespace

SearchIndex SearchIndex::build(const QTextDocument &document, SearchCardCache *cache)
{
    SearchCardCache ownCache;
    SearchIndex index;
    index.text = EditorSearch::editorString(document);
    readParagraphs(document, document.begin(), 0, index.text.size(), index.text, 0, index.text.size(),
                   cache ? *cache : ownCache, index.cards, index.dates);
    index.joinCardTexts();
    return index;
}

bool SearchIndex::update(const QTextDocument &document, qsizetype position, qsizetype removed, qsizetype added,
                         SearchCardCache *cache)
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
        piece.replace(QChar::ParagraphSeparator, u'\n');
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

    auto byPosition = [](const auto &entry, qsizetype at) { return entry.position < at; };
    SearchCardCache ownCache;
    QList<Card> newCards;
    QList<Dated> newDates;
    readParagraphs(document, first, firstStart, position + added, text, position, position + added,
                   cache ? *cache : ownCache, newCards, newDates);

    // Cards: only those whose character lies inside the stretch changed.
    {
        auto from = std::lower_bound(cards.begin(), cards.end(), position, byPosition);
        auto to = std::lower_bound(from, cards.end(), oldStretchEnd, byPosition);
        for (auto it = to; it != cards.end(); ++it)
            it->position += delta;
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
    joinCardTexts();
    return true;
}

void SearchIndex::joinCardTexts()
{
    qsizetype total = 0;
    for (const Card &card : cards)
        total += card.text.size() + 1;
    cardTexts.clear();
    cardTexts.reserve(total);
    for (Card &card : cards) {
        card.offset = cardTexts.size();
        cardTexts.append(card.text);
        cardTexts.append(u'\n');
    }
}
