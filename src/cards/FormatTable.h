#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

class QTextDocument;

// What is known of an editor document's formats, by each format's index in the document's
// format collection: for a character format holding a card, the card's searchable text; for
// a block format, the paragraph's entry date and whether it is a tear-line. The document's
// builder fills it as it makes the formats, from the cards and paragraph keys it has in hand,
// so a search need not read them out of the formats again (reading a property is a linear
// search through a format that is no longer in the cache).
//
// Why an entry never goes stale: the collection only grows while the document lives; an index
// is never reused for another format, and a format's properties never change in place (a new
// default font only resolves the formats' fonts again). A card never changes and its format
// holds it, so the text stays the card's; a block format's date and kind are its own
// properties. A format made later by editing has no entry: the reader reads the format itself
// and may store what it read. Clearing the document (clear, setPlainText, setHtml) empties the
// collection and starts its indexes again from 0; the table sees the document emptied and
// forgets everything.
//
// Beside it, while the document is as its builder made it, the table keeps what the search
// reads of the whole document (`AsBuilt`), recorded by the builder as it inserts: a search
// of an untouched document then neither extracts the text nor looks up a format per card.
// The record goes at the document's first change of content or of any format (every edit,
// undo and redo, a block format stamped on a paragraph, clearing), after which the search
// reads the document.
//
// Owned by its document; found from it with `of`.
class FormatTable final : public QObject
{
    Q_OBJECT
public:
    // The whole document as the search reads it, in the search's own shapes.
    struct AsBuilt
    {
        struct Card
        {
            // The card's character in the editor text.
            qsizetype position = 0;
            // Where the card's text starts in `cardTexts`, and its length.
            qsizetype offset = 0;
            qsizetype length = 0;

            bool operator==(const Card &) const = default;
        };
        struct Dated
        {
            qsizetype position = 0;
            QDateTime date;

            bool operator==(const Dated &) const = default;
        };

        // The editor text: the paragraphs' characters as inserted, stand-ins included, with
        // "\n" between paragraphs.
        QString text;
        // The cards with a non-empty searchable text outside tear-line paragraphs, in text
        // order; their texts one after another, each followed by "\n".
        QList<Card> cards;
        QString cardTexts;
        // The starts of the paragraphs that carry an entry date, in text order.
        QList<Dated> dates;
    };

    // What a block format says, as `blockFlags` returns it.
    // `likeAbove`: dated like the paragraph above (ParagraphKeys), so `dated` is not set.
    enum BlockFlag : quint8 { knownBlock = 1, dated = 2, tearLine = 4, likeAbove = 16 };

    // A table of no document, for a reader's own use while it reads a document that has none.
    FormatTable() = default;

    // Creates the table of `document`, owned by it; `of(document)` finds it from then on.
    static FormatTable &install(QTextDocument &document);
    // The document's table; none for a document made without one.
    static FormatTable *of(const QTextDocument &document);

    // The searchable text of the card the character format `formatIndex` holds (empty for
    // a card with nothing to search); none when the table does not know the format. The
    // view holds until the next change to the table.
    std::optional<QStringView> cardText(int formatIndex) const
    {
        if (!isKnown(formatIndex, knownCard))
            return std::nullopt;
        const quint64 value = m_values[size_t(formatIndex)];
        return QStringView(m_texts).mid(qsizetype(value & 0xFFFFFFFFu), qsizetype(value >> 32));
    }
    // (No entry is made once the card texts would pass 4 G characters.) The table keeps the
    // texts one after another, each but an empty one followed by "\n", as the builder's
    // record does.
    void setCardText(int formatIndex, QStringView text);
    // The length of all card texts in the table, their line breaks included.
    qsizetype cardTextsLength() const { return m_texts.size(); }
    // The table's card texts, in the order they were stored, each but an empty one followed
    // by "\n".
    const QString &cardTexts() const { return m_texts; }
    // When `texts` holds exactly the table's card texts (the builder's record of a document
    // whose every card text went into the table in text order), makes it the table's own
    // buffer, so the texts are kept once rather than twice. Answers whether it did.
    bool shareCardTexts(QString &texts);

    // The BlockFlag bits of the block format `formatIndex`; 0 when the table does not know it.
    quint8 blockFlags(int formatIndex) const
    {
        return isKnown(formatIndex, knownBlock) ? m_flags[size_t(formatIndex)] : quint8(0);
    }
    // The entry date of a known, dated block format (kept as its instant, given in UTC as
    // the document's paragraph dates are).
    QDateTime date(int formatIndex) const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(m_values[size_t(formatIndex)]), Qt::UTC);
    }
    void setBlock(int formatIndex, const std::optional<QDateTime> &date, bool isTearLine, bool isLikeAbove = false);

    // How many formats have an entry.
    qsizetype size() const { return m_known; }

    // The builder's record of the document; none once the document changed (or when there
    // never was one). The pointer holds until the next change to the document or the table.
    const AsBuilt *asBuilt() const;
    // Keeps `record` as the document stands now; the document's next change drops it.
    void setAsBuilt(AsBuilt record);

private:
    enum : quint8 { knownCard = 8 };

    explicit FormatTable(QTextDocument &document);

    bool isKnown(int formatIndex, quint8 kind) const
    {
        return formatIndex >= 0 && size_t(formatIndex) < m_flags.size() && (m_flags[size_t(formatIndex)] & kind);
    }
    void grow(int formatIndex);
    void contentsChanged();
    void forget();

    const QTextDocument *m_document = nullptr;
    // Per format index: 0 for no entry, else knownCard or knownBlock with its BlockFlag bits.
    std::vector<quint8> m_flags;
    // The card texts one after another, each but an empty one followed by "\n", in the
    // order they were stored (for the builder, the text order), so that reading them all
    // goes through memory in one sweep.
    QString m_texts;
    // Per format index, one value for either kind (a note has hundreds of thousands of
    // formats): for a card, where its text starts in `m_texts` (low 32 bits) and its
    // length (high 32 bits); for a dated block, the date in ms since the epoch.
    std::vector<quint64> m_values;
    qsizetype m_known = 0;
    // The builder's record and the document's revision and length it describes.
    std::optional<AsBuilt> m_asBuilt;
    int m_asBuiltRevision = 0;
};
