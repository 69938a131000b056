#include "model/JournalLogic.h"

#include "foundation/IsoDate.h"
#include "model/TearLine.h"

#include <QList>

namespace JournalLogic {

namespace {

// One line of the note: its text without the terminator, and the terminator itself
// ("\n", "\r\n", or empty for the last line). Concatenating text + terminator over all
// lines gives the note back unchanged.
struct SectionLine
{
    QStringView text;
    QStringView terminator;
};

// A "\r\n" pair ends a line as one unit; a lone "\r" is ordinary text. A note ending in
// "\n" therefore ends with an empty last line.
QList<SectionLine> sectionLines(const QString &content)
{
    QList<SectionLine> lines;
    if (content.isEmpty())
        return lines;
    const QStringView all(content);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != u'\n')
            continue;
        const bool crlf = i > start && all[i - 1] == u'\r';
        const qsizetype textEnd = crlf ? i - 1 : i;
        lines.append({all.sliced(start, textEnd - start), all.sliced(textEnd, i + 1 - textEnd)});
        start = i + 1;
    }
    lines.append({all.sliced(start), QStringView()});
    return lines;
}

} // namespace

BackfillResult backfillSectionIds(const QString &content, const std::function<QString()> &generator)
{
    if (content.isEmpty())
        return {content, false};

    QString out;
    out.reserve(content.size() + 64);
    bool changed = false;
    for (const SectionLine &line : sectionLines(content)) {
        std::optional<TearLine::Parsed> parsed;
        if (line.text.startsWith(TearLine::kOpening))
            parsed = TearLine::parse(line.text.toString());
        if (parsed && !parsed->id) {
            // The id goes right after the date. A parsed tear-line starts with the opening
            // and the date in its canonical written form, both ASCII and followed by a
            // space, so this offset in UTF-16 units is also the offset in characters.
            const qsizetype at = TearLine::kOpening.size() + IsoDate::format(parsed->date).size();
            if (line.text.size() >= at) {
                out += line.text.first(at);
                out += QLatin1String(" id:");
                out += generator();
                out += line.text.sliced(at);
                out += line.terminator;
                changed = true;
                continue;
            }
        }
        out += line.text;
        out += line.terminator;
    }
    if (!changed)
        return {content, false};
    return {out, true};
}

} // namespace JournalLogic
