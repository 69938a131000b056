#pragma once

#include "markdown/MdDoc.h"
#include "model/InsertBlock.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The slash query standing at the caret: a "/" that starts a word, followed by the letters
// typed since, and the insertable kinds those letters pick.
struct SlashContext
{
    // The slash and the query, in the coordinates of the text it was found in.
    TextRange range;
    // The matching kinds, in menu order; never empty.
    QList<InsertBlock> items;

    bool operator==(const SlashContext &) const = default;
};

namespace SlashQuery {

// The context in `text` (one paragraph, or any stretch whose start counts as a line
// start) for a selection from `selectionStart` to `selectionEnd`. None for a non-empty
// selection, a caret at the start, a query that crosses a tab, line feed or space, a
// slash that does not start a word (after anything but the text start, a tab, a line
// feed or a space; a carriage return is no word start), or a query that matches no kind.
std::optional<SlashContext> find(QStringView text, int selectionStart, int selectionEnd);

// The kinds whose title or keywords contain `query` (lower-cased, then trimmed of
// blanks) as a substring, case-insensitively; every kind for an empty query.
QList<InsertBlock> matching(QStringView query);

} // namespace SlashQuery
