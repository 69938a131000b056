#include "markdown/LinePrefix.h"

#include "foundation/Text.h"

namespace LinePrefix {

bool isBoundary(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return true;
    // Nothing below U+0300 extends the character before it, so plain text costs nothing;
    // nor do the common Japanese letters and signs.
    if (standsAloneAnywhere(text.at(at).unicode()))
        return true;
    // Whether a character continues at `at` depends only on the code point there (an
    // extending mark, a joiner, a spacing mark) and on the code point before it.
    qsizetype from = at - 1;
    if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate())
        --from;
    const QStringView window = text.mid(from, std::min<qsizetype>(text.size() - from, at - from + 2));
    return Text::graphemeStarts(window).contains(at - from);
}

bool startsWithFromSecond(QStringView text, QLatin1String prefix)
{
    return Text::startsWithAscii(text, prefix) && isBoundary(text, prefix.size());
}

} // namespace LinePrefix
