/*
 * Turns each line break of a text into one space, keeping every other character.
 */
#include "model/LineText.h"

#include "foundation/Text.h"

namespace LineText {

QString singleLine(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!Text::isLineBreak(c)) {
            out.append(c);
            continue;
        }
        // A CR LF pair yields one space, not two.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        out.append(u' ');
    }
    return out;
}

} // namespace LineText
