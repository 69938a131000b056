#pragma once

#include "markdown/MdDoc.h"
#include "model/JournalLines.h"
#include "model/SectionId.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The journal's dated paragraphs: the note's note-break lines become a date and a run id
// on each paragraph when the note is loaded, and are written back from them when it is
// saved. Stamping keeps them up to date while the user types.
//
// Paragraph k of the loaded text pairs with grouped line k (a multi-line block is one
// line, as it is one card paragraph) and with element k of the Markdown writer, so the
// dates and ids stay aligned one to one with the paragraphs.
namespace JournalStorage {

// The lines of multi-line blocks (toggle, schedule, table, code; see BlockGrouper) joined
// by "\n" into one line, which takes the date and id of its first line.
JournalLines::Parsed groupBlockLines(const JournalLines::Parsed &parsed);

// The editor text of a stored note, each paragraph carrying its date (floored to the whole
// second) and run id. An empty last paragraph carries neither.
MdDoc load(const QString &text);

// Per paragraph, the date / id to write back; absent on an empty last paragraph, and an id
// that is not a valid section id is absent too (it would give a marker nobody reads).
QList<std::optional<QDateTime>> paragraphDates(const MdDoc &doc);
QList<std::optional<QString>> paragraphIds(const MdDoc &doc);

// The date and id written back for one paragraph; `isLast` says whether it is the text's
// last paragraph.
struct WrittenKeys
{
    std::optional<QDateTime> date;
    std::optional<QString> id;

    bool operator==(const WrittenKeys &) const = default;
};
WrittenKeys writtenKeys(const MdParagraph &paragraph, bool isLast);

// The stored note: the writer's lines with note-break lines for the paragraphs' dates and
// ids.
QString save(const MdDoc &doc);

// The per-paragraph keys that stamping reads and writes, so the one stamping rule serves
// the plain document model and the editor's text document alike. Implementations write
// only when the value changes.
class ParagraphMeta
{
public:
    virtual ~ParagraphMeta() = default;
    virtual qsizetype count() const = 0;
    // Nothing but spaces and tabs (Unicode space separators count) before its "\n".
    virtual bool isBlank(qsizetype paragraph) const = 0;
    virtual std::optional<QDateTime> date(qsizetype paragraph) const = 0;
    virtual std::optional<QString> id(qsizetype paragraph) const = 0;
    virtual void setDate(qsizetype paragraph, const QDateTime &date) = 0;
    virtual void setId(qsizetype paragraph, const QString &id) = 0;
};

// Stamps paragraphs first ... last (clamped to the paragraphs there are). A blank
// paragraph is left alone. Any other keeps its date or takes `now` floored to the second;
// it keeps its id, or joins the run above when that paragraph has the same date and an id,
// or, when it had no date before, starts a new run with an id from `generator`. A
// paragraph that had a date but no id is given none.
void stampParagraphs(ParagraphMeta &meta, qsizetype first, qsizetype last, const QDateTime &now,
                     const std::function<QString()> &generator = SectionId::generate);

// Stamps the paragraphs that `editedRange` (UTF-16 offsets into doc.text(), clamped to
// it) touches: from the paragraph holding its start to the one holding its last
// character (its start when it is empty). A paragraph's closing "\n" belongs to it.
void stamp(MdDoc &doc, TextRange editedRange, const QDateTime &now,
           const std::function<QString()> &generator = SectionId::generate);

} // namespace JournalStorage
