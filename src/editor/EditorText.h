#pragma once

#include "markdown/JournalStorage.h"
#include "markdown/MdDoc.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTextCursor>

#include <functional>

class QTextDocument;

// Document-level helpers of the editor that need no widget: the text as the editor sees
// it, where the caret goes after a reload, the paragraph keys after Return, journal
// stamping on the text document, and the tear-line paragraphs.
namespace EditorText {

// The document's text with "\n" between paragraphs. Never the plain-text export, which
// turns no-break spaces into spaces and line separators into line feeds.
QString rawText(const QTextDocument &document);

// Where the caret goes in `newText` when `oldText` was replaced by it and the caret stood
// at `oldCaret`: kept in an unchanged head, kept at its distance from the end in an
// unchanged tail, else at most the end of the changed region. Never between the two
// halves of a surrogate pair.
int restoredCaretLocation(const QString &oldText, const QString &newText, int oldCaret);

// What the paragraph keys of the two halves of a split paragraph become after Return, so
// that the stored note reads as if the new line had been typed there: `keep` leaves the
// split paragraph's keys, `resetStructure` drops its heading level, block kind and raw line
// but keeps its date and id, `base` makes it a plain paragraph without date or id.
enum class SplitKeys { keep, resetStructure, base };

struct SplitRule
{
    SplitKeys upper = SplitKeys::keep;
    SplitKeys lower = SplitKeys::keep;

    bool operator==(const SplitRule &) const = default;
};

// A paragraph of `length` units split at `offset`; `wasLast` when it was the last one.
SplitRule splitRule(qsizetype offset, qsizetype length, bool wasLast);

// The paragraph keys of the text blocks, written only when a value changes, so an
// unchanged stamp adds no undo step. The first write joins the document's last edit
// step, so the keys undo together with the change that caused them.
class DocumentParagraphMeta : public JournalStorage::ParagraphMeta
{
public:
    explicit DocumentParagraphMeta(QTextDocument &document);
    ~DocumentParagraphMeta() override;

    qsizetype count() const override;
    bool isBlank(qsizetype paragraph) const override;
    std::optional<QDateTime> date(qsizetype paragraph) const override;
    std::optional<QString> id(qsizetype paragraph) const override;
    void setDate(qsizetype paragraph, const QDateTime &date) override;
    void setId(qsizetype paragraph, const QString &id) override;

    int writes() const { return m_writes; }

private:
    void setProperty(qsizetype paragraph, int property, const QVariant &value);

    QTextDocument &m_document;
    QTextCursor m_writer;
    int m_writes = 0;
};

// Stamps the paragraphs that `range` touches (clamped to the text), as the journal
// storage stamps its own model, joined to the document's last edit step. Answers how
// many key writes it made.
int stamp(QTextDocument &document, TextRange range, const QDateTime &now,
          const std::function<QString()> &generator);

// The tear-line paragraphs (block kind 11, not empty) in text order: start and length
// without the paragraph separator.
QList<TextRange> tearLineParagraphRanges(const QTextDocument &document);

} // namespace EditorText
