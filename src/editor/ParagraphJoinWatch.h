#pragma once

#include <QList>
#include <QVariant>

#include <optional>

class QTextDocument;

// Keeps an entry's date and run id when its paragraph is joined into the one above.
//
// A text block that absorbs the block below it keeps only its own block format, so a
// dated paragraph joined into an undated one (Backspace at its start, Delete at the end of
// the line above, a selection deleted across the line end) would lose its date and id and
// be stamped as new text. In the note's own model the joined paragraph keeps the first
// date and the first id among its runs, so an undated upper part takes the lower part's.
//
// Before each edit the watch notes the keys of the blocks an edit at the selection could
// join upwards (the block holding the selection's end and the one after it); the
// document's change report tells which of them lost its line end. The joined paragraph
// then takes the keys it lacks from that block; when nothing of the upper paragraph's text
// is left, it is that block's text alone and takes its keys whole.
//
// A change report alone does not tell a join: the toolkit also reports a paragraph whose
// look changed (an input method's preedit underline, shown, updated, committed or
// cancelled) as that whole paragraph removed and added again, its line end included. Only a
// change after which the document holds fewer paragraphs joined one.
class ParagraphJoinWatch
{
public:
    // Notes the candidates for an edit of a selection (or caret) that ends at `selectionEnd`.
    void watch(const QTextDocument &document, int selectionEnd);
    // A change of the document: `removed` characters from `position` (positions before it).
    void contentsChange(int position, int removed);
    // Gives the joined paragraph, if a change joined one, the date and id it lacks, joined
    // to the document's last edit step. Answers the number of keys written.
    int apply(QTextDocument &document);
    void reset();

    bool hasJoin() const { return m_join.has_value(); }

private:
    struct Candidate
    {
        int start = 0; // the block's first position: its line end above is at start - 1
        QVariant date;
        QVariant id;
    };
    struct Join
    {
        int position = 0; // inside the joined paragraph after the change
        Candidate absorbed;
        int blocksBefore = 0; // the document's paragraph count before the change
    };

    QList<Candidate> m_candidates;
    int m_blockCount = 0; // when the candidates were noted
    std::optional<Join> m_join;
};
