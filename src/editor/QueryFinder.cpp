#include "editor/QueryFinder.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Simple case folding of every UTF-16 unit, as QString's case-insensitive search folds a
// unit outside a surrogate pair (surrogates stay as they are), and for each unit the next
// one folding alike: following `next` from a folded unit visits every unit folding to it.
struct FoldTable
{
    std::array<char16_t, 0x10000> fold{};
    std::array<char16_t, 0x10000> next{};
};

const FoldTable &foldTable()
{
    // Made once, on the heap: it is a quarter megabyte.
    static const std::unique_ptr<const FoldTable> table = [] {
        auto t = std::make_unique<FoldTable>();
        for (char32_t unit = 0; unit < 0x10000; ++unit)
            t->fold[unit] = QChar::isSurrogate(unit) ? char16_t(unit) : char16_t(QChar::toCaseFolded(unit));
        // Link the units of each fold into a ring, in ascending order.
        std::vector<qint32> first(0x10000, -1);
        std::vector<qint32> last(0x10000, -1);
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const char16_t folded = t->fold[unit];
            if (last[folded] >= 0)
                t->next[size_t(last[folded])] = char16_t(unit);
            else
                first[folded] = qint32(unit);
            last[folded] = qint32(unit);
        }
        for (char32_t folded = 0; folded < 0x10000; ++folded) {
            if (last[folded] >= 0)
                t->next[size_t(last[folded])] = char16_t(first[folded]);
        }
        return t;
    }();
    return *table;
}

// Every unit folding to `folded`.
std::vector<char16_t> unitsFoldingTo(char16_t folded)
{
    const FoldTable &table = foldTable();
    std::vector<char16_t> units;
    if (table.fold[folded] != folded) {
        // Folding a folded unit changes nothing in Unicode's tables; should one ever not,
        // a full look keeps the answer right.
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            if (table.fold[unit] == folded)
                units.push_back(char16_t(unit));
        }
        return units;
    }
    char16_t unit = folded;
    do {
        units.push_back(unit);
        unit = table.next[unit];
    } while (unit != folded);
    return units;
}

} // namespace

void QueryFinder::warmUp()
{
    foldTable();
}

QueryFinder::QueryFinder(QStringView query)
    : m_fold(foldTable().fold.data())
    , m_query(query)
{
    m_simple = !query.isEmpty();
    for (const QChar c : query)
        m_simple = m_simple && !c.isSurrogate();
    if (!m_simple)
        return;
    m_folded.reserve(size_t(query.size()));
    for (const QChar c : query)
        m_folded.push_back(fold(c.unicode()));
    // The units folding like the query's first and second ones; a few at most.
    m_first = unitsFoldingTo(m_folded[0]);
    if (m_folded.size() > 1)
        m_second = unitsFoldingTo(m_folded[1]);
}

qsizetype QueryFinder::indexIn(QStringView text, qsizetype from) const
{
    if (from < 0 || m_query.isEmpty() || from + m_query.size() > text.size())
        return -1;
    if (!m_simple)
        return text.indexOf(m_query, from, Qt::CaseInsensitive);
    qsizetype found = -1;
    forEach(text, from, 1, [&found](qsizetype at) {
        found = at;
        return false;
    });
    return found;
}
