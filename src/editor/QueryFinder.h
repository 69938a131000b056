#pragma once

#include <QStringView>

#include <vector>

// Finds a query case-insensitively, match for match as QStringView::indexOf with
// Qt::CaseInsensitive does, but faster: the places where the query's first two units could
// start (units folding like them) are picked out sixteen at a time, and only there is the
// rest compared. A query with surrogates (whose folding depends on the pair) is left to Qt.
//
// The finder views the query it was made with, which must outlive it.
class QueryFinder
{
public:
    explicit QueryFinder(QStringView query);

    // Makes the case-folding table (a quarter megabyte, made once) now.
    static void warmUp();

    // The first match at or after `from`; -1 when there is none.
    qsizetype indexIn(QStringView text, qsizetype from) const;

private:
    static constexpr qsizetype kBlock = 16;

    char16_t fold(char16_t unit) const { return m_fold[unit]; }
    quint32 startsIn(const char16_t *block) const;
    static quint32 unitsLike(const std::vector<char16_t> &wanted, const char16_t *block);
    bool restMatches(const char16_t *at) const;

    const char16_t *m_fold = nullptr;
    QStringView m_query;
    bool m_simple = false;
    std::vector<char16_t> m_folded;
    std::vector<char16_t> m_first;
    std::vector<char16_t> m_second;
};
