#include "foundation/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

namespace Text {

QList<qsizetype> graphemeStarts(QStringView text)
{
    QList<qsizetype> starts;
    if (text.isEmpty())
        return starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype pos = 0;
    while (pos >= 0 && pos < text.size()) {
        starts.append(pos);
        pos = finder.toNextBoundary();
    }
    return starts;
}

namespace {

qsizetype finderCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    for (qsizetype pos = 0; pos >= 0 && pos < text.size(); pos = finder.toNextBoundary())
        ++count;
    return count;
}

} // namespace

bool isLoneCluster(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\t' || u == u'\n' || (u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0x2FF && u != 0xAD)
           || (u >= 0x3000 && u <= 0x3029) || (u >= 0x3030 && u <= 0x303F) || (u >= 0x3041 && u <= 0x3096)
           || (u >= 0x309B && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF01 && u <= 0xFF9D);
}

qsizetype graphemeCount(QStringView text)
{
    // A whole note is counted at every sync start, so the common case stays cheap: between
    // two lone characters there is always a boundary, and the text after such a boundary
    // is cut the same whatever came before it. Only the pieces between those boundaries
    // that hold anything else are handed to the boundary finder.
    qsizetype count = 0;
    qsizetype pieceStart = 0;
    for (qsizetype p = 1; p <= text.size(); ++p) {
        if (p < text.size() && !(isLoneCluster(text[p - 1]) && isLoneCluster(text[p])))
            continue;
        count += p - pieceStart == 1 ? 1 : finderCount(text.mid(pieceStart, p - pieceStart));
        pieceStart = p;
    }
    return count;
}

QString leftGraphemes(const QString &text, qsizetype count)
{
    const QList<qsizetype> starts = graphemeStarts(text);
    if (count >= starts.size())
        return text;
    return text.left(starts.at(count < 0 ? 0 : count));
}

QString dropGraphemes(const QString &text, qsizetype count)
{
    const QList<qsizetype> starts = graphemeStarts(text);
    if (count >= starts.size())
        return QString();
    return text.mid(starts.at(count < 0 ? 0 : count));
}

bool isSpaceSeparator(QChar c)
{
    return c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

template <typename Pred>
static QString trimBy(QStringView text, Pred keep)
{
    return trimmedBy(text, keep).toString();
}

QString trimSpacesTabs(QStringView text)
{
    return trimmedSpacesTabs(text).toString();
}

QList<QStringView> views(const QStringList &strings)
{
    QList<QStringView> out;
    out.reserve(strings.size());
    for (const QString &string : strings)
        out.append(string);
    return out;
}

QString trimWhitespaceNewlines(QStringView text)
{
    return trimBy(text, [](QChar c) {
        return isSpaceOrTab(c) || isLineBreak(c) || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    });
}

// Both ends are compared a chunk at a time with memcmp first (vectorised; a character loop
// over a 10 MB note costs several times as much), then by character in the chunk that
// differs.
namespace {
constexpr qsizetype kCompareChunk = 4096;
}

qsizetype commonPrefixLength(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    if (a.data() == b.data())
        return n; // the very same characters (a note read again without a change)
    qsizetype at = 0;
    while (at + kCompareChunk <= n
           && std::memcmp(a.data() + at, b.data() + at, size_t(kCompareChunk) * sizeof(QChar)) == 0)
        at += kCompareChunk;
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

qsizetype commonSuffixLength(QStringView a, QStringView b, qsizetype limit)
{
    limit = std::min({limit, a.size(), b.size()});
    qsizetype n = 0;
    while (n + kCompareChunk <= limit
           && std::memcmp(a.data() + a.size() - n - kCompareChunk, b.data() + b.size() - n - kCompareChunk,
                          size_t(kCompareChunk) * sizeof(QChar))
                  == 0)
        n += kCompareChunk;
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

} // namespace Text
