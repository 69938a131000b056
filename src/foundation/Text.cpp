#include "foundation/Text.h"

#include <QTextBoundaryFinder>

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

qsizetype graphemeCount(QStringView text)
{
    return graphemeStarts(text).size();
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

bool isSpaceOrTab(QChar c)
{
    // In ASCII the only space separator is U+0020; the table is asked only beyond it.
    if (c.unicode() < 0x80)
        return c == QLatin1Char('\t') || c == QLatin1Char(' ');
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
static QStringView trimmedBy(QStringView text, Pred keep)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && keep(text.at(begin)))
        ++begin;
    while (end > begin && keep(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

template <typename Pred>
static QString trimBy(QStringView text, Pred keep)
{
    return trimmedBy(text, keep).toString();
}

QString trimSpacesTabs(QStringView text)
{
    return trimBy(text, isSpaceOrTab);
}

QStringView trimmedSpacesTabs(QStringView text)
{
    return trimmedBy(text, isSpaceOrTab);
}

QString trimWhitespaceNewlines(QStringView text)
{
    return trimBy(text, [](QChar c) {
        return isSpaceOrTab(c) || isLineBreak(c) || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    });
}

} // namespace Text
