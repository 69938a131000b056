#pragma once

#include "cards/BlockCard.h"
#include "cards/FormatTable.h"
#include "editor/SearchSnippet.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTextFormat>

#include <optional>
#include <vector>

class QTextDocument;

// One hit as the search finds it in the editor text.
struct RawSearchHit
{
    // UTF-16 range in the editor text: the matched characters of a text hit, the card's
    // one character for a hit inside a card.
    qsizetype location = 0;
    qsizetype length = 0;
    // True for a hit in the text, false for a hit inside a card.
    bool isInline = true;
    // A card hit's match in the index's `cardTexts`, from which its snippet is cut when its
    // row is made; -1 for text hits, whose snippet is cut from the editor text.
    qsizetype cardMatch = -1;
    qsizetype cardMatchLength = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const RawSearchHit &) const = default;
};

// One row of the search panel.
struct EditorSearchHit
{
    // Position in the hit list, from 0.
    int index = 0;
    QString context;
    // The match inside `context`, UTF-16 offsets, end exclusive.
    int matchStart = 0;
    int matchEnd = 0;
    // The entry date of the paragraph holding the hit.
    std::optional<QDateTime> date;

    bool operator==(const EditorSearchHit &) const = default;
};

// What a search reads of the document: the editor text, the cards' searchable texts and
// the starts of the dated paragraphs. Built from the document's raw text, one walk over the
// paragraphs and one format lookup per card character. A card's text and a paragraph
// format's date and kind come from the document's format table (FormatTable), which the
// document's builder filled; a format made since is read once and added to it. While the
// document is still as its builder made it, the builder's record of it (FormatTable::AsBuilt,
// in the same shapes) is the index, shared rather than read. After an edit the index is
// brought up to date from the changed stretch alone.
struct SearchIndex
{
    // A card's character in the editor text, and where its text lies in `cardTexts`.
    using Card = FormatTable::AsBuilt::Card;
    // A dated paragraph's start and its date.
    using Dated = FormatTable::AsBuilt::Dated;

    QString text;
    // Cards with a non-empty searchable text, in text order.
    QList<Card> cards;
    // The cards' texts one after another, each followed by "\n", searched in one pass; a
    // match is a card's only when it lies inside that card's text.
    QString cardTexts;
    // The paragraphs that carry an entry date, in text order.
    QList<Dated> dates;

    // The searchable text of one of `cards`.
    QStringView cardText(const Card &card) const { return QStringView(cardTexts).mid(card.offset, card.length); }

    // The index of `document`: the builder's record while it is valid, else read.
    static SearchIndex build(const QTextDocument &document);
    // The index read from the document itself, whatever record it has.
    static SearchIndex read(const QTextDocument &document);

    // Brings the index up to date after the stretch [position, position + removed) of the
    // indexed text became [position, position + added) of `document`. False, with the
    // index unchanged, when the numbers do not fit the lengths (then build it anew).
    bool update(const QTextDocument &document, qsizetype position, qsizetype removed, qsizetype added);
};

// Case-insensitive literal search over the editor's styled text, cards included: the text
// a card shows is searched instead of its Markdown. Nothing here lays the document out or
// changes it.
namespace EditorSearch {

// Makes what every search needs once (the case-folding table) now, so the first query
// typed does not wait for it.
void warmUp();

// The query as searched: trimmed of white space and line breaks.
QString trimmedQuery(QStringView query);

// The editor text with paragraph breaks as "\n", position for position what a text cursor
// counts; no-break spaces and line separators are kept.
QString editorString(const QTextDocument &document);

// The text a card offers to the search; none for cards without one (tear-lines). A card in
// the document holds its own (BlockCard::searchText), made once with it.
std::optional<QString> blockSearchText(const MdCard &card);

// Start offsets of the case-insensitive matches of `query` in `text`, left to right, each
// search continuing max(query length, 1) after the last match (so "aa" in "aaaa" is found
// twice). Case folding is Qt's simple per-character folding: "A" finds "a", a full-width
// "Ａ" finds "ａ", but kana are not folded into each other and "ß" does not find "ss".
QList<qsizetype> findAll(QStringView text, QStringView query);

// The hits of an already trimmed query inside cards, in text order, several hits in one
// card together in their order in the card's text.
QList<RawSearchHit> cardHits(QStringView query, const SearchIndex &index);

// Every hit of an already trimmed query: text hits and card hits in text order, a text hit
// before a card hit at the same location, several hits in one card together in their order
// in the card's text.
QList<RawSearchHit> collectSearchHits(QStringView query, const SearchIndex &index);

// The entry date for each of the ascending `locations`: the date of the paragraph holding
// it or of the nearest earlier dated paragraph; none before the first dated paragraph.
QList<std::optional<QDateTime>> entryDates(const SearchIndex &index, const QList<qsizetype> &locations);

// The entry date of the paragraph holding `location`, or of the nearest earlier dated
// paragraph; none before the first dated paragraph. One binary search.
std::optional<QDateTime> entryDate(const SearchIndex &index, qsizetype location);

// The panel's row for hit `row` of `hits`, found in `index`: its snippet and entry date,
// made only now. An empty row (index -1) for a row outside the list.
EditorSearchHit hitRow(const QList<RawSearchHit> &hits, qsizetype row, const SearchIndex &index);
// The panel's row `row` for `hit`, found in `index`.
EditorSearchHit hitRow(const RawSearchHit &hit, qsizetype row, const SearchIndex &index);

// The panel's rows for `hits`, every one made now (the panel asks row by row instead).
QList<EditorSearchHit> results(const QList<RawSearchHit> &hits, const SearchIndex &index);

// The panel's rows for a query: trimmed; empty when the trimmed query is.
QList<EditorSearchHit> searchResults(const QTextDocument &document, QStringView query);

// `index` wrapped into 0 ..< count: -1 is the last, count the first. 0 when count is 0.
int wrappedIndex(int index, int count);

} // namespace EditorSearch
