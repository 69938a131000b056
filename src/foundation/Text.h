#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Text helpers shared by every layer. Positions are UTF-16 offsets, as QTextCursor counts
// them; where a rule counts "characters" it means user-perceived characters (grapheme
// clusters), which these helpers provide.
namespace Text {

// Start offsets of every grapheme cluster of `text`, in order (empty for empty text).
QList<qsizetype> graphemeStarts(QStringView text);

// Number of grapheme clusters in `text`.
qsizetype graphemeCount(QStringView text);

// True for a character that is a grapheme cluster on its own next to any other such
// character (tab, LF, printable ASCII and Latin, kana, CJK ideographs, full-width forms):
// two of them in a row always have a boundary between them.
bool isLoneCluster(QChar c);

// The first `count` grapheme clusters of `text` (all of it when it has fewer).
QString leftGraphemes(const QString &text, qsizetype count);

// Everything after the first `count` grapheme clusters of `text`.
QString dropGraphemes(const QString &text, qsizetype count);

// True for a space separator (Zs) by the library's character table.
bool isSpaceSeparator(QChar c);

// True for a tab or any Unicode space separator (Zs: U+0020, U+00A0, U+3000, ...). Asked
// of every unit a trim or a prefix test meets, so ASCII and the letters past U+3000 (kana,
// ideographs, Hangul: no space separator lies past the ideographic space) are answered in
// place.
inline bool isSpaceOrTab(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u'\t' || u == u' ';
    return u <= 0x3000 && isSpaceSeparator(c);
}

// True for the line break characters: LF, VT, FF, CR, U+0085, U+2028, U+2029.
bool isLineBreak(QChar c);

// Trims tabs and space separators at both ends; line breaks stay.
QString trimSpacesTabs(QStringView text);

// `text` without the units at either end for which `drop` is true, as a view into it.
template <typename Drop>
QStringView trimmedBy(QStringView text, Drop drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text[begin]))
        ++begin;
    while (end > begin && drop(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The same trim as trimSpacesTabs as a view into `text`, for readers that copy only what
// they keep.
inline QStringView trimmedSpacesTabs(QStringView text)
{
    return trimmedBy(text, [](QChar c) { return isSpaceOrTab(c); });
}

// Views of every string of `strings`, in order, for readers that take lines as views;
// valid while `strings` is unchanged.
QList<QStringView> views(const QStringList &strings);

// Trims white space and line breaks at both ends.
QString trimWhitespaceNewlines(QStringView text);

// `text.startsWith(prefix)` and `text.endsWith(suffix)` for an ASCII marker, compared
// unit by unit in place: the library's comparison costs more in its call than the few
// units of a marker, and every note line is asked for several.
inline bool startsWithAscii(QStringView text, QLatin1String prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (text[i].unicode() != static_cast<uchar>(prefix[i].toLatin1()))
            return false;
    }
    return true;
}

inline bool endsWithAscii(QStringView text, QLatin1String suffix)
{
    return text.size() >= suffix.size() && startsWithAscii(text.right(suffix.size()), suffix);
}

// `text.indexOf(needle)` and `text.lastIndexOf(needle)` for a short ASCII token, in
// place: the library's search prepares its needle on every call, which costs many times
// more than the few dozen units of a marker line it is asked about.
inline qsizetype indexOfAscii(QStringView text, QLatin1String needle)
{
    if (needle.isEmpty())
        return 0;
    const char16_t first = uchar(needle.front().toLatin1());
    for (qsizetype at = 0; at + needle.size() <= text.size(); ++at) {
        if (text[at].unicode() == first && startsWithAscii(text.mid(at), needle))
            return at;
    }
    return -1;
}

inline qsizetype lastIndexOfAscii(QStringView text, QLatin1String needle)
{
    if (needle.isEmpty())
        return text.size();
    const char16_t first = uchar(needle.front().toLatin1());
    for (qsizetype at = text.size() - needle.size(); at >= 0; --at) {
        if (text[at].unicode() == first && startsWithAscii(text.mid(at), needle))
            return at;
    }
    return -1;
}

// The length of the common start of `a` and `b`.
qsizetype commonPrefixLength(QStringView a, QStringView b);

// The length of the common end of `a` and `b`, at most `limit` (what is left of the shorter
// one after their common start, so the two never overlap).
qsizetype commonSuffixLength(QStringView a, QStringView b, qsizetype limit);

} // namespace Text
