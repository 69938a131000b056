/*
 * Finds a slash query at an empty selection by walking back from the caret to a slash that starts
 * a word. It then picks the insertable kinds whose title or keywords contain the letters typed
 * after that slash.
 */
#include "editor/SlashContext.h"

#include <QStringList>

namespace {

bool endsWord(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u' ';
}

} // namespace

std::optional<SlashContext> SlashQuery::find(QStringView text, int selectionStart, int selectionEnd)
{
    if (selectionStart != selectionEnd)
        return std::nullopt;
    const int caret = selectionStart;
    if (caret <= 0 || caret > text.size())
        return std::nullopt;
    // Walks back one unit at a time; meeting a blank, or reaching index 0 without a slash, means
    // no query. E.g. in "a /he" with caret 5 the walk passes "e" and "h" and stops at slash 2;
    // index 1 is a space, so the query is mid(3, 2) = "he".
    int slash = caret - 1;
    while (text.at(slash) != u'/') {
        if (endsWord(text.at(slash)) || slash == 0)
            return std::nullopt;
        --slash;
    }
    if (slash > 0 && !endsWord(text.at(slash - 1)))
        return std::nullopt;
    QList<InsertBlock> items = matching(text.mid(slash + 1, caret - slash - 1));
    if (items.isEmpty())
        return std::nullopt;
    return SlashContext{TextRange{slash, caret - slash}, std::move(items)};
}

QList<InsertBlock> SlashQuery::matching(QStringView query)
{
    // Lower-cased before the trim, as the menu has always matched.
    const QString q = query.toString().toLower().trimmed();
    const QList<InsertBlock> all = InsertBlock::allCases();
    if (q.isEmpty())
        return all;
    QList<InsertBlock> found;
    for (const InsertBlock block : all) {
        // The title is tested first; the keywords are checked only until one of them matches.
        bool hit = block.title().toLower().contains(q);
        const QStringList keywords = block.searchKeywords();
        for (qsizetype i = 0; !hit && i < keywords.size(); ++i)
            hit = keywords.at(i).toLower().contains(q);
        if (hit)
            found.append(block);
    }
    return found;
}
